#include <lines/hfxsystemlog.h>

#include <QDebug>

#include <cstdio>

namespace HFXLog {

void system(const QString& line)
{
    qInfo().noquote() << line;
}

void console(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace HFXLog
