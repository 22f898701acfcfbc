#pragma once
// Reads a file of JSON lines (one object a line) as the local clients write it.
#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace hfx::test {

// Every line of the file as an object; a line that is no JSON object becomes an empty object, so
// a test sees it. A missing file reads as no lines.
inline QList<QJsonObject> readJsonLines(const QString& path)
{
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

// The records whose "kind" is one of the given kinds, in file order.
inline QList<QJsonObject> recordsOfKind(const QList<QJsonObject>& records, const QStringList& kinds)
{
    QList<QJsonObject> selected;
    for (const auto& record : records) {
        if (kinds.contains(record.value(QStringLiteral("kind")).toString()))
            selected.append(record);
    }
    return selected;
}

// Equal JSON objects, numbers within 1e-6: the tracker's times are large doubles, and a duration
// is the difference of two of them.
inline ::testing::AssertionResult sameJson(const QJsonObject& actual, const QJsonObject& expected)
{
    bool same = actual.keys() == expected.keys();
    for (auto it = expected.begin(); same && it != expected.end(); ++it) {
        const QJsonValue value = actual.value(it.key());
        same = it.value().isDouble() && value.isDouble() ? std::abs(value.toDouble() - it.value().toDouble()) < 1e-6
                                                          : value == it.value();
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << QJsonDocument(actual).toJson(QJsonDocument::Compact).toStdString()
                                         << " is not " << QJsonDocument(expected).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace hfx::test
