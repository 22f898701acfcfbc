#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>
#include <platform/timer.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace hfx {

namespace {
// A repeating timer never fires more often than this (a zero interval would spin).
constexpr double kMinInterval = 0.0001;
} // namespace

struct Timer::CPrivate {
    double interval = 0;
    bool repeats = false;
    bool valid = true;
    bool onTestClock = false;
    std::function<void()> fire;
    // Real time: a QTimer owned by the application (so it goes when the application goes), and
    // the reference that keeps this timer alive while armed.
    QPointer<QTimer> qtimer;
    std::shared_ptr<Timer> self;
    // Test clock: the scheduled call (which holds the keeping reference) and its due time.
    TestClock::Id clockId = 0;
    qint64 dueNs = 0;
};

Timer::Timer(std::unique_ptr<CPrivate> p) : d(std::move(p)) {}

Timer::~Timer()
{
    if (d->clockId != 0) {
        if (TestClock* clock = TestClock::current())
            clock->cancel(d->clockId);
    }
    if (d->qtimer) {
        d->qtimer->disconnect();
        delete d->qtimer.data();
    }
}

std::shared_ptr<Timer> Timer::schedule(double interval, bool repeats, std::function<void()> fire)
{
    if (QCoreApplication::instance() && !MainQueue::isMainThread())
        HFXLog::warning(HFXLog::platform(), QStringLiteral("hfx::Timer scheduled off the main thread"));
    auto p = std::make_unique<CPrivate>();
    p->interval = std::isfinite(interval) ? std::max(0.0, interval) : 0.0;
    if (repeats)
        p->interval = std::max(p->interval, kMinInterval);
    p->repeats = repeats;
    p->fire = std::move(fire);
    std::shared_ptr<Timer> timer(new Timer(std::move(p)));
    timer->arm();
    return timer;
}

void Timer::arm()
{
    if (TestClock* clock = TestClock::current()) {
        d->onTestClock = true;
        d->dueNs = clock->nowNs() + TestClock::toNs(d->interval);
        std::shared_ptr<Timer> keep = shared_from_this();
        d->clockId = clock->scheduleAtNs(d->dueNs, [keep] { keep->fired(); });
        return;
    }
    d->self = shared_from_this();
    auto* qtimer = new QTimer(QCoreApplication::instance());
    qtimer->setTimerType(Qt::PreciseTimer);
    qtimer->setSingleShot(!d->repeats);
    const double ms = std::ceil(d->interval * 1000.0);
    qtimer->setInterval(ms > double(INT_MAX) ? INT_MAX : int(ms));
    QObject::connect(qtimer, &QTimer::timeout, [this] { fired(); });
    // The application is going away with the timer still armed: let go of it.
    QObject::connect(qtimer, &QObject::destroyed, [this] { invalidate(); });
    d->qtimer = qtimer;
    qtimer->start();
}

void Timer::fired()
{
    std::shared_ptr<Timer> keep = shared_from_this();
    d->clockId = 0;
    if (!d->valid)
        return;
    if (d->repeats) {
        if (TestClock* clock = TestClock::current(); clock && d->onTestClock) {
            // Drift-free: the next firing is one interval after this one was due.
            d->dueNs += std::max<qint64>(1, TestClock::toNs(d->interval));
            d->clockId = clock->scheduleAtNs(d->dueNs, [keep] { keep->fired(); });
        }
        std::function<void()> fn = d->fire;
        if (fn)
            fn();
        return;
    }
    std::function<void()> fn = std::move(d->fire);
    invalidate();
    if (fn)
        fn();
}

void Timer::invalidate()
{
    if (!d->valid)
        return;
    // Cancelling may drop the last other reference: stay alive to the end of this call.
    std::shared_ptr<Timer> keep = weak_from_this().lock();
    d->valid = false;
    std::function<void()> fire = std::move(d->fire);
    d->fire = nullptr;
    if (d->clockId != 0) {
        if (TestClock* clock = TestClock::current())
            clock->cancel(d->clockId);
        d->clockId = 0;
    }
    if (QTimer* qtimer = d->qtimer.data()) {
        d->qtimer = nullptr;
        qtimer->stop();
        qtimer->disconnect();
        // It may be emitting right now: delete it on the event loop.
        qtimer->deleteLater();
    }
    std::shared_ptr<Timer> self = std::move(d->self);
    // fire and self are released here, self last; keep may then drop the timer itself.
    fire = nullptr;
    self.reset();
}

bool Timer::isValid() const
{
    return d->valid;
}

double Timer::interval() const
{
    return d->interval;
}

bool Timer::repeats() const
{
    return d->repeats;
}

void Timer::fireNow()
{
    if (!d->valid)
        return;
    std::shared_ptr<Timer> keep = shared_from_this();
    if (d->repeats) {
        std::function<void()> fn = d->fire;
        if (fn)
            fn();
        return;
    }
    std::function<void()> fn = std::move(d->fire);
    invalidate();
    if (fn)
        fn();
}

} // namespace hfx
