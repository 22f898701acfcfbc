// The logger's areas keep each line's level and area; the platform's own warnings go through them.
#include <platform/hfxsystemlog.h>
#include <platform/clock.h>
#include <platform/keyedarchive.h>

#include <hfxtest/qtlogcapture.h>
#include <hfxtest/qtprint.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using hfx::Archive;
using hfx::test::QtLogCapture;

namespace {

struct Written {
    QtMsgType type;
    QString line; // "<area>: <text>"
};

std::vector<Written> written(const QtLogCapture& log)
{
    std::vector<Written> out;
    const QStringList lines = log.categorizedLines();
    const QList<QtMsgType> types = log.types();
    for (qsizetype i = 0; i < lines.size(); ++i)
        out.push_back({types.at(i), lines.at(i)});
    return out;
}

} // namespace

TEST(SystemLog, EachFormWritesAtItsLevelInItsArea)
{
    struct Case {
        const char* name;
        std::function<void()> write;
        std::vector<Written> expected;
    };
    const std::vector<Case> cases = {
        {"info", [] { HFXLog::system(HFXLog::shell(), "a line"); }, {{QtInfoMsg, "hfx.shell: a line"}}},
        {"info of the lines", [] { HFXLog::system("a line"); }, {{QtInfoMsg, "hfx.lines: a line"}}},
        {"warning", [] { HFXLog::warning(HFXLog::voice(), "a line"); }, {{QtWarningMsg, "hfx.voice: a line"}}},
        {"debug where it is on", [] { HFXLog::debug(HFXLog::feedback(), "a line"); },
         {{QtDebugMsg, "hfx.feedback: a line"}}},
        {"debug where it is off", [] { HFXLog::debug(HFXLog::tracker(), "a line"); }, {}},
        // The platform's own warnings.
        {"archive that is no JSON object", [] { EXPECT_FALSE(Archive::fromData("[1]")); },
         {{QtWarningMsg, "hfx.platform: hfx::Archive: cannot decode archive: not an object"}}},
        {"archive of another class",
         [] { EXPECT_FALSE(Archive::fromData(Archive::toData(Archive::object("Line")), "Group")); },
         {{QtWarningMsg, "hfx.platform: hfx::Archive: cannot decode archive: class Line where Group was expected"}}},
        {"entry that fails to decode",
         [] {
             const std::function<std::optional<int>(const QJsonObject&)> none = [](const QJsonObject&) {
                 return std::optional<int>();
             };
             EXPECT_TRUE(Archive::decodeArray<int>(QJsonArray{QJsonObject{}}, none, "items").empty());
         },
         {{QtWarningMsg, "hfx.platform: hfx::Archive: skipped entry 0 of items that failed to decode"}}},
    };
    for (const Case& c : cases) {
        QtLogCapture log;
        c.write();
        const std::vector<Written> got = written(log);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << log.text().toStdString();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.expected[i].type) << c.name;
            EXPECT_EQ(got[i].line, c.expected[i].line) << c.name;
        }
    }
}

TEST(SystemLog, QuotedAsQtsDebugStreamQuotes)
{
    EXPECT_EQ(HFXLog::quoted("plain"), "\"plain\"");
    EXPECT_EQ(HFXLog::quoted("say \"hi\" \\ bye"), "\"say \\\"hi\\\" \\\\ bye\"");
}

