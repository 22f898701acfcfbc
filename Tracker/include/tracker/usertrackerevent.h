#pragma once
// Usage events: a fixed name, the component of the app they belong to and, for the line events,
// a small data map. Events are shared (std::shared_ptr) between their recorder and the tracker.
#include <QHashFunctions>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

enum class UserTrackerComponent : int {
    Profile = 0,
    Main = 1,
    Tessaly = 2,
    Settings = 3,
    Management = 4,
    Line = 5,
    General = 6,
};

// The component's name ("Profile" ... "General").
QString userTrackerComponentName(UserTrackerComponent component);
// Exact, case-sensitive match of one of the seven names; any other text gives nullopt.
std::optional<UserTrackerComponent> userTrackerComponentFromName(const QString& name);

inline size_t qHash(UserTrackerComponent component, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(component), seed);
}

// The tracker's clock: wall-clock time read once and then carried on by hfx::Clock's monotonic
// time (the test clock's when one is installed), so that durations are exact in tests and never
// jump with the wall clock. Seconds since 1 January 1970 00:00 UTC (the messaging start times),
// and since 1 January 2001 00:00 UTC (the line events).
double userTrackerUnixNow();
double userTrackerReferenceNow();

class UserTrackerEvent {
public:
    UserTrackerEvent() = default;
    virtual ~UserTrackerEvent() = default;

    virtual QString name() const;                           // "None"
    virtual UserTrackerComponent component() const;         // General
    virtual std::optional<QVariantMap> additionalData() const; // absent
};
using HFXUserTrackerEvent = UserTrackerEvent;

#define HFX_PLAIN_TRACKER_EVENT(ClassName)                          \
    class ClassName : public UserTrackerEvent {                     \
    public:                                                         \
        QString name() const override;                              \
        UserTrackerComponent component() const override;            \
    };

HFX_PLAIN_TRACKER_EVENT(GeneralAppStarted)
HFX_PLAIN_TRACKER_EVENT(ProfilePhotoTaken)
HFX_PLAIN_TRACKER_EVENT(ProfileGalleryUsed)
HFX_PLAIN_TRACKER_EVENT(MainViewDuration)
HFX_PLAIN_TRACKER_EVENT(MainManagementClickDuration)
HFX_PLAIN_TRACKER_EVENT(TutorialInteractiveCompleted)
HFX_PLAIN_TRACKER_EVENT(TutorialInteractiveCancelled)
HFX_PLAIN_TRACKER_EVENT(SettingsHARPFOXAccessoriesPressed)
HFX_PLAIN_TRACKER_EVENT(SettingsHARPFOXManualPressed)
HFX_PLAIN_TRACKER_EVENT(GeneralAppDuration)

#undef HFX_PLAIN_TRACKER_EVENT

// "Line Changed": {"Active Lines Count": count}.
class LineChangedEvent : public UserTrackerEvent {
public:
    explicit LineChangedEvent(std::int32_t activeLinesCount);

    std::int32_t activeLinesCount() const { return m_activeLinesCount; }

    QString name() const override;
    UserTrackerComponent component() const override;
    std::optional<QVariantMap> additionalData() const override;

private:
    std::int32_t m_activeLinesCount;
};

// "Permanent Used": {"$duration": endTime - startTime, "Listen Only": wasListenOnly}. Times are
// seconds since 1 January 2001 (userTrackerReferenceNow). The start time is taken at construction.
// Until the end time is set, the data holds only "Listen Only".
class LinePermanentDuration : public UserTrackerEvent {
public:
    explicit LinePermanentDuration(bool listenOnly);

    double startTime() const { return m_startTime; }
    void setStartTime(double seconds) { m_startTime = seconds; }
    std::optional<double> endTime() const { return m_endTime; }
    void setEndTime(std::optional<double> seconds) { m_endTime = seconds; }
    bool wasListenOnly() const { return m_wasListenOnly; }
    void setWasListenOnly(bool listenOnly) { m_wasListenOnly = listenOnly; }

    QString name() const override;
    UserTrackerComponent component() const override;
    std::optional<QVariantMap> additionalData() const override;

private:
    std::optional<double> m_endTime;
    bool m_wasListenOnly = false;
    double m_startTime = 0.0;
};

// "PTT Used": {"$duration": duration}.
class LinePTTDuration : public UserTrackerEvent {
public:
    explicit LinePTTDuration(double duration);

    double duration() const { return m_duration; }

    QString name() const override;
    UserTrackerComponent component() const override;
    std::optional<QVariantMap> additionalData() const override;

private:
    double m_duration;
};
