/*
 * Checks the event classes by themselves, with no tracker or client involved. The events are asked
 * for their name, component and optional data, and the component enum for its numbers, names and
 * lookup by name. The timing tests use a clock they can move, while the last one compares the
 * reference time with the current wall time.
 */
#include <tracker/usertrackerevent.h>

#include <platform/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unordered_set>

namespace {

// One row per event class. It holds a factory and not an event, so the object is created inside
// the loop, under the row's trace label.
struct PlainEventCase {
    const char* label;
    std::function<std::shared_ptr<UserTrackerEvent>()> make;
    const char* name;
    UserTrackerComponent component;
};

TEST(UserTrackerEvent, PlainEventsCarryTheirNameAndComponentAndNoData)
{
    const PlainEventCase cases[] = {
        {"base", [] { return std::make_shared<UserTrackerEvent>(); }, "None", UserTrackerComponent::General},
        {"app started", [] { return std::make_shared<GeneralAppStarted>(); }, "App Started", UserTrackerComponent::General},
        {"photo", [] { return std::make_shared<ProfilePhotoTaken>(); }, "Photo Taken", UserTrackerComponent::Profile},
        {"gallery", [] { return std::make_shared<ProfileGalleryUsed>(); }, "Gallery Used", UserTrackerComponent::Profile},
        {"main view", [] { return std::make_shared<MainViewDuration>(); }, "Main View Seen", UserTrackerComponent::Main},
        {"management", [] { return std::make_shared<MainManagementClickDuration>(); }, "Management Menu Discovered",
         UserTrackerComponent::Main},
        {"tutorial done", [] { return std::make_shared<TutorialInteractiveCompleted>(); }, "Tessaly Completed",
         UserTrackerComponent::Tessaly},
        {"tutorial cancelled", [] { return std::make_shared<TutorialInteractiveCancelled>(); }, "Tessaly Cancelled",
         UserTrackerComponent::Tessaly},
        {"accessories", [] { return std::make_shared<SettingsHARPFOXAccessoriesPressed>(); },
         "HARPFOX Accessories Pressed", UserTrackerComponent::Settings},
        {"manual", [] { return std::make_shared<SettingsHARPFOXManualPressed>(); }, "HARPFOX Manual Pressed",
         UserTrackerComponent::Settings},
        {"app duration", [] { return std::make_shared<GeneralAppDuration>(); }, "App Duration",
         UserTrackerComponent::General},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto event = c.make();
        EXPECT_EQ(event->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(event->component(), c.component);
        // Events without data return no map at all, which is different from an empty one.
        EXPECT_FALSE(event->additionalData().has_value());
    }
}

// Pins the number and text of the components, so reordering the enum or renaming an entry fails
// here. Names are looked up exactly and unknown ones give no value.
TEST(UserTrackerComponent, NamesNumbersAndLookupByExactName)
{
    const struct {
        UserTrackerComponent component;
        int number;
        const char* name;
    } cases[] = {
        {UserTrackerComponent::Profile, 0, "Profile"},   {UserTrackerComponent::Main, 1, "Main"},
        {UserTrackerComponent::Tessaly, 2, "Tessaly"},   {UserTrackerComponent::Settings, 3, "Settings"},
        {UserTrackerComponent::Management, 4, "Management"}, {UserTrackerComponent::Line, 5, "Line"},
        {UserTrackerComponent::General, 6, "General"},
    };
    std::unordered_set<UserTrackerComponent> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.component), c.number);
        EXPECT_EQ(userTrackerComponentName(c.component), QString::fromUtf8(c.name));
        EXPECT_EQ(userTrackerComponentFromName(QString::fromUtf8(c.name)), c.component);
        // insert() reports false for a value already present, so this fails if two table rows
        // share a component. The set also needs the enum to be hashable by the standard library.
        EXPECT_TRUE(seen.insert(c.component).second);
        EXPECT_EQ(qHash(c.component), qHash(userTrackerComponentFromName(QString::fromUtf8(c.name)).value()));
    }

    // Wrong case, surrounding spaces and trailing characters are refused, not corrected. "None" is
    // the base event's name and no component.
    for (const char* text : {"line", "LINE", "", " Line", "Line ", "None", "Tessaly2"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(userTrackerComponentFromName(QString::fromUtf8(text)).has_value());
    }
}

