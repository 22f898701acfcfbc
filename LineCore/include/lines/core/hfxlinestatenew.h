#pragma once
// The state object each line owns: current, previous and resurrection state, disabled and muted
// flags. Every change goes through setValue, which checks the transition rules, keeps the
// device's saved state and posts "hfxnet.lineNew.stateChange".
#include <lines/core/hfxlinestate.h>

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace hfx {
class SerialQueue;
}

// What the state object needs of its line; the line classes implement it.
class HFXStatefulLine {
public:
    // The device id as upper-case UUID text; empty while the line has none.
    virtual QString deviceIdText() const = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // Stops sending this device's voice on the line.
    virtual void _stopTransmitAudio() = 0;
    // The object the line's notifications carry (the line itself).
    virtual const void* notificationObject() const = 0;

protected:
    ~HFXStatefulLine() = default;
};

class HFXLineStateNew : public std::enable_shared_from_this<HFXLineStateNew> {
public:
    // A new object: Initialized, previous Initialized, resurrection NoState, both flags off.
    static std::shared_ptr<HFXLineStateNew> create();
    virtual ~HFXLineStateNew();

    HFXLineStateNew(const HFXLineStateNew&) = delete;
    HFXLineStateNew& operator=(const HFXLineStateNew&) = delete;

    virtual QString value() const;
    virtual QString valuePrevious() const;
    virtual QString resurrectionValue() const;
    virtual HFXLineState valueState() const;
    virtual HFXLineState valuePreviousState() const;
    virtual HFXLineState resurrectionValueState() const;
    virtual bool isDisabled() const;
    // Disabling puts a connected line into Standby and any other into Available (no rule check).
    virtual void setDisabled(bool disabled, HFXStatefulLine& line);
    virtual bool isMuted() const;
    virtual void setMuted(bool muted, HFXStatefulLine& line);

    virtual bool isPushToTalkState() const;
    virtual bool isPermanentState() const;
    virtual bool isConnectedState() const;
    virtual bool isResurrectionState() const;
    virtual bool isResurrectionStatePermanent() const;
    virtual bool isStateACancelResurrectionState() const;
    virtual bool isConnectedAndNotRemovable() const;
    virtual bool isRequestingState() const;
    virtual bool isAvailableState() const;
    virtual bool isRequestAuthorizationAllowed() const;
    virtual bool isRequestOrDenyPermanentAllowed() const;
    virtual bool hasStateToResurrect() const;

    virtual bool hasChangedCategory(const HFXLineStateNew& other) const;
    virtual bool hasChangedCategoryConnected(const HFXLineStateNew& other) const;
    virtual bool hasChangedCategoryAvailable(const HFXLineStateNew& other) const;
    virtual bool hasChangedCategoryRequesting(const HFXLineStateNew& other) const;
    virtual bool isStateChangeAllowed(const QString& newStateName) const;
    virtual bool canChangeToState(HFXLineState newState) const;

    // True when the state changed. A refused change logs and changes nothing.
    virtual bool setValue(HFXLineState newState, HFXStatefulLine& line);
    virtual void clearResurrectionState();
    // Queues the save or removal of the device's saved state by the current state.
    virtual void saveStateForResurrecting(const QString& deviceId, HFXStatefulLine& line);
    // Takes the resurrection value and the volume from the device's saved state. The value is
    // brought back only once the peer's address is known and is the one it was saved with; from
    // another (or an unknown) address the line waits for the user, and the saved state stays as
    // it was until the user acts on the line.
    virtual void initLastPersistantState(const QString& deviceId, HFXStatefulLine& line);
    // The address the peer's control packets come from; saved with the state.
    void setPeerAddress(const QString& address);
    QString peerAddress() const { return m_peerAddress; }
    // The user acted on the line: its own states are saved from now on.
    void userActed();
    // True while a saved state waits for the peer's address or for the user, untouched.
    bool isHoldingSavedState() const { return m_savedCheck != SavedCheck::None; }

    virtual QColor getBackgroundColor() const;
    virtual QColor getFontColor() const;
    virtual QImage getStateIndicatorImage() const;

    // A separate object with this one's value, resurrection value and flags.
    virtual std::shared_ptr<HFXLineStateNew> copy() const;

    // "<HARPFOX.HFXLineStateNew: 0x...>"
    QString description() const;
    // Waits until every save and removal queued so far has run.
    void drainPersistentQueue();

    static const QString& persistentQueueLabel();

protected:
    HFXLineStateNew();

private:
    enum class SavedCheck { None, Pending, Held };

    hfx::SerialQueue& persistentQueue();
    void checkSavedAddress();
    void postStateChange(HFXStatefulLine& line, const std::shared_ptr<HFXLineStateNew>& old);

    QString m_value;
    QString m_valuePrevious;
    QString m_resurrectionValue;
    bool m_isDisabled = false;
    bool m_isMuted = false;
    bool m_resurrect = true;
    QString m_peerAddress;
    QString m_savedAddress;
    SavedCheck m_savedCheck = SavedCheck::None;
    // Set on first use of the queue (snapshots never save): only then is there anything to wait for.
    std::atomic<bool> m_queueUsed{false};
};

Q_DECLARE_METATYPE(std::shared_ptr<HFXLineStateNew>)
