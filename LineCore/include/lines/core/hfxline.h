#pragma once
// A line: its state object, control link, capabilities, and the user's actions on it. Each action
// asks the state object for one change and, only when it is made, sends the matching packet,
// starts or stops the own voice and records usage. Main thread only.
#include <lines/core/hfxcontrollink.h>
#include <lines/core/hfxlinebase.h>
#include <lines/core/hfxlinestatenew.h>

#include <platform/notificationcenter.h>

#include <QStringList>

#include <memory>

namespace hfx {
class Timer;
}

class HFXLine : public HFXLineBase, public HFXStatefulLine {
public:
    HFXLine();
    ~HFXLine() override;

    // Set once; the first id restores the state saved for that device.
    void setDeviceId(const std::optional<QUuid>& id) override;
    // Post the change ("old", "new"), then store; the same text posts nothing.
    void setDisplayName(const QString& name) override;
    void setRoleName(const QString& role) override;
    // Store, then post; the same image (or none twice) posts nothing.
    void setAvatar(const std::optional<QImage>& avatar) override;

    virtual std::shared_ptr<HFXLineStateNew> state() const { return m_state; }
    virtual void setState(std::shared_ptr<HFXLineStateNew> state) { m_state = std::move(state); }
    virtual std::shared_ptr<HFXControlLink> _networkManager() const { return m_networkManager; }
    virtual void set_networkManager(std::shared_ptr<HFXControlLink> link) { m_networkManager = std::move(link); }
    virtual bool isRunning() const { return m_isRunning; }
    virtual void setIsRunning(bool running) { m_isRunning = running; }
    virtual QStringList capabilities() const { return m_capabilities; }
    virtual void setCapabilities(const QStringList& capabilities) { m_capabilities = capabilities; }
    virtual bool isPermanentCapable() const;
    virtual bool isPushToTalkCapable() const;
    virtual bool isCapableOfDisplayingAnAvatar() const;

    // A plain line has no playback: 0.0, assignments ignored.
    float volume() const override { return 0.0f; }
    void setVolume(float) override {}
    virtual float preMuteVolume() const { return 0.0f; }
    virtual void setPreMuteVolume(float) {}

    virtual void _startTransmitAudio() {}
    void _stopTransmitAudio() override {}

    virtual void requestAuth();
    virtual void acceptAuth();
    virtual void denyAuth();
    virtual void removeAuth();
    virtual void startPushToTalk();
    virtual void endPushToTalk();
    virtual void acceptOrCancelPermanentRequest();
    virtual void requestOrDenyPermanentWithListenOnly(bool listenOnly);

    // What the peer last did to this line that the user should read; the next change of state
    // clears it. Set right after the change it explains; posts "hfxnet.lineNew.peerNote".
    enum class PeerNote { None, RemovedUs, DeniedRequest, DeclinedPermanent };
    PeerNote peerNote() const { return m_peerNote; }
    void setPeerNote(PeerNote note);
    // Nothing heard from the peer for a while (its link may be down); posts the same notification.
    bool isLinkQuiet() const { return m_linkQuiet; }
    void setLinkQuiet(bool quiet);

    QString deviceIdText() const override { return deviceIdString(); }
    const void* notificationObject() const override { return static_cast<const HFXLine*>(this); }

    // "<HARPFOX.<class>: 0x...>": no peer text.
    virtual QString description() const;

protected:
    virtual QString className() const { return QStringLiteral("HFXLine"); }
    // Observations the line holds; dropped when the line goes.
    std::vector<hfx::ObserverToken> m_observations;

private:
    void trackLineChanged();

    std::shared_ptr<HFXLineStateNew> m_state;
    std::shared_ptr<HFXControlLink> m_networkManager;
    std::shared_ptr<hfx::Timer> m_saveStateTimer;
    bool m_isAutomaticRequest = false;
    bool m_isRunning = false;
    QStringList m_capabilities;
    PeerNote m_peerNote = PeerNote::None;
    bool m_linkQuiet = false;
};
