#pragma once
// Appends JSON objects as lines to one file (mode 0600) from a writer thread of its own, in the
// order in which they were handed over; the caller only queues. Each line is written with one
// write() on a descriptor opened for appending, so lines of several writers never mix.
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

#include <memory>

namespace hfx {
class SerialQueue;
}

namespace hfx::detail {

class JsonLinesFile {
public:
    JsonLinesFile(QString path, const QLoggingCategory& category);
    // Writes what is still queued.
    ~JsonLinesFile();

    const QString& path() const { return m_path; }
    // Queues the record; a failed write is reported once per run of failures.
    void append(const QJsonObject& record);
    // Returns once every record queued so far is written (or has failed).
    void waitUntilWritten();

private:
    void write(const QByteArray& line);

    QString m_path;
    const QLoggingCategory& m_category;
    bool m_failing = false; // used on the writer thread only
    std::unique_ptr<SerialQueue> m_writer;
};

// Property maps as JSON: strings, numbers and booleans are kept; any other value is written as
// its text form.
QJsonObject propertiesToJson(const QVariantMap& properties);

} // namespace hfx::detail
