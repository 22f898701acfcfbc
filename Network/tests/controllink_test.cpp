// The control link over real loopback TCP connections: framing, dispatch, console texts, the
// hello, avatar and keep-alive packets, and the processors of the other packets.
#include <network/networkmanager.h>
#include <network/packetconstants.h>

#include <lines/core/hfxline.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <platform/hfxsystemlog.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/uuid.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/linepaths.h>
#include <hfxtest/qtprint.h>
#include <hfxtest/qtlogcapture.h>
#include <hfxtest/singletonreset.h>
#include <hfxtest/tcppair.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

using S = HFXLineState;
using hfx::test::spinEventsUntil;

namespace {

// Collects what the log writes to its console for as long as the object lives. The sink is one
// global slot: a second capture would replace the first, and the destructor sets it to null
// instead of putting an earlier sink back, so captures must not overlap. The installed lambda
// holds this object's address, so the object must stay where it was built.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        HFXLog::setConsoleSink([this](const QString& line) { lines.append(line); });
    }
    // The sink must go before the list does: the lambda would otherwise append to a destroyed
    // object at the next console line.
    ~ConsoleCapture() { HFXLog::setConsoleSink(nullptr); }
    QStringList lines;
};

// A line that counts its voice starts and stops.
class CountingLine : public HFXLine {
public:
    void _startTransmitAudio() override { ++starts; }
    void _stopTransmitAudio() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// A line that takes the hello's voice port, as the Wi-Fi line does.
class VoiceLine : public CountingLine, public HFXVoicePortLine {
public:
    void setConnectedVoicePort(quint16 port) override { voicePort = port; }
    // Counts the signs that the peer begins to send. The test of push-to-talk starts and permanent
    // answers compares this count after each packet.
    void peerSessionStarted() override { ++sessions; }
    quint16 voicePort = 0;
    int sessions = 0;
};

// Text that does not parse, and text that is an array, both give an empty object. A mistyped
// expectation would thus compare equal to a received line that is broken too, so expected texts
// must be valid objects.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// The accepted hello that the tests start from; they then remove or replace single keys, so a
// refusal can only come from that one change. The device id goes in unchecked, which lets a caller
// pass text that is no UUID.
QJsonObject validHello(const QString& deviceId)
{
    return QJsonObject {{"action", "hello"},       {"name", "Grace Hopper"}, {"role", "Admiral"},
                        {"controlPort", 4711},     {"voicePort", 50000},     {"protocol", 2},
                        {"type", "client"},        {"platform", "iOS-iPad"}, {"appversion", "2.1-310"},
                        {"deviceId", deviceId},    {"capabilities", QJsonArray {"ptt", "permanent", "avatar"}}};
}

// The left half is yellow and the rest dark cyan, so the picture is not one flat colour. The split
// is an integer division: a width of 5 gives 2 yellow columns and 3 cyan ones.
QImage testPhoto(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, Qt::yellow);
    return image;
}

class ControlLink : public hfx::test::HarpfoxHomeTest {
protected:
    // The own profile is one object shared by all tests in the process, and the two-link test
    // saves a photo into it. The photo is deleted here because the hello packet test relies on a
    // profile without one. The base class sets up first, as the profile is used right after it.
    void SetUp() override
    {
        HarpfoxHomeTest::SetUp();
        HFXLineMe::globalMe().deleteAvatar();
        m_reset.again();
    }

    hfx::test::SingletonReset m_reset{&HFXLineMe::resetForTesting};
};

} // namespace

