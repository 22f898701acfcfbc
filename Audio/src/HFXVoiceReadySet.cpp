/*
 * Tells many sockets' owners through one epoll call per audio period which sockets have datagrams
 * waiting. poll sets the flag registered with each ready socket and nothing here clears it again.
 * A flag must stay alive until its socket is removed; the mutex keeps remove from running in the
 * middle of a poll.
 */
#include <voice/HFXVoiceReadySet.h>

#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kEventsPerPoll = 256; // more ready sockets are reported in the next period
} // namespace

HFXVoiceReadySet::HFXVoiceReadySet() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_events(kEventsPerPoll) {}

HFXVoiceReadySet::~HFXVoiceReadySet()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool HFXVoiceReadySet::add(int fd, std::atomic<bool>* flag)
{
    if (m_epoll < 0 || fd < 0 || !flag)
        return false;
    std::lock_guard lock(m_mutex);
    struct epoll_event e {};
    e.events = EPOLLIN; // level: a socket left with datagrams is reported again
    e.data.ptr = flag;
    // Adding a listed socket again replaces its flag.
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) == 0 || (errno == EEXIST && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &e) == 0);
}

void HFXVoiceReadySet::remove(int fd)
{
    if (m_epoll < 0 || fd < 0)
        return;
    std::lock_guard lock(m_mutex);
    (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr); // not listed: nothing to remove
}

void HFXVoiceReadySet::poll(double periodSampleTime)
{
    if (m_epoll < 0)
        return;
    std::lock_guard lock(m_mutex);
    // Further calls with the same sample time return at once; m_polled lets the first through
    // whatever its time.
    if (m_polled && periodSampleTime == m_lastPeriod)
        return;
    m_polled = true;
    m_lastPeriod = periodSampleTime;
    const int n = ::epoll_wait(m_epoll, m_events.data(), kEventsPerPoll, 0);
    for (int i = 0; i < n; ++i)
        static_cast<std::atomic<bool>*>(m_events[i].data.ptr)->store(true, std::memory_order_relaxed);
}
