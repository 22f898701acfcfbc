#include <ui/controls/texts.h>

#include <atomic>
#include <mutex>

namespace hfx::ui {

namespace {
std::mutex g_mutex;
QHash<QString, QString>& table()
{
    static QHash<QString, QString> t;
    return t;
}
std::atomic<bool> g_tablet{true};
} // namespace

QString Texts::localized(const QString& key, const QString& englishDefault)
{
    {
        std::lock_guard lock(g_mutex);
        auto it = table().constFind(key);
        if (it != table().constEnd())
            return *it;
    }
    return englishDefault.isEmpty() ? key : englishDefault;
}

const QHash<QString, QString>& Texts::englishDefaults()
{
    static const QHash<QString, QString> defaults = {
        {QStringLiteral("What\u2019s New"), QString()},
        {QStringLiteral("HFXCameraUnavailable"), QStringLiteral("No camera available")},
        {QStringLiteral("HFXLineNoteAsksToListen"), QStringLiteral("Asks to listen")},
        {QStringLiteral("HFXGroupNoteNoMembers"), QStringLiteral("No members")},
        {QStringLiteral("HFXGroupMembersNotConnected"), QStringLiteral("Members not connected")},
        {QStringLiteral("HFXChoicePermanentRequest"), QStringLiteral("Ask for a permanent line")},
        {QStringLiteral("HFXChoiceListenRequest"), QStringLiteral("Ask to listen only")},
    };
    return defaults;
}

QString Texts::localized(const QString& key)
{
    return localized(key, englishDefaults().value(key));
}

void Texts::setTable(const QHash<QString, QString>& t)
{
    std::lock_guard lock(g_mutex);
    table() = t;
}

QString Texts::fill(const QString& format, const QString& argument)
{
    const qsizetype object = format.indexOf(QLatin1String("%@"));
    const qsizetype number = format.indexOf(QLatin1String("%d"));
    qsizetype at = object;
    if (at < 0 || (number >= 0 && number < at))
        at = number;
    if (at < 0)
        return format;
    QString out = format;
    out.replace(at, 2, argument);
    return out;
}

QString Texts::fill(const QString& format, qint64 number)
{
    return fill(format, QString::number(number));
}

bool Device::isTablet()
{
    return g_tablet.load();
}

void Device::setTablet(bool tablet)
{
    g_tablet.store(tablet);
}

} // namespace hfx::ui
