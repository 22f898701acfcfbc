/*
 * Drives the debug and error logs through their singletons and checks the text that a capture
 * object collects. The logs outlive a single test, so the fixture sets the display switches to
 * known values before and after each one. A test sets filter, threshold or switches first, then
 * writes, then reads the capture. Messages go either through beginMessage, where the caller
 * supplies the line end and the unlock manipulator, or through the macros, which do both
 * themselves.
 */
#include <mmtniti/log.h>

#include <gtest/gtest.h>
#include <hfxtest/logcapture.h>

#include <regex>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

using mmt::CLogErr;
using mmt::CLogOut;

namespace {

// GoogleTest builds a new fixture for each test, so m_log is constructed with its filter and
// threshold before SetUp runs. That is why defaultSwitches leaves those two settings alone.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { defaultSwitches(); }
    void TearDown() override { defaultSwitches(); }

    // Date and time are off in the debug log, so its lines can be compared as fixed strings. The
    // error log keeps its date and host on, and tests of its text must match them or switch them
    // off.
    static void defaultSwitches()
    {
        CLogOut& d = CLogOut::instance();
        d.setShowDate(false);
        d.setShowTime(false);
        d.setShowModule(true);
        d.setShowLevel(true);
        d.setShowLocation(true);
        CLogErr& e = CLogErr::instance();
        e.setShowDateTime(true);
        e.setShowHost(true);
        e.setShowSeverity(true);
    }

    // Writes one complete message with a fixed line number and function name, which makes the head
    // predictable. Tag "x" at level 2 with the default file gives "x:: 2:: file.cpp:42 func: ", as
    // only the last part of the path is printed.
    static void debug(const char* tag, int level, const char* text, const char* file = "src/mod/file.cpp")
    {
        CLogOut::instance().beginMessage(tag, level, file, 42, "func") << text << std::endl << mmt::dbg::ulck;
    }

    // The system's own settings: empty filter, threshold 1, location shown.
    hfx::test::CLogCapture m_log{{}, 1, true};
};

// Counts calls of countedValue, which shows whether a log statement evaluated its operands.
int g_evaluations = 0;
int countedValue()
{
    ++g_evaluations;
    return 1;
}

} // namespace

TEST_F(LogTest, EmptyFilterWritesNothing)
{
    // With no filter entry even level 0, which is below the threshold, must stay silent.
    for (int level = 0; level <= 6; ++level)
        debug("thread", level, "x");
    g_evaluations = 0;
    MMT_DLOG("thread", 1) << countedValue();
    EXPECT_EQ(m_log.debug(), "");
    EXPECT_EQ(g_evaluations, 0); // the macro skips the arguments of a disabled message
}

TEST_F(LogTest, AllFilterPassesOnlyLevelsUpToThreshold)
{
    CLogOut::instance().setModuleFilter({"all"});
    debug("waitcondition", 1, "wait condition was interrupted by another signal");
    // The threshold is 1, so level 1 passes and level 2 is dropped although the filter admits the
    // tag.
    debug("waitcondition", 2, "too verbose");
    EXPECT_EQ(m_log.debug(), "waitcondition:: 1:: file.cpp:42 func: wait condition was interrupted by another signal\n");

    // The capture accumulates, so it is emptied before the next exact comparison.
    m_log.clear();
    CLogOut::instance().setLevelThreshold(2);
    debug("x", 2, "now passes");
    EXPECT_EQ(m_log.debug(), "x:: 2:: file.cpp:42 func: now passes\n");
}

TEST_F(LogTest, FilterEntriesMatchAsSubstrings)
{
    // The entry is searched for within the tag: "time" occurs in "timer" but not in "thread".
    CLogOut::instance().setModuleFilter({"time"});
    debug("time", 1, "a");
    debug("timer", 1, "b");
    debug("thread", 1, "c");
    const std::string out = m_log.debug();
    EXPECT_NE(out.find("time:: 1:: file.cpp:42 func: a\n"), std::string::npos);
    EXPECT_NE(out.find("timer:: 1:: file.cpp:42 func: b\n"), std::string::npos);
    EXPECT_EQ(out.find("thread"), std::string::npos);
}

TEST_F(LogTest, HeadSwitchesAndBareFileName)
{
    CLogOut& d = CLogOut::instance();
    d.setModuleFilter({"all"});
    // A path without a slash has no directory to strip and is printed whole.
    debug("m", 1, "bare", "plain.cpp");
    EXPECT_EQ(m_log.debug(), "m:: 1:: plain.cpp:42 func: bare\n");

    m_log.clear();
    d.setShowModule(false);
    d.setShowLevel(false);
    d.setShowLocation(false);
    // Date and time change from run to run, so the result is matched by a pattern. Each of the two
    // parts ends in its own "::".
    d.setShowDate(true);
    d.setShowTime(true);
    debug("m", 1, "dated");
    // "%Y-%m-%d::" then the printed CTime "YYYY.MM.DD hh:mm:ss.uuuuuu::"
    EXPECT_TRUE(std::regex_match(m_log.debug(), std::regex(R"(\d{4}-\d\d-\d\d::\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{6}::dated\n)")))
        << m_log.debug();
}

