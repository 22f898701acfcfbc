/*
 * Runs a real UserTracker and checks the records its analytics and messaging clients write, side
 * by side. Tests set user defaults, let tracker() build the object, call identify, track or
 * updateProfile, and compare the files with what is expected. Before identify events are held in
 * memory, and afterwards they go straight to both clients. Since the tracker reads the address and
 * device id when it is built, tests that vary them destroy it and build another.
 */
#include "trackertestsupport.h"

#include <platform/analyticsclient.h>
#include <platform/clock.h>
#include <platform/uuid.h>

#include <hfxtest/qtlogcapture.h>

#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using hfx::test::TrackerTest;

// Compared as text with userId(), so the tracker has to hand it back in this same upper-case form.
const QString kDeviceId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Adds a stored device id, name and role to the base fixture. No address is stored, so the user id
// falls back to the device id unless a test sets "userEmail". The tracker is built lazily, so
// these defaults are in place before its constructor runs.
class UserTrackerTest : public TrackerTest {
protected:
    void SetUp() override
    {
        TrackerTest::SetUp();
        setDefault("deviceIdentifier", kDeviceId);
        setDefault("userFullName", QStringLiteral("Anna Berg"));
        setDefault("userRole", QStringLiteral("Stage"));
    }
};

// Walks one tracker through holding, identifying, direct sending and identifying again. The
// offsets passed to mid() below skip the records already checked, so each step is compared by
// itself.
TEST_F(UserTrackerTest, HeldEventsAreSentInOrderAfterTheProfileAndBeforeOneFlush)
{
    setDefault("userEmail", QStringLiteral("anna@example.com"));
    auto& t = tracker();
    t.track(std::make_shared<GeneralAppStarted>(), true); // the flush request is not kept
    t.track(std::make_shared<ProfilePhotoTaken>());
    t.track(std::make_shared<LineChangedEvent>(2));

    // The readers wait for pending writes first, so an empty list means the events were held and
    // not merely late.
    EXPECT_TRUE(analyticsTracks().isEmpty());
    EXPECT_TRUE(messagingEvents().isEmpty());
    EXPECT_EQ(t.analyticsClient().flushCount(), 0u);

    t.identify();
    // The order matters: the identity and profile come first so that the held events belong to a
    // known user, and the single flush follows the last of them.
    EXPECT_EQ(analyticsSequence(analytics()),
              (QStringList{"identify", "people_set", "track:App Started", "track:Photo Taken", "track:Line Changed",
                           "flush"}));
    EXPECT_EQ(t.analyticsClient().flushCount(), 1u);
    // The constructor writes the first "register" and identify the second, which appears because
    // the stored address contains "@". The messaging file has no flush records.
    EXPECT_EQ(messagingSequence(messaging()),
              (QStringList{"register", "register", "attributes", "event:App Started", "event:Photo Taken",
                           "event:Line Changed"}));

    const auto tracks = analyticsTracks();
    EXPECT_EQ(tracks[0].value("properties").toObject(), (QJsonObject{{"Component", "General"}}));
    EXPECT_EQ(tracks[1].value("properties").toObject(), (QJsonObject{{"Component", "Profile"}}));
    EXPECT_EQ(tracks[2].value("properties").toObject(),
              (QJsonObject{{"Component", "Line"}, {"Active Lines Count", 2}}));
    const auto events = messagingEvents();
    EXPECT_EQ(events[2].value("metadata").toObject(), (QJsonObject{{"Component", "Line"}, {"Active Lines Count", 2}}));

    // Identified now: events go out at once, a flush request flushes.
    t.track(std::make_shared<UserTrackerEvent>(), true);
    // Six analytics records were checked above: identify, people_set, three tracks and a flush.
    EXPECT_EQ(analyticsSequence(analytics()).mid(6), (QStringList{"track:None", "flush"}));
    EXPECT_EQ(analyticsTracks().last().value("properties").toObject(), (QJsonObject{{"Component", "General"}}));
    EXPECT_EQ(messagingEvents().last().value("metadata").toObject(), (QJsonObject{{"Component", "General"}}));

    // A second identify registers, identifies and sends the profile again, sends no event and flushes.
    t.identify();
    // The direct event and its flush bring the records already seen to eight.
    EXPECT_EQ(analyticsSequence(analytics()).mid(8), (QStringList{"identify", "people_set", "flush"}));
    // Six messaging records plus the direct event make seven. One "register" is new here, since
    // the constructor's does not repeat.
    EXPECT_EQ(messagingSequence(messaging()).mid(7), (QStringList{"register", "attributes"}));
    // One flush from the first identify, one requested by the direct event and one from the second
    // identify.
    EXPECT_EQ(t.analyticsClient().flushCount(), 3u);
}

