#pragma once
// Checks a change of state against the processor of the old state, and converts state names. Every
// lookup by name goes to the one table of stored names (hfxLineStateName / hfxLineStateFromName in
// hfxlinestate.h); each caller below keeps its own answer for a name no state has.
#include <lines/core/hfxlinestate.h>

#include <QMap>
#include <QString>

#include <optional>

class HFXLineStateInspector {
public:
    // True when a line in the old state (a stored name) may move to the new one. A refusal, also
    // for an old state that has no processor, logs
    // "[HARPFOX.HFXLineStateInspector] State change not allowed from: <old> to: <new>", unless old
    // and new are the same.
    static bool allowStateChange(const QString& oldState, const QString& newState);

    // The state with that stored name; Initialized when none has it (a line that was never set).
    static HFXLineState stateFromName(const QString& name);
};

class HFXLineStateNames {
public:
    // Each tag 0..17 to its stored name.
    static QMap<uint, QString> HFXLineStateDisplayNames();
    // The tag of the stored name; 0 (Available) when no state has it.
    static uint getEnumFromString(const QString& name);
    // The stored name of the tag; nothing for a tag outside 0..17.
    static std::optional<QString> getStringFromEnum(uint tag);
};
