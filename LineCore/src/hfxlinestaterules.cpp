#include <lines/core/hfxlinestaterules.h>

#include <lines/core/hfxlinestateprocessors.h>
#include <platform/hfxsystemlog.h>

bool HFXLineStateInspector::allowStateChange(const QString& oldState, const QString& newState)
{
    const QString processorName = hfxQualifiedClassName(oldState + QStringLiteral("Processor"));
    if (const auto processor = ObjectFactory<HFXLineStateBase>::create(processorName)) {
        if (processor->allowStateChange(stateFromName(newState)))
            return true;
    }
    // Asking to stay where a line is (a group settling in Standby) is refused, and not worth a line.
    if (oldState == newState)
        return false;
    // A peer can ask for a refused change at will (a hello on its permanent line): it is counted.
    HFXLog::systemRepeated(QStringLiteral("lineState.refused ") + oldState + QStringLiteral(" -> ") + newState,
                           QStringLiteral("[") + hfxQualifiedClassName(QStringLiteral("HFXLineStateInspector")) +
                               QStringLiteral("] State change not allowed from: ") + oldState + QStringLiteral(" to: ") +
                               newState);
    return false;
}

HFXLineState HFXLineStateInspector::stateFromName(const QString& name)
{
    return hfxLineStateFromName(name).value_or(HFXLineState::Initialized);
}

QMap<uint, QString> HFXLineStateNames::HFXLineStateDisplayNames()
{
    QMap<uint, QString> names;
    for (HFXLineState state : hfxAllLineStates())
        names.insert(hfxLineStateTag(state), hfxLineStateName(state));
    return names;
}

uint HFXLineStateNames::getEnumFromString(const QString& name)
{
    return hfxLineStateTag(hfxLineStateFromName(name).value_or(HFXLineState::Available));
}

std::optional<QString> HFXLineStateNames::getStringFromEnum(uint tag)
{
    if (tag >= kHFXLineStateCount)
        return std::nullopt;
    return hfxLineStateName(static_cast<HFXLineState>(tag));
}
