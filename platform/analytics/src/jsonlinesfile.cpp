/*
 * Moves JSON records from any calling thread to a file through a serial queue. append() turns the
 * record into bytes on the caller's thread, and write() later opens the file, appends those bytes
 * and closes it on the queue's thread. The failure flag belongs to that thread and so needs no
 * lock.
 */
#include "jsonlinesfile.h"

#include <platform/hfxsystemlog.h>
#include <platform/serialqueue.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hfx::detail {

// The file is not opened here, so a bad path shows up at the first write. The category is held by
// reference and must outlive this object.
JsonLinesFile::JsonLinesFile(QString path, const QLoggingCategory& category)
    : m_path(std::move(path))
    , m_category(category)
    , m_writer(std::make_unique<SerialQueue>(QStringLiteral("%1 file writer").arg(QLatin1String(category.categoryName()))))
{
}

JsonLinesFile::~JsonLinesFile()
{
    // Queued jobs use this object's path and failure flag, so the queue has to end while those
    // members still exist.
    m_writer.reset();
}

void JsonLinesFile::append(const QJsonObject& record)
{
    // Compact JSON escapes line breaks inside strings, so the newline added below is the only one
    // and a record stays one line.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');
    m_writer->async([this, line = std::move(line)] { write(line); });
}

void JsonLinesFile::waitUntilWritten()
{
    m_writer->drain();
}

void JsonLinesFile::write(const QByteArray& line)
{
    const QByteArray nativePath = QFile::encodeName(m_path);
    // Opening for every record creates the file again if it was removed in between, but not its
    // folder. The mode applies only when the file is created; an existing one keeps its own.
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    int error = ok ? 0 : errno;
    if (ok) {
        const char* data = line.constData();
        qsizetype left = line.size();
        // write() may take only part: with 300 bytes left and 120 written, the next round starts
        // 120 further on with 180 left. An interrupted call is repeated.
        while (left > 0) {
            const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                // Saved before close(), which may change errno.
                error = errno;
                break;
            }
            data += written;
            left -= written;
        }
        ::close(fd);
    }

    if (!ok) {
        // Only changes of state are logged: two failures followed by a success give one warning
        // and one "again" message.
        if (!m_failing)
            // The file's name only: the folder holds the login name.
            HFXLog::warning(m_category, QStringLiteral("cannot write %1: %2")
                                            .arg(QFileInfo(m_path).fileName(), QString::fromLocal8Bit(std::strerror(error))));
        m_failing = true;
    } else if (m_failing) {
        m_failing = false;
        HFXLog::system(m_category, QStringLiteral("writing %1 again").arg(QFileInfo(m_path).fileName()));
    }
}

QJsonObject propertiesToJson(const QVariantMap& properties)
{
    QJsonObject object;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant& value = it.value();
        switch (value.typeId()) {
        case QMetaType::Bool:
            object.insert(it.key(), value.toBool());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            // Going through 64 bits keeps values beyond the range of int, such as 1099511627776.
            object.insert(it.key(), QJsonValue(value.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            object.insert(it.key(), value.toDouble());
            break;
        default:
            // Strings come this way too. A value that QVariant cannot convert to a string ends up
            // as an empty one.
            object.insert(it.key(), value.toString());
            break;
        }
    }
    return object;
}

} // namespace hfx::detail
