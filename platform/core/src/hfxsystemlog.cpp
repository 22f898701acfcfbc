/*
 * Writes log lines to Qt logging categories, one per area, or to the console, and thins out lines
 * that repeat. Repeated lines pass through a mutex-guarded table keyed by kind: the first of a
 * kind is written at once, later ones within the interval are only counted, and a summary comes
 * from a posted flush or with the next line after the interval. A RepeatedQtMessages scope
 * collects what Qt logs on its own thread and feeds it through the same table when it ends.
 */
#include <platform/hfxsystemlog.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QCoreApplication>
#include <QDebug>
#include <QHash>

#include <cstdio>
#include <mutex>

namespace HFXLog {

// An area: its category and the accessor the header declares. The arguments after the accessor's
// name are Q_LOGGING_CATEGORY's (the name, and QtInfoMsg where debug lines are off by default).
#define HFX_LOG_AREA(accessor, ...)                     \
    Q_LOGGING_CATEGORY(accessor##Category, __VA_ARGS__) \
    const QLoggingCategory& accessor()                  \
    {                                                   \
        return accessor##Category();                    \
    }

HFX_LOG_AREA(lines, "hfx.lines", QtInfoMsg)
HFX_LOG_AREA(network, "hfx.network", QtInfoMsg)
HFX_LOG_AREA(voice, "hfx.voice", QtInfoMsg)
HFX_LOG_AREA(tracker, "hfx.tracker", QtInfoMsg)
HFX_LOG_AREA(platform, "hfx.platform", QtInfoMsg)
HFX_LOG_AREA(analytics, "hfx.analytics", QtInfoMsg)
HFX_LOG_AREA(messaging, "hfx.messaging", QtInfoMsg)
HFX_LOG_AREA(ui, "hfx.ui", QtInfoMsg)
HFX_LOG_AREA(feedback, "hfx.feedback")
HFX_LOG_AREA(mpris, "hfx.mpris")
HFX_LOG_AREA(battery, "hfx.battery")
HFX_LOG_AREA(shell, "hfx.shell")
HFX_LOG_AREA(desktop, "hfx.desktop")
HFX_LOG_AREA(update, "hfx.update")

#undef HFX_LOG_AREA

void system(const QLoggingCategory& area, const QString& line)
{
    // Without noquote() QDebug would put the line in quotes and escape it.
    qCInfo(area).noquote() << line;
}

void warning(const QLoggingCategory& area, const QString& line)
{
    qCWarning(area).noquote() << line;
}

void debug(const QLoggingCategory& area, const QString& line)
{
    qCDebug(area).noquote() << line;
}

QString quoted(const QString& text)
{
    QString out;
    // QDebug quotes and escapes a QString by default; nospace() keeps it from adding a space at
    // the end.
    QDebug(&out).nospace() << text;
    return out;
}

void system(const QString& line)
{
    system(lines(), line);
}

namespace {
std::function<void(const QString&)>& consoleSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}
} // namespace

void setConsoleSink(std::function<void(const QString&)> sink)
{
    // An empty function sends console lines to stdout again.
    consoleSink() = std::move(sink);
}

// Escapes control characters and cuts long text. maxChars counts characters of the input, so
// escapes can make the result longer: with maxChars 3, abcdef becomes abc... while abc stays as it
// is.
QString peerText(const QString& text, int maxChars)
{
    QString out;
    int kept = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (kept >= maxChars) {
            out += QStringLiteral("...");
            break;
        }
        const QChar c = text.at(i);
        // A surrogate pair counts as one character and is copied whole, so the cut can't fall
        // between its halves.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c == QLatin1Char('\\')) {
            // Doubled, so that a backslash in the text can be told from the escapes written here.
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            // An escape character (0x1b) becomes \x1b and a right-to-left override (U+202E)
            // becomes \x202e. A lone surrogate has no valid UTF-8 form, so it is written by number
            // too.
            out += QStringLiteral("\\x%1").arg(c.unicode(), c.unicode() > 0xff ? 4 : 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
        ++kept;
    }
    return out;
}

void console(const QString& line)
{
    if (consoleSink()) {
        consoleSink()(line);
        return;
    }
    // The newline goes out in the same write as the line, and the flush makes it show at once when
    // stdout is a pipe.
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

namespace {

// The state of one kind: the lines held back since windowStart, the newest of them, and whether a
// flush is on its way, so that further lines don't post another.
struct Repeats {
    double windowStart = 0;
    int suppressed = 0;
    QString lastLine;
    bool flushPosted = false;
};

struct RepeatTable {
    std::mutex mutex;
    // Keyed by kind alone: areas and the console share one count if they use the same kind.
    QHash<QString, Repeats> kinds;
};

RepeatTable& repeatTable()
{
    static RepeatTable table;
    return table;
}

QString summary(const Repeats& r, double now)
{
    // Only the literal goes through arg(), so a %1 inside lastLine stays as it is. Three lines
    // held back over 12.4 s give "(3 more like it in the last 12 s)".
    return r.lastLine + QStringLiteral(" (%1 more like it in the last %2 s)").arg(r.suppressed).arg(qRound(now - r.windowStart));
}

// A summary can be scheduled from any thread once something runs the main queue's timers: a Qt
// application or a test clock. Without either the next line after the interval brings it.
bool summariesRun()
{
    return hfx::TestClock::current() || QCoreApplication::instance();
}

// Where repeated lines go: the system log of an area, or (no area) the console.
struct Sink {
    // The pointer is copied into posted flushes, so the category has to outlive them.
    const QLoggingCategory* area = nullptr;
    void operator()(const QString& line) const
    {
        if (area)
            system(*area, line);
        else
            console(line);
    }
};

void flushRepeats(const QString& kind, Sink sink)
{
    RepeatTable& table = repeatTable();
    QString out;
    {
        std::lock_guard lock(table.mutex);
        auto it = table.kinds.find(kind);
        if (it == table.kinds.end())
            return;
        // Cleared even when a later line has already reported the count, or this kind would get no
        // further flush.
        it->flushPosted = false;
        if (it->suppressed == 0)
            return;
        const double now = hfx::Clock::now();
        out = summary(*it, now);
        it->suppressed = 0;
        // The summary opens a new window, so a line soon after it is counted rather than written.
        it->windowStart = now;
    }
    sink(out);
}

void repeated(QString kind, const QString& line, Sink sink)
{
    RepeatTable& table = repeatTable();
    const double now = hfx::Clock::now();
    QStringList out;
    bool postFlush = false;
    double flushIn = 0;
    {
        std::lock_guard lock(table.mutex);
        if (!table.kinds.contains(kind) && table.kinds.size() >= kMaxRepeatKinds) {
            // Forget the kinds that are quiet and have nothing to report, else share one count.
            for (auto it = table.kinds.begin(); it != table.kinds.end();) {
                // A kind with a flush posted stays, since the flush looks it up by name.
                if (it->suppressed == 0 && !it->flushPosted && now - it->windowStart >= kRepeatSummaryInterval)
                    it = table.kinds.erase(it);
                else
                    ++it;
            }
            // The flush posted below captures the replaced name and so finds the shared entry,
            // which may take the table one past kMaxRepeatKinds.
            if (table.kinds.size() >= kMaxRepeatKinds)
                kind = QStringLiteral("(more kinds)");
        }
        auto it = table.kinds.find(kind);
        if (it == table.kinds.end()) {
            Repeats r;
            r.windowStart = now;
            table.kinds.insert(kind, r);
            out << line;
        } else if (now - it->windowStart < kRepeatSummaryInterval) {
            ++it->suppressed;
            it->lastLine = line;
            if (!it->flushPosted && summariesRun()) {
                it->flushPosted = true;
                postFlush = true;
                flushIn = kRepeatSummaryInterval - (now - it->windowStart);
            }
        } else {
            // The held-back lines came before this one, so their summary goes first.
            if (it->suppressed > 0)
                out << summary(*it, now);
            out << line;
            it->suppressed = 0;
            it->windowStart = now;
        }
    }
    // Written with the mutex released, since a message handler or console sink may itself log a
    // repeated line and would deadlock on it.
    for (const QString& text : out)
        sink(text);
    if (postFlush)
        hfx::MainQueue::postAfter(flushIn, [kind, sink] { flushRepeats(kind, sink); });
}

} // namespace

// The handler of the scopes: installed while any scope lives on any thread, in front of the one
// that was installed before. A message is kept with its scope and written when the scope ends:
// what a message handler writes itself Qt sends past every handler.
struct RepeatedQtMessagesHandler {
    static constexpr std::size_t kMaxKept = 16;

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    // scopes and previous are guarded by mutex(); current belongs to its thread and needs no lock.
    static inline int scopes = 0;
    static inline QtMessageHandler previous = nullptr;
    static inline thread_local RepeatedQtMessages* current = nullptr;

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (RepeatedQtMessages* scope = current) {
            const QString category = QString::fromUtf8(context.category ? context.category : "default");
            const QString text = category == QLatin1String("default") ? message : category + QStringLiteral(": ") + message;
            if (scope->m_kept.size() < kMaxKept) {
                scope->m_kept.push_back(peerText(text, 200));
            } else {
                // Overwritten by each further message, so it is left raw here and escaped once
                // when the scope ends.
                scope->m_lastMore = text;
                ++scope->m_more;
            }
            return;
        }
        QtMessageHandler next = nullptr;
        {
            std::lock_guard lock(mutex());
            next = previous;
        }
        if (next)
            next(type, context, message);
    }
};

// Scopes on one thread nest: the inner one takes the messages and gives way to m_outer when it
// ends. They must end on the thread that made them, innermost first, because current is per
// thread.
RepeatedQtMessages::RepeatedQtMessages(const QLoggingCategory& area, QString kind)
    : m_area(area), m_kind(std::move(kind)), m_outer(RepeatedQtMessagesHandler::current)
{
    {
        std::lock_guard lock(RepeatedQtMessagesHandler::mutex());
        if (RepeatedQtMessagesHandler::scopes++ == 0)
            RepeatedQtMessagesHandler::previous = qInstallMessageHandler(&RepeatedQtMessagesHandler::handle);
    }
    RepeatedQtMessagesHandler::current = this;
}

RepeatedQtMessages::~RepeatedQtMessages()
{
    // Written past an outer scope of this thread, which would keep them as its own.
    RepeatedQtMessagesHandler::current = nullptr;
    for (const QString& line : m_kept)
        repeated(m_kind, line, Sink {&m_area});
    const QString last = peerText(m_lastMore, 200);
    // Keeps the count right: of 20 messages 16 are kept and m_more is 4, so the last text is
    // passed four times.
    for (int i = 0; i < m_more; ++i)
        repeated(m_kind, last, Sink {&m_area});
    RepeatedQtMessagesHandler::current = m_outer;
    std::lock_guard lock(RepeatedQtMessagesHandler::mutex());
    if (--RepeatedQtMessagesHandler::scopes == 0) {
        qInstallMessageHandler(RepeatedQtMessagesHandler::previous);
        RepeatedQtMessagesHandler::previous = nullptr;
    }
}

void resetRepeatsForTesting()
{
    // A flush already posted finds its kind gone and writes nothing, unless the kind has come back
    // by then.
    RepeatTable& table = repeatTable();
    std::lock_guard lock(table.mutex);
    table.kinds.clear();
}

void systemRepeated(const QLoggingCategory& area, const QString& kind, const QString& line)
{
    repeated(kind, line, Sink{&area});
}

void systemRepeated(const QString& kind, const QString& line)
{
    systemRepeated(lines(), kind, line);
}

void consoleRepeated(const QString& kind, const QString& line)
{
    repeated(kind, line, Sink{});
}

} // namespace HFXLog
