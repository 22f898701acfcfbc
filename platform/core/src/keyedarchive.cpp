/*
 * Turns dates, UUIDs and bytes into JSON values and back, and wraps objects that carry their class
 * name under kClassKey. The decoders return nullopt for a value of the wrong type or form, leaving
 * the caller to decide what to do. Reading an archive goes through Json::parse, so null members
 * are gone before the class name is checked.
 */
#include <platform/hfxsystemlog.h>
#include <platform/json.h>
#include <platform/keyedarchive.h>
#include <platform/uuid.h>

#include <cmath>

namespace hfx {

namespace {
// Dates beyond this many seconds from the epoch (about 10^5 years) are not dates.
constexpr double kMaxDateSeconds = 3.0e12;
// Counts objects and arrays inside one another: 64 levels are read, 65 are refused.
constexpr int kMaxArchiveDepth = 64;
} // namespace

// Seconds since the epoch with milliseconds as the fraction: 1500 ms becomes 1.5. An invalid date
// becomes null, which reads back as a missing member.
QJsonValue Archive::encodeDate(const QDateTime& date)
{
    if (!date.isValid())
        return QJsonValue();
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

std::optional<QDateTime> Archive::decodeDate(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // Checked before the conversion: 3.0e12 s is 3.0e15 ms, which fits qint64 and which a double
    // still holds exactly.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds)
        return std::nullopt;
    // Rounded, not truncated, since a decimal fraction times 1000 can land just below the whole
    // millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QJsonValue Archive::encodeUuid(const QUuid& uuid)
{
    return Uuid::toString(uuid);
}

std::optional<QUuid> Archive::decodeUuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return Uuid::parse(value.toString());
}

QJsonValue Archive::encodeData(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

std::optional<QByteArray> Archive::decodeData(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // By default Qt skips characters that aren't base64; this option makes them an error.
    // toLatin1() turns characters outside Latin-1 into a question mark, which fails here as well.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QJsonObject Archive::object(const QString& className)
{
    return QJsonObject{{QLatin1String(kClassKey), className}};
}

std::optional<QString> Archive::className(const QJsonObject& object)
{
    const QJsonValue value = object.value(QLatin1String(kClassKey));
    // A missing key gives an undefined value, which isn't a string, so it is treated like an empty
    // name.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QByteArray Archive::toData(const QJsonObject& object)
{
    return Json::compact(object);
}

std::optional<QJsonObject> Archive::fromData(const QByteArray& data, const QString& expectedClass)
{
    QString error;
    const auto value = Json::parse(data, &error, kMaxArchiveDepth);
    if (!value) {
        HFXLog::warning(HFXLog::platform(), "hfx::Archive: cannot decode archive: " + error);
        return std::nullopt;
    }
    if (!value->isObject()) {
        HFXLog::warning(HFXLog::platform(), QStringLiteral("hfx::Archive: cannot decode archive: not an object"));
        return std::nullopt;
    }
    const QJsonObject object = value->toObject();
    const auto name = className(object);
    if (!name) {
        HFXLog::warning(HFXLog::platform(), QStringLiteral("hfx::Archive: cannot decode archive: no class name"));
        return std::nullopt;
    }
    // An empty expectedClass accepts every class name; otherwise the match is exact.
    if (!expectedClass.isEmpty() && *name != expectedClass) {
        HFXLog::warning(HFXLog::platform(),
                        "hfx::Archive: cannot decode archive: class " + *name + " where " + expectedClass + " was expected");
        return std::nullopt;
    }
    return object;
}

void Archive::logSkipped(const QString& what, qsizetype index)
{
    HFXLog::warning(HFXLog::platform(), QStringLiteral("hfx::Archive: skipped entry %1 %2 that failed to decode")
                                            .arg(index)
                                            .arg(what.isEmpty() ? QString() : "of " + what));
}

} // namespace hfx
