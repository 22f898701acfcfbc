// The logger's areas keep each line's level and area; the platform's own warnings go through them.
#include <platform/hfxsystemlog.h>
#include <platform/keyedarchive.h>

#include <hfxtest/qtlogcapture.h>
#include <hfxtest/qtprint.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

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
