#pragma once
// Desktop stand-ins for the phone's local notifications and idle timer: freedesktop notifications
// and the freedesktop screensaver inhibit over D-Bus. Without a session bus each is a logged no-op.
// Calls never block the main thread.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace hfx { class Timer; }

// A notice scheduled for later: shown on the desktop when due, with its body and userInfo kept for
// the app when the user acts on it.
class HFXLocalNotification {
public:
    double fireDate = 0;     // hfx::Clock::now() seconds
    QString alertBody;
    QVariantMap userInfo;

    bool isScheduled() const { return m_timer != nullptr; }
    bool isDelivered() const { return m_deliveredId != 0; }
    quint32 deliveredId() const { return m_deliveredId; }

private:
    friend class HFXLocalNotifications;
    std::shared_ptr<hfx::Timer> m_timer;
    quint32 m_deliveredId = 0;
    bool m_sending = false;
};

class HFXLocalNotifications : public QObject {
    Q_OBJECT
public:
    static HFXLocalNotifications& shared();

    // The bus to use (tests: a private one); by default the session bus.
    void setConnection(const QDBusConnection& connection);
    QDBusConnection connection() const;
    bool hasBus() const;

    void scheduleLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification);
    void cancelLocalNotification(const std::shared_ptr<HFXLocalNotification>& notification);
    void cancelAllLocalNotifications();
    // Scheduled and not yet shown.
    QList<std::shared_ptr<HFXLocalNotification>> scheduledLocalNotifications() const;

signals:
    // The user acted on a shown notice.
    void activated(std::shared_ptr<HFXLocalNotification> notification);
    // A notice was handed to the notification server (or, without a bus, dropped).
    void delivered(std::shared_ptr<HFXLocalNotification> notification, bool shown);

private:
    HFXLocalNotifications();
    void deliver(const std::shared_ptr<HFXLocalNotification>& notification);
    void watchSignals();

private slots:
    void onActionInvoked(quint32 id, const QString& action);

private:

    std::optional<QDBusConnection> m_connection;
    bool m_watching = false;
    QList<std::shared_ptr<HFXLocalNotification>> m_scheduled;
    QList<std::shared_ptr<HFXLocalNotification>> m_shown;
};

// Keeps the screensaver from starting while inhibited.
class HFXScreensaverInhibitor : public QObject {
    Q_OBJECT
public:
    static HFXScreensaverInhibitor& shared();
    void setConnection(const QDBusConnection& connection);
    void setInhibited(bool inhibited);
    bool isInhibited() const { return m_wanted; }
    // The cookie the screensaver gave, 0 while not inhibited there.
    quint32 cookie() const { return m_cookie; }
    // A call to the screensaver is waiting for its answer.
    bool isWaitingForAnswer() const { return m_pending; }

signals:
    void cookieChanged(quint32 cookie);

private:
    HFXScreensaverInhibitor() = default;
    QDBusConnection bus() const;
    void sync();
    std::optional<QDBusConnection> m_connection;
    bool m_wanted = false;
    bool m_pending = false;
    // The last inhibit failed and that was said.
    bool m_failureSaid = false;
    quint32 m_cookie = 0;
};
