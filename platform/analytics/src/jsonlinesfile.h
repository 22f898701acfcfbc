#pragma once
// Appends JSON objects as lines to one file (mode 0600). Each line is written with one write()
// on a descriptor opened for appending, so lines of concurrent writers never mix.
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

#include <atomic>

namespace hfx::detail {

class JsonLinesFile {
public:
    JsonLinesFile(QString path, const QLoggingCategory& category);

    const QString& path() const { return m_path; }
    // False when the line could not be written (reported once per run of failures).
    bool append(const QJsonObject& record);

private:
    QString m_path;
    const QLoggingCategory& m_category;
    std::atomic<bool> m_failing{false};
};

// Property maps as JSON: strings, numbers and booleans are kept; any other value is written as
// its text form.
QJsonObject propertiesToJson(const QVariantMap& properties);

} // namespace hfx::detail
