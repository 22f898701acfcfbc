/*
 * Converts between QUuid and the 36-character text form, reading either letter case and writing
 * upper case, and creates new random ids.
 */
#include <platform/uuid.h>

namespace hfx {

std::optional<QUuid> Uuid::parse(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    // Checked character by character because QUuid::fromString() is more lenient and takes the
    // braced form too.
    for (int i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return std::nullopt;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString() returns a null id both on failure and for the all-zero text, so the text itself
    // tells them apart.
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

QString Uuid::toString(const QUuid& uuid)
{
    // Hex digits only: upper-cased as Latin-1 (discovery names a device this way for each one it hears).
    return QString::fromLatin1(uuid.toByteArray(QUuid::WithoutBraces).toUpper());
}

QUuid Uuid::create()
{
    return QUuid::createUuid();
}

} // namespace hfx
