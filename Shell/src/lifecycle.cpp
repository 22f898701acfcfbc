/*
 * Reduces the window's visibility and the application's state to Active, Inactive or Background
 * and emits signals as that changes. A minimized or hidden window means Background, whatever the
 * application's state.
 */
#include <shell/lifecycle.h>

#include <QGuiApplication>

HFXAppLifecycle& HFXAppLifecycle::shared()
{
    static HFXAppLifecycle* instance = new HFXAppLifecycle();
    return *instance;
}

void HFXAppLifecycle::watchWindow(QWindow* window)
{
    m_window = window;
    if (window)
        connect(window, &QWindow::visibilityChanged, this, [this] { follow(); });
    // Connected once, although watchWindow may be called for several windows.
    if (qGuiApp && !m_appWatched) {
        m_appWatched = true;
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { follow(); });
    }
}

void HFXAppLifecycle::follow()
{
    if (m_window && (m_window->visibility() == QWindow::Minimized || m_window->visibility() == QWindow::Hidden)) {
        moveTo(State::Background);
        return;
    }
    moveTo(qGuiApp && qGuiApp->applicationState() == Qt::ApplicationActive ? State::Active : State::Inactive);
}

// Active to Background emits willResignActive, then didEnterBackground; the direct way back emits
// willEnterForeground, then didBecomeActive. After terminate nothing more is emitted here.
void HFXAppLifecycle::moveTo(State state)
{
    if (state == m_state || m_terminated)
        return;
    const State old = m_state;
    m_state = state;
    if (old == State::Active)
        emit willResignActive();
    if (state == State::Background)
        emit didEnterBackground();
    if (old == State::Background)
        emit willEnterForeground();
    if (state == State::Active)
        emit didBecomeActive();
}

void HFXAppLifecycle::terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    emit willTerminate();
}
