#pragma once
// The 18 line states with their fixed tags and stored names.
#include <cstddef>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

enum class HFXLineState : std::uint8_t {
    Available = 0,
    RequestingAuthorization = 1,
    ReceivedAuthorizationRequest = 2,
    AuthorizationDenied = 3,
    ReceivedAuthorizationDenied = 4,
    Standby = 5,
    SendingPushToTalk = 6,
    ReceivingPushToTalk = 7,
    SimultaneousPushToTalk = 8,
    RequestingPermanent = 9,
    ReceivedPermanentRequest = 10,
    Permanent = 11,
    RequestingPermanentListenOnly = 12,
    ReceivedPermanentRequestListenOnly = 13,
    PermanentListenOnlySender = 14,
    PermanentListenOnlyListener = 15,
    Initialized = 16,
    NoState = 17,
};

inline constexpr std::size_t kHFXLineStateCount = 18;

constexpr std::uint8_t hfxLineStateTag(HFXLineState state) { return static_cast<std::uint8_t>(state); }

// The hash of a state is its tag.
inline size_t qHash(HFXLineState state, size_t seed = 0) noexcept { return size_t{hfxLineStateTag(state)} ^ seed; }

// "HFXLineState" followed by the state's name, e.g. "HFXLineStateStandby".
const QString& hfxLineStateName(HFXLineState state);

// The state whose stored name equals the text exactly (case and length included), or none.
std::optional<HFXLineState> hfxLineStateFromName(const QString& name);

// The 18 states in tag order.
const std::array<HFXLineState, kHFXLineStateCount>& hfxAllLineStates();

// The module under which the app's classes are registered: "HARPFOX".
const QString& hfxModuleName();

// "HARPFOX." + class name.
QString hfxQualifiedClassName(const QString& className);
