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
    HFXLog::system(QStringLiteral("[") + hfxQualifiedClassName(QStringLiteral("HFXLineStateInspector")) +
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
    uint result = 0;
    const QMap<uint, QString> names = HFXLineStateDisplayNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name)
            result = it.key();
    }
    return result;
}

std::optional<QString> HFXLineStateNames::getStringFromEnum(uint tag)
{
    const QMap<uint, QString> names = HFXLineStateDisplayNames();
    const auto it = names.constFind(tag);
    if (it == names.cend())
        return std::nullopt;
    return it.value();
}