// Every event as both clients receive it: its name, "Component" and its data.
TEST_F(UserTrackerTest, EveryEventReachesTheFilesWithItsNameAndProperties)
{
    // Fixed times replace the start taken at construction, so the duration is 51.5 - 50.0 = 1.5
    // whatever the clock says.
    auto permanent = std::make_shared<LinePermanentDuration>(false);
    permanent->setStartTime(50.0);
    permanent->setEndTime(51.5);
    // The two objects differ only for events that carry a duration: analytics gets "$duration"
    // where messaging gets "Duration".
    const struct {
        std::shared_ptr<const UserTrackerEvent> event;
        const char* name;
        QJsonObject properties;
        QJsonObject metadata;
    } cases[] = {
        {std::make_shared<UserTrackerEvent>(), "None", {{"Component", "General"}}, {{"Component", "General"}}},
        {std::make_shared<GeneralAppStarted>(), "App Started", {{"Component", "General"}}, {{"Component", "General"}}},
        {std::make_shared<ProfilePhotoTaken>(), "Photo Taken", {{"Component", "Profile"}}, {{"Component", "Profile"}}},
        {std::make_shared<ProfileGalleryUsed>(), "Gallery Used", {{"Component", "Profile"}}, {{"Component", "Profile"}}},
        {std::make_shared<MainViewDuration>(), "Main View Seen", {{"Component", "Main"}}, {{"Component", "Main"}}},
        {std::make_shared<MainManagementClickDuration>(), "Management Menu Discovered", {{"Component", "Main"}},
         {{"Component", "Main"}}},
        {std::make_shared<TutorialInteractiveCompleted>(), "Tessaly Completed", {{"Component", "Tessaly"}},
         {{"Component", "Tessaly"}}},
        {std::make_shared<TutorialInteractiveCancelled>(), "Tessaly Cancelled", {{"Component", "Tessaly"}},
         {{"Component", "Tessaly"}}},
        {std::make_shared<SettingsHARPFOXAccessoriesPressed>(), "HARPFOX Accessories Pressed",
         {{"Component", "Settings"}}, {{"Component", "Settings"}}},
        {std::make_shared<SettingsHARPFOXManualPressed>(), "HARPFOX Manual Pressed", {{"Component", "Settings"}},
         {{"Component", "Settings"}}},
        {std::make_shared<GeneralAppDuration>(), "App Duration", {{"Component", "General"}}, {{"Component", "General"}}},
        {std::make_shared<LineChangedEvent>(4), "Line Changed", {{"Component", "Line"}, {"Active Lines Count", 4}},
         {{"Component", "Line"}, {"Active Lines Count", 4}}},
        {std::make_shared<LinePTTDuration>(0.75), "PTT Used", {{"Component", "Line"}, {"$duration", 0.75}},
         {{"Component", "Line"}, {"Duration", 0.75}}},
        {permanent, "Permanent Used", {{"Component", "Line"}, {"$duration", 1.5}, {"Listen Only", false}},
         {{"Component", "Line"}, {"Duration", 1.5}, {"Listen Only", false}}},
    };
    auto& t = tracker();
    // Identifying first sends the events directly, so the order in the files is the order of the
    // table.
    t.identify();
    for (const auto& c : cases)
        t.track(c.event);
    t.track(cases[1].event); // the same object twice is reported twice

    const auto tracks = analyticsTracks();
    const auto events = messagingEvents();
    const qsizetype count = std::size(cases);
    // Fatal, because the loop below indexes both lists by table row. The extra one is the repeated
    // event.
    ASSERT_EQ(tracks.size(), count + 1);
    ASSERT_EQ(events.size(), count + 1);
    for (qsizetype i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(tracks[i].value("event").toString(), cases[i].name);
        EXPECT_TRUE(hfx::test::sameJson(tracks[i].value("properties").toObject(), cases[i].properties));
        EXPECT_EQ(events[i].value("name").toString(), cases[i].name);
        EXPECT_TRUE(hfx::test::sameJson(events[i].value("metadata").toObject(), cases[i].metadata));
    }
    // The repeat of cases[1] comes last. Sending it again shows that the tracker does not drop an
    // object it has already reported.
    EXPECT_EQ(tracks.last().value("event").toString(), "App Started");
}

