#include <platform/notificationcenter.h>

#include <algorithm>
#include <condition_variable>
#include <QHash>

#include <map>
#include <mutex>
#include <vector>

namespace hfx {

namespace {

struct Observer {
    QString name;
    const void* object = nullptr;
    NotificationCenter::Handler handler;
    // Guarded by the centre's mutex.
    bool active = true;
    int running = 0; // calls of handler in progress, on any thread
};

// The handlers running on this thread, innermost last (re-entrant posts nest them).
thread_local std::vector<const Observer*> t_running;

} // namespace

struct NotificationCenter::CPrivate {
    std::mutex mutex;
    std::condition_variable idle;
    Token nextToken = 1;
    using Ordered = std::map<Token, std::shared_ptr<Observer>>; // ordered by token = order added
    // By the name they observe (an empty name observes all): a post looks at its own name only.
    QHash<QString, Ordered> byName;
    QHash<Token, QString> nameOf;

    Ordered* observersOf(const QString& name)
    {
        const auto it = byName.find(name);
        return it == byName.end() ? nullptr : &it.value();
    }
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter; // usable by statics at exit
    return *center;
}

NotificationCenter::NotificationCenter() : d(std::make_unique<CPrivate>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object, Handler handler)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->handler = std::move(handler);
    std::lock_guard lock(d->mutex);
    const Token token = d->nextToken++;
    d->byName[name].emplace(token, std::move(observer));
    d->nameOf.insert(token, name);
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::shared_ptr<Observer> removed;
    std::unique_lock lock(d->mutex);
    const auto name = d->nameOf.constFind(token);
    if (name == d->nameOf.constEnd())
        return;
    const auto named = d->byName.find(*name);
    d->nameOf.erase(name);
    auto it = named->find(token);
    removed = std::move(it->second);
    named->erase(it);
    if (named->empty())
        d->byName.erase(named);
    removed->active = false;
    // Wait for its calls on other threads to end; calls on this thread (it removes itself, or
    // it posted what led here) end when this thread unwinds back into them.
    const int own = int(std::count(t_running.begin(), t_running.end(), removed.get()));
    d->idle.wait(lock, [&] { return removed->running <= own; });
    lock.unlock();
    // The handler (and what it captures) goes when the last post holding it lets go.
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(d->mutex);
        // Observers of this name and of every name, merged in the order they were added.
        static const CPrivate::Ordered none;
        const CPrivate::Ordered* own = name.isEmpty() ? nullptr : d->observersOf(name);
        const CPrivate::Ordered* all = d->observersOf(QString());
        if (!own)
            own = &none;
        if (!all)
            all = &none;
        auto a = own->begin();
        auto b = all->begin();
        while (a != own->end() || b != all->end()) {
            const bool takeOwn = b == all->end() || (a != own->end() && a->first < b->first);
            const std::shared_ptr<Observer>& observer = takeOwn ? (a++)->second : (b++)->second;
            if (observer->object && observer->object != object)
                continue;
            snapshot.push_back(observer);
        }
    }
    if (snapshot.empty())
        return;
    const Notification note{name, object, userInfo};
    for (const auto& observer : snapshot) {
        {
            std::lock_guard lock(d->mutex);
            if (!observer->active)
                continue;
            ++observer->running;
        }
        t_running.push_back(observer.get());
        if (observer->handler)
            observer->handler(note);
        t_running.pop_back();
        std::lock_guard lock(d->mutex);
        if (--observer->running == 0 && !observer->active)
            d->idle.notify_all();
    }
}

ObserverToken::ObserverToken(NotificationCenter::Token token, NotificationCenter* center)
    : m_token(token), m_center(center ? center : &NotificationCenter::defaultCenter())
{
}

ObserverToken::~ObserverToken()
{
    reset();
}

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : m_token(other.m_token), m_center(other.m_center)
{
    other.m_token = 0;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        reset();
        m_token = other.m_token;
        m_center = other.m_center;
        other.m_token = 0;
    }
    return *this;
}

ObserverToken ObserverToken::observe(const QString& name, const void* object, NotificationCenter::Handler handler)
{
    auto& center = NotificationCenter::defaultCenter();
    return ObserverToken(center.addObserver(name, object, std::move(handler)), &center);
}

void ObserverToken::reset()
{
    if (m_token != 0 && m_center)
        m_center->removeObserver(m_token);
    m_token = 0;
}

} // namespace hfx
