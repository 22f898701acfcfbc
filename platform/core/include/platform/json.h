#pragma once
// JSON parsing with null removal and a nesting limit, and compact serialisation.
#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace hfx {

class Json {
public:
    // Parses an object or array; nulls are removed at every depth (keys whose value is null are
    // dropped, nulls in arrays are dropped). Nesting deeper than maxDepth is an error.
    static std::optional<QJsonValue> parse(const QByteArray& text, QString* error = nullptr, int maxDepth = 32);
    // Compact text of an object or array; other values are written as a JSON scalar.
    static QByteArray compact(const QJsonValue& value);
    // The value without nulls (at every depth).
    static QJsonValue removeNulls(const QJsonValue& value);
    // Depth of nesting: a scalar 0, an empty object or array 1.
    static int depth(const QJsonValue& value);
};

} // namespace hfx