// Builds a new tracker for each way the address can be stored. Missing and empty addresses give
// the device id as user id. Other text is used as it is, but counts as an address only when it
// contains "@".
TEST_F(UserTrackerTest, UserIdAndProfileFollowTheStoredAddress)
{
    const struct {
        const char* label;
        std::optional<QString> email;
        QString userId;
        bool isEmail;
    } cases[] = {
        {"none stored", std::nullopt, kDeviceId, false},
        {"empty", QString(), kDeviceId, false},
        {"address", QStringLiteral("anna@example.com"), QStringLiteral("anna@example.com"), true},
        {"text without @", QStringLiteral("anna"), QStringLiteral("anna"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Destroyed before the files are removed: a tracker can write on its way out, and those
        // records would otherwise land in the next row's files. It also forces the constructor to
        // read the new address.
        m_tracker.reset();
        QFile::remove(analyticsPath());
        QFile::remove(messagingPath());
        // The "empty" row stores a value while nullopt removes the key, so both kinds of absence
        // are tried. Removal also keeps a row independent of what earlier rows stored.
        if (c.email)
            setDefault("userEmail", *c.email);
        else
            hfx::UserDefaults::standard().removeObject("userEmail");
        setDefault("audioFeedbackOn", true);
        setDefault("enableUsedByNotification", false);
        setDefault("enbaleListenOnlyRequests", true);

        auto& t = tracker();
        EXPECT_EQ(t.userId(), c.userId);
        EXPECT_EQ(t.userIdIsEmail(), c.isEmail);
        t.identify();

        QJsonObject profile{{"$name", "Anna Berg"},       {"Role", "Stage"},
                            {"Unique Id", kDeviceId},     {"Audio Assistant", true},
                            {"Lock Screen Info", false},  {"Listen Only", true}};
        // Both clients get the same profile under different key names: "$name" and "$email" for
        // analytics become "name" and "email" for messaging.
        QJsonObject attributes = profile;
        attributes.remove("$name");
        attributes.insert("name", "Anna Berg");
        // For "anna" the user id comes from the stored text, yet neither client is given an email
        // key.
        if (c.isEmail) {
            profile.insert("$email", c.userId);
            attributes.insert("email", c.userId);
        }

        const auto a = analytics();
        // Fatal, because the lines below index the records. No event was tracked, so nothing
        // stands between the profile and the flush.
        ASSERT_EQ(kinds(a), (QStringList{"identify", "people_set", "flush"}));
        EXPECT_EQ(a[0].value("distinct_id").toString(), c.userId);
        EXPECT_EQ(a[1].value("properties").toObject(), profile);

        const auto m = messaging();
        // The constructor registers under the user id; identify adds the device id with the
        // address, only for an address with "@".
        QStringList expectedKinds{"register"};
        if (c.isEmail)
            expectedKinds << "register";
        expectedKinds << "attributes";
        ASSERT_EQ(kinds(m), expectedKinds);
        EXPECT_EQ(m[0].value("user_id").toString(), c.userId);
        EXPECT_FALSE(m[0].contains("email"));
        if (c.isEmail) {
            EXPECT_EQ(m[1].value("user_id").toString(), kDeviceId);
            EXPECT_EQ(m[1].value("email").toString(), c.userId);
        }
        EXPECT_EQ(m.last().value("attributes").toObject(), attributes);
    }
}

// Calls updateProfile without identify: unlike events, a profile is sent at once and not held.
TEST_F(UserTrackerTest, UpdateProfileSendsTheCurrentSwitches)
{
    auto& t = tracker();
    // Changed after the tracker was built, so the values must be read when updateProfile runs.
    // They are the opposite of those in the test above, so a switch stuck at one value fails one
    // of the two.
    setDefault("audioFeedbackOn", false);
    setDefault("enableUsedByNotification", true);
    setDefault("enbaleListenOnlyRequests", false);
    t.updateProfile();

    const auto people = hfx::test::recordsOfKind(analytics(), {"people_set"});
    ASSERT_EQ(people.size(), 1);
    const auto props = people[0].value("properties").toObject();
    EXPECT_EQ(props.value("Audio Assistant"), false);
    EXPECT_EQ(props.value("Lock Screen Info"), true);
    EXPECT_EQ(props.value("Listen Only"), false);
    // No address is stored in this test, so the key is left out altogether.
    EXPECT_FALSE(props.contains("$email"));
    const auto attrs = hfx::test::recordsOfKind(messaging(), {"attributes"});
    ASSERT_EQ(attrs.size(), 1);
    EXPECT_EQ(attrs[0].value("attributes").toObject().value("Lock Screen Info"), true);
    // An update is no flush.
    EXPECT_EQ(t.analyticsClient().flushCount(), 0u);
}

// Follows one timed event name through two reports. The clients differ: analytics adds the
// duration to the usual properties and uses its timer up, while messaging gets the duration in
// place of them and keeps the start.
TEST_F(UserTrackerTest, TimedEventGivesTheMessagingClientOnlyItsDurationSinceTheStart)
{
    // Time moves only through advance(), which allows exact durations without sleeping. It is
    // created before the tracker so that no reading comes from the real clock.
    hfx::TestClock clock;
    auto& t = tracker();
    t.identify();

    // The object passed here is not the one tracked later, so a timer has to be matched by the
    // event's name and not by identity.
    t.startTimerUntilEvent(std::make_shared<TutorialInteractiveCompleted>());
    clock.advance(3.0);
    t.track(std::make_shared<TutorialInteractiveCompleted>());
    clock.advance(2.0);
    // Tracked again without a new start: the messaging client measures from the same start.
    t.track(std::make_shared<TutorialInteractiveCompleted>());

    const auto tracks = analyticsTracks();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].value("event").toString(), "Tessaly Completed");
    EXPECT_TRUE(hfx::test::sameJson(tracks[0].value("properties").toObject(), QJsonObject{{"Component", "Tessaly"}, {"$duration", 3.0}}));
    // The analytics client's own timer ends with the event it timed.
    EXPECT_EQ(tracks[1].value("properties").toObject(), (QJsonObject{{"Component", "Tessaly"}}));

    const auto events = messagingEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(hfx::test::sameJson(events[0].value("metadata").toObject(), QJsonObject{{"Duration", 3.0}}));
    // 3.0 + 2.0 seconds, since the second report did not restart the measurement.
    EXPECT_TRUE(hfx::test::sameJson(events[1].value("metadata").toObject(), QJsonObject{{"Duration", 5.0}}));

    // Other names are not timed.
    t.track(std::make_shared<TutorialInteractiveCancelled>());
    // A different event of the same component keeps its normal metadata, so timing does not spread
    // by component.
    EXPECT_EQ(messagingEvents().last().value("metadata").toObject(), (QJsonObject{{"Component", "Tessaly"}}));
}

