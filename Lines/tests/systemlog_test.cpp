// Lines a peer can make us write at will: written once, then counted, with a summary at most every
// few seconds; and a peer's add/deny flood at the state object.
#include <lines/core/hfxline.h>
#include <platform/hfxsystemlog.h>

#include <network/networkmanager.h>
#include <network/packetconstants.h>

#include <platform/clock.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/linepaths.h>

#include <hfxtest/qtlogcapture.h>
#include <hfxtest/qtprint.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

class SystemLogTest : public hfx::test::HarpfoxHomeTest {};

// A photo packet whose picture, in `format`, is spoilt after its first bytes.
QByteArray spoiltPhotoPacket(const char* format)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    for (qsizetype i = bytes.size() / 3; i + 4 < bytes.size(); i += 7)
        bytes[i] = char(bytes[i] ^ 0x5a);
    const QJsonObject packet {{PacketBaseConstants::action(), AvatarPacketConstants::sendAvatar()},
                              {AvatarPacketConstants::mine(), QString::fromLatin1(bytes.toBase64())}};
    return QJsonDocument(packet).toJson(QJsonDocument::Compact) + "\r\n";
}

int countContaining(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

} // namespace

TEST_F(SystemLogTest, RepeatedLinesAreWrittenOnceThenCountedWithASummary)
{
    hfx::TestClock clock;
    hfx::test::QtLogCapture log;
    for (int i = 0; i < 1000; ++i)
        HFXLog::systemRepeated(QStringLiteral("test.refusal"), QStringLiteral("refused %1").arg(i));
    HFXLog::systemRepeated(QStringLiteral("test.other"), QStringLiteral("another refusal"));
    EXPECT_EQ(log.lines(), (QStringList {"refused 0", "another refusal"}));

    // While the repeats go on, one summary per interval; none when they have stopped.
    clock.advance(HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.lines().mid(2), (QStringList {"refused 999 (999 more like it in the last 5 s)"}));
    for (int i = 0; i < 10; ++i)
        HFXLog::systemRepeated(QStringLiteral("test.refusal"), QStringLiteral("refused again %1").arg(i));
    clock.advance(HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.lines().mid(3), (QStringList {"refused again 9 (10 more like it in the last 5 s)"}));
    clock.advance(3 * HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.lines().size(), 4);

    // After a quiet interval the next one is written in full.
    HFXLog::systemRepeated(QStringLiteral("test.refusal"), QStringLiteral("refused later"));
    EXPECT_EQ(log.lines().mid(4), (QStringList {"refused later"}));

    // Kinds beyond the table's bound share one count instead of a line each.
    log.clear();
    for (int i = 0; i < 3 * HFXLog::kMaxRepeatKinds; ++i)
        HFXLog::systemRepeated(QStringLiteral("test.kind %1").arg(i), QStringLiteral("kind %1").arg(i));
    EXPECT_LE(log.lines().size(), HFXLog::kMaxRepeatKinds + 1);
    // Quiet kinds are forgotten when room is needed: a new kind is written again.
    clock.advance(HFXLog::kRepeatSummaryInterval);
    log.clear();
    HFXLog::systemRepeated(QStringLiteral("test.kind after"), QStringLiteral("a new kind"));
    EXPECT_EQ(log.lines(), (QStringList {"a new kind"}));
}

// 200 add/deny pairs from a peer move the line 400 times and write two lines, not 400.
TEST_F(SystemLogTest, APeersAddDenyFloodWritesAFewLines)
{
    HFXLine line;
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, HFXLineState::Available));
    NetworkManager link(line, nullptr, nullptr);
    hfx::test::QtLogCapture log;
    for (int i = 0; i < 200; ++i) {
        link.handleLine("{\"action\":\"add\"}\r\n", QStringLiteral("10.0.0.9"));
        ASSERT_EQ(line.state()->valueState(), HFXLineState::ReceivedAuthorizationRequest);
        link.handleLine("{\"action\":\"deny\"}\r\n", QStringLiteral("10.0.0.9"));
        ASSERT_EQ(line.state()->valueState(), HFXLineState::Available);
    }
    EXPECT_EQ(countContaining(log.lines(), QStringLiteral("New State")), 2) << log.lines().join('\n').left(2000).toStdString();
    line.set_networkManager(nullptr);
    line.state()->drainPersistentQueue();
}

// What a peer can send on its line at will, 500 times over, writes a few lines each, whatever
// writes them: the control link, or the image decoder complaining about a spoilt photo.
TEST_F(SystemLogTest, EachFloodAPeerCanSendOnItsLineWritesAFewLines)
{
    const auto numbered = [](const char* head, const char* tail) {
        return [head, tail](int i) { return QByteArray(head) + QByteArray::number(i) + tail; };
    };
    const QByteArray spoiltJpeg = spoiltPhotoPacket("JPEG");
    const QByteArray spoiltPng = spoiltPhotoPacket("PNG");
    const QByteArray hello = QJsonDocument(HelloPacketProcessor::createPacket(4000, 4001)).toJson(QJsonDocument::Compact) + "\r\n";
    const struct {
        const char* what;
        std::function<QByteArray(int)> packet;
        HFXLineState at = HFXLineState::Standby; // an authorized line: what it sends is taken in full
    } floods[] = {
        {"lines that are no JSON", numbered("{\"action\":", "\r\n")},
        {"JSON that is no object", numbered("[", "]\r\n")},
        {"packets without an action", numbered("{\"n\":", "}\r\n")},
        {"actions nobody knows", numbered("{\"action\":\"x", "\"}\r\n")},
        {"spoilt JPEG photos", [&](int) { return spoiltJpeg; }},
        {"spoilt PNG photos", [&](int) { return spoiltPng; }},
        {"hellos on a permanent line, which a hello cannot move", [&](int) { return hello; }, HFXLineState::Permanent},
    };
    for (const auto& flood : floods) {
        HFXLog::resetRepeatsForTesting();
        hfx::TestClock clock; // the summaries wait on it, and go with it
        HFXLine line;
        ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, flood.at)) << flood.what;
        NetworkManager link(line, nullptr, nullptr);
        hfx::test::QtLogCapture log;
        QStringList console;
        HFXLog::setConsoleSink([&](const QString& l) { console << l; });
        for (int i = 0; i < 500; ++i)
            link.handleLine(flood.packet(i), QStringLiteral("10.0.0.9"));
        HFXLog::setConsoleSink(nullptr);
        const QStringList written = log.lines() + console;
        EXPECT_GE(written.size(), 1) << flood.what;
        EXPECT_LE(written.size(), 3) << flood.what << ":\n" << written.mid(0, 8).join('\n').toStdString();
        line.set_networkManager(nullptr);
        line.state()->drainPersistentQueue();
    }
}