TEST_F(ControlLink, TwoLinksOverLoopbackExchangeHelloAvatarAndKeepAlive)
{
    HFXLineMe& me = HFXLineMe::globalMe();
    me.setDisplayName(QStringLiteral("Ada Lovelace"));
    me.setRoleName(QStringLiteral("Pilot"));
    me.saveAvatar(testPhoto(300, 200), QSize(10, 10));
    ASSERT_TRUE(me.avatar());

    // Each pair carries one direction and is named for it: A writes into aToB and B reads from it.
    // A link takes its line, the connection it reads and the connection it writes, in that order,
    // so each pair is split between the two links.
    auto aToB = hfx::test::TcpPair::make();
    auto bToA = hfx::test::TcpPair::make();
    ASSERT_TRUE(aToB.reader && bToA.reader);
    VoiceLine lineA; // A's line for peer B
    VoiceLine lineB; // B's line for peer A
    auto linkA = std::make_shared<NetworkManager>(lineA, bToA.reader, aToB.writer);
    auto linkB = std::make_shared<NetworkManager>(lineB, aToB.reader, bToA.writer);
    lineA.set_networkManager(linkA);
    lineB.set_networkManager(linkB);
    // No packet has been handled yet, so there is no peer address. The later check on linkB shows
    // it filled in once the hello was dispatched.
    EXPECT_EQ(linkA->lastReceiveIp(), QString());

    linkA->sayHello(40000, 4711);
    linkA->sendAvatar();
    linkB->sayHello(40002, 4712);
    // The condition names the last packet of each direction. A sends its hello and then its avatar
    // on one ordered stream, so once B has the photo it has handled the hello too. B sends only a
    // hello, so a display name on A's line is enough.
    ASSERT_TRUE(spinEventsUntil([&] { return lineB.avatar().has_value() && !lineA.displayName().isEmpty(); }));

    EXPECT_EQ(lineB.displayName(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(lineB.firstname(), QStringLiteral("Ada"));
    EXPECT_EQ(lineB.lastname(), QStringLiteral("Lovelace"));
    EXPECT_EQ(lineB.roleName(), QStringLiteral("Pilot"));
    EXPECT_EQ(lineB.clientType(), QStringLiteral("client"));
    EXPECT_EQ(lineB.capabilities(), (QStringList {"ptt", "permanent", "avatar"}));
    EXPECT_EQ(lineB.deviceId(), me.deviceId());
    EXPECT_EQ(lineB.voicePort, 40000);
    EXPECT_EQ(lineA.voicePort, 40002);
    EXPECT_EQ(lineB.state()->valueState(), S::Available);
    EXPECT_EQ(linkB->lastReceiveIp(), QStringLiteral("127.0.0.1"));
    // The photo crosses as the own profile's crop.
    EXPECT_EQ(lineB.avatar()->size(), me.avatar()->size());

    // Each side's keep-alive sender reaches the other within its interval (real timers here).
    const quint64 seenA = linkA->keepAliveManager()->packetsSeen();
    // The hellos and the avatar have fed the two counters already, so the counts are compared with
    // a snapshot. All that was sent by hand has arrived by now, which leaves the timed keep-alives
    // as the cause of a further rise.
    const quint64 seenB = linkB->keepAliveManager()->packetsSeen();
    ASSERT_TRUE(spinEventsUntil([&] {
        return linkA->keepAliveManager()->packetsSeen() > seenA && linkB->keepAliveManager()->packetsSeen() > seenB;
    }));
    EXPECT_FALSE(lineA.state()->isDisabled());
    EXPECT_FALSE(lineB.state()->isDisabled());

    // A line holds a share of its link, and the link was built on a reference to that line. Giving
    // the shares back here lets the links end while both lines still exist; otherwise the last
    // share would go inside the line's own destructor.
    lineA.set_networkManager(nullptr);
    lineB.set_networkManager(nullptr);
}

TEST_F(ControlLink, HelloPacketCarriesTheOwnProfile)
{
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Ada Lovelace"));
    HFXPreferences::sharedInstance().setUserRole(QStringLiteral("Pilot"));
    // Version and build are joined with a hyphen, here "2.1" and "310" to "2.1-310". They are held
    // for the whole process, not per packet, which is why the test empties them again further
    // down.
    HelloPacketProcessor::setAppVersion(QStringLiteral("2.1"), QStringLiteral("310"));
    // The voice port comes first and the control port second, as in sayHello. Both are plain
    // numbers, so a swapped call would compile and only the two port checks below would show it.
    const QJsonObject hello = HelloPacketProcessor::createPacket(50000, 4711);
    EXPECT_EQ(hello.value("action").toString(), "hello");
    EXPECT_EQ(hello.value("name").toString(), "Ada Lovelace");
    EXPECT_EQ(hello.value("role").toString(), "Pilot");
    EXPECT_EQ(hello.value("voicePort").toInt(), 50000);
    EXPECT_EQ(hello.value("controlPort").toInt(), 4711);
    EXPECT_EQ(hello.value("protocol").toInt(), 2);
    EXPECT_EQ(hello.value("type").toString(), "client");
    EXPECT_EQ(hello.value("appversion").toString(), "2.1-310");
    EXPECT_EQ(hello.value("capabilities").toArray(), (QJsonArray {"ptt", "permanent", "avatar"}));
    EXPECT_EQ(hello.value("deviceId").toString(), HFXLineMe::globalMe().deviceIdString());
    // A UUID text without braces: 32 hexadecimal digits and 4 hyphens make 36 characters. With the
    // braces that QUuid adds by default it would be 38.
    EXPECT_EQ(hello.value("deviceId").toString().size(), 36);
    HelloPacketProcessor::setAppVersion({}, {});

    // The iPod touch is recognised in both spellings, while "ipad mini" in lower case is not taken
    // for an iPad. A model that matches neither falls to "iOS-iPhone", as "x86_64" does.
    const struct {
        const char* model;
        const char* platform;
    } models[] = {{"iPad", "iOS-iPad"},
                  {"iPod touch", "iOS-iPod-touch"},
                  {"IPOD TOUCH", "iOS-iPod-touch"},
                  {"iPhone", "iOS-iPhone"},
                  {"x86_64", "iOS-iPhone"},
                  {"ipad mini", "iOS-iPhone"}};
    for (const auto& m : models)
        EXPECT_EQ(HelloPacketProcessor::platformForModel(m.model), QString(m.platform)) << m.model;

    // Without an avatar there is no avatar packet.
    EXPECT_FALSE(AvatarPacketProcessor::createPacket());
}

// Each row makes one change to a valid hello and says whether it is still applied. Name, device id
// and a list of texts as capabilities are required; role and type must be text when present. The
// voice port must be a whole number from 0 to 65535, but only where the line takes one.
TEST_F(ControlLink, HelloValidation)
{
    const QString id = hfx::Uuid::toString(hfx::Uuid::create());
    struct Row {
        const char* what;
        std::function<void(QJsonObject&)> change;
        bool voiceLine;
        bool applied;
    };
    // Both helpers return a lambda that runs later, in the loop over the rows. They copy the key
    // and the value into it, since their own parameters are gone by then.
    auto remove = [](const char* key) { return [key](QJsonObject& o) { o.remove(key); }; };
    auto set = [](const char* key, QJsonValue v) { return [key, v](QJsonObject& o) { o.insert(key, v); }; };
    const Row rows[] = {
        {"valid", [](QJsonObject&) {}, true, true},
        {"no capabilities", remove("capabilities"), true, false},
        {"capabilities not a list", set("capabilities", "ptt"), true, false},
        {"capability not text", set("capabilities", QJsonArray {"ptt", 3}), true, false},
        {"no name", remove("name"), true, false},
        {"name a number", set("name", 7), true, false},
        {"no device id", remove("deviceId"), true, false},
        {"device id a number", set("deviceId", 12), true, false},
        {"role a number", set("role", 5), true, false},
        {"type a list", set("type", QJsonArray {}), true, false},
        {"no voice port on a voice line", remove("voicePort"), true, false},
        {"no voice port on another line", remove("voicePort"), false, true},
        {"voice port as text", set("voicePort", "50000"), true, false},
        {"voice port 0: a line without voice", set("voicePort", 0), true, true},
        {"voice port 65536", set("voicePort", 65536), true, false},
        {"voice port -1", set("voicePort", -1), true, false},
        {"voice port 1.5", set("voicePort", 1.5), true, false},
        {"voice port 1e300", set("voicePort", 1e300), true, false},
        {"voice port 65535", set("voicePort", 65535), true, true},
        {"voice port 1", set("voicePort", 1), true, true},
        {"bad voice port on another line", set("voicePort", "x"), false, true},
    };
    for (const Row& row : rows) {
        QJsonObject hello = validHello(id);
        row.change(hello);
        std::unique_ptr<CountingLine> line = row.voiceLine ? std::make_unique<VoiceLine>() : std::make_unique<CountingLine>();
        line->setRoleName(QStringLiteral("before"));
        // Null for a plain CountingLine. That result selects the voice port checks below, so rows
        // for a line without voice never ask for a port.
        auto* voice = dynamic_cast<VoiceLine*>(line.get());
        // The 7 and the role "before" are marks no row sends as port or role. With the default
        // port of 0, the accepted row that sends port 0 could not be told from a hello that set
        // nothing.
        if (voice)
            voice->voicePort = 7;
        EXPECT_EQ(HelloPacketProcessor::handleHello(hello, *line), row.applied) << row.what;
        if (row.applied) {
            if (voice) {
                EXPECT_EQ(voice->voicePort, hello.value("voicePort").toInt()) << row.what;
            }
            EXPECT_EQ(line->displayName(), "Grace Hopper") << row.what;
            EXPECT_EQ(line->deviceIdString(), id) << row.what;
            EXPECT_EQ(line->state()->valueState(), S::Available) << row.what;
        } else {
            // A refused hello leaves no trace. In the rows with a bad voice port the name, role
            // and capabilities are fine and still must not appear, so handleHello has to check
            // everything it needs before it applies the first field. The state stays Initialized
            // as well.
            EXPECT_EQ(line->displayName(), QString()) << row.what;
            EXPECT_EQ(line->roleName(), "before") << row.what;
            EXPECT_TRUE(line->capabilities().isEmpty()) << row.what;
            EXPECT_FALSE(line->deviceId()) << row.what;
            EXPECT_EQ(line->state()->valueState(), S::Initialized) << row.what;
            if (voice) {
                EXPECT_EQ(voice->voicePort, 7) << row.what;
            }
        }
    }
}

// The first hello fixes the device id for the life of the line. A second one with another valid
// UUID is still accepted, and its name, role, type, port and capabilities replace the old ones,
// but the id it brings is ignored.
TEST_F(ControlLink, LaterHellosUpdateFieldsButNotTheDeviceId)
{
    VoiceLine line;
    const QString first = hfx::Uuid::toString(hfx::Uuid::create());
    QJsonObject hello = validHello(first);
    hello.remove("role");
    ASSERT_TRUE(HelloPacketProcessor::handleHello(hello, line));
    EXPECT_EQ(line.roleName(), QString()); // no role: unchanged

    QJsonObject second = validHello(hfx::Uuid::toString(hfx::Uuid::create()));
    // 501 characters, the last one a line feed. The name must come out exactly at the limit, so
    // this text has to be longer than kMaxNameLength; raising the limit past it would make the
    // check below fail.
    second.insert("name", QString(500, QChar('n')) + "\n");
    second.insert("voicePort", 50002);
    second.insert("type", "gateway");
    second.insert("capabilities", QJsonArray {"ptt"});
    ASSERT_TRUE(HelloPacketProcessor::handleHello(second, line));
    EXPECT_EQ(line.deviceIdString(), first);
    EXPECT_EQ(line.displayName().size(), HelloPacketProcessor::kMaxNameLength);
    EXPECT_EQ(line.roleName(), "Admiral");
    EXPECT_EQ(line.clientType(), "gateway");
    EXPECT_EQ(line.voicePort, 50002);
    EXPECT_EQ(line.capabilities(), QStringList {"ptt"});

    // A device id that is no UUID leaves a line without one.
    VoiceLine other;
    // The device id must be text but need not be a UUID for the hello to count. This hello is
    // applied and the line has no id, whereas a number as device id, among the validation rows,
    // refuses the whole packet.
    ASSERT_TRUE(HelloPacketProcessor::handleHello(validHello("not-a-uuid"), other));
    EXPECT_FALSE(other.deviceId());
}

// A peer's name, role and type are cut at their limits between characters: an emoji (two UTF-16
// units) that would straddle the limit goes whole, never leaving half of it to be shown and stored.
TEST_F(ControlLink, HelloTextsCutAtTheirLimitKeepWholeCharacters)
{
    struct Field {
        const char* key;
        int limit;
        std::function<QString(const HFXLine&)> read;
    };
    const Field fields[] = {
        {"name", HelloPacketProcessor::kMaxNameLength, [](const HFXLine& l) { return l.displayName(); }},
        {"role", HelloPacketProcessor::kMaxRoleLength, [](const HFXLine& l) { return l.roleName(); }},
        {"type", HelloPacketProcessor::kMaxTypeLength, [](const HFXLine& l) { return l.clientType(); }},
    };
    // The four UTF-8 bytes of one character above U+FFFF, which QString stores as a high and a low
    // surrogate. The limits count these units, so this character takes two of them.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    ASSERT_EQ(emoji.size(), 2);
    // Text and expectation are functions of the limit because the three fields have limits of
    // their own, and each row must place the emoji relative to the one under test.
    struct Row {
        const char* what;
        std::function<QString(int limit)> text;
        std::function<QString(int limit)> kept;
    };
    // With a limit of 10, the first row puts 9 letters before an emoji in units 10 and 11, so 9
    // letters remain. In the second the emoji fills units 9 and 10 and stays. Emoji only: 10 / 2 =
    // 5 of them remain. After an odd start, "b" and (10 - 1) / 2 = 4 emoji make 9 units, one below
    // the limit. The integer divisions also hold for an odd limit.
    const Row rows[] = {
        {"emoji across the limit goes",
         [&](int n) { return QString(n - 1, 'a') + emoji + "tail"; }, [&](int n) { return QString(n - 1, 'a'); }},
        {"emoji ending at the limit stays",
         [&](int n) { return QString(n - 2, 'a') + emoji + "tail"; }, [&](int n) { return QString(n - 2, 'a') + emoji; }},
        {"emoji only, cut between two of them",
         [&](int n) { return emoji.repeated(n); }, [&](int n) { return emoji.repeated(n / 2); }},
        {"odd start, emoji only",
         [&](int n) { return "b" + emoji.repeated(n); }, [&](int n) { return "b" + emoji.repeated((n - 1) / 2); }},
        {"at the limit: as it is",
         [&](int n) { return QString(n - 2, 'a') + emoji; }, [&](int n) { return QString(n - 2, 'a') + emoji; }},
    };
    for (const Field& f : fields) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << f.key << ": " << row.what);
            VoiceLine line;
            QJsonObject hello = validHello(hfx::Uuid::toString(hfx::Uuid::create()));
            hello.insert(f.key, row.text(f.limit));
            ASSERT_TRUE(HelloPacketProcessor::handleHello(hello, line));
            const QString got = f.read(line);
            EXPECT_EQ(got, row.kept(f.limit));
            EXPECT_LE(got.size(), f.limit);
            // This must stop the row, not just report: the next check reads the last character,
            // which an empty string does not have.
            ASSERT_FALSE(got.isEmpty());
            EXPECT_FALSE(got.back().isHighSurrogate()) << "half an emoji at the end";
        }
    }
}

