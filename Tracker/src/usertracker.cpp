/*
 * Records usage events in two clients, one for analytics and one for customer messaging, and gives
 * both the user's profile. track() holds events in memory until identify() has named the user,
 * which then replays them in order under the same lock. The duration timers run as work on a
 * serial queue, where their flags and maps need no lock, and hand over to startTimerUntilEvent()
 * and track(). The user id is the stored e-mail text if not empty, else the device id of the own
 * profile. For all records to reach the files, the queue must be drained before the clients.
 */
#include <tracker/usertracker.h>

#include <platform/analyticsclient.h>
#include <platform/messagingclient.h>
#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/serialqueue.h>
#include <platform/userdefaults.h>
#include <platform/uuid.h>

#include <cstdlib>

namespace {

const QString kComponentKey = QStringLiteral("Component");
const QString kDurationKey = QStringLiteral("$duration");
const QString kMessagingDurationKey = QStringLiteral("Duration");

std::mutex g_profileProviderMutex;
UserTracker::OwnProfileProvider g_profileProvider;

// Stand-in for the own profile until it installs its provider: the same preferences it keeps.
UserTrackerOwnProfile profileFromPreferences()
{
    // Covers reading, creating and storing as one step: two threads that both found no valid id
    // would otherwise create two different ones.
    static std::mutex deviceIdMutex;
    auto& prefs = HFXPreferences::sharedInstance();
    UserTrackerOwnProfile profile;
    profile.displayName = prefs.userFullName().value_or(QString());
    profile.roleName = prefs.userRole().value_or(QString());

    std::lock_guard lock(deviceIdMutex);
    const auto stored = prefs.deviceIdentifier();
    if (const auto id = stored ? hfx::Uuid::parse(*stored) : std::nullopt) {
        profile.deviceId = *id;
    } else {
        profile.deviceId = hfx::Uuid::create();
        prefs.setDeviceIdentifier(hfx::Uuid::toString(profile.deviceId));
    }
    return profile;
}

} // namespace

UserTracker::Settings UserTracker::Settings::fromDefaults()
{
    auto& defaults = hfx::UserDefaults::standard();
    Settings settings;
    settings.analyticsProjectToken = defaults.stringValue(QStringLiteral("analyticsProjectToken")).value_or(QString());
    settings.messagingAppId = defaults.stringValue(QStringLiteral("messagingAppId")).value_or(QString());
    settings.messagingApiKey = defaults.stringValue(QStringLiteral("messagingApiKey")).value_or(QString());
    return settings;
}

UserTracker& UserTracker::sharedTracker()
{
    static UserTracker* const tracker = [] {
        auto* created = new UserTracker();
        // Never destroyed; at exit the queued work and the clients' records still reach the files.
        std::atexit([] {
            // Queued work may still call track(), so the queue is emptied before the flush, and
            // the wait for the files comes last.
            UserTracker& shared = sharedTracker();
            shared.m_workerQueue->drain();
            shared.flush();
            shared.waitUntilRecorded();
        });
        return created;
    }();
    return *tracker;
}

void UserTracker::setOwnProfileProvider(OwnProfileProvider provider)
{
    std::lock_guard lock(g_profileProviderMutex);
    g_profileProvider = std::move(provider);
}

// Copies the provider under the lock and calls it outside, so a provider may itself call
// setOwnProfileProvider() without blocking on this non-recursive mutex.
UserTrackerOwnProfile UserTracker::ownProfile()
{
    OwnProfileProvider provider;
    {
        std::lock_guard lock(g_profileProviderMutex);
        provider = g_profileProvider;
    }
    return provider ? provider() : profileFromPreferences();
}

UserTrackerPreferences UserTracker::preferences()
{
    const auto& prefs = HFXPreferences::sharedInstance();
    UserTrackerPreferences values;
    values.userEmail = prefs.userEmail();
    values.launches = prefs.launches();
    values.audioFeedbackOn = prefs.audioFeedbackOn();
    values.enableUsedByNotification = prefs.enableUsedByNotification();
    values.enbaleListenOnlyRequests = prefs.enbaleListenOnlyRequests();
    return values;
}

