#pragma once
// UUIDs as exactly 36 characters, 8-4-4-4-12 hex digits, upper case, no braces.
#include <QString>
#include <QUuid>

#include <optional>

namespace hfx {

class Uuid {
public:
    // Bad text is nullopt, never the nil UUID.
    static std::optional<QUuid> parse(const QString& text);
    static QString toString(const QUuid& uuid);
    static QUuid create();
};

} // namespace hfx
