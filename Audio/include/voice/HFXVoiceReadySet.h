#pragma once
// HFXVoiceReadySet: the voice sockets of one audio controller's receivers in one epoll set. Once
// per period the audio thread asks the system which of them hold datagrams (one call for all
// lines) and raises each one's flag; a receiver whose flag is down reads nothing that period.
// Nobody waits on the set while the controller runs, so an arriving datagram wakes no thread;
// while it rests, a readable set starts it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sys/epoll.h>

class HFXVoiceReadySet {
public:
    HFXVoiceReadySet();
    ~HFXVoiceReadySet();
    HFXVoiceReadySet(const HFXVoiceReadySet&) = delete;
    HFXVoiceReadySet& operator=(const HFXVoiceReadySet&) = delete;

    // Main thread. `flag` is raised while `fd` holds datagrams; it must outlive the entry (remove
    // it first). False when the set or the entry could not be made: the caller then reads every period.
    bool add(int fd, std::atomic<bool>* flag);
    // After remove returns no poll touches the entry's flag.
    void remove(int fd);
    // Audio thread: the first call of each period (by its sample time) asks the system.
    void poll(double periodSampleTime);
    // Readable while a socket of the set holds datagrams (-1 without a set): wakes a resting controller.
    int descriptor() const { return m_epoll; }

private:
    int m_epoll = -1;
    std::mutex m_mutex; // entries and polls: no flag is raised once its entry is removed
    bool m_polled = false;
    double m_lastPeriod = 0;
    std::vector<struct epoll_event> m_events;
};
