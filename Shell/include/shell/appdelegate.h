#pragma once
// Start-up and the application delegate: brings the long-lived services up in order, writes the
// first-launch preferences, drops stale saved line states, opens the first screen, starts the
// store check, and answers the app's life-cycle events.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class HFXLocalNotification;
class HFXScreen;

// The app's one window; it shows one root screen and carries out the screens' segues.
class HFXAppWindow : public QWidget {
    Q_OBJECT
public:
    explicit HFXAppWindow(QWidget* parent = nullptr);

    // "Main_iPad" or "Main_iPhone".
    QString storyboardName() const { return m_storyboard; }
    void loadStoryboard(const QString& name);
    // A new screen of the storyboard: "EmailSetup", "ProfileSetup", "OnlinePhase" (the main
    // screen), "Walkthrough".
    QWidget* instantiateViewController(const QString& identifier);

    QWidget* rootViewController() const { return m_root; }
    void setRootViewController(QWidget* screen);
    // Shows a screen over everything until it goes away.
    void present(QWidget* screen);
    QWidget* presentedViewController() const { return m_presented; }
    // Connects a screen's segue requests to this window.
    void adopt(HFXScreen* screen);
    void performSegue(HFXScreen* source, const QString& identifier);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Media keys (play/pause, next, previous) drive the lines as the remote control does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_storyboard;
    QPointer<QWidget> m_root;
    QPointer<QWidget> m_presented;
};

class HFXAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr double kStaleLineStateAge = 43200.0;
    static constexpr double kOwnerNoticeDelay = 10.0;

    HFXAppDelegate();
    ~HFXAppDelegate() override;

    // The entry: the application, the start-up below, the event loop, termination.
    static int runApplication(int argc, char** argv);
    // The start-up once the application exists: its name and version, the command line (the
    // program's name first; --phone, --tablet), the app's services, the delegate's launch and the
    // life-cycle hooks. The delegate lives until the event loop has ended.
    static std::unique_ptr<HFXAppDelegate> startApplication(const QStringList& arguments);

    HFXAppWindow* window() const { return m_window.get(); }
    std::shared_ptr<HFXLocalNotification> localOwnerNotification() const { return m_localOwnerNotification; }
    bool userTrackingMainViewDurationIntoBackground() const { return m_trackingIntoBackground; }

    bool didFinishLaunching();
    void didReceiveLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification);
    bool openUrl(const QString&) { return false; }
    void willResignActive();
    void didEnterBackground();
    void willEnterForeground();
    void didBecomeActive();
    void willTerminate();

    // MD5 digests as 32 lower-case hexadecimal characters (of a string: its UTF-8 bytes up to the
    // first NUL).
    static QString md5(const QByteArray& data);
    static QString md5(const QString& text);

private:
    std::unique_ptr<HFXAppWindow> m_window;
    std::shared_ptr<HFXLocalNotification> m_localOwnerNotification;
    bool m_trackingIntoBackground = false;
    bool m_launched = false;
};
