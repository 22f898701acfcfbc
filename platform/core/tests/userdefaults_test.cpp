// User defaults, paths and keyed archives on real files in a temporary HARPFOX_HOME.
#include <platform/keyedarchive.h>
#include <platform/paths.h>
#include <platform/userdefaults.h>
#include <platform/uuid.h>

#include <hfxtest/harpfoxhome.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <thread>

using namespace hfx;
using hfx::test::HarpfoxHome;

namespace {

// GoogleTest builds a new fixture for each test, so m_home is set up and taken down around every
// one of them.
class PlatformDefaultsTest : public testing::Test {
protected:
    static int modeOf(const QString& path)
    {
        struct stat st {};
        // -1 equals no permission value, so a missing path fails the comparison instead of
        // matching by chance.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 0777);
    }
    HarpfoxHome m_home;
};

} // namespace

TEST_F(PlatformDefaultsTest, PathsLiveUnderHomeWithPrivateModes)
{
    EXPECT_EQ(Paths::configDir(), m_home.path() + "/config");
    EXPECT_EQ(Paths::dataDir(), m_home.path() + "/data");
    EXPECT_EQ(Paths::documentsDir(), Paths::dataDir());
    EXPECT_EQ(modeOf(Paths::configDir()), 0700);
    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);

    auto& defaults = UserDefaults::standard();
    // A value is stored first so that there is a file whose mode can be checked.
    defaults.setObject("k", 1);
    EXPECT_EQ(defaults.filePath(), Paths::configDir() + "/defaults.json");
    EXPECT_EQ(modeOf(defaults.filePath()), 0600);
}

TEST_F(PlatformDefaultsTest, WithoutHomeThePathsAreTheXdgFolders)
{
    // Saved because the environment belongs to the whole process and later tests would see the
    // changes. The checks below are EXPECTs, which carry on after a failure, so the restoring
    // lines are still reached.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), data = qgetenv("XDG_DATA_HOME");
    qunsetenv("HARPFOX_HOME");
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/xdg-config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/xdg-data").toLocal8Bit());
    EXPECT_EQ(Paths::configDir(), m_home.path() + "/xdg-config/harpfox");
    EXPECT_EQ(Paths::dataDir(), m_home.path() + "/xdg-data/harpfox");
    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);
    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so either
        // ends up unset.
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_CONFIG_HOME", config);
    restore("XDG_DATA_HOME", data);
    // Set again before the fixture is torn down, so the paths lead to m_home as they did at the
    // start.
    qputenv("HARPFOX_HOME", m_home.path().toLocal8Bit());
}

TEST_F(PlatformDefaultsTest, AbsentDiffersFromEmptyAndValuesSurviveARestart)
{
    auto& defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.object("missing"));
    EXPECT_FALSE(defaults.stringValue("missing"));
    EXPECT_FALSE(defaults.dataValue("missing"));
    // The typed getters hand back the caller's default for a missing key, while the optional ones
    // above come back empty.
    EXPECT_TRUE(defaults.boolValue("missing", true));
    EXPECT_EQ(defaults.integerValue("missing", 42), 42);
    EXPECT_EQ(defaults.doubleValue("missing", 1.5), 1.5);

    // Empty values must be stored as present: after the reload they read as an empty text, array
    // or blob, not as missing.
    defaults.setObject("emptyText", QString());
    defaults.setObject("emptyArray", QJsonArray());
    defaults.setObject("flag", false);
    // 2 to the power 40 does not fit into 32 bits but is exact in a double, so a narrowing on the
    // way through the file would show.
    defaults.setObject("count", qint64(1) << 40);
    defaults.setObject("ratio", 0.25);
    defaults.setObject("name", QStringLiteral("Grüße"));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    defaults.setData("blob", QByteArray("\x00\x01\xff", 3));
    defaults.setData("emptyBlob", QByteArray());

    // Drops what is in memory, so the checks below test what reached the file.
    defaults.reload();
    ASSERT_TRUE(defaults.stringValue("emptyText"));
    EXPECT_TRUE(defaults.stringValue("emptyText")->isEmpty());
    ASSERT_TRUE(defaults.object("emptyArray"));
    EXPECT_TRUE(defaults.object("emptyArray")->isArray());
    // The default is the opposite of the stored value, so a fallback cannot pass for a real read.
    EXPECT_FALSE(defaults.boolValue("flag", true));
    EXPECT_EQ(defaults.integerValue("count", 0), qint64(1) << 40);
    EXPECT_EQ(defaults.doubleValue("ratio", 0), 0.25);
    EXPECT_EQ(defaults.stringValue("name"), QStringLiteral("Grüße"));
    EXPECT_EQ(defaults.dataValue("blob"), QByteArray("\x00\x01\xff", 3));
    ASSERT_TRUE(defaults.dataValue("emptyBlob"));
    EXPECT_TRUE(defaults.dataValue("emptyBlob")->isEmpty());

    // Wrong types read as absent or the default.
    EXPECT_FALSE(defaults.stringValue("flag"));
    EXPECT_FALSE(defaults.dataValue("name"));
    // Text is not a number and gives the default 9, whereas the stored false two lines on counts
    // as 0.
    EXPECT_EQ(defaults.integerValue("name", 9), 9);
    EXPECT_EQ(defaults.integerValue("ratio", 9), 0); // a fraction is cut off
    EXPECT_EQ(defaults.integerValue("flag", 9), 0);
    EXPECT_EQ(defaults.doubleValue("count", 0), double(qint64(1) << 40));

    defaults.removeObject("name");
    defaults.setObject("flag", QJsonValue()); // null removes
    defaults.reload();
    EXPECT_FALSE(defaults.contains("name"));
    EXPECT_FALSE(defaults.contains("flag"));
    EXPECT_TRUE(defaults.contains("count"));
}

