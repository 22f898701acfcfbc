/*
 * Records customer-messaging calls as JSON lines, but only once configure() has been called. Each
 * public call that makes a record takes the mutex, builds the fields of its kind and passes them
 * to the shared write(), which checks the configured flag, adds kind and time and queues the line.
 * Queuing under the mutex keeps the lines in the order in which calls got the lock.
 */
#include <platform/messagingclient.h>

#include "jsonlinesfile.h"

#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/paths.h>

#include <QDateTime>

#include <mutex>

namespace hfx {

struct MessagingClient::Private {
    explicit Private(const QString& path)
        : file(path, HFXLog::messaging())
    {
    }

    mutable std::mutex mutex;
    detail::JsonLinesFile file;
    QString apiKey;
    QString appId;
    bool configured = false;

    // Called with the mutex held.
    void write(const char* what, QJsonObject record)
    {
        // The caller gets no result for a dropped record; the warning is the only sign of it.
        if (!configured) {
            HFXLog::warning(HFXLog::messaging(), QLatin1String(what) + QStringLiteral(" before configure: dropped"));
            return;
        }
        // Set last, so these two keys win over equal names in the record. Callers' own maps sit
        // one level down, under "metadata" or "attributes", and cannot clash with them.
        record.insert(QStringLiteral("kind"), QLatin1String(what));
        record.insert(QStringLiteral("time"),
                      static_cast<double>(Clock::wallNow().toMSecsSinceEpoch()) / 1000.0);
        file.append(record);
    }
};

MessagingClient::MessagingClient(const QString& filePath)
    : d(std::make_unique<Private>(filePath.isEmpty() ? Paths::dataDir() + QStringLiteral("/messaging.jsonl")
                                                     : filePath))
{
}

MessagingClient::~MessagingClient() = default;

void MessagingClient::configure(const QString& apiKey, const QString& appId)
{
    std::lock_guard lock(d->mutex);
    // The first configure wins: a later one changes neither the key nor the identifier.
    if (d->configured) {
        HFXLog::warning(HFXLog::messaging(), QStringLiteral("configured already: ignored"));
        return;
    }
    d->apiKey = apiKey;
    d->appId = appId;
    d->configured = true;
    HFXLog::debug(HFXLog::messaging(),
                  QStringLiteral("configured (%1 API key)").arg(QLatin1String(apiKey.isEmpty() ? "no" : "with an")));
}

bool MessagingClient::isConfigured() const
{
    std::lock_guard lock(d->mutex);
    return d->configured;
}

void MessagingClient::registerUser(const QString& userId)
{
    std::lock_guard lock(d->mutex);
    // Without an address the "email" key is absent, not empty; both overloads write the same kind.
    d->write("register", QJsonObject{{QStringLiteral("user_id"), userId}});
}

void MessagingClient::registerUser(const QString& userId, const QString& email)
{
    std::lock_guard lock(d->mutex);
    d->write("register", QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("email"), email}});
}

void MessagingClient::logEvent(const QString& name, const QVariantMap& metadata)
{
    std::lock_guard lock(d->mutex);
    // Logged before the configured check in write(), so an event that is then dropped still shows
    // up here.
    HFXLog::debug(HFXLog::messaging(), "event \"" + name + "\"");
    d->write("event", QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("metadata"), detail::propertiesToJson(metadata)}});
}

void MessagingClient::updateUser(const QVariantMap& attributes)
{
    std::lock_guard lock(d->mutex);
    d->write("attributes", QJsonObject{{QStringLiteral("attributes"), detail::propertiesToJson(attributes)}});
}

void MessagingClient::waitUntilWritten()
{
    // Taken without the mutex, so other threads can queue records during the wait.
    d->file.waitUntilWritten();
}

QString MessagingClient::filePath() const
{
    return d->file.path();
}

} // namespace hfx
