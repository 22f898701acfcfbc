#pragma once
// The headset's buttons on a desktop: an MPRIS media player on the session bus whose PlayPause
// (and Play and Pause), Next and Previous post "hfxnet.remoteControl.playPause", ".next" and ".previous" (no object),
// and the same for the media keys pressed in a window. Without a session bus a logged no-op.
#include <QDBusConnection>
#include <QObject>
#include <QString>

class QKeyEvent;

class HFXMprisPlayer : public QObject {
    Q_OBJECT
public:
    static inline const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.harpfox");
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    // Registers on the given bus (default: the session bus); isRegistered() tells the outcome.
    explicit HFXMprisPlayer(QObject* parent = nullptr);
    HFXMprisPlayer(const QDBusConnection& bus, QObject* parent = nullptr);
    ~HFXMprisPlayer() override;

    bool isRegistered() const { return m_registered; }

    // Remote-control subtypes as the shell receives them: 103 play/pause, 104 next, 105 previous;
    // every other subtype posts nothing. Returns whether something was posted.
    static bool remoteControlReceived(int subtype);
    // A media key from a window's key event: Qt::Key_MediaTogglePlayPause, Key_MediaPlay and
    // Key_MediaPause (the one button, as X11 sends it) as 103, Key_MediaNext and Key_MediaPrevious
    // as 104 and 105; true when taken.
    static bool handleMediaKey(const QKeyEvent* event);

private:
    void registerOn(const QDBusConnection& bus);

    QDBusConnection m_bus;
    bool m_registered = false;
};
