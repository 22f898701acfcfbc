/*
 * Maps line states to the names they are stored under and back, and lists the states in tag order.
 * The name table is the one source for both directions: a state's tag is its index, and the
 * reverse lookup walks the states and compares names.
 */
#include <lines/core/hfxlinestate.h>

namespace {

// The order must follow the state tags, as the tag is the index. The texts are also written into
// saved records, so changing one makes older records unreadable as that state. A state added
// without a name here would get an empty string.
const std::array<QString, kHFXLineStateCount>& storedNames()
{
    static const std::array<QString, kHFXLineStateCount> names = {
        QStringLiteral("HFXLineStateAvailable"),
        QStringLiteral("HFXLineStateRequestingAuthorization"),
        QStringLiteral("HFXLineStateReceivedAuthorizationRequest"),
        QStringLiteral("HFXLineStateAuthorizationDenied"),
        QStringLiteral("HFXLineStateReceivedAuthorizationDenied"),
        QStringLiteral("HFXLineStateStandby"),
        QStringLiteral("HFXLineStateSendingPushToTalk"),
        QStringLiteral("HFXLineStateReceivingPushToTalk"),
        QStringLiteral("HFXLineStateSimultaneousPushToTalk"),
        QStringLiteral("HFXLineStateRequestingPermanent"),
        QStringLiteral("HFXLineStateReceivedPermanentRequest"),
        QStringLiteral("HFXLineStatePermanent"),
        QStringLiteral("HFXLineStateRequestingPermanentListenOnly"),
        QStringLiteral("HFXLineStateReceivedPermanentRequestListenOnly"),
        QStringLiteral("HFXLineStatePermanentListenOnlySender"),
        QStringLiteral("HFXLineStatePermanentListenOnlyListener"),
        QStringLiteral("HFXLineStateInitialized"),
        QStringLiteral("HFXLineStateNoState"),
    };
    return names;
}

} // namespace

const QString& hfxLineStateName(HFXLineState state)
{
    return storedNames()[hfxLineStateTag(state)];
}

// The match is exact, including case; an unknown name gives nullopt.
std::optional<HFXLineState> hfxLineStateFromName(const QString& name)
{
    for (HFXLineState state : hfxAllLineStates()) {
        if (hfxLineStateName(state) == name)
            return state;
    }
    return std::nullopt;
}

const std::array<HFXLineState, kHFXLineStateCount>& hfxAllLineStates()
{
    // Casts each number from 0 up to the count, which needs state values without gaps.
    static const std::array<HFXLineState, kHFXLineStateCount> states = [] {
        std::array<HFXLineState, kHFXLineStateCount> all{};
        for (std::size_t tag = 0; tag < kHFXLineStateCount; ++tag)
            all[tag] = static_cast<HFXLineState>(tag);
        return all;
    }();
    return states;
}

const QString& hfxModuleName()
{
    static const QString name = QStringLiteral("HARPFOX");
    return name;
}

// "HFXLine" becomes "HARPFOX.HFXLine".
QString hfxQualifiedClassName(const QString& className)
{
    return hfxModuleName() + QLatin1Char('.') + className;
}
