/*
 * Finds the features that are new since the version seen last and gives them to a handler. check()
 * reads the stored version, picks the entries after it up to the running version, stores the
 * running version and calls the handler only if something was found.
 */
#include <ui/panels/whatsnew.h>

#include <platform/userdefaults.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace hfx::ui {

namespace {

// Feature lists are the app's own resource; a few bounds keep a damaged one harmless.
constexpr int kMaxVersions = 200;
constexpr int kMaxFeaturesPerVersion = 100;

// A value that is not an array gives an empty list, and entries that are not objects are skipped.
// Of the four known keys, only those with string values are kept.
QList<QVariantMap> featuresOf(const QJsonValue& value)
{
    QList<QVariantMap> out;
    for (const QJsonValue& f : value.toArray()) {
        if (!f.isObject())
            continue;
        QVariantMap feature;
        const QJsonObject o = f.toObject();
        for (const char* key : {"title", "detail", "icon", "target"})
            if (o.value(QLatin1String(key)).isString())
                feature.insert(QLatin1String(key), o.value(QLatin1String(key)).toString());
        out.push_back(feature);
        if (out.size() >= kMaxFeaturesPerVersion)
            break;
    }
    return out;
}

// Leading digits of each dot-separated part, as NSNumericSearch reads them.
QList<qint64> versionParts(const QString& v)
{
    QList<qint64> parts;
    for (const QString& part : v.split(QLatin1Char('.'))) {
        qint64 n = 0;
        int digits = 0;
        for (QChar c : part) {
            // Fifteen digits at most keep the number far below the limit of qint64.
            if (!c.isDigit() || digits >= 15)
                break;
            n = n * 10 + c.digitValue();
            ++digits;
        }
        parts.push_back(n);
    }
    // Dropping trailing zeros makes 1.2.0 and 1.2 the same list.
    while (!parts.isEmpty() && parts.last() == 0)
        parts.removeLast();
    return parts;
}

} // namespace

QString WhatsNew::lastVersionKey()
{
    return QStringLiteral("HFXWhatsNewLastVersion");
}

QJsonObject WhatsNew::appFeatureList()
{
    QFile file(QStringLiteral(":/whatsnew/WhatsNew.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads 1 MiB at most; text that does not parse gives an empty object.
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

int WhatsNew::compareVersions(const QString& a, const QString& b)
{
    const QList<qint64> pa = versionParts(a), pb = versionParts(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // Parts compare as numbers, so 1.10 comes after 1.9, and a missing part counts as 0.
        const qint64 x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void WhatsNew::check(const Handler& handler)
{
    check(appFeatureList(), QCoreApplication::applicationVersion(), handler);
}

void WhatsNew::check(const QJsonObject& featureList, const QString& runningVersion, const Handler& handler)
{
    if (runningVersion.isEmpty())
        return;
    auto& defaults = hfx::UserDefaults::standard();
    const std::optional<QString> last = defaults.stringValue(lastVersionKey());
    Features features;
    // With no stored version, as on a first launch, nothing is announced; the version is only
    // recorded.
    if (last) {
        int versions = 0;
        for (auto it = featureList.begin(); it != featureList.end() && versions < kMaxVersions; ++it, ++versions) {
            // With 1.2 stored and 1.4 running, 1.3 and 1.4 pass while 1.2 and 1.5 do not.
            if (compareVersions(it.key(), *last) <= 0 || compareVersions(it.key(), runningVersion) > 0)
                continue;
            QList<QVariantMap> list = featuresOf(it.value());
            if (!list.isEmpty())
                features.insert(it.key(), list);
        }
    }
    // Stored before the handler runs, so another check made from the handler finds nothing new.
    if (!last || *last != runningVersion)
        defaults.setObject(lastVersionKey(), runningVersion);
    if (!features.isEmpty() && handler)
        handler(features);
}
} // namespace hfx::ui
