#include <platform/hfxsystemlog.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QDebug>
#include <QHash>

#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcLines, "hfx.lines", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "hfx.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVoice, "hfx.voice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTracker, "hfx.tracker", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "hfx.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAnalytics, "hfx.analytics", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMessaging, "hfx.messaging", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "hfx.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFeedback, "hfx.feedback")
Q_LOGGING_CATEGORY(lcMpris, "hfx.mpris")
Q_LOGGING_CATEGORY(lcBattery, "hfx.battery")
Q_LOGGING_CATEGORY(lcShell, "hfx.shell")
Q_LOGGING_CATEGORY(lcDesktop, "hfx.desktop")
Q_LOGGING_CATEGORY(lcUpdate, "hfx.update")

namespace HFXLog {

const QLoggingCategory& lines()
{
    return lcLines();
}

const QLoggingCategory& network()
{
    return lcNetwork();
}

const QLoggingCategory& voice()
{
    return lcVoice();
}

const QLoggingCategory& tracker()
{
    return lcTracker();
}

const QLoggingCategory& platform()
{
    return lcPlatform();
}

const QLoggingCategory& analytics()
{
    return lcAnalytics();
}

const QLoggingCategory& messaging()
{
    return lcMessaging();
}

const QLoggingCategory& ui()
{
    return lcUi();
}

const QLoggingCategory& feedback()
{
    return lcFeedback();
}

const QLoggingCategory& mpris()
{
    return lcMpris();
}

const QLoggingCategory& battery()
{
    return lcBattery();
}

const QLoggingCategory& shell()
{
    return lcShell();
}

const QLoggingCategory& desktop()
{
    return lcDesktop();
}

const QLoggingCategory& update()
{
    return lcUpdate();
}

void system(const QLoggingCategory& area, const QString& line)
{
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
    consoleSink() = std::move(sink);
}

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
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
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
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

namespace {

struct Repeats {
    double windowStart = 0;
    int suppressed = 0;
    QString lastLine;
    bool flushPosted = false;
};

struct RepeatTable {
    std::mutex mutex;
    QHash<QString, Repeats> kinds;
};

RepeatTable& repeatTable()
{
    static RepeatTable table;
    return table;
}

QString summary(const Repeats& r, double now)
{
    return r.lastLine + QStringLiteral(" (%1 more like it in the last %2 s)").arg(r.suppressed).arg(qRound(now - r.windowStart));
}

// Where repeated lines go: the system log of an area, or (no area) the console.
struct Sink {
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
        it->flushPosted = false;
        if (it->suppressed == 0)
            return;
        const double now = hfx::Clock::now();
        out = summary(*it, now);
        it->suppressed = 0;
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
                if (it->suppressed == 0 && !it->flushPosted && now - it->windowStart >= kRepeatSummaryInterval)
                    it = table.kinds.erase(it);
                else
                    ++it;
            }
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
            if (!it->flushPosted && hfx::MainQueue::isMainThread()) {
                it->flushPosted = true;
                postFlush = true;
                flushIn = kRepeatSummaryInterval - (now - it->windowStart);
            }
        } else {
            if (it->suppressed > 0)
                out << summary(*it, now);
            out << line;
            it->suppressed = 0;
            it->windowStart = now;
        }
    }
    for (const QString& text : out)
        sink(text);
    if (postFlush)
        hfx::MainQueue::postAfter(flushIn, [kind, sink] { flushRepeats(kind, sink); });
}

} // namespace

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
