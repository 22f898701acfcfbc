#pragma once
// The app's life cycle as the screens see it: active or inactive from the application state,
// background when every watched window is hidden or minimised, terminate when the app quits.
// Screens connect to the signals; tests call the notify operations to play a change.
#include <QObject>
#include <QUrl>
#include <functional>
#include <QPointer>
#include <QWidget>

namespace hfx::ui {

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle& shared();

    // Follows this window: hiding or minimising it enters the background, showing it again
    // returns (with did-become-active).
    void watchWindow(QWidget* window);
    bool isInBackground() const { return m_background; }

    void notifyDidBecomeActive() { emit didBecomeActive(); }
    void notifyWillResignActive() { emit willResignActive(); }
    void notifyDidEnterBackground();
    void notifyWillEnterForeground();
    void notifyWillTerminate() { emit willTerminate(); }

signals:
    void didBecomeActive();
    void willResignActive();
    void didEnterBackground();
    void willEnterForeground();
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLifecycle();
    QPointer<QWidget> m_window;
    bool m_background = false;
};

// Opens an outside address in the system browser: https addresses with a host only; anything else
// (an empty text included) does nothing and answers false.
class UrlOpener {
public:
    static bool isWellFormedHttps(const QString& address);
    static bool open(const QString& address);
    // Tests: receives the addresses that would be opened (nullptr: the system browser again).
    static void setHandlerForTesting(std::function<void(const QUrl&)> handler);
};

} // namespace hfx::ui
