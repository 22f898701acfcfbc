/*
 * Parses JSON text into values free of nulls, within a nesting limit, and writes values back as
 * compact text. Parsing checks the depth before it strips nulls, because the stripping recurses
 * once per level and has no limit of its own.
 */
#include <platform/json.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hfx {

namespace {

// Depth of value, stopping once it exceeds limit.
int depthUpTo(const QJsonValue& value, int limit)
{
    if (value.isObject()) {
        // A container at limit 0 already exceeds it, so its contents aren't visited. For [[1]]
        // with limit 1 the inner array returns 1 here and the outer one 2, which is over the
        // limit.
        if (limit <= 0)
            return 1;
        int inner = 0;
        const QJsonObject object = value.toObject();
        // Once inner reaches limit the result is limit + 1, so the remaining members can't change
        // the verdict.
        for (auto it = object.begin(); it != object.end() && inner < limit; ++it)
            inner = std::max(inner, depthUpTo(it.value(), limit - 1));
        return 1 + inner;
    }
    if (value.isArray()) {
        if (limit <= 0)
            return 1;
        int inner = 0;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size() && inner < limit; ++i)
            inner = std::max(inner, depthUpTo(array.at(i), limit - 1));
        return 1 + inner;
    }
    return 0;
}

} // namespace

// Nulls in arrays go too, which shifts later items: [1,null,2] becomes [1,2]. An object holding
// only nulls becomes an empty object, and a null passed in directly comes back unchanged.
QJsonValue Json::removeNulls(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isNull() || it.value().isUndefined())
                continue;
            out.insert(it.key(), removeNulls(it.value()));
        }
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        const QJsonArray array = value.toArray();
        for (const QJsonValue& item : array) {
            if (item.isNull() || item.isUndefined())
                continue;
            out.append(removeNulls(item));
        }
        return out;
    }
    return value;
}

int Json::depth(const QJsonValue& value)
{
    return depthUpTo(value, 1 << 20);
}

// error may be null; otherwise it gets the reason on failure and is cleared on success.
std::optional<QJsonValue> Json::parse(const QByteArray& text, QString* error, int maxDepth)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || doc.isNull()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError
                         ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
                         : QStringLiteral("not a JSON object or array");
        return std::nullopt;
    }
    const QJsonValue root = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    if (depthUpTo(root, maxDepth) > maxDepth) {
        if (error)
            *error = QStringLiteral("nesting deeper than %1").arg(maxDepth);
        return std::nullopt;
    }
    if (error)
        error->clear();
    return removeNulls(root);
}

QByteArray Json::compact(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written as the single element of an array, without the brackets.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: 5 is written as [5] and returned as 5, and a string keeps its quotes
    // and escapes.
    return text.mid(1, text.size() - 2);
}

} // namespace hfx