TEST_F(PlatformDefaultsTest, WritesFromWorkersAndTheMainThreadAllSurviveARestart)
{
    auto& defaults = UserDefaults::standard();
    auto writer = [&](const QString& prefix) {
        for (int i = 0; i < 40; ++i) {
            // Reads a key this thread has already written, as i / 2 is at most i, so that reads
            // mix with the writes of the other threads.
            defaults.setObject(prefix + QString::number(i), i);
            (void)defaults.integerValue(prefix + QString::number(i / 2), 0);
        }
    };
    std::thread first(writer, QStringLiteral("worker"));
    std::thread second(writer, QStringLiteral("other"));
    // The main thread writes alongside the two workers. The prefixes differ, so no writer
    // overwrites another and all 120 keys must be there at the end.
    writer(QStringLiteral("main"));
    first.join();
    second.join();

    // What a new process reads from the file, and the standard store after a reload.
    UserDefaults restarted(defaults.filePath());
    defaults.reload();
    for (const QString prefix : {"worker", "other", "main"}) {
        for (int i = 0; i < 40; ++i) {
            // -1 is never written, so a lost key cannot look like a stored value.
            EXPECT_EQ(restarted.integerValue(prefix + QString::number(i), -1), i) << prefix.toStdString() << i;
            EXPECT_EQ(defaults.integerValue(prefix + QString::number(i), -1), i) << prefix.toStdString() << i;
        }
    }
}

