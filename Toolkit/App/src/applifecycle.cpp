/*
 * Turns Qt's application state and the events of one watched window into the life-cycle signals.
 * Active, inactive and quit come from the application object, connected once in the constructor;
 * background and foreground come from the event filter, which compares the window's state with
 * m_background and signals only on a change.
 */
#include <ui/app/applifecycle.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindowStateChangeEvent>

namespace hfx::ui {

AppLifecycle& AppLifecycle::shared()
{
    static AppLifecycle* instance = new AppLifecycle;
    return *instance;
}

AppLifecycle::AppLifecycle()
{
    // Without a QGuiApplication nothing is connected, and the single instance never tries again,
    // so the application must exist before the first call to shared().
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                emit didBecomeActive();
            else if (state == Qt::ApplicationInactive)
                emit willResignActive();
        });
        connect(app, &QCoreApplication::aboutToQuit, this, &AppLifecycle::willTerminate);
    }
}

void AppLifecycle::watchWindow(QWidget* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

void AppLifecycle::notifyDidEnterBackground()
{
    m_background = true;
    emit didEnterBackground();
}

void AppLifecycle::notifyWillEnterForeground()
{
    m_background = false;
    emit willEnterForeground();
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        const bool gone = m_window->isHidden() || m_window->isMinimized();
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            // Minimising can bring both a Hide and a state change; m_background lets only the
            // first one signal. A Hide never counts as a return, even if the window is not marked
            // hidden.
            if (gone && !m_background) {
                notifyDidEnterBackground();
            } else if (!gone && m_background && event->type() != QEvent::Hide) {
                notifyWillEnterForeground();
                emit didBecomeActive();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace hfx::ui
