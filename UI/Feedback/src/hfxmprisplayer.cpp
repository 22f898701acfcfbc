/*
 * Turns headset buttons and media keys into the application's remote-control notifications. Two
 * adaptors put the MPRIS interfaces on the bus; their button slots and handleMediaKey() meet in
 * remoteControlReceived(), which maps a subtype number to a notification and leaves the reaction
 * to its observers. Registration takes the object path first and the service name second, and
 * m_registered is set once both are held.
 */
#include <ui/feedback/hfxmprisplayer.h>

#include <platform/hfxsystemlog.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QKeyEvent>
#include <QStringList>

namespace {

void post(const QString& name) { hfx::NotificationCenter::defaultCenter().post(name); }
} // namespace

// org.mpris.MediaPlayer2: the player's identity; it cannot raise or quit from outside.
class HFXMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit HFXMprisRoot(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("HARPFOX"); }
    QStringList none() const { return {}; }
public slots:
    // Raise and Quit return normally without an effect, in line with the false that CanRaise and
    // CanQuit report.
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: play/pause, next and previous become the remote-control events.
class HFXMprisControls : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit HFXMprisControls(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QString playbackStatus() const { return QStringLiteral("Stopped"); }
    bool yes() const { return true; }
    bool no() const { return false; }
public slots:
    // The numbers are the subtypes remoteControlReceived() switches on, so a bus call and a media
    // key end in the same notification.
    void PlayPause() { HFXMprisPlayer::remoteControlReceived(103); }
    void Next() { HFXMprisPlayer::remoteControlReceived(104); }
    void Previous() { HFXMprisPlayer::remoteControlReceived(105); }
    // A desktop sends the headset's one button as Play or Pause as often as PlayPause, and this
    // player is never playing, so each is that button.
    void Play() { HFXMprisPlayer::remoteControlReceived(103); }
    void Pause() { HFXMprisPlayer::remoteControlReceived(103); }
    // Answered with a normal return, but no notification is posted.
    void Stop() {}
};

HFXMprisPlayer::HFXMprisPlayer(QObject* parent) : HFXMprisPlayer(QDBusConnection::sessionBus(), parent) {}

HFXMprisPlayer::HFXMprisPlayer(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    registerOn(bus);
}

HFXMprisPlayer::~HFXMprisPlayer()
{
    // A player that failed to register must give nothing back: on a shared connection the path and
    // name may belong to another player, which would vanish from the bus.
    if (m_registered) {
        m_bus.unregisterObject(kObjectPath);
        m_bus.unregisterService(kServiceName);
    }
}

void HFXMprisPlayer::registerOn(const QDBusConnection& bus)
{
    if (!bus.isConnected()) {
        HFXLog::system(HFXLog::mpris(), QStringLiteral("no session bus: headset buttons are not received"));
        return;
    }
    // Both adaptors hang on this object before it is registered, so its interfaces are there from
    // the first call. As children they are deleted with the player.
    new HFXMprisRoot(this);
    new HFXMprisControls(this);
    if (!m_bus.registerObject(kObjectPath, this)) {
        HFXLog::system(HFXLog::mpris(), QStringLiteral("media player object could not be registered"));
        return;
    }
    // The name is claimed last, so a client that sees it appear finds the object already in place.
    // If the claim fails, the path is released again and nothing stays half registered.
    if (!m_bus.registerService(kServiceName)) {
        HFXLog::system(HFXLog::mpris(), "media player name is taken: " + HFXLog::quoted(kServiceName));
        m_bus.unregisterObject(kObjectPath);
        return;
    }
    m_registered = true;
}

// Needs no player and no bus, which is why media keys work even when registration failed. Returns
// true exactly when a notification was posted.
bool HFXMprisPlayer::remoteControlReceived(int subtype)
{
    switch (subtype) {
    case 103:
        post(hfx::notification::kRemotePlayPause);
        return true;
    case 104:
        post(hfx::notification::kRemoteNext);
        return true;
    case 105:
        post(hfx::notification::kRemotePrevious);
        return true;
    default:
        return false;
    }
}

bool HFXMprisPlayer::handleMediaKey(const QKeyEvent* event)
{
    // Releases and auto-repeats are refused, so holding a button posts one event. Otherwise a held
    // play key would switch push-to-talk on and off in quick turns.
    if (!event || event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    switch (event->key()) {
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPlay: // X11's XF86AudioPlay, what most headsets and keyboards send
    case Qt::Key_MediaPause:
        return remoteControlReceived(103);
    case Qt::Key_MediaNext:
        return remoteControlReceived(104);
    case Qt::Key_MediaPrevious:
        return remoteControlReceived(105);
    default:
        return false;
    }
}

#include "hfxmprisplayer.moc"
