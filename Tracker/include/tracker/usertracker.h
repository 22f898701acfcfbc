#pragma once
// The usage tracker: records usage events and hands them to the analytics and customer-messaging
// clients. Events recorded before identify() are held in memory and replayed by it. The duration
// timers only enqueue their work on the tracker's serial queue "Tracker Queue"; identify, track,
// startTimerUntilEvent, updateProfile and flush run on their caller's thread. All operations may be
// called from any thread: the held list and the messaging start times are serialised by one
// re-entrant lock, so events recorded by one thread reach the clients in their order.
#include <tracker/usertrackerevent.h>

#include <QHash>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hfx {
class AnalyticsClient;
class MessagingClient;
class SerialQueue;
} // namespace hfx

// The own profile as the tracker reads it (name, role, device id).
struct UserTrackerOwnProfile {
    QString displayName;
    QString roleName;
    QUuid deviceId;
};

// The preferences the tracker reads.
struct UserTrackerPreferences {
    std::optional<QString> userEmail;
    qint64 launches = 0;
    bool audioFeedbackOn = false;
    bool enableUsedByNotification = false;
    bool enbaleListenOnlyRequests = false;
};

class UserTracker {
public:
    // The clients' configuration; settings with empty defaults (user defaults keys
    // "analyticsProjectToken", "messagingAppId", "messagingApiKey").
    struct Settings {
        QString analyticsProjectToken;
        QString messagingAppId;
        QString messagingApiKey;
        // Where the clients write their files; empty: the data folder.
        QString clientFolder;

        static Settings fromDefaults();
    };

    // Events held before identification at most; beyond it the oldest held event is dropped.
    static constexpr std::size_t kMaxHeldEvents = 1000;

    // The one tracker of the process, created on first use; never destroyed.
    static UserTracker& sharedTracker();

    // Source of the own profile. Until the profile sets one, the tracker reads the preferences
    // userFullName, userRole and deviceIdentifier (creating and storing a device id when none is
    // valid). May be called from any thread that calls the tracker. nullptr restores the default.
    using OwnProfileProvider = std::function<UserTrackerOwnProfile()>;
    static void setOwnProfileProvider(OwnProfileProvider provider);

    // A tracker of its own (tests); the app uses sharedTracker().
    explicit UserTracker(const Settings& settings = Settings::fromDefaults());
    ~UserTracker();
    UserTracker(const UserTracker&) = delete;
    UserTracker& operator=(const UserTracker&) = delete;

    // The stored e-mail address when it has a character, else the own device id text.
    QString userId() const;
    // A stored e-mail address contains "@".
    bool userIdIsEmail() const;

    void identify();
    void track(std::shared_ptr<const UserTrackerEvent> event, bool flushImmediately = false);
    void startTimerUntilEvent(const std::shared_ptr<const UserTrackerEvent>& event);
    void updateProfile();
    void flush();

    // Duration timers: each only enqueues its work on the tracker's queue and returns.
    void startTimerMainViewDuration();
    void trackMainViewDuration();
    void startTimerManagementClick();
    void trackManagementClick();
    void startTimerTessalyCompleted();
    void trackTessalyCompleted();
    void startTimerAppDuration();
    void trackAppDuration();
    // Line timers, keyed by the line's device id (UUID text); text that is no UUID is ignored.
    void startTimerLinePermanentDuration(const QString& deviceId, bool listenOnly = false);
    void trackLinePermanentDuration(const QString& deviceId);
    void startTimerLinePTTDuration(const QString& deviceId);
    void trackLinePTTDuration(const QString& deviceId);
    // Drops the running push-to-talk and permanent timers of a device id without recording them.
    // Called when a new line object takes the device id: a timer still running then belongs to a
    // line that went away without ending it, and must not stretch over the gap.
    void forgetLineTimers(const QString& deviceId);

    // Returns once the queued timer work has run and both clients have written what they got.
    void waitUntilRecorded();

    hfx::AnalyticsClient& analyticsClient() const { return *m_analyticsClient; }
    hfx::MessagingClient& messagingClient() const { return *m_messagingClient; }
    hfx::SerialQueue& workerQueue() const { return *m_workerQueue; }

private:
    static std::optional<QUuid> lineKey(const QString& deviceId, const char* operation);
    static UserTrackerOwnProfile ownProfile();
    static UserTrackerPreferences preferences();
    struct ProfileRecord {
        QVariantMap properties; // for the analytics profile
        QVariantMap attributes; // for the messaging user
        QString userId;
        QString deviceIdText;
        QString email;
        bool isEmail = false;
    };
    static ProfileRecord buildProfile();
    void sendProfile(const ProfileRecord& profile);
    void enqueue(std::function<void()> work);

    std::unique_ptr<hfx::SerialQueue> m_workerQueue;
    std::unique_ptr<hfx::AnalyticsClient> m_analyticsClient;
    std::unique_ptr<hfx::MessagingClient> m_messagingClient;

    // Guards the fields below; held by identify across its replay.
    mutable std::recursive_mutex m_mutex;
    std::deque<std::shared_ptr<const UserTrackerEvent>> m_unidentifiedEvents;
    std::size_t m_droppedHeldEvents = 0;
    bool m_identified = false;
    QHash<QString, double> m_messagingDurationEvents; // name -> seconds since 1970

    // Used only by the work on the queue.
    bool m_mainViewDurationTrackingInProgress = false;
    bool m_appDurationTrackingInProgress = false;
    QHash<QUuid, std::shared_ptr<LinePermanentDuration>> m_linePermanentDurationTimers;
    QHash<QUuid, double> m_linePushToTalkDurationTimers; // seconds since 2001
};
using HFXUserTracker = UserTracker;