// These events bring their own duration and no timer is started for them, so messaging keeps
// "Component" and the other data. Compare the timed event above, where the duration replaces them.
TEST_F(UserTrackerTest, OwnDurationIsRenamedForTheMessagingClient)
{
    auto& t = tracker();
    t.identify();
    t.track(std::make_shared<LinePTTDuration>(1.5));
    auto permanent = std::make_shared<LinePermanentDuration>(true);
    permanent->setStartTime(100.0);
    // 104.25 - 100.0 gives the 4.25 expected from both clients.
    permanent->setEndTime(104.25);
    t.track(permanent);

    const auto tracks = analyticsTracks();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].value("event").toString(), "PTT Used");
    EXPECT_TRUE(hfx::test::sameJson(tracks[0].value("properties").toObject(), QJsonObject{{"Component", "Line"}, {"$duration", 1.5}}));
    EXPECT_EQ(tracks[1].value("event").toString(), "Permanent Used");
    EXPECT_TRUE(hfx::test::sameJson(tracks[1].value("properties").toObject(), QJsonObject{{"Component", "Line"}, {"$duration", 4.25}, {"Listen Only", true}}));

    const auto events = messagingEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(hfx::test::sameJson(events[0].value("metadata").toObject(), QJsonObject{{"Component", "Line"}, {"Duration", 1.5}}));
    EXPECT_TRUE(hfx::test::sameJson(events[1].value("metadata").toObject(), QJsonObject{{"Component", "Line"}, {"Duration", 4.25}, {"Listen Only", true}}));
}