TEST_F(PlatformDefaultsTest, CorruptFileIsSetAsideAndDefaultsStartEmpty)
{
    const QString path = Paths::configDir() + "/defaults.json";
    // Three ways to be unusable: JSON that is cut off, valid JSON that is not an object, and bytes
    // that are not JSON at all.
    for (const QByteArray& bad : {QByteArray("{\"a\": 1"), QByteArray("[1,2]"), QByteArray("\xff\xfe garbage")}) {
        // Clears the folder, so the one file set aside that is counted below comes from this
        // round.
        for (const QFileInfo& old : QDir(Paths::configDir()).entryInfoList(QDir::Files))
            QFile::remove(old.filePath());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The enclosing block closes the file, which flushes these bytes to disk before the
            // store reloads.
            file.write(bad);
        }
        auto& defaults = UserDefaults::standard();
        defaults.reload();
        EXPECT_TRUE(defaults.keys().isEmpty()) << bad.constData();
        const QStringList aside = QDir(Paths::configDir()).entryList({"defaults.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << bad.constData();
        QFile kept(Paths::configDir() + "/" + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad); // kept as it was

        // After setting the bad file aside the store must still be able to write and read back a
        // new one.
        defaults.setObject("fresh", true);
        defaults.reload();
        EXPECT_TRUE(defaults.boolValue("fresh", false));
    }
}

TEST_F(PlatformDefaultsTest, SeparateStoreOnItsOwnFile)
{
    UserDefaults store(m_home.path() + "/other.json");
    store.setObject("x", "y");
    // Built after the write, so it finds the value only if setObject has already put it in the
    // file.
    UserDefaults again(m_home.path() + "/other.json");
    EXPECT_EQ(again.stringValue("x"), QStringLiteral("y"));
    EXPECT_FALSE(UserDefaults::standard().contains("x"));
}

TEST(PlatformArchive, DatesUuidsAndData)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QJsonValue encodedDate = Archive::encodeDate(date);
    ASSERT_TRUE(encodedDate.isDouble());
    // Dates are stored as seconds with a fraction: 1700000000123 ms becomes 1700000000.123.
    // Decoding must give back the same millisecond.
    EXPECT_DOUBLE_EQ(encodedDate.toDouble(), 1700000000.123);
    EXPECT_EQ(Archive::decodeDate(encodedDate), date);

    const QUuid uuid = Uuid::create();
    const QJsonValue encodedUuid = Archive::encodeUuid(uuid);
    EXPECT_EQ(encodedUuid.toString(), encodedUuid.toString().toUpper());
    EXPECT_EQ(Archive::decodeUuid(encodedUuid), uuid);
    EXPECT_EQ(Archive::decodeData(Archive::encodeData("\x01\x02")), QByteArray("\x01\x02"));

    // Rejected are a number written as text, one far beyond any date, a boolean and null.
    for (const QJsonValue& bad : {QJsonValue("1700000000"), QJsonValue(1e300), QJsonValue(true), QJsonValue()})
        EXPECT_FALSE(Archive::decodeDate(bad));
    // The braced form is refused although it holds a valid UUID, as are a number and an empty
    // text.
    for (const QJsonValue& bad : {QJsonValue(5), QJsonValue("{" + Uuid::toString(uuid) + "}"), QJsonValue("")})
        EXPECT_FALSE(Archive::decodeUuid(bad));
    EXPECT_FALSE(Archive::decodeData("not base64!"));
}

TEST(PlatformArchive, ObjectsRoundTripAndBadDataIsRejected)
{
    QJsonObject line = Archive::object("WifiLine");
    line.insert("name", "Kitchen");
    const auto back = Archive::fromData(Archive::toData(line), "WifiLine");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, line);
    EXPECT_EQ(Archive::className(*back), QStringLiteral("WifiLine"));

    // In turn: no data, cut-off JSON, an array, an object without a class, and a class that is a
    // number or empty.
    for (const QByteArray& bad : {QByteArray(), QByteArray("{"), QByteArray("[]"), QByteArray("{\"name\":1}"),
                                  QByteArray("{\"$class\":5}"), QByteArray("{\"$class\":\"\"}")})
        EXPECT_FALSE(Archive::fromData(bad)) << bad.constData();
    // The data itself is sound here; the class name alone makes it fail.
    EXPECT_FALSE(Archive::fromData(Archive::toData(line), "Group"));
}

TEST(PlatformArchive, CorruptEntriesAreSkipped)
{
    QJsonObject good1 = Archive::object("Item");
    good1.insert("id", Archive::encodeUuid(Uuid::create()));
    QJsonObject good2 = Archive::object("Item");
    good2.insert("id", Archive::encodeUuid(Uuid::create()));
    QJsonObject badId = Archive::object("Item");
    badId.insert("id", "not-a-uuid");
    // The entries are a good one, a number, one with a bad id, one without a class and another
    // good one. The fourth has a valid id, so only the class check can drop it.
    const QJsonArray entries{good1, 17, badId, QJsonObject{{"id", good2.value("id")}}, good2};

    // An empty result tells decodeArray to leave the entry out and go on with the next, so the
    // good ones keep their order.
    const std::function<std::optional<QUuid>(const QJsonObject&)> decode = [](const QJsonObject& o) -> std::optional<QUuid> {
        if (Archive::className(o) != QStringLiteral("Item"))
            return std::nullopt;
        return Archive::decodeUuid(o.value("id"));
    };
    const auto ids = Archive::decodeArray<QUuid>(entries, decode, "items");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], Archive::decodeUuid(good1.value("id")));
    EXPECT_EQ(ids[1], Archive::decodeUuid(good2.value("id")));
    // A value that is not an array gives an empty list.
    EXPECT_TRUE(Archive::decodeArray<QUuid>(QJsonValue("x"), decode).empty());
}
