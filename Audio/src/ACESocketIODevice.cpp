#include <voice/ACESocketIODevice.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>

#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CSocket;
using mmt::niti::CSocketAddress;

namespace {
constexpr int kDatagram = 2;
} // namespace

ACESocketIODevice::ACESocketIODevice() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ACESocketIODevice::~ACESocketIODevice()
{
    if (!m_socket.isClosed())
        (void)m_socket.close(); // going away: nothing to do about a failed close
    if (m_wake >= 0)
        ::close(m_wake);
}

uint8_t ACESocketIODevice::openForSending(int family)
{
    (void)m_socket.open(family, kDatagram, 0); // a failed open shows in errorState() below
    m_socket.setDscp(kVoiceDscp);
    return m_socket.errorState() == CSocket::eNoError ? eOk : eMarkFailed;
}

uint8_t ACESocketIODevice::bind(const CSocketAddress& local)
{
    if (!m_socket.open(local.family(), kDatagram, 0))
        return eNotCreated;
    if (!m_socket.bind(local)) {
        (void)m_socket.close(); // the bind failure is what gets reported
        return eBindFailed;
    }
    // Arrival times from the system: a datagram read late still tells when it came.
    m_socket.setReceiveTimestamps(true);
    m_socket.setDscp(kVoiceDscp);
    return m_socket.errorState() == CSocket::eNoError ? eOk : eMarkFailed;
}

bool ACESocketIODevice::hasNoDestinations() const
{
    CMutexLocker lock(&m_mutex);
    return m_destinations.empty();
}

bool ACESocketIODevice::addDestination(const CSocketAddress& address)
{
    CMutexLocker lock(&m_mutex);
    if (std::find(m_destinations.begin(), m_destinations.end(), address) != m_destinations.end())
        return false;
    m_destinations.push_back(address);
    return true;
}

bool ACESocketIODevice::removeDestination(const CSocketAddress& address)
{
    CMutexLocker lock(&m_mutex);
    std::erase_if(m_destinations, [&](const CSocketAddress& listed) { return listed == address; });
    return true;
}

void ACESocketIODevice::clearDestinations()
{
    CMutexLocker lock(&m_mutex);
    m_destinations.clear();
}

std::vector<CSocketAddress> ACESocketIODevice::destinations() const
{
    CMutexLocker lock(&m_mutex);
    return m_destinations;
}

bool ACESocketIODevice::acceptOnlyFrom(const CSocketAddress& host)
{
    const int fd = m_socket.descriptor();
    if (m_socket.isClosed() || fd < 0 || host.family() != CSocketAddress::eFamilyIPv4)
        return false;
    if (host.isAnyAddress()) {
        int unused = 0;
        (void)::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused); // none attached: nothing to lift
        return true;
    }
    // A socket filter sees the datagram from its UDP header on; the IP header lies before it.
    const uint32_t source = ntohl(host.ipv4().sin_addr.s_addr);
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_NET_OFF + 12)), // IPv4 source address
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, source, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu), // all of it
        BPF_STMT(BPF_RET | BPF_K, 0),           // dropped
    };
    struct sock_fprog program {
        static_cast<unsigned short>(sizeof code / sizeof code[0]), code
    };
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

uint16_t ACESocketIODevice::localPort() const
{
    return m_socket.isClosed() ? 0 : m_socket.localPort();
}

bool ACESocketIODevice::isOpen() const
{
    return !m_socket.isClosed();
}

bool ACESocketIODevice::write(const CByteBufferDataUnit& unit)
{
    CMutexLocker lock(&m_mutex);
    if (m_destinations.empty())
        return false;
    mmt::niti::CByteBuffer empty;
    const mmt::niti::CByteBuffer* data = &empty;
    mmt::niti::CByteBuffer held;
    if (unit.get() && unit.byteBuffer(held))
        data = &held;
    for (const CSocketAddress& destination : m_destinations)
        m_socket.sendto(destination, *data, m_blocking, false);
    return true;
}

bool ACESocketIODevice::waitForData(uint32_t& timeoutMs)
{
    if (m_socket.isClosed())
        return false;
    // No allocation per wait: the socket and the wake-up descriptor in a fixed array.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd entries[2] = {{m_socket.descriptor(), POLLIN, 0}, {m_wake, POLLIN, 0}};
    int rc;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        rc = ::poll(entries, m_wake >= 0 ? 2 : 1, int(std::clamp<long long>(left, 0, INT_MAX)));
        if (rc >= 0 || errno != EINTR)
            break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    timeoutMs = uint32_t(std::clamp<long long>(left, 0, INT_MAX));
    if (rc > 0 && (entries[1].revents & POLLIN)) {
        uint64_t count;
        (void)!::read(m_wake, &count, sizeof count);
    }
    return rc > 0 && (entries[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL));
}

void ACESocketIODevice::interruptWait()
{
    const uint64_t one = 1;
    if (m_wake >= 0)
        (void)!::write(m_wake, &one, sizeof one);
}

bool ACESocketIODevice::read(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit, CSocketAddress& sender)
{
    unit.createDataUnit();
    // The caller skips an empty buffer; only truncation is refused.
    if (readWaiting(receivedTime, unit, sender) == eDropped && m_socket.errorState() == CSocket::eErrorTruncated)
        return false;
    return true;
}

ACESocketIODevice::EWaiting ACESocketIODevice::readWaiting(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit,
                                                           CSocketAddress& sender)
{
    // A unit nobody else holds is read into again: its buffer keeps its room.
    if (unit.isEmpty() || unit.dataUnit().useCount() != 1)
        unit.createDataUnit();
    mmt::niti::CByteBuffer& buffer = unit.byteBuffer();
    // recvfrom refuses a buffer it could not reserve: that leaves it empty and counts as dropped.
    (void)buffer.reserve(kMaxDatagramBytes);
    if (m_socket.recvfromWaiting(sender, buffer, kMaxDatagramBytes, receivedTime))
        return eDatagram;
    buffer.clear();
    receivedTime = mmt::niti::CTime::s_systemTime();
    if (m_socket.errorState() == CSocket::eErrorWouldBlock)
        return eNothing;
    if (m_socket.errorState() == CSocket::eErrorTruncated)
        m_truncated.fetch_add(1);
    return eDropped;
}

} // namespace mmt::ace
