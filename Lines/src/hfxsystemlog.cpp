/*
 * Sends log lines to Qt's info channel or to the console, and makes text from a peer fit to stand
 * on one line of either. The console writer passes its line to the sink when one is set and writes
 * to stdout otherwise. Setter and writer share that sink through one function-local static.
 */
#include <lines/hfxsystemlog.h>

#include <QDebug>

#include <cstdio>

namespace HFXLog {

void system(const QString& line)
{
    qInfo().noquote() << line;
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

// The limit counts source characters, not output: with maxChars 2, "a", newline, "b" gives
// "a\n...", the newline shown as two characters. A valid surrogate pair counts once.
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
    // An empty std::function tests false, so setting an empty sink brings stdout back.
    if (consoleSink()) {
        consoleSink()(line);
        return;
    }
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace HFXLog