// Tracks three events more than may be held and numbers them, so the survivors show which ones
// were dropped.
TEST_F(UserTrackerTest, HeldEventsAreBoundedAndTheOldestGoFirst)
{
    auto& t = tracker();
    const int extra = 3;
    const int total = static_cast<int>(UserTracker::kMaxHeldEvents) + extra;
    for (int i = 0; i < total; ++i)
        t.track(std::make_shared<LineChangedEvent>(i));
    t.identify();

    const auto tracks = analyticsTracks();
    ASSERT_EQ(tracks.size(), static_cast<qsizetype>(UserTracker::kMaxHeldEvents));
    for (int i = 0; i < tracks.size(); ++i) {
        // Events 0, 1 and 2 were pushed out, so the first survivor carries 3 and record i carries
        // i + 3. This checks the order as well as the loss.
        ASSERT_EQ(tracks[i].value("properties").toObject().value("Active Lines Count").toInt(), i + extra)
            << "at " << i;
    }
    EXPECT_EQ(messagingEvents().size(), tracks.size());

    // Once identified nothing is held, so nothing is bounded.
    for (int i = 0; i < extra; ++i)
        t.track(std::make_shared<GeneralAppStarted>());
    EXPECT_EQ(analyticsTracks().size(), tracks.size() + extra);
}