TEST_F(ControlLink, FramingDispatchAndConsoleTexts)
{
    hfx::TestClock clock;
    // 1e6 seconds on the test clock. The limits on repeated console lines run on this clock, so
    // time moves for them only where the test advances it.
    clock.advance(1e6); // every kind of console line is quiet: the first of each is written
    ConsoleCapture console;
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    VoiceLine line;
    // No connection to write to is given, so this link only reads. What the test sends through
    // pair.writer stands for the peer.
    auto link = std::make_shared<NetworkManager>(line, pair.reader, nullptr);
    line.set_networkManager(link);
    const QString id = hfx::Uuid::toString(hfx::Uuid::create());
    const QByteArray hello = QJsonDocument(validHello(id)).toJson(QJsonDocument::Compact);
    auto seen = [&] { return link->keepAliveManager()->packetsSeen(); };

    // Writes bytes and a keep-alive after them; the console lines written until it was seen.
    // watched: how many of the bytes' lines feed the watch.
    auto feed = [&](const QByteArray& bytes, quint64 watched) {
        const auto before = console.lines.size();
        const quint64 seenBefore = seen();
        // The keep-alive serves as a marker. It travels behind the bytes on the same ordered
        // stream, so once it has been counted the lines before it have been dealt with and their
        // console texts are complete.
        pair.writer->write(bytes + "{\"action\":\"keepAlive\"}\r\n");
        // The count must rise by the watched lines plus one for the marker. The wait accepts a
        // larger rise too, so the checks of seen() after some of the calls are what prove that a
        // line was not counted.
        EXPECT_TRUE(spinEventsUntil([&] { return seen() >= seenBefore + watched + 1; }, 5000)) << bytes.left(80).constData();
        return console.lines.mid(before);
    };

    // Only CR LF: a parse failure, and the next line is read normally.
    QStringList logged = feed("\r\n", 0);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged[0].startsWith("JSON Fail: "));
    EXPECT_EQ(logged[1], "Network: INVALID PACKET");
    EXPECT_EQ(seen(), 1u);

    // The same kinds again: counted, not written.
    EXPECT_EQ(feed("[{\"action\":\"hello\"}]\r\n", 0), QStringList());

    logged = feed("{\"action\":5}\r\n", 0);
    EXPECT_EQ(logged, QStringList {"Network: NO ACTION"});
    // Three feeds with one marker each give 3. The bare CR LF, the array and the packet with a
    // number as action added nothing, so such lines do not keep a silent peer's line alive.
    EXPECT_EQ(seen(), 3u); // not fed to the watch

    EXPECT_EQ(feed("{\"name\":\"x\"}\r\n", 0), QStringList());

    // Peer text in a console line is escaped and cut.
    const QString evil = QStringLiteral("a\nb\x1b[31m") + QString(300, QChar('z'));
    logged = feed(QJsonDocument(QJsonObject {{"action", evil}}).toJson(QJsonDocument::Compact) + "\r\n", 1);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_FALSE(logged[0].contains('\n'));
    EXPECT_FALSE(logged[0].contains(QChar(0x1b)));
    EXPECT_TRUE(logged[0].startsWith("Network: NO RUNNING PROCESSOR FOUND FOR a\\nb\\x1b[31m"));
    EXPECT_LT(logged[0].size(), 140);
    // A packet with an unknown action is still a packet, so one watched line is expected beside
    // the marker. Nothing is written because this kind of console line was already used a moment
    // ago.
    EXPECT_EQ(feed("{\"action\":\"foo\"}\r\n", 1), QStringList());
    EXPECT_EQ(link->lastReceiveIp(), QString()); // unhandled: no address taken

    // Once the interval is over, each kind says how many more came.
    const auto written = console.lines.size();
    // Advancing the clock is what brings the summaries out; no further line arrives here. They are
    // taken from the console lines written after the snapshot above.
    clock.advance(HFXLog::kRepeatSummaryInterval);
    QStringList summaries = console.lines.mid(written);
    // Sorting makes the checks independent of the order in which the four kinds report. "JSON"
    // sorts before "Network", then INVALID, NO ACTION and NO RUNNING follow. The size is asserted
    // first because the checks index into the list.
    summaries.sort();
    ASSERT_EQ(summaries.size(), 4) << summaries.join('\n').toStdString();
    EXPECT_TRUE(summaries[0].startsWith("JSON Fail: ") && summaries[0].endsWith("(1 more like it in the last 5 s)"));
    EXPECT_EQ(summaries[1], "Network: INVALID PACKET (1 more like it in the last 5 s)");
    EXPECT_EQ(summaries[2], "Network: NO ACTION (1 more like it in the last 5 s)");
    // The summary repeats the text of the line that was held back, so it names foo and not the
    // long action that was written in full earlier.
    EXPECT_EQ(summaries[3], "Network: NO RUNNING PROCESSOR FOUND FOR foo (1 more like it in the last 5 s)");
    EXPECT_TRUE(pair.reader->isConnected()) << "four lines that are no packet are borne";

    // A keep-alive feeds the watch and nothing else.
    const quint64 watchedSoFar = seen();
    pair.writer->write("{\"action\":\"keepAlive\"}\r\n");
    ASSERT_TRUE(spinEventsUntil([&] { return seen() == watchedSoFar + 1; }));
    EXPECT_EQ(link->lastReceiveIp(), QString());
    EXPECT_EQ(line.state()->valueState(), S::Initialized);

    // Two packets in one segment, each handled on its own read: a hello, then a null-bearing
    // packet that reaches its processor without the null.
    QJsonObject withNull = validHello(id);
    // The null is dropped before the hello is checked, so the role counts as missing and "Admiral"
    // from the first hello stays. Were it kept, it would be a role that is no text, which refuses
    // the packet. In the capabilities the null goes and "ptt" remains.
    withNull.insert("role", QJsonValue::Null);
    withNull.insert("name", "Second");
    withNull.insert("capabilities", QJsonArray {"ptt", QJsonValue::Null});
    pair.writer->write(hello + "\r\n" + QJsonDocument(withNull).toJson(QJsonDocument::Compact) + "\r\n");
    // The first of the two hellos sets "Grace Hopper", so the name "Second" shows that the second
    // packet was read too, though both came in one write.
    ASSERT_TRUE(spinEventsUntil([&] { return line.displayName() == "Second"; }));
    EXPECT_EQ(line.roleName(), "Admiral");
    EXPECT_EQ(line.capabilities(), QStringList {"ptt"});
    EXPECT_EQ(link->lastReceiveIp(), "127.0.0.1");
    EXPECT_EQ(line.state()->valueState(), S::Available);

    // One packet split over several segments is handled once, when its CR LF has arrived.
    int nameChanges = 0;
    // Registered after the earlier hellos, so it counts only the change from "Second" back to
    // "Grace Hopper". Handling the split packet twice, or a part of it, would be seen here or in
    // the count of packets.
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kLineNameChange, line.notificationObject(), [&](const hfx::Notification&) { ++nameChanges; }));
    const quint64 before = seen();
    // The pieces are the bytes 0 to 9, 10 to 49 and the rest. The pauses let each one reach the
    // reader by itself; written in one go they could arrive as a single read and the test would
    // prove nothing.
    pair.writer->write(hello.left(10));
    hfx::test::spinEventsFor(50);
    pair.writer->write(hello.mid(10, 40));
    hfx::test::spinEventsFor(50);
    EXPECT_EQ(seen(), before);
    // The packet is complete here except for the line feed. A carriage return alone must not end
    // the line, so the count still stands where it was after the pause.
    pair.writer->write(hello.mid(50) + "\r");
    hfx::test::spinEventsFor(50);
    EXPECT_EQ(seen(), before);
    pair.writer->write("\n");
    ASSERT_TRUE(spinEventsUntil([&] { return seen() == before + 1; }));
    EXPECT_EQ(nameChanges, 1);
    EXPECT_EQ(line.displayName(), "Grace Hopper");
    // The two are the first failure and its later summary. A third would mean that a piece of the
    // split packet had been parsed on its own.
    EXPECT_TRUE(console.lines.filter("JSON Fail").size() == 2);

    line.set_networkManager(nullptr);
}

