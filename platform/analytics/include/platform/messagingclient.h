#pragma once
// Local customer-messaging client: registered user, events with metadata, user attributes. Every
// call is queued for the client's writer thread, which appends it as one JSON line to a file in
// the data folder; nothing leaves the machine, and server-driven messages do not exist here.
// Safe to call from any thread; calls never wait for I/O.
#include <QString>
#include <QVariantMap>

#include <memory>

namespace hfx {

class MessagingClient {
public:
    // filePath empty: "messaging.jsonl" in Paths::dataDir().
    explicit MessagingClient(const QString& filePath = {});
    ~MessagingClient();
    MessagingClient(const MessagingClient&) = delete;
    MessagingClient& operator=(const MessagingClient&) = delete;

    // Once, before any other call; the key and identifier are kept in memory only. Calls before
    // it are dropped (with a warning), a second configure is ignored.
    void configure(const QString& apiKey, const QString& appId);
    bool isConfigured() const;

    void registerUser(const QString& userId);
    void registerUser(const QString& userId, const QString& email);
    void logEvent(const QString& name, const QVariantMap& metadata);
    void updateUser(const QVariantMap& attributes);

    QString filePath() const;
    // Returns once every record handed over so far is in the file.
    void waitUntilWritten();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hfx