TEST_F(LogTest, NestedMessageHasNoHeadAndRestoresOuterFlag)
{
    CLogOut& d = CLogOut::instance();
    d.setModuleFilter({"outer"});
    // The message object is kept in a variable so that it stays open during the nested calls. They
    // run on the same thread, so the log must let that thread enter again.
    auto outer = d.beginMessage("outer", 1, "f.cpp", 1, "o");
    outer << "A";
    // An inner, disabled message opened while the outer one is composed.
    d.beginMessage("inner", 1, "f.cpp", 2, "i") << "hidden" << mmt::dbg::ulck;
    // An inner enabled message writes its text but no head.
    d.beginMessage("outer", 1, "f.cpp", 3, "i") << "B" << mmt::dbg::ulck;
    // "C" must still appear: the disabled inner message may not leave the outer one switched off.
    // The result is one line with a single head and the texts in order, "ABC".
    outer << "C" << std::endl << mmt::dbg::ulck;
    EXPECT_EQ(m_log.debug(), "outer:: 1:: f.cpp:1 o: ABC\n");
}

TEST_F(LogTest, MacroAddsLineEndAndResetsFormatting)
{
    CLogOut::instance().setModuleFilter({"all"});
    MMT_DLOG("fmt", 1) << "v=" << std::hex << 255;
    // Prints 255 and not ff only if std::hex from the message before has been undone.
    MMT_DLOG("fmt", 1) << "v=" << 255;
    const std::string out = m_log.debug();
    // TestBody is the method GoogleTest generates for a test, and the macro reports it as the
    // function name.
    EXPECT_NE(out.find("TestBody: v=ff\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": v=255\n"), std::string::npos) << out;
    EXPECT_NE(out.find("log_test.cpp:"), std::string::npos) << out;
    EXPECT_EQ(out.find('\033'), std::string::npos); // no colours on a non-terminal
}

TEST_F(LogTest, MissingUnlockDoesNotBlockOtherThreads)
{
    CLogOut::instance().setModuleFilter({"all"});
    // No unlock manipulator: the lock is released with the message object.
    CLogOut::instance().beginMessage("a", 1, "f.cpp", 1, "f") << "no unlock" << std::endl;
    CLogErr::instance().beginMessage(0) << "no unlock either" << std::endl;
    // A second thread is needed here, because the thread that held the lock could enter again and
    // would not notice that it was still held.
    std::thread other([] {
        MMT_DLOG("b", 1) << "other thread";
        MMT_ELOG(0) << "other thread";
    });
    other.join(); // would hang if the locks were still held
    EXPECT_NE(m_log.debug().find("other thread"), std::string::npos);
    EXPECT_NE(m_log.error().find("other thread"), std::string::npos);
}

TEST_F(LogTest, ConcurrentMessagesStayWhole)
{
    CLogOut::instance().setModuleFilter({"all"});
    auto writer = [](int id) {
        for (int i = 0; i < 200; ++i)
            MMT_DLOG("t", 1) << "begin-" << id << "-" << i << "-end";
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    std::istringstream lines(m_log.debug());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The macro is expanded inside a lambda, so the function name in the head is operator().
        // Two messages mixed into one line would fail this pattern.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(t:: 1:: log_test\.cpp:\d+ operator\(\): begin-[12]-\d+-end)")))
            << line;
    }
    // Two writers with 200 messages each; a lost or split line changes the count.
    EXPECT_EQ(count, 400);
}

TEST_F(LogTest, ErrorLogHeadsBySeverity)
{
    struct utsname u {};
    uname(&u);
    const std::string host = u.nodename;
    struct Case {
        uint32_t severity;
        const char* text;
    } cases[] = {{0, " stderr: "}, {1, " baderr: "}, {2, " critic: "}, {3, " severe: "}, {5, ""}};
    // Severity 5 has no label, so its text follows the host directly. For severity 0 on a host "h"
    // the expected rest is "h:  stderr: message", with two spaces.
    for (const Case& c : cases) {
        m_log.clear();
        CLogErr::instance().beginMessage(c.severity) << "message" << std::endl << mmt::err::ulck;
        const std::string expected = host + ": " + c.text + "message\n";
        const std::string out = m_log.error();
        // The date and time prefix "YYYY-MM-DD hh:mm:ss " takes 10 + 1 + 8 + 1 = 20 characters.
        // The size is asserted first because substr throws when its start lies beyond the end.
        ASSERT_GE(out.size(), 20u + expected.size()) << out;
        EXPECT_TRUE(std::regex_match(out.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"))) << out;
        EXPECT_EQ(out.substr(20), expected);
        EXPECT_EQ(out.find('\033'), std::string::npos);
    }
}

TEST_F(LogTest, ErrorLogNestedMessageHasNoHead)
{
    CLogErr& e = CLogErr::instance();
    e.setShowDateTime(false);
    e.setShowHost(false);
    {
        // The inner block destroys the outer message before the macro below writes, so that one
        // counts as a new message and gets its own head.
        auto outer = e.beginMessage(3);
        outer << "outer ";
        e.beginMessage(0) << "inner " << mmt::err::ulck;
        outer << "done" << std::endl << mmt::err::ulck;
    }
    MMT_ELOG(2) << "macro";
    EXPECT_EQ(m_log.error(), " severe: outer inner done\n critic: macro\n");
}

TEST(LogColourTest, TableHoldsTheTerminalSequences)
{
    EXPECT_STREQ(mmt::logColour(mmt::ELogColour::Black), "\033[30m");
    EXPECT_STREQ(mmt::logColour(mmt::ELogColour::Cyan), "\033[36m");
    EXPECT_STREQ(mmt::logColour(mmt::ELogColour::BgWhite), "\033[47m");
    EXPECT_STREQ(mmt::logColour(mmt::ELogColour::Reset), "\033[0m");
    EXPECT_STREQ(mmt::logColour(mmt::ELogColour::Hidden), "\033[8m");
    EXPECT_EQ(mmt::logTimeText(7), "");
    EXPECT_EQ(mmt::logTimeText(0).size(), 10u);
}
