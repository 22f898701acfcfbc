/*
 * Runs two process-wide logs, a debug log that starts on stdout and an error log that starts on
 * stderr. A CMessage locks its log through begin() when constructed and releases it in end(), so
 * lines from different threads do not mix. Messages may nest on one thread: each links to the
 * outer one, and a thread-local pointer names the innermost so that ulck can end it. Debug
 * messages are filtered by module and level, while error messages are not filtered. Only the
 * outermost message writes a head, and stream formatting is restored when it ends.
 */
#include <mmtniti/log.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mmtniti/timevalue.h>

namespace mmt {

namespace {

// Indexed by the numeric value of ELogColour, so the order here must match the enum.
const char* const s_colourCodes[] = {
    "\033[30m", "\033[31m", "\033[32m", "\033[33m", "\033[34m", "\033[35m", "\033[36m", "\033[37m",
    "\033[40m", "\033[41m", "\033[42m", "\033[43m", "\033[44m", "\033[45m", "\033[46m", "\033[47m",
    "\033[0m",  "\033[1m",  "\033[2m",  "\033[4m",  "\033[5m",  "\033[7m",  "\033[8m",
};

// Innermost open message of each log on this thread.
thread_local CLogOut::CMessage* t_topDebug = nullptr;
thread_local CLogErr::CMessage* t_topError = nullptr;

// Gives the current time in UTC, or an all-zero structure if the clock cannot be read.
struct tm utcNow()
{
    struct tm tmv {};
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) == 0) {
        time_t secs = tv.tv_sec;
        gmtime_r(&secs, &tmv);
    }
    return tmv;
}

} // namespace

const char* logColour(ELogColour c)
{
    const int i = static_cast<int>(c);
    if (i < 0 || i >= int(sizeof(s_colourCodes) / sizeof(s_colourCodes[0])))
        return "";
    return s_colourCodes[i];
}

std::string logTimeText(const char* format)
{
    struct tm tmv = utcNow();
    char buf[200];
    const size_t n = strftime(buf, sizeof(buf), format, &tmv);
    // strftime returns 0 when the text does not fit the buffer, whose contents are then
    // unspecified, so an empty string is returned.
    return n ? std::string(buf, n) : std::string();
}