// A peer that keeps sending lines that are no packet is cut off after a few; packets of an action
// no processor knows are packets (a later version may send them) and keep the connection.
TEST_F(ControlLink, AConnectionThatKeepsSendingWhatIsNoPacketIsClosed)
{
    const struct {
        const char* what;
        QByteArray line;
        bool closes;
    } rows[] = {
        {"not JSON", "junk\r\n", true},
        {"JSON, no object", "[1]\r\n", true},
        {"an object without an action", "{\"name\":\"x\"}\r\n", true},
        {"an action that is no text", "{\"action\":5}\r\n", true},
        {"an action no processor knows", "{\"action\":\"foo\"}\r\n", false},
    };
    const QByteArray keepAlive = "{\"action\":\"keepAlive\"}\r\n";
    for (const auto& row : rows) {
        hfx::test::QtLogCapture quiet(hfx::test::QtLogCapture::Discard);
        ConsoleCapture console;
        auto pair = hfx::test::TcpPair::make();
        ASSERT_TRUE(pair.reader) << row.what;
        VoiceLine line;
        auto link = std::make_shared<NetworkManager>(line, pair.reader, nullptr);
        line.set_networkManager(link);
        auto seen = [&] { return link->keepAliveManager()->packetsSeen(); };
        // Lines that are no packet do not feed the watch, while those with an unknown action do.
        // The count expected after the first write is therefore 1 for the former and kMaxBadLines
        // + 1 for the latter, the one being the keep-alive.
        const quint64 watched = row.closes ? 0 : NetworkManager::kMaxBadLines;

        QByteArray borne;
        // Exactly as many bad lines as a connection may send. The keep-alive behind them is still
        // read, so the limit itself is allowed and only the next bad line goes over it.
        for (int i = 0; i < NetworkManager::kMaxBadLines; ++i)
            borne += row.line;
        pair.writer->write(borne + keepAlive);
        ASSERT_TRUE(spinEventsUntil([&] { return seen() == watched + 1; })) << row.what;
        EXPECT_TRUE(pair.reader->isConnected()) << row.what;

        // One line more. For the closing rows this also shows that the keep-alive in between did
        // not reset the number of bad lines: the last line alone would otherwise be the first of a
        // new count.
        pair.writer->write(row.line + keepAlive);
        if (row.closes) {
            ASSERT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); })) << row.what;
            // The keep-alive written behind the closing line may already be in the receive buffer.
            // The count stays at 1 because the link must stop reading there, not finish what it
            // has.
            EXPECT_EQ(seen(), 1u) << row.what << ": read on after the close";
        } else {
            // Up from watched + 1 by two: the unknown action and the keep-alive after it.
            ASSERT_TRUE(spinEventsUntil([&] { return seen() == watched + 3; })) << row.what;
            EXPECT_TRUE(pair.reader->isConnected()) << row.what;
        }
        line.set_networkManager(nullptr);
    }
}

// Packets of an action nobody knows: a burst is borne and so is a steady trickle, a flood beyond
// them closes the connection.
TEST_F(ControlLink, AFloodOfUnknownActionsClosesTheConnection)
{
    // The allowance for unknown actions refills with time. On this clock time stands still between
    // the calls to advance, so the number of packets that pass is exact and does not depend on how
    // fast the test runs.
    hfx::TestClock clock;
    hfx::test::QtLogCapture quiet(hfx::test::QtLogCapture::Discard);
    ConsoleCapture console;
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    VoiceLine line;
    auto link = std::make_shared<NetworkManager>(line, pair.reader, nullptr);
    line.set_networkManager(link);
    auto seen = [&] { return link->keepAliveManager()->packetsSeen(); };
    const QByteArray unknown = "{\"action\":\"foo\"}\r\n", keepAlive = "{\"action\":\"keepAlive\"}\r\n";
    auto times = [](const QByteArray& l, int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += l;
        return out;
    };
    constexpr quint64 kBurst = NetworkManager::kMaxUnknownActionBurst;

    pair.writer->write(times(unknown, int(kBurst)) + keepAlive);
    ASSERT_TRUE(spinEventsUntil([&] { return seen() == kBurst + 1; }));
    EXPECT_TRUE(pair.reader->isConnected()) << "a burst is borne";
    // Time for two more packets: at a rate of 4 a second, for example, this would be half a
    // second. The two unknown actions sent next use it up, and with their keep-alive the count
    // goes from kBurst + 1 to kBurst + 4.
    clock.advance(2.0 / NetworkManager::kUnknownActionsPerSecond);
    pair.writer->write(times(unknown, 2) + keepAlive);
    ASSERT_TRUE(spinEventsUntil([&] { return seen() == kBurst + 4; }));
    EXPECT_TRUE(pair.reader->isConnected()) << "what came back with the time is borne";
    pair.writer->write(unknown + keepAlive);
    ASSERT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); }));
    // The packet that goes over the allowance still feeds the watch, which makes kBurst + 5; the
    // keep-alive behind it is not read. This differs from a line that is no packet, which closes
    // the connection without being counted.
    EXPECT_EQ(seen(), kBurst + 5) << "read on after the close";
    line.set_networkManager(nullptr);
}

TEST_F(ControlLink, AnOverlongLineClosesTheConnection)
{
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    VoiceLine line;
    line.set_networkManager(std::make_shared<NetworkManager>(line, pair.reader, nullptr));
    // These bytes hold no CR LF at all. The link must close as soon as the unfinished line grows
    // too long, since waiting for its end would let the buffer grow without limit.
    pair.writer->write(QByteArray(NetworkManager::kMaxPacketLength + 10, 'x'));
    ASSERT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); }));
    EXPECT_EQ(line.state()->valueState(), S::Initialized);
    line.set_networkManager(nullptr);
}

TEST_F(ControlLink, AvatarPackets)
{
    const QImage photo = testPhoto(64, 48);
    const QByteArray jpeg = [&] {
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        photo.save(&b, "JPEG", 30);
        return out;
    }();
    const QString b64 = QString::fromLatin1(jpeg.toBase64());
    QString broken = b64;
    // The loop runs on the growing text and steps over what it inserted. The first break goes to
    // index 76 and fills 76 to 78, the next goes to 153, so later lines carry 74 characters. The
    // step of 77 exceeds the 3 characters added, so the loop ends.
    for (int i = 76; i < broken.size(); i += 77)
        broken.insert(i, "\r\n ");
    // 4000 by 10 makes 40,000 pixels, far fewer than the 2048 by 2048 picture that the next test
    // expects to be taken. It is the long side that gets this image refused, not its area.
    const QString huge = [] {
        QImage big(4000, 10, QImage::Format_RGB32);
        big.fill(Qt::red);
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        big.save(&b, "PNG");
        return QString::fromLatin1(out.toBase64());
    }();

    struct Row {
        const char* what;
        QJsonValue mine;
        bool startWithImage;
        bool expectImage;
        int expectPosts;
    };
    // Three outcomes. A usable photo is set and posted once. A packet without readable Base64 text
    // is ignored and the present photo stays. Base64 that decodes but gives no acceptable image
    // removes the present photo with one post, or does nothing on a line that has none.
    const Row rows[] = {
        {"a photo", b64, false, true, 1},
        {"a photo with line breaks", broken, false, true, 1},
        {"no Base64", "!!not base64!!", true, true, 0},
        {"no text", 5, true, true, 0},
        {"missing", QJsonValue::Undefined, true, true, 0},
        {"Base64 of no image", QString::fromLatin1(QByteArray("hello world!").toBase64()), true, false, 1},
        {"Base64 of no image on a line without one", QString::fromLatin1(QByteArray("xyz").toBase64()), false, false, 0},
        {"an image too large", huge, true, false, 1},
    };
    for (const Row& row : rows) {
        VoiceLine line;
        NetworkManager link(line, nullptr, nullptr);
        // Set before the observer below is added, so the post for this first photo is not counted
        // among those the packet causes.
        if (row.startWithImage)
            line.setAvatar(testPhoto(8, 8));
        int posts = 0;
        hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
            hfx::notification::kLineAvatarChange, line.notificationObject(), [&](const hfx::Notification&) { ++posts; }));
        QJsonObject packet {{"action", "sendAvatar"}};
        if (!row.mine.isUndefined())
            packet.insert("mine", row.mine);
        // The packet goes straight to the processor, so neither connection is needed and the
        // link's framing and dispatch take no part.
        link.runningProcessor("sendAvatar")->handlePacket(packet);
        EXPECT_EQ(line.avatar().has_value(), row.expectImage) << row.what;
        EXPECT_EQ(posts, row.expectPosts) << row.what;
        // Checked just for photos that came with the packet. 64 by 48 is below the size at which
        // peer photos are scaled down, so it arrives unchanged.
        if (row.expectImage && !row.startWithImage) {
            EXPECT_EQ(line.avatar()->size(), photo.size()) << row.what;
        }
    }
}

