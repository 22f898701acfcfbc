/*
 * Takes one messaging client through its whole life: a call before configure, two configures, then
 * each kind of record. The lines are read back once the writer has caught up and compared in
 * calling order.
 */
#include <platform/messagingclient.h>

#include <hfxtest/jsonlines.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MessagingClient, RecordsCallsOnceConfigured)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("messaging.jsonl");
    hfx::MessagingClient client(path);
    EXPECT_FALSE(client.isConfigured());
    client.registerUser("early"); // before configure: dropped
    client.configure("key", "app");
    client.configure("other", "other"); // ignored
    EXPECT_TRUE(client.isConfigured());
    client.registerUser("device");
    client.registerUser("device", "anna@example.com");
    client.logEvent("Line Changed", {{"Component", "Line"}, {"Active Lines Count", 1}});
    client.logEvent("Timed", {{"Duration", 2.5}});
    client.updateUser({{"name", "Anna"}, {"Listen Only", false}});

    client.waitUntilWritten();
    const auto all = hfx::test::readJsonLines(path);
    // Two registrations, two events and one set of attributes; a sixth line would mean that the
    // early registration had been kept.
    ASSERT_EQ(all.size(), 5);
    // The time differs from run to run, so it is checked to be a number and removed, and the rest
    // can be compared exactly.
    const auto without = [](QJsonObject record) {
        EXPECT_TRUE(record.value("time").isDouble());
        record.remove("time");
        return record;
    };
    // An exact match also shows that no "email" key is written when none was given.
    EXPECT_EQ(without(all[0]), (QJsonObject{{"kind", "register"}, {"user_id", "device"}}));
    EXPECT_EQ(without(all[1]), (QJsonObject{{"kind", "register"}, {"user_id", "device"}, {"email", "anna@example.com"}}));
    EXPECT_EQ(without(all[2]), (QJsonObject{{"kind", "event"},
                                            {"name", "Line Changed"},
                                            {"metadata", QJsonObject{{"Component", "Line"}, {"Active Lines Count", 1}}}}));
    EXPECT_EQ(all[3].value("metadata").toObject(), (QJsonObject{{"Duration", 2.5}}));
    EXPECT_EQ(without(all[4]),
              (QJsonObject{{"kind", "attributes"}, {"attributes", QJsonObject{{"name", "Anna"}, {"Listen Only", false}}}}));
}

} // namespace
