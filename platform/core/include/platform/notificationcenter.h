#pragma once
// Process-wide notifications by name, delivered synchronously on the posting thread.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace hfx {

struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Token = quint64;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // name empty = every name; object nullptr = any object (compared by identity).
    Token addObserver(const QString& name, const void* object, Handler handler);
    // An observer removed during a post is not called afterwards, and when this returns its
    // handler is no longer running on any other thread (so what it uses may then go). Unknown
    // tokens are ignored. Two threads removing each other's running observers deadlock.
    void removeObserver(Token token);
    // Delivers to a snapshot of the matching observers, in the order they were added.
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

// Removes its observer (from the default centre unless told otherwise) when destroyed.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter::Token token, NotificationCenter* center = nullptr);
    ~ObserverToken();
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Observes on the default centre and returns the owning token.
    static ObserverToken observe(const QString& name, const void* object, NotificationCenter::Handler handler);

    NotificationCenter::Token token() const { return m_token; }
    bool isActive() const { return m_token != 0; }
    void reset();

private:
    NotificationCenter::Token m_token = 0;
    NotificationCenter* m_center = nullptr;
};

} // namespace hfx
