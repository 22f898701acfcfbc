/*
 * Talks to two session bus services of the desktop: one shows timed notices, the other keeps the
 * screensaver away. A notice passes from the schedule through a timer into deliver, which sends it
 * and remembers the id from the reply; a later ActionInvoked signal with that id leads back to the
 * notice. The inhibitor keeps the wanted state and the cookie it holds, and sync brings the two
 * into agreement with at most one Inhibit call in flight. Both use the session bus until
 * setConnection gives them another connection.
 */
#include <shell/desktopservices.h>

#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/timer.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

HFXLocalNotifications& HFXLocalNotifications::shared()
{
    // Allocated and not deleted, so the plain this captured by the timer callbacks stays valid
    // until the process ends.
    static HFXLocalNotifications* instance = new HFXLocalNotifications();
    return *instance;
}

HFXLocalNotifications::HFXLocalNotifications() = default;

void HFXLocalNotifications::setConnection(const QDBusConnection& connection)
{
    if (m_watching && m_connection)
        m_connection->disconnect(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("ActionInvoked"), this,
                                 SLOT(onActionInvoked(quint32, QString)));
    m_connection = connection;
    m_watching = false;
    // The remembered ids were given out on the old connection and could match an unrelated notice
    // on the new one. With m_watching false, the next delivery subscribes again.
    m_shown.clear();
}

QDBusConnection HFXLocalNotifications::connection() const
{
    return m_connection ? *m_connection : QDBusConnection::sessionBus();
}

bool HFXLocalNotifications::hasBus() const
{
    return connection().isConnected();
}

void HFXLocalNotifications::scheduleLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification)
{
    if (!notification)
        return;
    // Scheduling the same notice twice replaces the first schedule: it keeps one timer and one
    // entry in the list.
    cancelLocalNotification(notification);
    // With a fire date 5 seconds ahead the delay is 5; a date already past gives 0 instead of a
    // negative delay.
    const double delay = std::max(0.0, notification->fireDate - hfx::Clock::now());
    // The notice owns its timer, so a strong pointer in the timer's callback would form a cycle.
    // The entry in m_scheduled keeps the notice alive until it fires.
    std::weak_ptr<HFXLocalNotification> weak = notification;
    notification->m_timer = hfx::Timer::schedule(delay, false, [this, weak] {
        if (auto n = weak.lock())
            deliver(n);
    });
    m_scheduled.append(notification);
}

void HFXLocalNotifications::cancelLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification)
{
    if (!notification)
        return;
    if (notification->m_timer) {
        // Invalidated before the pointer is dropped, as afterwards the notice has no handle left
        // to stop it with.
        notification->m_timer->invalidate();
        notification->m_timer.reset();
    }
    m_scheduled.removeAll(notification);
}

void HFXLocalNotifications::cancelAllLocalNotifications()
{
    // Works on a copy, because each cancel removes an entry from m_scheduled.
    const auto scheduled = m_scheduled;
    for (const auto& n : scheduled)
        cancelLocalNotification(n);
}

QList<std::shared_ptr<HFXLocalNotification>> HFXLocalNotifications::scheduledLocalNotifications() const
{
    return m_scheduled;
}

// The outcome is told through the delivered signal: at once when there is no bus, otherwise when
// the reply arrives. The notice leaves the schedule first, so from here on a cancel no longer
// stops it.
void HFXLocalNotifications::deliver(const std::shared_ptr<HFXLocalNotification>& notification)
{
    notification->m_timer.reset();
    m_scheduled.removeAll(notification);
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        HFXLog::system(HFXLog::desktop(), QStringLiteral("no session bus: notice not shown"));
        emit delivered(notification, false);
        return;
    }
    // Subscribed before the notice is sent, so that a quick click on it is not missed.
    watchSignals();
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("Notify"));
    // The 0 asks for a new notice instead of replacing one, and -1 leaves the display time to the
    // notification server.
    call << QStringLiteral("HarpFox") << quint32(0) << QString() << QStringLiteral("HarpFox") << notification->alertBody
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            HFXLog::system(HFXLog::desktop(), "notice not shown: " + HFXLog::quoted(reply.error().message()));
            emit delivered(notification, false);
            return;
        }
        notification->m_deliveredId = reply.value();
        m_shown.append(notification);
        // Keeps the newest 32 notices: the 33rd pushes out the oldest, and a click on that one
        // then finds no match.
        while (m_shown.size() > 32)
            m_shown.removeFirst();
        emit delivered(notification, true);
    });
}