// Several threads record while the main thread identifies: every event reaches both clients once,
// each thread's events in its order.
TEST_F(UserTrackerTest, EventsFromSeveralThreadsAreNeitherLostNorReordered)
{
    // Built here, before any thread starts, because the lazy creation in tracker() has no lock of
    // its own.
    auto& t = tracker();
    static constexpr int kThreads = 4;
    static constexpr int kPerThread = 200;
    // All of them may come before identify: none may fall over the bound of held events.
    static_assert(kThreads * kPerThread <= static_cast<int>(UserTracker::kMaxHeldEvents));
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&t, &started, n] {
            started.fetch_add(1);
            for (int i = 0; i < kPerThread; ++i) {
                // Packs thread and position into one number: event 7 of thread 2 is 200007. This
                // works as long as kPerThread stays below 100000.
                t.track(std::make_shared<LineChangedEvent>(n * 100000 + i));
                // Starts timers at i = 0, 50, 100 and 150 to mix a second kind of call into the
                // contention. That event is never tracked here, so it adds no record to count.
                if (i % 50 == 0)
                    t.startTimerUntilEvent(std::make_shared<GeneralAppDuration>());
            }
        });
    }
    // Waits until the threads are running, so that identify has a chance to fall between their
    // events. How many are held and how many go directly differs from run to run, and the checks
    // hold for any split.
    while (started.load() < kThreads)
        std::this_thread::yield();
    t.identify();
    // Joined before the files are read, so every track call has returned by then.
    for (auto& thread : threads)
        thread.join();

    // Unpacks each value, so 200007 gives thread 2 and position 7, and compares the position with
    // the next one due from that thread. A lost, repeated or swapped event breaks the match.
    // Records of different threads may interleave freely.
    const auto check = [](const QList<QJsonObject>& records, const char* dataKey) {
        std::vector<int> next(kThreads, 0);
        for (const auto& record : records) {
            const int value = record.value(dataKey).toObject().value("Active Lines Count").toInt();
            const int n = value / 100000;
            // In a lambda a failed ASSERT leaves only the lambda, so the other client's records
            // are still checked.
            ASSERT_GE(n, 0);
            ASSERT_LT(n, kThreads);
            ASSERT_EQ(value % 100000, next[n]) << "thread " << n;
            ++next[n];
        }
        // Catches events missing from the end of a thread's run, which the loop above cannot
        // notice.
        for (int n = 0; n < kThreads; ++n)
            EXPECT_EQ(next[n], kPerThread) << "thread " << n;
    };
    check(analyticsTracks(), "properties");
    check(messagingEvents(), "metadata");
}

// The provider takes the place of the name, role and device id that SetUp stored, so none of the
// defaults may show through here.
TEST_F(UserTrackerTest, OwnProfileComesFromItsProvider)
{
    const QUuid id = hfx::Uuid::create();
    // Set before tracker() is called, so the provider is there when the tracker is built. The base
    // fixture clears it afterwards because it is static and would reach the next test.
    UserTracker::setOwnProfileProvider([id] { return UserTrackerOwnProfile{"Ben", "Light", id}; });
    auto& t = tracker();
    EXPECT_EQ(t.userId(), hfx::Uuid::toString(id));
    t.updateProfile();
    // value(0) gives an empty object when no record was written, so the expectations fail normally
    // instead of indexing past the end.
    const auto props = hfx::test::recordsOfKind(analytics(), {"people_set"}).value(0).value("properties").toObject();
    EXPECT_EQ(props.value("$name"), "Ben");
    EXPECT_EQ(props.value("Role"), "Light");
    EXPECT_EQ(props.value("Unique Id"), hfx::Uuid::toString(id));
}

// Covers a missing id, text that is no UUID and a value of another type. With no address stored,
// userId() shows the device id directly.
TEST_F(UserTrackerTest, WithoutAValidStoredDeviceIdOneIsCreatedAndKept)
{
    for (const QJsonValue& stored : {QJsonValue(), QJsonValue("not a uuid"), QJsonValue(12)}) {
        SCOPED_TRACE(stored.toVariant().toString().toStdString());
        // The null entry stands for a missing key, so the key is removed and no null is stored.
        if (stored.isNull())
            hfx::UserDefaults::standard().removeObject("deviceIdentifier");
        else
            setDefault("deviceIdentifier", stored);
        m_tracker.reset();
        const QString first = tracker().userId();
        EXPECT_TRUE(hfx::Uuid::parse(first).has_value()) << first.toStdString();
        // The new id must be written back to the defaults, or the next start would count as
        // another user.
        EXPECT_EQ(hfx::UserDefaults::standard().stringValue("deviceIdentifier"), first);
        // A second tracker stands for a restart and must read the stored id instead of creating
        // another.
        m_tracker.reset();
        EXPECT_EQ(tracker().userId(), first);
    }
}