// A peer's text in a log line: control, format and lone surrogate characters and the backslash
// escaped, at most maxChars characters (a pair counts as one), a cut marked.
TEST(SystemLog, PeerTextIsEscapedAndCut)
{
    const struct {
        const char* what;
        QString text;
        int maxChars;
        QString expected;
    } rows[] = {
        {"plain", QStringLiteral("Anna"), 64, QStringLiteral("Anna")},
        {"line breaks", QStringLiteral("a\r\nb"), 64, QStringLiteral("a\\r\\nb")},
        {"escape and bell", QStringLiteral("\x1b[31m\a"), 64, QStringLiteral("\\x1b[31m\\x07")},
        {"a backslash stays told apart from an escape", QStringLiteral("a\\x1b"), 64, QStringLiteral("a\\\\x1b")},
        {"a right-to-left override", QStringLiteral("abc") + QChar(0x202E) + QStringLiteral("gpj.exe"), 64,
         QStringLiteral("abc\\x202egpj.exe")},
        {"a lone surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), 64, QStringLiteral("\\xd800x")},
        {"exactly maxChars", QStringLiteral("abcd"), 4, QStringLiteral("abcd")},
        {"one more than maxChars", QStringLiteral("abcde"), 4, QStringLiteral("abcd...")},
        {"a pair counts as one", QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80z"), 2,
         QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80...")},
        {"an escape counts as one", QStringLiteral("\n\n\nz"), 3, QStringLiteral("\\n\\n\\n...")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HFXLog::peerText(row.text, row.maxChars), row.expected) << row.what;
}

// A flood of one kind: one line, one pending summary however many are counted, and the summary
// says how many; also for a flood from another thread that stops (no line of the kind after it).
TEST(SystemLog, RepeatedLinesTakeOneSummaryCallPerKind)
{
    hfx::TestClock clock;
    clock.advance(3600); // earlier kinds are quiet (other test clocks ran ahead of the real time)
    QtLogCapture log;
    const std::size_t pendingBefore = clock.pendingCount();
    for (int i = 0; i < 1000; ++i)
        HFXLog::systemRepeated(HFXLog::network(), QStringLiteral("test.flood"), QStringLiteral("flood %1").arg(i));
    EXPECT_EQ(clock.pendingCount(), pendingBefore + 1);
    EXPECT_EQ(log.lines(), QStringList {"flood 0"});
    clock.advance(HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.lines(), (QStringList {"flood 0", "flood 999 (999 more like it in the last 5 s)"}));
    EXPECT_EQ(clock.pendingCount(), pendingBefore);

    QStringList console;
    HFXLog::setConsoleSink([&](const QString& line) { console << line; });
    std::thread other([] {
        for (int i = 0; i < 10; ++i)
            HFXLog::consoleRepeated(QStringLiteral("test.offMain"), QStringLiteral("off %1").arg(i));
    });
    other.join();
    EXPECT_EQ(clock.pendingCount(), pendingBefore + 1);
    clock.advance(HFXLog::kRepeatSummaryInterval);
    HFXLog::setConsoleSink(nullptr);
    EXPECT_EQ(console, (QStringList {"off 0", "off 9 (9 more like it in the last 5 s)"}));
    EXPECT_EQ(clock.pendingCount(), pendingBefore);
}

// A line after the interval that comes before the summary call (its timer late) writes the count
// itself and starts a new interval; the summary call then has nothing to tell, and tells nothing.
TEST(SystemLog, ASummaryCallAfterTheCountWasWrittenWritesNothing)
{
    HFXLog::resetRepeatsForTesting();
    hfx::TestClock clock;
    QtLogCapture log;
    const QString kind = QStringLiteral("test.late");
    // Due with the summary call and scheduled before it, so it runs first.
    clock.scheduleAfter(HFXLog::kRepeatSummaryInterval,
                        [kind] { HFXLog::systemRepeated(HFXLog::network(), kind, QStringLiteral("late")); });
    for (int i = 0; i < 3; ++i)
        HFXLog::systemRepeated(HFXLog::network(), kind, QStringLiteral("early %1").arg(i));
    clock.advance(HFXLog::kRepeatSummaryInterval);
    clock.advance(3 * HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.lines(), (QStringList {"early 0", "early 2 (2 more like it in the last 5 s)", "late"}));
}

// What Qt writes on a thread inside a scope (an image decoder's complaints about a peer's photo)
// is written when the scope ends, as repeated lines of the scope's kind in its area (at most 16
// kept per scope, the rest counted); another thread meanwhile, and the thread after the scope,
// write as before.
TEST(SystemLog, QtMessagesInAScopeAreRepeatedLinesOfItsKind)
{
    HFXLog::resetRepeatsForTesting();
    hfx::TestClock clock;
    QtLogCapture log;
    {
        const HFXLog::RepeatedQtMessages scope(HFXLog::network(), QStringLiteral("test.decoder"));
        for (int i = 0; i < 100; ++i)
            qWarning("libpng error: IHDR: CRC error %d", i);
        std::thread other([] { qWarning("another thread"); });
        other.join();
        {
            const HFXLog::RepeatedQtMessages inner(HFXLog::network(), QStringLiteral("test.inner"));
            qCWarning(HFXLog::voice(), "inner\x1b");
        }
    }
    qWarning("after the scope");
    clock.advance(HFXLog::kRepeatSummaryInterval);
    EXPECT_EQ(log.categorizedLines(),
              (QStringList {"default: another thread", "hfx.network: hfx.voice: inner\\x1b",
                            "hfx.network: libpng error: IHDR: CRC error 0", "default: after the scope",
                            "hfx.network: libpng error: IHDR: CRC error 99 (99 more like it in the last 5 s)"}));
    EXPECT_EQ(log.types(), (QList<QtMsgType> {QtWarningMsg, QtInfoMsg, QtInfoMsg, QtWarningMsg, QtInfoMsg}));
}

// At most kMaxRepeatKinds kinds are tracked at once; further ones share one count.
TEST(SystemLog, RepeatedKindsBeyondTheCapShareOneCount)
{
    hfx::TestClock clock;
    clock.advance(1e6); // earlier kinds are quiet and may go (further than earlier test clocks went)
    QtLogCapture log;
    for (int i = 0; i < HFXLog::kMaxRepeatKinds + 2; ++i)
        HFXLog::systemRepeated(HFXLog::network(), QStringLiteral("test.cap %1").arg(i), QStringLiteral("cap %1").arg(i));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), HFXLog::kMaxRepeatKinds + 1);
    EXPECT_EQ(lines.last(), QStringLiteral("cap %1").arg(HFXLog::kMaxRepeatKinds));
    clock.advance(HFXLog::kRepeatSummaryInterval);
}