UserTracker::UserTracker(const Settings& settings)
    : m_workerQueue(std::make_unique<hfx::SerialQueue>(QStringLiteral("Tracker Queue")))
{
    const QString folder = settings.clientFolder;
    const auto fileIn = [&folder](const char* name) {
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(name);
    };

    m_analyticsClient = std::make_unique<hfx::AnalyticsClient>(settings.analyticsProjectToken, QVariantMap(), 60.0,
                                                               fileIn("analytics.jsonl"));
    m_analyticsClient->setCheckForNotificationsOnActive(true);
    m_analyticsClient->setShowNotificationOnActive(false);
    m_analyticsClient->setCheckForSurveysOnActive(true);
    m_analyticsClient->setShowSurveyOnActive(false);
    m_analyticsClient->setFlushInterval(60.0);
    m_analyticsClient->setFlushOnBackground(true);

    m_messagingClient = std::make_unique<hfx::MessagingClient>(fileIn("messaging.jsonl"));
    m_messagingClient->configure(settings.messagingApiKey, settings.messagingAppId);
    // Registers before any identify() call. With no stored e-mail and no provider this may also
    // create and store the device id.
    m_messagingClient->registerUser(userId());
}

// The explicit reset is needed because members are destroyed in reverse order: the queue, declared
// first, would otherwise go last, after the clients, the lock and the maps its work uses.
UserTracker::~UserTracker()
{
    // Runs the queued timer work while every field is still there, then stops the queue's thread.
    m_workerQueue.reset();
    m_analyticsClient->flush();
}

// Any non-empty text counts here, with or without "@": a stored "abc" is the user id while
// userIdIsEmail() is false.
QString UserTracker::userId() const
{
    const auto email = preferences().userEmail;
    if (email && !email->isEmpty())
        return *email;
    return hfx::Uuid::toString(ownProfile().deviceId);
}

bool UserTracker::userIdIsEmail() const
{
    const auto email = preferences().userEmail;
    return email && email->contains(QLatin1Char('@'));
}

// Takes one snapshot of profile and preferences, so id, e-mail and properties agree with each
// other. It repeats the rules of userId() and userIdIsEmail(); a change to one must be made in
// both places.
UserTracker::ProfileRecord UserTracker::buildProfile()
{
    const UserTrackerOwnProfile profile = ownProfile();
    const UserTrackerPreferences prefs = preferences();
    ProfileRecord record;
    record.deviceIdText = hfx::Uuid::toString(profile.deviceId);
    record.isEmail = prefs.userEmail && prefs.userEmail->contains(QLatin1Char('@'));
    record.userId = prefs.userEmail && !prefs.userEmail->isEmpty() ? *prefs.userEmail : record.deviceIdText;
    if (record.isEmail)
        record.email = *prefs.userEmail;

    record.properties = QVariantMap{
        {QStringLiteral("$name"), profile.displayName},
        {QStringLiteral("Role"), profile.roleName},
        {QStringLiteral("Unique Id"), record.deviceIdText},
        {QStringLiteral("Audio Assistant"), prefs.audioFeedbackOn},
        {QStringLiteral("Lock Screen Info"), prefs.enableUsedByNotification},
        {QStringLiteral("Listen Only"), prefs.enbaleListenOnlyRequests},
    };
    if (record.isEmail)
        record.properties.insert(QStringLiteral("$email"), record.userId);

    // The messaging user gets the same values under other keys: "$name" becomes "name", "$email"
    // becomes "email". The final remove() does nothing when the key is absent, so it needs no
    // check.
    record.attributes = record.properties;
    record.attributes.insert(QStringLiteral("name"), record.attributes.take(QStringLiteral("$name")));
    if (record.isEmail)
        record.attributes.insert(QStringLiteral("email"), record.attributes.value(QStringLiteral("$email")));
    record.attributes.remove(QStringLiteral("$email"));
    return record;
}

// Can be called again: the profile is sent anew, and nothing is replayed twice since the held list
// was emptied. The own profile provider runs before locking, so a slow one can't hold up other
// threads' track() calls.
void UserTracker::identify()
{
    // The profile and the preferences are read before the lock is taken.
    const ProfileRecord profile = buildProfile();

    // Held until the replay is done, so an event tracked meanwhile by another thread waits and
    // follows the held ones. sendProfile() and track() lock again on this thread, hence the
    // recursive mutex.
    std::lock_guard lock(m_mutex);
    // Must come before the replay, or track() would put each event back into the held list.
    m_identified = true;
    if (profile.isEmail)
        m_messagingClient->registerUser(profile.deviceIdText, profile.email);
    m_analyticsClient->identify(profile.userId);
    sendProfile(profile);

    const auto held = std::move(m_unidentifiedEvents);
    m_unidentifiedEvents.clear();
    HFXLog::debug(HFXLog::tracker(), QStringLiteral("identified; sending %1 held events").arg(held.size()));
    if (m_droppedHeldEvents > 0) {
        HFXLog::warning(HFXLog::tracker(),
                        QStringLiteral("%1 events recorded before identification were dropped (at most %2 are held)")
                            .arg(m_droppedHeldEvents)
                            .arg(kMaxHeldEvents));
        // Reset so that a second identify() doesn't report the same losses.
        m_droppedHeldEvents = 0;
    }
    for (const auto& event : held)
        track(event, false);

    m_analyticsClient->flush();
}