// A peer's photo is shown at 110 points (220 pixels): it is kept at most that large, in its
// proportions, whatever size it came in; smaller ones are kept as they are.
TEST_F(ControlLink, PeerPhotosAreKeptOnlyAtTheSizeTheyAreShown)
{
    // The largest side in pixels, 220 by the comment above. A 2048 by 1024 photo becomes 220 by
    // 110 and one of 300 by 900 becomes 73 by 220, where 220 / 3 is cut to 73; the last row is
    // smaller and keeps its size.
    const int side = HFXLineMe::kCropPoints * HFXLineMe::kScreenScale;
    const struct {
        int w, h;
        const char* format;
        QSize kept;
    } rows[] = {
        {2048, 2048, "PNG", {side, side}},
        {2048, 1024, "PNG", {side, side / 2}},
        {300, 900, "JPEG", {side / 3, side}},
        {64, 48, "JPEG", {64, 48}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " " << row.format);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(testPhoto(row.w, row.h).save(&b, row.format));
        VoiceLine line;
        NetworkManager link(line, nullptr, nullptr);
        link.runningProcessor("sendAvatar")
            ->handlePacket({{"action", "sendAvatar"}, {"mine", QString::fromLatin1(bytes.toBase64())}});
        ASSERT_TRUE(line.avatar());
        EXPECT_EQ(line.avatar()->size(), row.kept);
        // Four bytes a pixel: at most 220 * 220 * 4 = 193,600 bytes. This also rules out that a
        // photo of the right size is kept in a format with more bytes a pixel.
        EXPECT_LE(line.avatar()->sizeInBytes(), qsizetype(side) * side * 4);
    }
}

// Which photos of one link are decoded: the first; then, on a line the user authorized, one each
// kMinInterval seconds; on a line nobody authorized, none.
TEST(AvatarAdmissionTest, TheFirstPhotoAndThenOneAnIntervalOnAnAuthorizedLine)
{
    constexpr double kGap = AvatarAdmission::kMinInterval;
    const struct {
        const char* what;
        std::vector<std::tuple<bool, double, bool>> photos; // authorized, at, taken
    } rows[] = {
        {"the first, on a line nobody authorized", {{false, 0, true}}},
        {"the first, on an authorized line", {{true, 0, true}}},
        {"nobody authorized: none after the first, however late",
         {{false, 0, true}, {false, 0.1, false}, {false, kGap, false}, {false, 100 * kGap, false}}},
        {"authorized: one an interval",
         {{true, 0, true}, {true, kGap - 0.01, false}, {true, kGap, true}, {true, kGap + 1, false}, {true, 2 * kGap, true}}},
        {"refused photos do not push the next one back",
         {{true, 0, true}, {true, 1, false}, {true, 2, false}, {true, kGap, true}}},
        {"authorized after its first photo", {{false, 0, true}, {false, 1, false}, {true, 2, false}, {true, kGap, true}}},
        {"no longer authorized", {{true, 0, true}, {false, 2 * kGap, false}, {true, 2 * kGap, true}}},
    };
    for (const auto& row : rows) {
        // One admission for all photos of a row, since each answer depends on the earlier ones.
        // The interval runs from the last photo taken: after one at 0, refusals at 1 and 2 leave
        // kGap as the next good time. A first photo on an unauthorized line starts the interval
        // too. A refusal for lack of authorization leaves no mark, so the same moment is good once
        // the line is authorized.
        AvatarAdmission admission;
        for (const auto& [authorized, at, taken] : row.photos)
            EXPECT_EQ(admission.admit(authorized, at), taken) << row.what << ", at " << at << " s";
    }
}

// A flood of photos on one link: decoded as the admission says, each link its own.
TEST_F(ControlLink, PhotosSentAgainAreDecodedOnlyAsTheAdmissionAllows)
{
    hfx::TestClock clock;
    // testPhoto serves only for the size here, as the fill covers its two halves. PNG keeps the
    // colours exactly, so packets of different colours stay different photos.
    const auto packetOf = [](Qt::GlobalColor color) {
        QImage image = testPhoto(64, 48);
        image.fill(color);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        image.save(&b, "PNG");
        return QJsonObject {{"action", "sendAvatar"}, {"mine", QString::fromLatin1(bytes.toBase64())}};
    };
    // Photos that differ each time, one every tenth of a second for 25 s.
    const QJsonObject flood[] = {packetOf(Qt::red), packetOf(Qt::blue), packetOf(Qt::yellow)};
    const QJsonObject another = packetOf(Qt::green);
    // Photos come at 0, 0.1 and so on up to 24.9 s. An authorized line takes the first, one after
    // an interval and one after two, which makes 3 as long as three intervals do not fit into that
    // time. With 10 s, for example, these would be the photos 0, 100 and 200: red, blue and
    // yellow. The other two states stop at the first photo.
    const struct {
        const char* what;
        S state;
        int changes;
    } rows[] = {
        {"a line nobody authorized", S::Available, 1},
        {"a line asking for authorization", S::ReceivedAuthorizationRequest, 1},
        {"an authorized line", S::Standby, 3},
    };
    for (const auto& row : rows) {
        VoiceLine line;
        ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, row.state)) << row.what;
        int changes = 0;
        hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
            hfx::notification::kLineAvatarChange, line.notificationObject(), [&](const hfx::Notification&) { ++changes; }));
        {
            // The inner block ends this link before the next one is built. The record of taken
            // photos belongs to the link, so it goes with it.
            NetworkManager link(line, nullptr, nullptr);
            for (int i = 0; i < 250; ++i) {
                link.runningProcessor("sendAvatar")->handlePacket(flood[i % 3]);
                clock.advance(0.1);
            }
        }
        EXPECT_EQ(changes, row.changes) << row.what;
        // A new link (the peer connected again) takes its first photo.
        NetworkManager again(line, nullptr, nullptr);
        // Just a tenth of a second after the last photo of the flood, well within an interval, and
        // on a line that may have no authorization. It is still taken because the new link has
        // seen no photo. Green is in none of the flood's packets, so taking it must be a change.
        again.runningProcessor("sendAvatar")->handlePacket(another);
        EXPECT_EQ(changes, row.changes + 1) << row.what << ": the first photo of a new link";
    }
}

TEST_F(ControlLink, KeepAliveTimeoutAndRecoveryOnTheTestClock)
{
    // Sending, the quiet mark and the time-out all run on this clock. Only the bytes on the
    // connection need real event processing, hence the spins between the steps.
    hfx::TestClock clock;
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    hfx::test::LineCollector sent(pair.reader);
    VoiceLine line;
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Standby));
    // Without a connection to read from, the link hears nothing unless the test calls handleLine.
    // The silence therefore lasts exactly as long as the clock is advanced.
    auto link = std::make_shared<NetworkManager>(line, nullptr, pair.writer);
    line.set_networkManager(link);
    int changes = 0;
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kLineStateChange, line.notificationObject(), [&](const hfx::Notification&) { ++changes; }));

    clock.advance(0.5);
    hfx::test::spinEventsFor(20);
    EXPECT_EQ(sent.lines.size(), 0);
    clock.advance(0.5); // first keep-alive one second after construction
    ASSERT_TRUE(spinEventsUntil([&] { return sent.lines.size() == 1; }));
    EXPECT_EQ(sent.lines[0], "{\"action\":\"keepAlive\"}\r\n");

    // Three keep-alives missed: the line's link is quiet, still enabled.
    clock.advance(2.4);
    // 1.0 + 2.4 = 3.4 seconds since the link was built; the next step makes 3.5, and there the
    // line counts as quiet.
    EXPECT_FALSE(line.isLinkQuiet());
    clock.advance(0.1);
    EXPECT_TRUE(line.isLinkQuiet());
    EXPECT_FALSE(line.state()->isDisabled());
    // Brings the silence to 9.5 seconds, still short of the time-out; the step after it passes the
    // ten seconds.
    clock.advance(6.0);
    EXPECT_FALSE(line.state()->isDisabled());
    clock.advance(1.0); // ten seconds without a packet
    EXPECT_TRUE(line.state()->isDisabled());
    EXPECT_TRUE(line.isLinkQuiet());
    // One state change for the time-out. Turning quiet earlier was no change of state, so an
    // interface that follows this notification alone would not learn of it.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(link->keepAliveManager()->isSending());
    // Keep-alives went out at the seconds 1 to 9. A tenth would fall on the moment of the
    // time-out, which stops the sender, so the test does not insist on it.
    ASSERT_TRUE(spinEventsUntil([&] { return sent.lines.size() >= 9; }));
    const auto sentAtTimeout = sent.lines.size();

    clock.advance(20.0);
    hfx::test::spinEventsFor(50);
    // A disabled line writes no more keep-alives and posts nothing further, however long the
    // silence goes on.
    EXPECT_EQ(sent.lines.size(), sentAtTimeout);
    EXPECT_EQ(changes, 1);

    // Any packet with a text action wakes the line, even one no processor handles.
    link->handleLine("{\"action\":\"foo\"}\r\n", QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(line.state()->isDisabled());
    EXPECT_FALSE(line.isLinkQuiet());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(link->keepAliveManager()->isSending());
    clock.advance(1.0);
    // The wake-up starts the sender afresh: the next keep-alive comes one second after it, not at
    // once.
    ASSERT_TRUE(spinEventsUntil([&] { return sent.lines.size() == sentAtTimeout + 1; }));

    // A non-text action does not count for the watch.
    clock.advance(9.5);
    // 1.0 + 9.5 = 10.5 seconds after the packet that woke it, the line has timed out again. Had
    // this packet counted, it would have woken the line and the check below would find it enabled.
    link->handleLine("{\"action\":1}\r\n", QStringLiteral("127.0.0.1"));
    clock.advance(0.5);
    EXPECT_TRUE(line.state()->isDisabled());
    line.set_networkManager(nullptr);
    // The test and the line each held a share. The link ends only now that both are gone, and with
    // it the connection it wrote to.
    link.reset();
    // The released link closes its connection once what it wrote has gone out.
    EXPECT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); }));
}