TEST_F(UserTrackerTest, ClientsAreConfiguredAsTheTrackerExpects)
{
    setDefault("analyticsProjectToken", QStringLiteral("0123456789abcdef0123456789abcdef"));
    setDefault("messagingApiKey", QStringLiteral("ios_sdk-0123456789abcdef0123456789abcdef01234567"));
    setDefault("messagingAppId", QStringLiteral("abcd1234"));
    // fromDefaults() reads the defaults when called, so the values above have to be stored first.
    UserTracker::Settings settings = UserTracker::Settings::fromDefaults();
    EXPECT_EQ(settings.analyticsProjectToken, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(settings.messagingAppId, "abcd1234");
    // Points the clients at the test folder, where analyticsPath() and messagingPath() look.
    settings.clientFolder = m_folder.path();
    // Built by hand because tracker() would use settings holding nothing but the folder. Later
    // tracker() calls return this object.
    m_tracker = std::make_unique<UserTracker>(settings);
    auto& t = *m_tracker;
    const auto& a = t.analyticsClient();
    EXPECT_TRUE(a.checkForNotificationsOnActive());
    EXPECT_FALSE(a.showNotificationOnActive());
    EXPECT_TRUE(a.checkForSurveysOnActive());
    EXPECT_FALSE(a.showSurveyOnActive());
    EXPECT_DOUBLE_EQ(a.flushInterval(), 60.0);
    EXPECT_TRUE(a.flushOnBackground());

    t.identify();
    t.track(std::make_shared<GeneralAppStarted>());
    m_tracker.reset(); // flushes on destruction
    // identify already flushed, but the event tracked after it did not ask for a flush. A flush as
    // the last record can therefore only come from destruction.
    EXPECT_EQ(kinds(analytics()).last(), "flush");

    // The token and key stay in memory.
    for (const QString& path : {analyticsPath(), messagingPath()}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains("0123456789abcdef0123456789abcdef")) << path.toStdString();
        EXPECT_FALSE(text.contains("abcd1234")) << path.toStdString();
    }
}

// Debug and warning output of the tracker and its clients, with every category on, never holds
// the address, the name, the role or the device id.
TEST_F(UserTrackerTest, LogsHoldNoPersonalData)
{
    // Capturing starts before the tracker exists, so messages from its constructor are included.
    // The optional allows the capture to end before the expectations run.
    std::optional<hfx::test::QtLogCapture> log(std::in_place);
    QLoggingCategory::setFilterRules(QStringLiteral("hfx.*=true"));

    hfx::TestClock clock;
    setDefault("userEmail", QStringLiteral("anna.berg@example.com"));
    {
        auto& t = tracker();
        // Tracked before identify, so the path that holds events is logged too.
        t.track(std::make_shared<GeneralAppStarted>());
        t.identify();
        t.updateProfile();
        t.startTimerLinePTTDuration(kDeviceId);
        t.trackLinePTTDuration(kDeviceId);
        // Text that is no UUID and the null event below take the paths for refused input, where a
        // message could easily quote what it was given.
        t.startTimerLinePTTDuration(QStringLiteral("not a device id"));
        t.track(nullptr);
        // Runs the queued timer work while the capture is on. It has to come before the reset,
        // since drain() calls tracker() and would build a new one.
        drain();
    }
    // Destroyed inside the capture so that messages written during shutdown are checked as well.
    m_tracker.reset();

    // Filter rules apply to the whole process, so they are put back before later tests run.
    QLoggingCategory::setFilterRules(QString());
    const QString captured = log->categorizedLines().join(QLatin1Char('\n'));
    log.reset();

    // Without this check an empty capture would pass the loop below and prove nothing.
    EXPECT_TRUE(captured.contains("App Started")) << "the logs were not captured";
    // Includes the part before "@" and the device id in lower case, so a shortened or reformatted
    // value is found too.
    for (const QString& personal : {QStringLiteral("anna.berg@example.com"), QStringLiteral("anna.berg"),
                                    QStringLiteral("Anna Berg"), QStringLiteral("Stage"), kDeviceId,
                                    kDeviceId.toLower()}) {
        EXPECT_FALSE(captured.contains(personal)) << personal.toStdString() << " in:\n" << captured.toStdString();
    }
}

} // namespace