void UserTracker::track(std::shared_ptr<const UserTrackerEvent> event, bool flushImmediately)
{
    if (!event) {
        HFXLog::warning(HFXLog::tracker(), QStringLiteral("track without an event: ignored"));
        return;
    }
    const QString name = event->name();

    std::lock_guard lock(m_mutex);
    if (!m_identified) {
        // With 1000 events held, the 1001st pushes out the first. Only the first loss is logged
        // here; identify() reports the total.
        if (m_unidentifiedEvents.size() >= kMaxHeldEvents) {
            m_unidentifiedEvents.pop_front();
            if (m_droppedHeldEvents++ == 0)
                HFXLog::warning(HFXLog::tracker(),
                                QStringLiteral("more than %1 events before identification: dropping the oldest")
                                    .arg(kMaxHeldEvents));
        }
        m_unidentifiedEvents.push_back(std::move(event));
        return;
    }

    // The event's own data is inserted after the component and wins if it uses the same key.
    QVariantMap properties{{kComponentKey, userTrackerComponentName(event->component())}};
    if (const auto data = event->additionalData()) {
        for (auto it = data->cbegin(); it != data->cend(); ++it)
            properties.insert(it.key(), it.value());
    }
    HFXLog::debug(HFXLog::tracker(), "track \"" + name + "\"");
    m_analyticsClient->track(name, properties);

    QVariantMap metadata;
    // A name with a started messaging timer sends just the elapsed seconds. Any other event sends
    // the analytics properties, with "$duration" renamed: a push-to-talk event of 2.5 s carries
    // "$duration": 2.5 for analytics and "Duration": 2.5 for messaging.
    if (const auto start = m_messagingDurationEvents.constFind(name); start != m_messagingDurationEvents.constEnd()) {
        metadata.insert(kMessagingDurationKey, userTrackerUnixNow() - start.value());
    } else {
        metadata = properties;
        if (metadata.contains(kDurationKey))
            metadata.insert(kMessagingDurationKey, metadata.take(kDurationKey));
    }
    m_messagingClient->logEvent(name, metadata);

    if (flushImmediately)
        flush();
}

// Timing goes by event name, not by object: the event isn't kept, and a second start for the same
// name overwrites the messaging start time. Unlike track(), this reaches the analytics client even
// before identify().
void UserTracker::startTimerUntilEvent(const std::shared_ptr<const UserTrackerEvent>& event)
{
    if (!event) {
        HFXLog::warning(HFXLog::tracker(), QStringLiteral("startTimerUntilEvent without an event: ignored"));
        return;
    }
    const QString name = event->name();
    std::lock_guard lock(m_mutex);
    m_analyticsClient->timeEvent(name);
    m_messagingDurationEvents.insert(name, userTrackerUnixNow());
}

void UserTracker::updateProfile()
{
    sendProfile(buildProfile());
}

void UserTracker::sendProfile(const ProfileRecord& profile)
{
    std::lock_guard lock(m_mutex);
    HFXLog::debug(HFXLog::tracker(), QStringLiteral("profile update"));
    m_analyticsClient->peopleSet(profile.properties);
    m_messagingClient->updateUser(profile.attributes);
}

void UserTracker::flush()
{
    m_analyticsClient->flush();
}

void UserTracker::waitUntilRecorded()
{
    // Queued work can still add records, so draining comes before waiting for the clients.
    m_workerQueue->drain();
    m_analyticsClient->waitUntilWritten();
    m_messagingClient->waitUntilWritten();
}

void UserTracker::enqueue(std::function<void()> work)
{
    m_workerQueue->async(std::move(work));
}

// Runs on the caller's thread, so unusable text never reaches the queue. The parsed value, not the
// text, is the key of the timer maps.
std::optional<QUuid> UserTracker::lineKey(const QString& deviceId, const char* operation)
{
    auto id = hfx::Uuid::parse(deviceId);
    if (!id)
        HFXLog::debug(HFXLog::tracker(),
                      QLatin1String(operation) + QStringLiteral(" for a line without a device id: ignored"));
    return id;
}

void UserTracker::startTimerMainViewDuration()
{
    enqueue([this] {
        // A repeated start keeps the first one: started at 0 s and 5 s, ended at 12 s, it counts
        // 12 s.
        if (m_mainViewDurationTrackingInProgress)
            return;
        m_mainViewDurationTrackingInProgress = true;
        startTimerUntilEvent(std::make_shared<MainViewDuration>());
    });
}