// A permanent line whose peer went silent for longer than the time-out: when the peer is heard
// again (by any packet) the line asks for the permanent line again, and the peer's answer brings
// it back; a side that still holds the line answers a request for it, once per interval.
TEST_F(ControlLink, ALineWokenFromItsTimeoutReturnsToPermanent)
{
    const struct {
        const char* what;
        const char* wake;
    } rows[] = {
        {"woken by a keep-alive", R"({"action":"keepAlive"})"},
        {"woken by a packet no processor handles", R"({"action":"foo"})"},
    };
    for (const auto& row : rows) {
        hfx::TestClock clock;
        auto pair = hfx::test::TcpPair::make();
        ASSERT_TRUE(pair.reader) << row.what;
        hfx::test::LineCollector peer(pair.reader);
        CountingLine line;
        ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Permanent)) << row.what;
        auto link = std::make_shared<NetworkManager>(line, nullptr, pair.writer);
        line.set_networkManager(link);
        // Leaves out the keep-alives, which come with the clock and would make the lists depend on
        // how far it was advanced.
        auto sentActions = [&] {
            QStringList actions;
            for (const QByteArray& l : peer.lines) {
                const QString action = QJsonDocument::fromJson(l).object().value("action").toString();
                if (action != "keepAlive")
                    actions << action;
            }
            return actions;
        };

        clock.advance(10.0);
        ASSERT_TRUE(line.state()->isDisabled()) << row.what;
        // The time-out does more than disable the line: the permanent connection is given up and
        // the state beneath is Standby. Recovery therefore needs a new request and cannot simply
        // enable the line again.
        EXPECT_EQ(line.state()->valueState(), S::Standby) << row.what;
        link->handleLine(QByteArray(row.wake) + "\r\n", QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(line.state()->isDisabled()) << row.what;
        EXPECT_EQ(line.state()->valueState(), S::RequestingPermanent) << row.what;
        EXPECT_TRUE(spinEventsUntil([&] { return sentActions() == QStringList {"addPermanent"}; })) << row.what;
        // Heard again while not timed out: no further step.
        link->handleLine(QByteArray(row.wake) + "\r\n", QStringLiteral("127.0.0.1"));
        link->handleLine(R"({"action":"addPermanent","listenOnly":false})" "\r\n", QStringLiteral("127.0.0.1"));
        // The peer's "addPermanent" meets a line in RequestingPermanent, so it is taken as the
        // answer and not as a request. The repeated wake packet before it has caused no second
        // request. Voice transmission starts once, on this return.
        EXPECT_EQ(line.state()->valueState(), S::Permanent) << row.what;
        EXPECT_EQ(line.starts, 1) << row.what;

        // The peer asks again for the line this side holds: answered once per interval.
        link->handleLine(R"({"action":"addPermanent","listenOnly":false})" "\r\n", QStringLiteral("127.0.0.1"));
        link->handleLine(R"({"action":"addPermanent","listenOnly":false})" "\r\n", QStringLiteral("127.0.0.1"));
        // Two requests came and one answer went out, the second packet in total. Without this
        // limit, two sides that both hold the line would answer each other's answers without end.
        EXPECT_TRUE(spinEventsUntil([&] { return sentActions().size() == 2; })) << row.what;
        // The interval has to stay below the ten-second time-out. Otherwise this step alone would
        // disable the line, and the request after it would wake it instead of being answered.
        clock.advance(PermanentProcessor::kAnswerInterval);
        // The listen-only request comes first on purpose. It gets no answer and must not use up
        // the interval either, or the matching request right after it would go unanswered and the
        // total would stay at 2.
        link->handleLine(R"({"action":"addPermanent","listenOnly":true})" "\r\n", QStringLiteral("127.0.0.1"));
        link->handleLine(R"({"action":"addPermanent","listenOnly":false})" "\r\n", QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(spinEventsUntil([&] { return sentActions().size() == 3; })) << row.what;
        hfx::test::spinEventsFor(20);
        EXPECT_EQ(sentActions(), (QStringList {"addPermanent", "addPermanent", "addPermanent"})) << row.what;
        EXPECT_EQ(line.state()->valueState(), S::Permanent) << row.what;
        // A request of the other kind is not answered, also once the interval is over.
        clock.advance(PermanentProcessor::kAnswerInterval);
        link->handleLine(R"({"action":"addPermanent","listenOnly":true})" "\r\n", QStringLiteral("127.0.0.1"));
        link->endPushToTalk(); // a marker: what was written before it has arrived once it has
        // QStringList::value returns an empty text for an index out of range, so the condition
        // also holds up on an empty list, where the index is -1.
        EXPECT_TRUE(spinEventsUntil([&] { return sentActions().value(sentActions().size() - 1) == "endPushToTalk"; })) << row.what;
        EXPECT_EQ(sentActions(), (QStringList {"addPermanent", "addPermanent", "addPermanent", "endPushToTalk"})) << row.what;
        line.set_networkManager(nullptr);
        link.reset();
        line.state()->drainPersistentQueue();
        EXPECT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); })) << row.what;
    }
}

namespace {

struct PacketRow {
    S from;
    // The action alone does not tell what a packet means, the line's state does. "add" is a
    // request on an Available line and the acceptance on one in RequestingAuthorization;
    // "addPermanent" works the same way.
    const char* packet;
    S to;
    // Starts and stops are totals since the line was built, including the way bringTo took. The
    // zeros in rows that begin in Permanent show that getting there does not count as a start.
    int starts;
    // "denyPermanent" also stops the voice when a mere request ends, as from RequestingPermanent,
    // though nothing had been started in that row. In Standby it does nothing.
    int stops;
    // One where the peer ends a permanent connection that was running, in any of its three forms.
    // A request that is refused or withdrawn posts none.
    int cancelPosts;
};

} // namespace