TEST(UserTrackerEvent, LineEventsCarryTheirData)
{
    const LineChangedEvent none(0);
    EXPECT_EQ(none.name(), "Line Changed");
    EXPECT_EQ(none.component(), UserTrackerComponent::Line);
    const auto noneData = none.additionalData();
    ASSERT_TRUE(noneData.has_value());
    EXPECT_EQ(noneData->size(), 1);
    EXPECT_EQ(noneData->value("Active Lines Count").typeId(), QMetaType::Int);
    EXPECT_EQ(noneData->value("Active Lines Count").toInt(), 0);
    // Negative counts pass through unchanged; the event does not clamp them to zero.
    EXPECT_EQ(LineChangedEvent(-3).additionalData()->value("Active Lines Count").toInt(), -3);

    const LinePTTDuration ptt(1.25);
    EXPECT_EQ(ptt.name(), "PTT Used");
    EXPECT_EQ(ptt.component(), UserTrackerComponent::Line);
    const auto pttData = ptt.additionalData();
    ASSERT_TRUE(pttData.has_value());
    EXPECT_EQ(pttData->size(), 1);
    EXPECT_EQ(pttData->value("$duration").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(pttData->value("$duration").toDouble(), 1.25);
}

// Follows an event from open to ended. The start is taken in the constructor and the end is set by
// the caller; "$duration" appears in the data once there is an end.
TEST(UserTrackerEvent, PermanentDurationIsTimedFromItsConstruction)
{
    // Created before the first reading: time stands still until advance(), so "before" and the
    // constructor's own reading match.
    hfx::TestClock clock;
    const double before = userTrackerReferenceNow();
    LinePermanentDuration event(true);
    EXPECT_EQ(event.name(), "Permanent Used");
    EXPECT_EQ(event.component(), UserTrackerComponent::Line);
    EXPECT_DOUBLE_EQ(event.startTime(), before);
    EXPECT_TRUE(event.wasListenOnly());
    EXPECT_FALSE(event.endTime().has_value());
    // Not ended yet: no duration to give.
    EXPECT_EQ(event.additionalData(), (QVariantMap{{"Listen Only", true}}));

    clock.advance(2.5);
    event.setEndTime(userTrackerReferenceNow());
    const auto data = event.additionalData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 2);
    EXPECT_EQ(data->value("Listen Only").typeId(), QMetaType::Bool);
    EXPECT_TRUE(data->value("Listen Only").toBool());
    // The duration is the difference of two large counts of seconds, which can lose the last
    // digits in a double, hence the small tolerance.
    EXPECT_NEAR(data->value("$duration").toDouble(), 2.5, 1e-6);

    LinePermanentDuration plain(false);
    EXPECT_FALSE(plain.wasListenOnly());
    plain.setWasListenOnly(true);
    // Both times can be replaced after construction, and the data follows the current values: 12.0
    // - 10.0 = 2.0. The flag changed above shows up in the same way.
    plain.setStartTime(10.0);
    plain.setEndTime(12.0);
    EXPECT_EQ(plain.additionalData(), (QVariantMap{{"Listen Only", true}, {"$duration", 2.0}}));
}

TEST(UserTrackerEvent, ReferenceClockCountsFromTheStartOf2001)
{
    // Built in UTC, since local time would shift the expected value by the machine's offset.
    const QDateTime epoch2001(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // msecsTo() counts milliseconds while the reference clock counts seconds, hence the division.
    const double expected = static_cast<double>(epoch2001.msecsTo(hfx::Clock::wallNow())) / 1000.0;
    // The two readings lie a moment apart; the bound only catches a wrong epoch.
    EXPECT_NEAR(userTrackerReferenceNow(), expected, 60.0);
}

} // namespace