std::string logTimeText(int selector)
{
    if (selector == 1)
        return logTimeText("%c");
    if (selector == 0)
        return logTimeText("%Y-%m-%d");
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// Debug log

CLogOut& CLogOut::instance()
{
    // Never destroyed: threads may still log while the process exits.
    static CLogOut* s_log = new CLogOut();
    return *s_log;
}

CLogOut::CLogOut() : m_out(&std::cout), m_coloursOff(!isatty(STDOUT_FILENO))
{
    // The setting is a comma-separated list of module entries with an optional level after the
    // last colon: "net,audio:3" gives two entries and threshold 3. A level that is zero, negative
    // or not a number leaves the threshold as it was.
    if (const char* env = std::getenv("HFX_ENGINE_LOG")) {
        std::string setting(env);
        const size_t colon = setting.rfind(':');
        if (colon != std::string::npos) {
            const int level = std::atoi(setting.c_str() + colon + 1);
            if (level > 0)
                m_levelThreshold = level;
            setting.resize(colon);
        }
        std::vector<std::string> entries;
        std::stringstream ss(setting);
        std::string item;
        while (std::getline(ss, item, ','))
            if (!item.empty())
                entries.push_back(item);
        m_filter = entries;
        m_hasFilter = !m_filter.empty();
    }
}

void CLogOut::colour(ELogColour c)
{
    if (!m_coloursOff)
        *m_out << logColour(c);
}

void CLogOut::begin(const char* module, int32_t level, const char* file, int32_t line, const char* function)
{
    // The lock stays held until end(), so each begin() needs exactly one end() on the same thread.
    m_lock.lock();
    if (m_enabledStack.empty())
        m_savedFlags = m_out->flags();
    // The outer message's state is saved before any early return, because end() pops one entry
    // whether or not this message is enabled.
    m_enabledStack.push_back(m_currentEnabled);
    m_currentEnabled = false;
    // Without filter entries the debug log stays silent.
    if (m_filter.empty())
        return;
    const std::string tag = module ? module : "";
    bool match = false;
    for (const std::string& entry : m_filter) {
        // Entries match as substrings: "net" also selects a module called "netio".
        if (entry == "all" || tag.find(entry) != std::string::npos) {
            match = true;
            break;
        }
    }
    // Higher levels need a higher threshold: with threshold 3, level 3 passes and level 4 does
    // not.
    if (!match || m_levelThreshold.load() < level)
        return;
    m_currentEnabled = true;
    // The stack counts disabled messages too, so an enabled message inside a disabled one gets no
    // head.
    if (m_enabledStack.size() == 1)
        writeHead(module, level, file, line, function);
}

void CLogOut::writeHead(const char* module, int32_t level, const char* file, int32_t line, const char* function)
{
    std::ostream& os = *m_out;
    // A custom writer replaces the whole head, and the show flags then have no effect.
    if (m_headerWriter) {
        m_headerWriter->writeHeader(os, module, level, file, line, function);
        return;
    }
    if (m_showDate) {
        colour(ELogColour::Green);
        os << logTimeText(0) << "::";
        colour(ELogColour::Reset);
    }
    if (m_showTime) {
        colour(ELogColour::Green);
        os << niti::CTime::s_systemTime() << "::";
        colour(ELogColour::Reset);
    }
    if (m_showModule) {
        colour(ELogColour::Blue);
        os << (module ? module : "") << ":: ";
        colour(ELogColour::Reset);
    }
    if (m_showLevel) {
        colour(ELogColour::Red);
        os << level << ":: ";
        colour(ELogColour::Reset);
    }
    if (m_showLocation) {
        const char* name = file ? file : "";
        // Only the file name is printed: "src/a/log.cpp" becomes "log.cpp".
        if (const char* slash = std::strrchr(name, '/'))
            name = slash + 1;
        colour(ELogColour::Yellow);
        os << name << ":" << line << " ";
        colour(ELogColour::Green);
        os << (function ? function : "") << ": ";
        colour(ELogColour::Reset);
    }
}

void CLogOut::end()
{
    if (!m_enabledStack.empty()) {
        // Gives the outer message its own enabled state back, so what it still writes follows its
        // own filter result.
        m_currentEnabled = m_enabledStack.back();
        m_enabledStack.pop_back();
        // Formatting set inside a message (hex, ...) does not leak into the next one.
        if (m_enabledStack.empty())
            m_out->flags(m_savedFlags);
    }
    m_lock.unlock();
}

void CLogOut::applyManipulator(std::ostream& (*m)(std::ostream&))
{
    if (m_currentEnabled)
        m(*m_out);
}

void CLogOut::applyIosManipulator(std::ios_base& (*m)(std::ios_base&))
{
    if (m_currentEnabled)
        m(*m_out);
}

void CLogOut::setModuleFilter(const std::vector<std::string>& entries)
{
    niti::CMutexLocker lock(&m_lock);
    m_filter = entries;
    m_hasFilter = !m_filter.empty();
}

// The threshold is read with an atomic load in begin(), so it can be set without waiting for an
// open message to end.
void CLogOut::setLevelThreshold(int32_t level) { m_levelThreshold = level; }

void CLogOut::setOutput(std::ostream* os)
{
    niti::CMutexLocker lock(&m_lock);
    m_out = os ? os : &std::cout;
    // A custom stream switches colours off, so setColoursOff(false) must come after setOutput() to
    // have them there.
    m_coloursOff = os ? true : !isatty(STDOUT_FILENO);
}

void CLogOut::setColoursOff(bool off)
{
    niti::CMutexLocker lock(&m_lock);
    m_coloursOff = off;
}

// Generates one setter per flag. Each takes the log's lock, so a flag does not change while
// another thread has a message open.
#define HFX_LOG_SETTER(cls, fn, member)                                                            \
    void cls::fn(bool on)                                                                          \
    {                                                                                              \
        niti::CMutexLocker lock(&m_lock);                                                          \
        member = on;                                                                               \
    }
HFX_LOG_SETTER(CLogOut, setShowDate, m_showDate)
HFX_LOG_SETTER(CLogOut, setShowTime, m_showTime)
HFX_LOG_SETTER(CLogOut, setShowModule, m_showModule)
HFX_LOG_SETTER(CLogOut, setShowLevel, m_showLevel)
HFX_LOG_SETTER(CLogOut, setShowLocation, m_showLocation)
HFX_LOG_SETTER(CLogErr, setShowDateTime, m_showDateTime)
HFX_LOG_SETTER(CLogErr, setShowHost, m_showHost)
HFX_LOG_SETTER(CLogErr, setShowSeverity, m_showSeverity)
HFX_LOG_SETTER(CLogErr, setColoursOff, m_coloursOff)
#undef HFX_LOG_SETTER

void CLogOut::setHeaderWriter(IHeaderWriter* writer)
{
    niti::CMutexLocker lock(&m_lock);
    // Only the pointer is kept, so the writer must outlive its use by the log.
    m_headerWriter = writer;
}

CLogOut::CMessage::CMessage(CLogOut& log, const char* module, int32_t level, const char* file, int32_t line,
                            const char* function)
    : m_log(&log), m_outer(t_topDebug)
{
    log.begin(module, level, file, line, function);
    t_topDebug = this;
}

void CLogOut::CMessage::end()
{
    // A null m_log marks a message that has already ended, so a further end() neither prints nor
    // unlocks again.
    if (!m_log)
        return;
    CLogOut* log = m_log;
    m_log = nullptr;
    // The line end has to be written before log->end(), while the lock is held and
    // m_currentEnabled still belongs to this message.
    if (m_endLine && log->m_currentEnabled)
        *log->m_out << std::endl;
    // Restoring the outer pointer relies on nested messages ending in reverse order of their
    // creation.
    t_topDebug = m_outer;
    log->end();
}

std::ostream& CLogOut::CMessage::operator<<(std::ostream& (*m)(CLogOut&))
{
    CLogOut* log = m_log ? m_log : &CLogOut::instance();
    // ulck is handled here so that it ends this very message; the free function would end the
    // thread's innermost one, which may be another.
    if (m == &dbg::ulck) {
        end();
        return log->stream();
    }
    return m(*log);
}

namespace dbg {
std::ostream& ulck(CLogOut& log)
{
    // Ends this thread's innermost open message (which releases the lock exactly once).
    if (t_topDebug)
        t_topDebug->end();
    return log.stream();
}
} // namespace dbg

// ---------------------------------------------------------------------------------------------
// Error log

CLogErr& CLogErr::instance()
{
    // Left undestroyed for the same reason as the debug log.
    static CLogErr* s_log = new CLogErr();
    return *s_log;
}

CLogErr::CLogErr() : m_out(&std::cerr), m_coloursOff(!isatty(STDERR_FILENO)) {}

void CLogErr::begin(uint32_t severity)
{
    m_lock.lock();
    // A counter is enough here, as there is no enabled state to save for each message.
    if (m_nesting++ != 0)
        return;
    m_savedFlags = m_out->flags();
    writeHead(severity);
}

void CLogErr::writeHead(uint32_t severity)
{
    std::ostream& os = *m_out;
    if (m_headerWriter) {
        m_headerWriter->writeHeader(os, severity);
        return;
    }
    // Colour codes are written only while the output is still std::cerr on a terminal, so a custom
    // stream gets none even with colours switched on.
    const bool colours = !m_coloursOff && m_out == &std::cerr && isatty(STDERR_FILENO);
    auto colour = [&](ELogColour c) {
        if (colours)
            os << logColour(c);
    };
    colour(ELogColour::Red);
    if (m_showDateTime)
        os << logTimeText("%Y-%m-%d %H:%M:%S ");
    if (m_showHost) {
        struct utsname u {};
        const char* host = uname(&u) == 0 ? u.nodename : "";
        os << host << ": ";
    }
    colour(ELogColour::Reset);
    if (m_showSeverity) {
        static const struct {
            const char* text;
            ELogColour colour;
        } s_severities[] = {
            {" stderr: ", ELogColour::Cyan},
            {" baderr: ", ELogColour::Blue},
            {" critic: ", ELogColour::Yellow},
            {" severe: ", ELogColour::Magenta},
        };
        // Severities 0 to 3 pick a label and its colour, so 2 prints " critic: "; higher values
        // print no label.
        if (severity <= 3) {
            colour(s_severities[severity].colour);
            os << s_severities[severity].text;
        }
        colour(ELogColour::Reset);
    }
}

void CLogErr::end()
{
    // The flags go back only after the outermost message, but the lock is released once for every
    // begin().
    if (m_nesting > 0 && --m_nesting == 0)
        m_out->flags(m_savedFlags);
    m_lock.unlock();
}

void CLogErr::applyManipulator(std::ostream& (*m)(std::ostream&)) { m(*m_out); }

void CLogErr::setOutput(std::ostream* os)
{
    niti::CMutexLocker lock(&m_lock);
    m_out = os ? os : &std::cerr;
}

void CLogErr::setHeaderWriter(IHeaderWriter* writer)
{
    niti::CMutexLocker lock(&m_lock);
    m_headerWriter = writer;
}

CLogErr::CMessage::CMessage(CLogErr& log, uint32_t severity) : m_log(&log), m_outer(t_topError)
{
    log.begin(severity);
    t_topError = this;
}

void CLogErr::CMessage::end()
{
    if (!m_log)
        return;
    CLogErr* log = m_log;
    m_log = nullptr;
    // Written while the lock is still held, so another thread's message cannot slip in before the
    // line end.
    if (m_endLine)
        *log->m_out << std::endl;
    t_topError = m_outer;
    log->end();
}

std::ostream& CLogErr::CMessage::operator<<(std::ostream& (*m)(CLogErr&))
{
    CLogErr* log = m_log ? m_log : &CLogErr::instance();
    // As in the debug log, this ends the message it is streamed into, not the thread's innermost
    // one.
    if (m == &err::ulck) {
        end();
        return log->stream();
    }
    return m(*log);
}

namespace err {
std::ostream& ulck(CLogErr& log)
{
    // With no open message on this thread there is nothing to unlock, and the stream is returned
    // without the lock held.
    if (t_topError)
        t_topError->end();
    return log.stream();
}
} // namespace err

} // namespace mmt