TEST_F(ControlLink, ReceivedPacketsMoveTheLine)
{
    // A missing "listenOnly", or one that is no boolean such as "yes", counts as false. When the
    // packet answers a request, the kind that was asked for decides: RequestingPermanent becomes
    // Permanent even if the answer says listen-only. While the peer is talking, "addPermanent" is
    // ignored. "deny" takes away the authorization in Standby but does nothing while sending or on
    // a permanent line.
    const PacketRow rows[] = {
        // authorization
        {S::Available, R"({"action":"add"})", S::ReceivedAuthorizationRequest, 0, 0, 0},
        {S::RequestingAuthorization, R"({"action":"add"})", S::Standby, 0, 0, 0},
        {S::ReceivedAuthorizationDenied, R"({"action":"add"})", S::ReceivedAuthorizationRequest, 0, 0, 0},
        {S::Standby, R"({"action":"add"})", S::Standby, 0, 0, 0},
        {S::Permanent, R"({"action":"add"})", S::Permanent, 0, 0, 0},
        {S::ReceivedAuthorizationRequest, R"({"action":"add"})", S::ReceivedAuthorizationRequest, 0, 0, 0},
        {S::RequestingAuthorization, R"({"action":"deny"})", S::ReceivedAuthorizationDenied, 0, 0, 0},
        {S::ReceivedAuthorizationRequest, R"({"action":"deny"})", S::Available, 0, 0, 0},
        {S::Standby, R"({"action":"deny"})", S::Available, 0, 0, 0},
        {S::SendingPushToTalk, R"({"action":"deny"})", S::SendingPushToTalk, 0, 0, 0},
        {S::Permanent, R"({"action":"deny"})", S::Permanent, 0, 0, 0},
        // permanent
        {S::Standby, R"({"action":"addPermanent","listenOnly":true})", S::ReceivedPermanentRequestListenOnly, 0, 0, 0},
        {S::SendingPushToTalk, R"({"action":"addPermanent","listenOnly":true})", S::ReceivedPermanentRequestListenOnly, 0, 0, 0},
        {S::Standby, R"({"action":"addPermanent","listenOnly":false})", S::ReceivedPermanentRequest, 0, 0, 0},
        {S::Standby, R"({"action":"addPermanent"})", S::ReceivedPermanentRequest, 0, 0, 0},
        {S::Standby, R"({"action":"addPermanent","listenOnly":"yes"})", S::ReceivedPermanentRequest, 0, 0, 0},
        {S::ReceivingPushToTalk, R"({"action":"addPermanent","listenOnly":true})", S::ReceivingPushToTalk, 0, 0, 0},
        {S::SimultaneousPushToTalk, R"({"action":"addPermanent"})", S::SimultaneousPushToTalk, 0, 0, 0},
        {S::RequestingPermanent, R"({"action":"addPermanent","listenOnly":false})", S::Permanent, 1, 0, 0},
        {S::RequestingPermanent, R"({"action":"addPermanent","listenOnly":true})", S::Permanent, 1, 0, 0},
        {S::RequestingPermanentListenOnly, R"({"action":"addPermanent","listenOnly":true})", S::PermanentListenOnlyListener, 0, 0, 0},
        {S::Permanent, R"({"action":"addPermanent"})", S::Permanent, 0, 0, 0},
        {S::RequestingPermanent, R"({"action":"denyPermanent"})", S::Standby, 0, 1, 0},
        {S::ReceivedPermanentRequestListenOnly, R"({"action":"denyPermanent"})", S::Standby, 0, 1, 0},
        {S::Permanent, R"({"action":"denyPermanent"})", S::Standby, 0, 1, 1},
        {S::PermanentListenOnlySender, R"({"action":"denyPermanent"})", S::Standby, 0, 1, 1},
        {S::PermanentListenOnlyListener, R"({"action":"denyPermanent"})", S::Standby, 0, 1, 1},
        {S::Standby, R"({"action":"denyPermanent"})", S::Standby, 0, 0, 0},
        // push-to-talk
        {S::Standby, R"({"action":"startPushToTalk"})", S::ReceivingPushToTalk, 0, 0, 0},
        {S::SendingPushToTalk, R"({"action":"startPushToTalk"})", S::SimultaneousPushToTalk, 0, 0, 0},
        {S::Permanent, R"({"action":"startPushToTalk"})", S::Permanent, 0, 0, 0},
        {S::ReceivingPushToTalk, R"({"action":"endPushToTalk"})", S::Standby, 0, 0, 0},
        {S::SimultaneousPushToTalk, R"({"action":"endPushToTalk"})", S::SendingPushToTalk, 0, 0, 0},
        {S::Standby, R"({"action":"endPushToTalk"})", S::Standby, 0, 0, 0},
    };
    // Each row also with an observer of the state change that releases the link (and so the
    // processor that is handling the packet): the line still gets the rest of the packet's work.
    for (const bool releaseLink : {false, true})
    for (const PacketRow& row : rows) {
        const std::string what = std::string(hfxLineStateName(row.from).toStdString()) + " + " + row.packet +
                                 (releaseLink ? " (link released)" : "");
        CountingLine line;
        ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, row.from)) << what;
        auto link = std::make_shared<NetworkManager>(line, nullptr, nullptr);
        line.set_networkManager(link);
        int cancelPosts = 0;
        hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
            hfx::notification::kLineReceivedCancelPermanent, line.notificationObject(),
            [&](const hfx::Notification&) { ++cancelPosts; }));
        // Added after the observer that counts the cancellations. It runs in the middle of the
        // packet's handling, as soon as the state changes, and takes the link from the line at
        // that point.
        hfx::ObserverToken release(hfx::NotificationCenter::defaultCenter().addObserver(
            hfx::notification::kLineStateChange, line.notificationObject(), [&](const hfx::Notification&) {
                if (releaseLink)
                    line.set_networkManager(nullptr);
            }));
        // The test gives up its own share so that the line holds the only one; otherwise the link
        // would outlive the release and the case would not be tested. The raw pointer is good for
        // the one call below and must not be used after it, as the link may be gone by then.
        NetworkManager* raw = link.get();
        link.reset();
        raw->handleLine(QByteArray(row.packet) + "\r\n", QStringLiteral("192.168.1.20"));
        EXPECT_EQ(line.state()->valueState(), row.to) << what;
        EXPECT_EQ(line.starts, row.starts) << what;
        EXPECT_EQ(line.stops, row.stops) << what;
        EXPECT_EQ(cancelPosts, row.cancelPosts) << what;
        // The address is recorded for handled packets even if they change nothing, such as "add"
        // in Standby. A missing link is accepted only where the row changes the state, for only
        // then did the releasing observer run.
        if (line._networkManager())
            EXPECT_EQ(line._networkManager()->lastReceiveIp(), "192.168.1.20") << what;
        else
            EXPECT_TRUE(releaseLink && row.to != row.from) << what;
    }
}

// What the voice receiver hears of the peer beginning to send: a new stream may play after the
// peer's push-to-talk start (its first, or the first after a stop), its answer to our permanent
// request or its asking again for the permanent line we hold; never after a request it makes (it
// sends once we accept), a hello (the first one, which the line manager applies, or a later one),
// nor after other packets.
TEST_F(ControlLink, PushToTalkStartsAndPermanentAnswersSignThatThePeerBeginsToSend)
{
    const QString id = hfx::Uuid::toString(hfx::Uuid::create());
    {
        VoiceLine fresh;
        ASSERT_TRUE(HelloPacketProcessor::handleHello(validHello(id), fresh));
        EXPECT_EQ(fresh.sessions, 0) << "the first hello";
    }
    VoiceLine line;
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Standby));
    NetworkManager link(line, nullptr, nullptr);
    struct Row {
        QByteArray packet;
        // A running total over the rows, not the number for one packet, because all rows go to the
        // same line one after the other.
        int sessions; // signs so far
    };
    // The first start gives 1, and a second start without an end between adds nothing. After an
    // end, the peer's own permanent request and its withdrawal leave the total at 1, and the next
    // start makes 2. A keep-alive and a later hello change nothing before the last start, which
    // makes 3.
    const Row rows[] = {
        {R"({"action":"startPushToTalk"})", 1},
        {R"({"action":"startPushToTalk"})", 1},
        {R"({"action":"endPushToTalk"})", 1},
        {R"({"action":"addPermanent"})", 1},
        {R"({"action":"denyPermanent"})", 1},
        {R"({"action":"startPushToTalk"})", 2},
        {R"({"action":"endPushToTalk"})", 2},
        {R"({"action":"keepAlive"})", 2},
        {QJsonDocument(validHello(id)).toJson(QJsonDocument::Compact), 2},
        {R"({"action":"startPushToTalk"})", 3},
        {R"({"action":"startPushToTalk"})", 3},
    };
    for (const Row& row : rows) {
        link.handleLine(row.packet + "\r\n", QStringLiteral("192.168.1.20"));
        EXPECT_EQ(line.sessions, row.sessions) << row.packet.toStdString();
    }

    // An "addPermanent" is a sign where the peer sends from then on.
    const struct {
        S from;
        const char* packet;
        // False in Standby, where the packet is a request that the user has yet to accept, and
        // false for a listen-only sender, whose peer just listens. Each row uses a new line, so
        // the flag as a number is the count expected.
        bool sign;
    } permanent[] = {
        {S::RequestingPermanent, R"({"action":"addPermanent","listenOnly":false})", true},
        {S::RequestingPermanentListenOnly, R"({"action":"addPermanent","listenOnly":false})", true},
        {S::Permanent, R"({"action":"addPermanent","listenOnly":false})", true},
        {S::PermanentListenOnlyListener, R"({"action":"addPermanent","listenOnly":false})", true},
        {S::Standby, R"({"action":"addPermanent","listenOnly":false})", false},
        {S::PermanentListenOnlySender, R"({"action":"addPermanent","listenOnly":true})", false},
    };
    for (const auto& row : permanent) {
        VoiceLine other;
        ASSERT_TRUE(hfx::test::bringTo(*other.state(), other, row.from)) << int(row.from);
        NetworkManager otherLink(other, nullptr, nullptr);
        otherLink.handleLine(QByteArray(row.packet) + "\r\n", QStringLiteral("192.168.1.20"));
        EXPECT_EQ(other.sessions, int(row.sign)) << int(row.from);
    }
}

TEST_F(ControlLink, SendOperationsWriteOnePacketEach)
{
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    hfx::test::LineCollector got(pair.reader);
    CountingLine line;
    NetworkManager link(line, nullptr, pair.writer);
    // Several operations share one packet: a request and its acceptance both write "add", and
    // refusing, cancelling and ending all write "denyPermanent". The receiver tells them apart by
    // its own state. The calls also write on a line that was never brought into a matching state,
    // so the link does not check that itself.
    const struct {
        std::function<void()> send;
        const char* packet;
    } rows[] = {
        {[&] { link.requestAuth(); }, R"({"action":"add"})"},
        {[&] { link.acceptAuth(); }, R"({"action":"add"})"},
        {[&] { link.denyAuth(); }, R"({"action":"deny"})"},
        {[&] { link.removeAuth(); }, R"({"action":"deny"})"},
        {[&] { link.requestPermanent(); }, R"({"action":"addPermanent","listenOnly":false})"},
        {[&] { link.requestPermanentWithListenOnly(true); }, R"({"action":"addPermanent","listenOnly":true})"},
        {[&] { link.acceptPermanent(); }, R"({"action":"addPermanent","listenOnly":false})"},
        {[&] { link.cancelRequestPermanent(); }, R"({"action":"denyPermanent"})"},
        {[&] { link.denyPermanent(); }, R"({"action":"denyPermanent"})"},
        {[&] { link.endPermanent(); }, R"({"action":"denyPermanent"})"},
        {[&] { link.startPushToTalk(); }, R"({"action":"startPushToTalk"})"},
        {[&] { link.endPushToTalk(); }, R"({"action":"endPushToTalk"})"},
        {[&] { link.keepAlive(); }, R"({"action":"keepAlive"})"},
    };
    for (const auto& row : rows)
        row.send();
    ASSERT_TRUE(spinEventsUntil([&] { return got.lines.size() == int(std::size(rows)); }));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Key order carries no meaning: compare as objects; each ends with CR LF.
        EXPECT_TRUE(got.lines[int(i)].endsWith("\r\n")) << rows[i].packet;
        EXPECT_EQ(QJsonDocument::fromJson(got.lines[int(i)]).object(), json(rows[i].packet)) << rows[i].packet;
    }
}

