#pragma once
// Archived objects: JSON objects with a "$class" name and explicitly typed fields.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace hfx {

class Archive {
public:
    static constexpr const char* kClassKey = "$class";

    // Seconds since the epoch as a double.
    static QJsonValue encodeDate(const QDateTime& date);
    static std::optional<QDateTime> decodeDate(const QJsonValue& value);
    // Upper-case text without braces.
    static QJsonValue encodeUuid(const QUuid& uuid);
    static std::optional<QUuid> decodeUuid(const QJsonValue& value);
    static QJsonValue encodeData(const QByteArray& data);   // base64 text
    static std::optional<QByteArray> decodeData(const QJsonValue& value);

    // An empty archived object of the class.
    static QJsonObject object(const QString& className);
    static std::optional<QString> className(const QJsonObject& object);

    // Compact JSON of an archived object.
    static QByteArray toData(const QJsonObject& object);
    // Checked: a JSON object with a string "$class" (and, when expectedClass is given, that one).
    static std::optional<QJsonObject> fromData(const QByteArray& data, const QString& expectedClass = {});

    // Decodes every element of an array, skipping (and logging) those that fail to decode.
    template <typename T>
    static std::vector<T> decodeArray(const QJsonValue& value,
                                      const std::function<std::optional<T>(const QJsonObject&)>& decode,
                                      const QString& what = {})
    {
        std::vector<T> out;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            std::optional<T> item;
            if (array.at(i).isObject())
                item = decode(array.at(i).toObject());
            if (item)
                out.push_back(std::move(*item));
            else
                logSkipped(what, i);
        }
        return out;
    }

    static void logSkipped(const QString& what, qsizetype index);
};

} // namespace hfx
