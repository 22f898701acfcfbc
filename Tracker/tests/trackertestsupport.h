/*
 * Gives a test a UserTracker and reads back what its two clients wrote. tracker() builds the
 * object on first use over the per-test folder, so defaults and the static profile provider that
 * the constructor should see have to be set before that call. The readers wait for a living
 * tracker's pending writes and then parse the JSON lines, and the sequence helpers shrink records
 * to short strings so that a whole order can be compared at once.
 */
#pragma once
// A tracker of its own per test, writing its clients' files into a fresh folder, over user
// defaults that start empty in a temporary HARPFOX_HOME.
#include <tracker/usertracker.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/jsonlines.h>

#include <platform/analyticsclient.h>
#include <platform/messagingclient.h>
#include <platform/serialqueue.h>
#include <platform/userdefaults.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace hfx::test {


class TrackerTest : public ::testing::Test {
protected:
    // Runs once, before googletest constructs the suite's first fixture, so the shared home is
    // requested ahead of any access to the defaults.
    static void SetUpTestSuite() { HarpfoxHome::shared(); }

    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no tracker is built over an
        // unusable folder.
        ASSERT_TRUE(m_folder.isValid());
        UserTracker::setOwnProfileProvider(nullptr);
    }

    void TearDown() override
    {
        // The tracker goes while its folder still exists, because it can still write on
        // destruction.
        m_tracker.reset();
        UserTracker::setOwnProfileProvider(nullptr);
    }

    static void setDefault(const char* key, const QJsonValue& value)
    {
        hfx::UserDefaults::standard().setObject(QString::fromUtf8(key), value);
    }

    UserTracker& tracker()
    {
        // Later calls return the same object. After m_tracker.reset() the next call builds a new
        // one over the same folder and the current defaults, which is how tests imitate a restart.
        if (!m_tracker) {
            UserTracker::Settings settings;
            settings.clientFolder = m_folder.path();
            m_tracker = std::make_unique<UserTracker>(settings);
        }
        return *m_tracker;
    }

    // Runs the timer work queued so far.
    void drain() { tracker().workerQueue().drain(); }

    QString analyticsPath() const { return m_folder.filePath("analytics.jsonl"); }
    QString messagingPath() const { return m_folder.filePath("messaging.jsonl"); }
    QList<QJsonObject> analytics() const
    {
        // Without a tracker the file is read as it stands, so a test can destroy the tracker first
        // and then look at what destruction wrote.
        if (m_tracker)
            m_tracker->analyticsClient().waitUntilWritten();
        return readJsonLines(analyticsPath());
    }
    QList<QJsonObject> messaging() const
    {
        if (m_tracker)
            m_tracker->messagingClient().waitUntilWritten();
        return readJsonLines(messagingPath());
    }
    QList<QJsonObject> analyticsTracks() const { return recordsOfKind(analytics(), {"track"}); }
    QList<QJsonObject> messagingEvents() const { return recordsOfKind(messaging(), {"event"}); }

    static QStringList kinds(const QList<QJsonObject>& records)
    {
        QStringList out;
        for (const auto& record : records)
            out << record.value("kind").toString();
        return out;
    }

    // "kind:event name" per record; flush marks as "flush".
    static QStringList analyticsSequence(const QList<QJsonObject>& records)
    {
        QStringList out;
        for (const auto& record : records) {
            const QString kind = record.value("kind").toString();
            out << (kind == "track" ? "track:" + record.value("event").toString() : kind);
        }
        return out;
    }
    static QStringList messagingSequence(const QList<QJsonObject>& records)
    {
        QStringList out;
        for (const auto& record : records) {
            const QString kind = record.value("kind").toString();
            out << (kind == "event" ? "event:" + record.value("name").toString() : kind);
        }
        return out;
    }

    // Declared before m_tracker and so destroyed after it: even a tracker that outlived TearDown
    // would go before the folder is removed.
    QTemporaryDir m_folder;
    std::unique_ptr<UserTracker> m_tracker;
    // Emptied after TearDown, once the tracker is gone.
    SingletonReset m_defaults{&HarpfoxHome::resetDefaults};
};

} // namespace hfx::test
