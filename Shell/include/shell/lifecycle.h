#pragma once
// The app's life cycle as the screens observe it. On a desktop the window in front is "active",
// a window that lost the focus "inactive", a minimised or hidden window "in the background".
#include <QObject>
#include <QPointer>
#include <QWindow>

class HFXAppLifecycle : public QObject {
    Q_OBJECT
public:
    enum class State { Active, Inactive, Background };

    static HFXAppLifecycle& shared();

    State state() const { return m_state; }
    // Follows this window's visibility and the application's focus state.
    void watchWindow(QWindow* window);
    // Moves to a state, with the events on the way (tests, and the watchers above).
    void moveTo(State state);
    void terminate();

signals:
    void willResignActive();
    void didEnterBackground();
    void willEnterForeground();
    void didBecomeActive();
    void willTerminate();

private:
    HFXAppLifecycle() = default;
    void follow();
    State m_state = State::Active;
    QPointer<QWindow> m_window;
    bool m_terminated = false;
    bool m_appWatched = false;
};
