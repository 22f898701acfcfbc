/*
 * Gives tracked events a name, a component and an optional map of extra data, and supplies the
 * time that timed events are measured with. The base class answers with neutral defaults; derived
 * classes override them with fixed strings and, for the line events, with values held in their
 * fields. Component names and enum values convert both ways through one table.
 * LinePermanentDuration takes its start from the reference-time function when it is built, so its
 * end time must be on the same scale.
 */
#include <tracker/usertrackerevent.h>

#include <platform/clock.h>

#include <QDateTime>

#include <array>
#include <chrono>
#include <utility>

namespace {

// The position is the enum's numeric value, so the order must follow UserTrackerComponent: value 2
// gives "Tessaly", and that name converts back to value 2.
constexpr std::array<const char*, 7> kComponentNames = {
    "Profile", "Main", "Tessaly", "Settings", "Management", "Line", "General",
};

// 1 January 2001 00:00 UTC in seconds since 1 January 1970.
constexpr double kReferenceEpochOffset = 978307200.0;

} // namespace

QString userTrackerComponentName(UserTrackerComponent component)
{
    // A negative value turns into a huge std::size_t here, so the single upper bound below catches
    // it too and a null QString comes back.
    const auto index = static_cast<std::size_t>(component);
    return index < kComponentNames.size() ? QString::fromLatin1(kComponentNames[index]) : QString();
}

std::optional<UserTrackerComponent> userTrackerComponentFromName(const QString& name)
{
    for (std::size_t i = 0; i < kComponentNames.size(); ++i) {
        // The match is exact and case-sensitive: "main" finds no entry and ends in nullopt.
        if (name == QLatin1String(kComponentNames[i]))
            return static_cast<UserTrackerComponent>(i);
    }
    return std::nullopt;
}

double userTrackerUnixNow()
{
    // The wall clock read once, then moved on by the monotonic clock (the test clock's in tests):
    // a step of the wall clock never shows up in a measured duration.
    static const std::pair<double, double> anchor{
        static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0,
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
    // Both readings must be seconds from the same origin for the difference to mean anything. With
    // an anchor of 1000.0 wall and 50.0 monotonic, a clock reading of 53.0 gives 1003.0.
    return anchor.first + (hfx::Clock::now() - anchor.second);
}

double userTrackerReferenceNow()
{
    return userTrackerUnixNow() - kReferenceEpochOffset;
}

QString UserTrackerEvent::name() const
{
    return QStringLiteral("None");
}

UserTrackerComponent UserTrackerEvent::component() const
{
    return UserTrackerComponent::General;
}

std::optional<QVariantMap> UserTrackerEvent::additionalData() const
{
    return std::nullopt;
}

// eventName has to be a string literal for QStringLiteral, and eventComponent a bare enumerator,
// because the macro puts the enum's scope in front of it.
#define HFX_PLAIN_TRACKER_EVENT_IMPL(ClassName, eventName, eventComponent)                           \
    QString ClassName::name() const { return QStringLiteral(eventName); }                             \
    UserTrackerComponent ClassName::component() const { return UserTrackerComponent::eventComponent; }

HFX_PLAIN_TRACKER_EVENT_IMPL(GeneralAppStarted, "App Started", General)
HFX_PLAIN_TRACKER_EVENT_IMPL(ProfilePhotoTaken, "Photo Taken", Profile)
HFX_PLAIN_TRACKER_EVENT_IMPL(ProfileGalleryUsed, "Gallery Used", Profile)
HFX_PLAIN_TRACKER_EVENT_IMPL(MainViewDuration, "Main View Seen", Main)
HFX_PLAIN_TRACKER_EVENT_IMPL(MainManagementClickDuration, "Management Menu Discovered", Main)
HFX_PLAIN_TRACKER_EVENT_IMPL(TutorialInteractiveCompleted, "Tessaly Completed", Tessaly)
HFX_PLAIN_TRACKER_EVENT_IMPL(TutorialInteractiveCancelled, "Tessaly Cancelled", Tessaly)
HFX_PLAIN_TRACKER_EVENT_IMPL(SettingsHARPFOXAccessoriesPressed, "HARPFOX Accessories Pressed", Settings)
HFX_PLAIN_TRACKER_EVENT_IMPL(SettingsHARPFOXManualPressed, "HARPFOX Manual Pressed", Settings)
HFX_PLAIN_TRACKER_EVENT_IMPL(GeneralAppDuration, "App Duration", General)

#undef HFX_PLAIN_TRACKER_EVENT_IMPL

LineChangedEvent::LineChangedEvent(std::int32_t activeLinesCount)
    : m_activeLinesCount(activeLinesCount)
{
}

QString LineChangedEvent::name() const
{
    return QStringLiteral("Line Changed");
}

UserTrackerComponent LineChangedEvent::component() const
{
    return UserTrackerComponent::Line;
}

std::optional<QVariantMap> LineChangedEvent::additionalData() const
{
    return QVariantMap{{QStringLiteral("Active Lines Count"), QVariant::fromValue<int>(m_activeLinesCount)}};
}

LinePermanentDuration::LinePermanentDuration(bool listenOnly)
{
    m_endTime.reset();
    m_wasListenOnly = false;
    m_startTime = userTrackerReferenceNow();
    m_wasListenOnly = listenOnly;
}

QString LinePermanentDuration::name() const
{
    return QStringLiteral("Permanent Used");
}

UserTrackerComponent LinePermanentDuration::component() const
{
    return UserTrackerComponent::Line;
}

std::optional<QVariantMap> LinePermanentDuration::additionalData() const
{
    QVariantMap data{{QStringLiteral("Listen Only"), m_wasListenOnly}};
    // Without an end time the key is left out instead of being zero. A start of 100.0 and an end
    // of 102.5 give 2.5.
    if (m_endTime)
        data.insert(QStringLiteral("$duration"), *m_endTime - m_startTime);
    return data;
}

// The duration arrives already measured, so this class keeps no start time, unlike
// LinePermanentDuration.
LinePTTDuration::LinePTTDuration(double duration)
    : m_duration(duration)
{
}

QString LinePTTDuration::name() const
{
    return QStringLiteral("PTT Used");
}

UserTrackerComponent LinePTTDuration::component() const
{
    return UserTrackerComponent::Line;
}

std::optional<QVariantMap> LinePTTDuration::additionalData() const
{
    return QVariantMap{{QStringLiteral("$duration"), m_duration}};
}