void HFXLocalNotifications::watchSignals()
{
    if (m_watching)
        return;
    // Stores whether the subscription succeeded, so a failed one is tried again at the next
    // delivery.
    m_watching = connection().connect(kNotifyService, kNotifyPath, kNotifyService, QStringLiteral("ActionInvoked"), this,
                                      SLOT(onActionInvoked(quint32, QString)));
}

// The action's key is not looked at: whichever action is invoked counts as opening the notice. An
// id that is not in m_shown is ignored.
void HFXLocalNotifications::onActionInvoked(quint32 id, const QString&)
{
    for (const auto& n : m_shown) {
        if (n->m_deliveredId == id) {
            // n refers to an element of the list that the next line changes; the copy keeps the
            // notice alive for the signal, and the return leaves the loop before its iterators are
            // used again.
            const auto keep = n;
            m_shown.removeAll(n);
            emit activated(keep);
            return;
        }
    }
}

// ---- screensaver ----

HFXScreensaverInhibitor& HFXScreensaverInhibitor::shared()
{
    static HFXScreensaverInhibitor* instance = new HFXScreensaverInhibitor();
    return *instance;
}

void HFXScreensaverInhibitor::setConnection(const QDBusConnection& connection)
{
    // The cookie came from the service on the old connection and means nothing on the new one.
    // m_wanted is kept for the next sync.
    m_connection = connection;
    m_cookie = 0;
    m_failureSaid = false;
}

QDBusConnection HFXScreensaverInhibitor::bus() const
{
    return m_connection ? *m_connection : QDBusConnection::sessionBus();
}

void HFXScreensaverInhibitor::setInhibited(bool inhibited)
{
    // The wish is stored even while a call is in flight; the reply handler compares against it.
    m_wanted = inhibited;
    sync();
}

// Every screen change asks again: that it cannot be done (no bus, no screensaver on it) is said
// once, and again after it worked.
void HFXScreensaverInhibitor::sync()
{
    if (m_pending)
        return; // the answer in flight calls sync again
    QDBusConnection b = bus();
    if (!b.isConnected()) {
        if (!m_failureSaid)
            HFXLog::system(HFXLog::desktop(), QStringLiteral("no session bus: screensaver inhibit skipped"));
        m_failureSaid = true;
        return;
    }
    // Cookie 0 stands for holding no inhibition. When the wish and the cookie already agree,
    // neither branch runs and nothing is sent.
    if (m_wanted && m_cookie == 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverService, QStringLiteral("Inhibit"));
        call << QStringLiteral("HarpFox") << QStringLiteral("Walkie-talkie in front");
        m_pending = true;
        auto* watcher = new QDBusPendingCallWatcher(b.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            m_pending = false;
            QDBusPendingReply<quint32> reply = *w;
            if (reply.isError()) {
                if (!m_failureSaid)
                    HFXLog::system(HFXLog::desktop(), "screensaver inhibit failed: " + HFXLog::quoted(reply.error().message()));
                m_failureSaid = true;
                return;
            }
            m_failureSaid = false;
            m_cookie = reply.value();
            emit cookieChanged(m_cookie);
            // The wish may have changed meanwhile: on, then off before the reply, leaves the
            // second sync returning at m_pending. When the reply brings cookie 7, this call
            // releases 7 again.
            if (!m_wanted)
                sync();
        });
    } else if (!m_wanted && m_cookie != 0) {
        QDBusMessage call = QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverService, QStringLiteral("UnInhibit"));
        call << m_cookie;
        b.asyncCall(call);
        // Cleared without waiting for an answer, so a wish that comes right afterwards asks for a
        // new cookie.
        m_cookie = 0;
        emit cookieChanged(0);
    }
}