namespace {
// A template so that the table below can store one function pointer per processor class under a
// common signature. For a null pointer dynamic_cast gives null, so an action without a processor
// yields false.
template <class Processor>
bool isA(PacketProcessorBase* processor)
{
    return dynamic_cast<Processor*>(processor) != nullptr;
}
} // namespace

TEST_F(ControlLink, EachActionReachesItsProcessorAndTheKeepAliveIsHeldApart)
{
    EXPECT_EQ(NetworkManager::availableProcessors(),
              (QStringList {"HelloPacketProcessor", "AuthPacketProcessor", "AvatarPacketProcessor",
                            "PushToTalkProcessor", "PermanentProcessor"}));
    CountingLine line;
    NetworkManager link(line, nullptr, nullptr);
    const struct {
        const char* action;
        bool (*handledBy)(PacketProcessorBase*);
        // Compared by address. The two actions of a pair must reach one and the same object,
        // because a processor may keep state between them, as the permanent one does for its
        // answer interval.
        const char* sameProcessorAs;
    } rows[] = {
        {"hello", &isA<HelloPacketProcessor>, "hello"},
        {"add", &isA<AuthPacketProcessor>, "add"},
        {"deny", &isA<AuthPacketProcessor>, "add"},
        {"sendAvatar", &isA<AvatarPacketProcessor>, "sendAvatar"},
        {"startPushToTalk", &isA<PushToTalkProcessor>, "startPushToTalk"},
        {"endPushToTalk", &isA<PushToTalkProcessor>, "startPushToTalk"},
        {"addPermanent", &isA<PermanentProcessor>, "addPermanent"},
        {"denyPermanent", &isA<PermanentProcessor>, "addPermanent"},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(row.handledBy(link.runningProcessor(row.action))) << row.action;
        EXPECT_EQ(link.runningProcessor(row.action), link.runningProcessor(row.sameProcessorAs)) << row.action;
    }
    // The keep-alive is not found by its action here; the link keeps it apart and hands it out
    // through keepAliveManager. "action" below is the key of a packet and no action itself.
    EXPECT_EQ(link.runningProcessor("keepAlive"), nullptr);
    EXPECT_EQ(link.runningProcessor("action"), nullptr);
    ASSERT_NE(link.keepAliveManager(), nullptr);
    EXPECT_EQ(KeepAliveProcessor::supportedTypes(), QStringList {"keepAlive"});
}

TEST_F(ControlLink, ResurrectionStepAfterEveryHandledPacket)
{
    struct Row {
        const char* what;
        std::optional<S> saved;
        S from;
        QList<QByteArray> packets;
        S to;
        QStringList sent; // actions written to the peer
        // The default equals the address the packets come from further down, so a row that names
        // no address describes a peer that returns from where it was last seen. Only then is the
        // saved state taken up again.
        QString savedWith = QStringLiteral("192.168.1.20"); // the peer's address in the saved state
    };
    // "endPushToTalk" is used because it is handled but does nothing on lines in these states.
    // What moves the line is then the step after the packet. For a saved Permanent, that step
    // accepts the waiting request with "add" and at once asks with "addPermanent". A saved
    // RequestingAuthorization was never authorized, so the waiting request stays with the user.
    const Row rows[] = {
        {"nothing saved", std::nullopt, S::Available, {R"({"action":"endPushToTalk"})"}, S::Available, {}},
        // The device id alone brings nothing back, and the peer's requests wait for the user.
        {"saved Standby, the id from another address", S::Standby, S::Available, {R"({"action":"endPushToTalk"})"},
         S::Available, {}, QStringLiteral("192.168.1.66")},
        {"saved Permanent, the id from another address: its add waits", S::Permanent, S::ReceivedAuthorizationRequest,
         {R"({"action":"endPushToTalk"})"}, S::ReceivedAuthorizationRequest, {}, QStringLiteral("192.168.1.66")},
        {"saved Permanent by an older build (no address)", S::Permanent, S::ReceivedAuthorizationRequest,
         {R"({"action":"endPushToTalk"})"}, S::ReceivedAuthorizationRequest, {}, QString()},
        {"saved Standby, peer seen again", S::Standby, S::Available, {R"({"action":"endPushToTalk"})"},
         S::RequestingAuthorization, {"add"}},
        {"saved Permanent: accept and ask again in one step", S::Permanent, S::ReceivedAuthorizationRequest,
         {R"({"action":"endPushToTalk"})"}, S::RequestingPermanent, {"add", "addPermanent"}},
        {"saved RequestingAuthorization: the request is not accepted", S::RequestingAuthorization,
         S::ReceivedAuthorizationRequest, {R"({"action":"endPushToTalk"})"}, S::ReceivedAuthorizationRequest, {}},
        {"saved PermanentListenOnlySender: accept, then the listen-only request", S::PermanentListenOnlySender,
         S::ReceivedAuthorizationRequest,
         {R"({"action":"endPushToTalk"})", R"({"action":"addPermanent","listenOnly":true})"},
         S::PermanentListenOnlySender, {"add", "addPermanent"}},
        {"an unhandled packet takes no step", S::Standby, S::Available, {R"({"action":"foo"})"}, S::Available, {}},
        {"a keep-alive takes no step", S::Standby, S::Available, {R"({"action":"keepAlive"})"}, S::Available, {}},
    };
    for (const Row& row : rows) {
        auto pair = hfx::test::TcpPair::make();
        ASSERT_TRUE(pair.reader) << row.what;
        hfx::test::LineCollector peer(pair.reader);
        CountingLine line;
        ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, row.from)) << row.what;
        // A new id for each row. All rows save into the same home, and an id used twice would let
        // one row find the state of another.
        const QUuid id = hfx::Uuid::create();
        if (row.saved)
            HFXLineStatePersistent::saveStateModel(hfx::Uuid::toString(id), hfxLineStateName(*row.saved), 0.5f,
                                                   row.savedWith);
        line.setDeviceId(id);
        auto link = std::make_shared<NetworkManager>(line, nullptr, pair.writer);
        line.set_networkManager(link);
        for (const QByteArray& p : row.packets)
            link->handleLine(p + "\r\n", QStringLiteral("192.168.1.20"));
        EXPECT_EQ(line.state()->valueState(), row.to) << row.what;
        EXPECT_TRUE(spinEventsUntil([&] { return peer.lines.size() >= row.sent.size(); })) << row.what;
        // The wait above ends as soon as enough lines are there and would not notice one too many.
        // This short spin gives a surplus packet time to arrive before the lists are compared.
        hfx::test::spinEventsFor(20);
        QStringList sent;
        for (const QByteArray& l : peer.lines) {
            const QString action = QJsonDocument::fromJson(l).object().value("action").toString();
            if (action != "keepAlive")
                sent << action;
        }
        EXPECT_EQ(sent, row.sent) << row.what;
        line.set_networkManager(nullptr);
        link.reset();
        // Saving runs through a queue, so it is drained before the saved states are read back
        // below; a late write could otherwise be missed.
        line.state()->drainPersistentQueue();
        if (row.saved && row.to == row.from) {
            // A line that took no step leaves the saved state as it was.
            int found = 0;
            // The array also holds the records of earlier rows, so others are passed over by id.
            // Exactly one record must remain for this row: neither removed nor written a second
            // time.
            for (const auto& record : HFXLineStatePersistent::loadResurrectionArray()) {
                if (record.deviceId != hfx::Uuid::toString(id))
                    continue;
                ++found;
                EXPECT_EQ(record.value, hfxLineStateName(*row.saved)) << row.what;
                EXPECT_EQ(record.address, row.savedWith) << row.what;
            }
            EXPECT_EQ(found, 1) << row.what;
        }
        EXPECT_TRUE(spinEventsUntil([&] { return pair.reader->isDisconnected(); })) << row.what;
    }
}

// The same release as in the table of received packets, but here the packet comes over a real
// connection, so the link goes while it is inside its own read from the socket.
TEST_F(ControlLink, ALinkReleasedByAnObserverOfItsPacketStopsCleanly)
{
    auto pair = hfx::test::TcpPair::make();
    ASSERT_TRUE(pair.reader);
    CountingLine line;
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Standby));
    // The line gets the only share, so the observer's set_networkManager(nullptr) drops the last
    // one in the midst of handling the packet.
    line.set_networkManager(std::make_shared<NetworkManager>(line, pair.reader, nullptr));
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kLineStateChange, line.notificationObject(),
        [&](const hfx::Notification&) { line.set_networkManager(nullptr); }));
    pair.writer->write("{\"action\":\"deny\"}\r\n");
    ASSERT_TRUE(spinEventsUntil([&] { return line.state()->valueState() == S::Available; }));
    EXPECT_FALSE(line._networkManager());
    // The far end sees the connection close. The link must give up its reading side even though it
    // was released during a read.
    EXPECT_TRUE(spinEventsUntil([&] { return pair.writer->isDisconnected(); }));
}
