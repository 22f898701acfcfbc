/*
 * Turns each analytics call into one JSON record and hands it to a file object that writes on its
 * own thread, so callers only build and queue. One mutex covers the user id, the event timers, the
 * counters and the settings, and records are queued while it is held, so their order in the file
 * is the order in which calls got the lock. identify() changes the id that later records carry,
 * timeEvent() leaves a start time for the next track() of that name, and flush() closes a count
 * that the other records raise.
 */
#include <platform/analyticsclient.h>

#include "jsonlinesfile.h"

#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/paths.h>

#include <QDateTime>
#include <QHash>

#include <mutex>

namespace hfx {

namespace {

// Milliseconds divided by 1000.0, so 1500 ms becomes 1.5. This wall time dates the records;
// durations use Clock::now() instead.
QJsonValue wallSeconds()
{
    return static_cast<double>(Clock::wallNow().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

struct AnalyticsClient::Private {
    explicit Private(const QString& path)
        : file(path, HFXLog::analytics())
    {
    }

    mutable std::mutex mutex;
    detail::JsonLinesFile file;
    QString token;
    QString distinctId;
    QHash<QString, double> eventStarts; // event name -> Clock::now() at timeEvent
    quint64 recordsSinceFlush = 0;
    quint64 flushes = 0;
    bool checkNotifications = false;
    bool showNotification = false;
    bool checkSurveys = false;
    bool showSurvey = false;
    double flushInterval = 60.0;
    bool flushOnBackground = true;

    // Call with the mutex held: it reads distinctId and changes recordsSinceFlush. The id is left
    // out while it is empty, so records made before identify() have no "distinct_id" key.
    void write(QJsonObject record)
    {
        record.insert(QStringLiteral("time"), wallSeconds());
        if (!distinctId.isEmpty())
            record.insert(QStringLiteral("distinct_id"), distinctId);
        file.append(record);
        ++recordsSinceFlush;
    }
};

AnalyticsClient::AnalyticsClient(const QString& token, const QVariantMap& launchOptions, double flushInterval,
                                 const QString& filePath)
    : d(std::make_unique<Private>(filePath.isEmpty() ? Paths::dataDir() + QStringLiteral("/analytics.jsonl")
                                                     : filePath))
{
    Q_UNUSED(launchOptions);
    d->token = token;
    d->flushInterval = flushInterval;
    // The log tells whether a token was given, not the token itself.
    HFXLog::debug(HFXLog::analytics(),
                  QStringLiteral("created (%1 project token)").arg(QLatin1String(token.isEmpty() ? "no" : "with a")));
}

AnalyticsClient::~AnalyticsClient() = default; // the file writes what is queued

// Makes a locked setter and getter for one stored value. Setting flushInterval starts no timer
// here; a flush mark is written when flush() is called.
#define HFX_ANALYTICS_SETTING(setter, getter, type, field)       \
    void AnalyticsClient::setter(type value)                     \
    {                                                            \
        std::lock_guard lock(d->mutex);                          \
        d->field = value;                                        \
    }                                                            \
    type AnalyticsClient::getter() const                         \
    {                                                            \
        std::lock_guard lock(d->mutex);                          \
        return d->field;                                         \
    }

HFX_ANALYTICS_SETTING(setCheckForNotificationsOnActive, checkForNotificationsOnActive, bool, checkNotifications)
HFX_ANALYTICS_SETTING(setShowNotificationOnActive, showNotificationOnActive, bool, showNotification)
HFX_ANALYTICS_SETTING(setCheckForSurveysOnActive, checkForSurveysOnActive, bool, checkSurveys)
HFX_ANALYTICS_SETTING(setShowSurveyOnActive, showSurveyOnActive, bool, showSurvey)
HFX_ANALYTICS_SETTING(setFlushInterval, flushInterval, double, flushInterval)
HFX_ANALYTICS_SETTING(setFlushOnBackground, flushOnBackground, bool, flushOnBackground)

#undef HFX_ANALYTICS_SETTING

void AnalyticsClient::identify(const QString& distinctId)
{
    std::lock_guard lock(d->mutex);
    // Set before the write, so the identify record already carries the new id. An empty id takes
    // the key off this record and later ones.
    d->distinctId = distinctId;
    d->write(QJsonObject{{QStringLiteral("kind"), QStringLiteral("identify")}});
}

void AnalyticsClient::track(const QString& event, const QVariantMap& properties)
{
    std::lock_guard lock(d->mutex);
    QJsonObject props = detail::propertiesToJson(properties);
    // A start at 10.0 and a track at 12.5 give a "$duration" of 2.5; a "$duration" in the caller's
    // properties is kept as it is.
    if (const auto start = d->eventStarts.constFind(event); start != d->eventStarts.constEnd()) {
        if (!props.contains(QStringLiteral("$duration")))
            props.insert(QStringLiteral("$duration"), Clock::now() - start.value());
        // The timer ends in both cases, so a second track of the same name gets no duration
        // without a new timeEvent().
        d->eventStarts.erase(start);
    }
    HFXLog::debug(HFXLog::analytics(), "track \"" + event + "\"");
    d->write(QJsonObject{{QStringLiteral("kind"), QStringLiteral("track")},
                         {QStringLiteral("event"), event},
                         {QStringLiteral("properties"), props}});
}

void AnalyticsClient::timeEvent(const QString& event)
{
    std::lock_guard lock(d->mutex);
    // There is one timer per name: a repeated call replaces the start time. No record is queued.
    d->eventStarts.insert(event, Clock::now());
}

void AnalyticsClient::flush()
{
    std::lock_guard lock(d->mutex);
    const quint64 records = d->recordsSinceFlush;
    d->recordsSinceFlush = 0;
    ++d->flushes;
    // Appended directly, not through write(), so the mark neither counts as a record nor carries
    // the user id. After four records the first flush says 4 and a second one right behind it says
    // 0.
    d->file.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("flush")},
                               {QStringLiteral("records"), QJsonValue(static_cast<qint64>(records))},
                               {QStringLiteral("time"), wallSeconds()}});
    HFXLog::debug(HFXLog::analytics(), QStringLiteral("flush of %1 records").arg(records));
}

void AnalyticsClient::peopleSet(const QVariantMap& properties)
{
    std::lock_guard lock(d->mutex);
    d->write(QJsonObject{{QStringLiteral("kind"), QStringLiteral("people_set")},
                         {QStringLiteral("properties"), detail::propertiesToJson(properties)}});
}

QString AnalyticsClient::filePath() const
{
    return d->file.path();
}

void AnalyticsClient::waitUntilWritten()
{
    // Waits without the mutex, so other threads can go on queuing meanwhile.
    d->file.waitUntilWritten();
}

quint64 AnalyticsClient::flushCount() const
{
    std::lock_guard lock(d->mutex);
    return d->flushes;
}

} // namespace hfx