void UserTracker::trackMainViewDuration()
{
    enqueue([this] {
        if (!m_mainViewDurationTrackingInProgress)
            return;
        m_mainViewDurationTrackingInProgress = false;
        track(std::make_shared<MainViewDuration>(), false);
    });
}

void UserTracker::startTimerManagementClick()
{
    enqueue([this] {
        // The condition is read when the work runs, and both start and end test it, so no other
        // launch count records this event.
        if (preferences().launches == 1)
            startTimerUntilEvent(std::make_shared<MainManagementClickDuration>());
    });
}

void UserTracker::trackManagementClick()
{
    enqueue([this] {
        if (preferences().launches == 1)
            track(std::make_shared<MainManagementClickDuration>(), false);
    });
}

// Has no in-progress flag: a repeated start replaces the start time, and an end without a start
// still records the event.
void UserTracker::startTimerTessalyCompleted()
{
    enqueue([this] { startTimerUntilEvent(std::make_shared<TutorialInteractiveCompleted>()); });
}

void UserTracker::trackTessalyCompleted()
{
    enqueue([this] { track(std::make_shared<TutorialInteractiveCompleted>(), false); });
}

void UserTracker::startTimerAppDuration()
{
    enqueue([this] {
        if (m_appDurationTrackingInProgress)
            return;
        m_appDurationTrackingInProgress = true;
        startTimerUntilEvent(std::make_shared<GeneralAppDuration>());
    });
}

void UserTracker::trackAppDuration()
{
    enqueue([this] {
        if (!m_appDurationTrackingInProgress)
            return;
        m_appDurationTrackingInProgress = false;
        track(std::make_shared<GeneralAppDuration>(), false);
    });
}

void UserTracker::startTimerLinePermanentDuration(const QString& deviceId, bool listenOnly)
{
    const auto key = lineKey(deviceId, "startTimerLinePermanentDuration");
    if (!key)
        return;
    enqueue([this, id = *key, listenOnly] {
        // The event takes its start time when it is constructed, so this happens inside the work
        // and only if none is running; a repeated start also keeps the first listenOnly value.
        if (!m_linePermanentDurationTimers.contains(id))
            m_linePermanentDurationTimers.insert(id, std::make_shared<LinePermanentDuration>(listenOnly));
    });
}

void UserTracker::trackLinePermanentDuration(const QString& deviceId)
{
    const auto key = lineKey(deviceId, "trackLinePermanentDuration");
    if (!key)
        return;
    enqueue([this, id = *key] {
        // take() also removes the timer, so a second end finds null and is dropped.
        const auto event = m_linePermanentDurationTimers.take(id);
        if (!event)
            return;
        // The duration is fixed here, before the event is handed over, so waiting in the held list
        // doesn't lengthen it.
        event->setEndTime(userTrackerReferenceNow());
        track(event, false);
    });
}

void UserTracker::startTimerLinePTTDuration(const QString& deviceId)
{
    const auto key = lineKey(deviceId, "startTimerLinePTTDuration");
    if (!key)
        return;
    enqueue([this, id = *key] {
        if (!m_linePushToTalkDurationTimers.contains(id))
            m_linePushToTalkDurationTimers.insert(id, userTrackerReferenceNow());
    });
}

void UserTracker::trackLinePTTDuration(const QString& deviceId)
{
    const auto key = lineKey(deviceId, "trackLinePTTDuration");
    if (!key)
        return;
    enqueue([this, id = *key] {
        const auto start = m_linePushToTalkDurationTimers.constFind(id);
        if (start == m_linePushToTalkDurationTimers.constEnd())
            return;
        // Computed before erase(), which invalidates the iterator.
        const double duration = userTrackerReferenceNow() - start.value();
        m_linePushToTalkDurationTimers.erase(start);
        track(std::make_shared<LinePTTDuration>(duration), false);
    });
}

void UserTracker::forgetLineTimers(const QString& deviceId)
{
    const auto key = lineKey(deviceId, "forgetLineTimers");
    if (!key)
        return;
    enqueue([this, id = *key] {
        // Two separate removals: written directly into the || they would stop at the first hit and
        // leave the permanent timer running. The serial queue runs this before a start that is
        // enqueued later for the same device id.
        const bool hadPushToTalk = m_linePushToTalkDurationTimers.remove(id);
        const bool hadPermanent = m_linePermanentDurationTimers.remove(id);
        if (hadPushToTalk || hadPermanent)
            HFXLog::debug(HFXLog::tracker(), QStringLiteral("dropped the unfinished line timers of a line that went away"));
    });
}
