// Engine logs: mmt::CLogOut (debug log, standard output) and mmt::CLogErr (error log,
// standard error).
//
// Usage (preferred, the line end is added for you; do not add std::endl):
//
//   MMT_DLOG("thread", 1) << "Error in pthread_setname_np(): " << rc;   // level 1, tag "thread"
//   MMT_DLOG("netsocket", 4) << "port " << std::hex << port;
//   MMT_ELOG(3) << "Thread still running while in destructor!!!!! ";      // error log, severity 3
//   MMT_DLOG_RAW("x", 1) << "text with its own line feed\n";               // no line end added
//
// MMT_DLOG(tag, level) writes only when the tag passes the module filter and level <= the
// threshold (levels: 1 errors/misuse, 2 notable events, 3 warnings, 4 changes, 5 traces,
// 6 per-packet detail). The filter is empty by default, so debug messages are off and their
// arguments are not even evaluated. MMT_ELOG(severity) always writes (severities 0..3 have a
// head text, higher ones none).
//
// The long form also works and must end with the unlock manipulator:
//
//   mmt::CLogOut::instance().beginMessage("time", 1, __FILE__, __LINE__, "f") << "x" << std::endl
//       << mmt::dbg::ulck;
//
// Either way the log's lock is bound to the message object: it is released at the end of the
// full expression even when the unlock manipulator is missing.
//
// Debug output may be enabled for diagnostics with HFX_ENGINE_LOG="all" or
// HFX_ENGINE_LOG="thread,timer:4" (tags, optional ":level", default level 1).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <mmtniti/mutex.h>

namespace mmt {

class CLogOut;
class CLogErr;

namespace dbg {
// Ends the current debug message: restores the enabled flag, unlocks; returns the stream.
std::ostream& ulck(CLogOut& log);
} // namespace dbg

namespace err {
// Ends the current error message: lowers the nesting count, unlocks; returns the stream.
std::ostream& ulck(CLogErr& log);
} // namespace err

// Terminal colour table (escape sequences).
enum class ELogColour : int {
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, White,
    BgBlack, BgRed, BgGreen, BgYellow, BgBlue, BgMagenta, BgCyan, BgWhite,
    Reset, Bold, Dim, Underline, Blink, Reverse, Hidden
};
const char* logColour(ELogColour c);

// UTC time of day formatted with strftime; empty on failure.
std::string logTimeText(const char* format);
// 1: "%c", 0: "%Y-%m-%d", otherwise empty.
std::string logTimeText(int selector);

class CLogOut {
public:
    class IHeaderWriter {
    public:
        virtual ~IHeaderWriter() = default;
        virtual void writeHeader(std::ostream& os, const char* module, int32_t level, const char* file,
                                 int32_t line, const char* function) = 0;
    };

    // One open message; holds the log's lock until ended (ulck) or destroyed.
    class CMessage {
    public:
        CMessage(CLogOut& log, const char* module, int32_t level, const char* file, int32_t line,
                 const char* function);
        ~CMessage() { end(); }
        CMessage(const CMessage&) = delete;
        CMessage& operator=(const CMessage&) = delete;

        // Adds a line end when the message ends (the macros use this).
        CMessage& endLine()
        {
            m_endLine = true;
            return *this;
        }

        template <typename T>
        CMessage& operator<<(const T& value)
        {
            if (m_log && m_log->m_currentEnabled)
                m_log->stream() << value;
            return *this;
        }
        CMessage& operator<<(std::ostream& (*m)(std::ostream&))
        {
            if (m_log)
                m_log->applyManipulator(m);
            return *this;
        }
        CMessage& operator<<(std::ios_base& (*m)(std::ios_base&))
        {
            if (m_log)
                m_log->applyIosManipulator(m);
            return *this;
        }
        std::ostream& operator<<(std::ostream& (*m)(CLogOut&));

        void end();

    private:
        friend std::ostream& dbg::ulck(CLogOut&);
        CLogOut* m_log;
        CMessage* m_outer;
        bool m_endLine = false;
    };

    static CLogOut& instance();

    CMessage beginMessage(const char* module, int32_t level, const char* file, int32_t line,
                          const char* function)
    {
        return CMessage(*this, module, level, file, line, function);
    }

    // Cheap test whether any message of this level could be written (no lock).
    static bool mayLog(int32_t level)
    {
        CLogOut& l = instance();
        return l.m_hasFilter.load(std::memory_order_relaxed) && level <= l.m_levelThreshold.load(std::memory_order_relaxed);
    }

    void applyManipulator(std::ostream& (*m)(std::ostream&));
    void applyIosManipulator(std::ios_base& (*m)(std::ios_base&));

