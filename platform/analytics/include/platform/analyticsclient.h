#pragma once
// Local usage-analytics client: named events with properties, timed events, a profile of the
// identified user. Nothing leaves the machine: every record is queued at once for its own writer
// thread, which appends it as one JSON line to a file in the data folder; a flush (the "upload"
// of what is queued) appends a flush mark. Safe to call from any thread; calls never wait for I/O.
#include <QString>
#include <QVariantMap>

#include <memory>

namespace hfx {

class AnalyticsClient {
public:
    // filePath empty: "analytics.jsonl" in Paths::dataDir(). The token is kept in memory only.
    AnalyticsClient(const QString& token, const QVariantMap& launchOptions, double flushInterval,
                    const QString& filePath = {});
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // Server-driven in-app notifications and surveys do not exist here: the settings are kept and
    // change nothing.
    void setCheckForNotificationsOnActive(bool on);
    void setShowNotificationOnActive(bool on);
    void setCheckForSurveysOnActive(bool on);
    void setShowSurveyOnActive(bool on);
    void setFlushInterval(double seconds);
    void setFlushOnBackground(bool on);
    bool checkForNotificationsOnActive() const;
    bool showNotificationOnActive() const;
    bool checkForSurveysOnActive() const;
    bool showSurveyOnActive() const;
    double flushInterval() const;
    bool flushOnBackground() const;

    void identify(const QString& distinctId);
    // Properties: string keys; string, number or boolean values. A name timed by timeEvent gets
    // "$duration" (seconds since timeEvent, on hfx::Clock) unless the properties carry their own;
    // the timer then ends.
    void track(const QString& event, const QVariantMap& properties);
    void timeEvent(const QString& event);
    // Writes a flush mark with the number of records since the previous flush.
    void flush();
    // Sets properties on the identified user's profile.
    void peopleSet(const QVariantMap& properties);

    QString filePath() const;
    // Returns once every record handed over so far is in the file.
    void waitUntilWritten();
    quint64 flushCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hfx