    // Configuration (also for tests).
    void setModuleFilter(const std::vector<std::string>& entries);
    void setLevelThreshold(int32_t level);
    int32_t levelThreshold() const { return m_levelThreshold.load(); }
    // nullptr restores standard output. Colours go off for any other stream.
    void setOutput(std::ostream* os);
    void setColoursOff(bool off);
    void setShowDate(bool on);
    void setShowTime(bool on);
    void setShowModule(bool on);
    void setShowLevel(bool on);
    void setShowLocation(bool on);
    void setHeaderWriter(IHeaderWriter* writer);

    std::ostream& stream() { return *m_out; }

private:
    CLogOut();
    void begin(const char* module, int32_t level, const char* file, int32_t line, const char* function);
    void end();
    void writeHead(const char* module, int32_t level, const char* file, int32_t line, const char* function);
    void colour(ELogColour c);

    std::vector<std::string> m_filter;
    std::atomic<int32_t> m_levelThreshold{1};
    std::atomic<bool> m_hasFilter{false};
    std::ostream* m_out;
    niti::CMutex m_lock{true};
    std::deque<bool> m_enabledStack;
    std::ios_base::fmtflags m_savedFlags{};
    bool m_showDate = false;
    bool m_showTime = false;
    bool m_showModule = true;
    bool m_showLevel = true;
    bool m_showLocation = true;
    bool m_currentEnabled = false;
    bool m_coloursOff = true;
    IHeaderWriter* m_headerWriter = nullptr;
};

class CLogErr {
public:
    class IHeaderWriter {
    public:
        virtual ~IHeaderWriter() = default;
        virtual void writeHeader(std::ostream& os, uint32_t severity) = 0;
    };

    class CMessage {
    public:
        CMessage(CLogErr& log, uint32_t severity);
        ~CMessage() { end(); }
        CMessage(const CMessage&) = delete;
        CMessage& operator=(const CMessage&) = delete;

        CMessage& endLine()
        {
            m_endLine = true;
            return *this;
        }

        template <typename T>
        CMessage& operator<<(const T& value)
        {
            if (m_log)
                m_log->stream() << value;
            return *this;
        }
        CMessage& operator<<(std::ostream& (*m)(std::ostream&))
        {
            if (m_log)
                m_log->applyManipulator(m);
            return *this;
        }
        CMessage& operator<<(std::ios_base& (*m)(std::ios_base&))
        {
            if (m_log)
                m(m_log->stream());
            return *this;
        }
        std::ostream& operator<<(std::ostream& (*m)(CLogErr&));

        void end();

    private:
        friend std::ostream& err::ulck(CLogErr&);
        CLogErr* m_log;
        CMessage* m_outer;
        bool m_endLine = false;
    };

    static CLogErr& instance();

    CMessage beginMessage(uint32_t severity) { return CMessage(*this, severity); }

    void applyManipulator(std::ostream& (*m)(std::ostream&));

    // nullptr restores standard error. Colours are written only to a terminal standard error.
    void setOutput(std::ostream* os);
    void setColoursOff(bool off);
    void setShowDateTime(bool on);
    void setShowHost(bool on);
    void setShowSeverity(bool on);
    void setHeaderWriter(IHeaderWriter* writer);

    std::ostream& stream() { return *m_out; }

private:
    CLogErr();
    void begin(uint32_t severity);
    void end();
    void writeHead(uint32_t severity);

    std::ostream* m_out;
    bool m_showDateTime = true;
    bool m_showHost = true;
    bool m_showSeverity = true;
    niti::CMutex m_lock{true};
    int32_t m_nesting = 0;
    std::ios_base::fmtflags m_savedFlags{};
    bool m_coloursOff = true;
    IHeaderWriter* m_headerWriter = nullptr;
};

} // namespace mmt

// Debug message at `level` under module `tag`, written as coming from `function`; line end
// added. Arguments are not evaluated when the message cannot be written.
#define MMT_DLOG_AT(tag, level, function)                                                          \
    for (bool mmtLogOnce_ = ::mmt::CLogOut::mayLog(level); mmtLogOnce_; mmtLogOnce_ = false)       \
        ::mmt::CLogOut::instance().beginMessage((tag), (level), __FILE__, __LINE__, (function)).endLine()

// The same from the calling function.
#define MMT_DLOG(tag, level) MMT_DLOG_AT(tag, level, __func__)

// The same without the added line end (for texts that carry their own "\n").
#define MMT_DLOG_RAW(tag, level)                                                                   \
    for (bool mmtLogOnce_ = ::mmt::CLogOut::mayLog(level); mmtLogOnce_; mmtLogOnce_ = false)       \
        ::mmt::CLogOut::instance().beginMessage((tag), (level), __FILE__, __LINE__, __func__)

// Error-log message with `severity` (0 stderr, 1 baderr, 2 critic, 3 severe); line end added.
#define MMT_ELOG(severity) ::mmt::CLogErr::instance().beginMessage((severity)).endLine()
