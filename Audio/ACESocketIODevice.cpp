/*
 * Carries voice datagrams over one UDP socket, which must first be opened by openForSending or
 * bind. Outgoing units fan out to a destination list; on the receiving side waitForData tells
 * whether read has something to fetch. The mutex guards the list, and the calls that open the
 * socket, wait on it or read from it do not take it.
 */
#include "ACESocketIODevice.h"

#include <algorithm>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CSocket;
using mmt::niti::CSocketAddress;

namespace {
constexpr int kDatagram = 2;
} // namespace

ACESocketIODevice::ACESocketIODevice() = default;

ACESocketIODevice::~ACESocketIODevice()
{
    if (!m_socket.isClosed())
        m_socket.close();
}

uint8_t ACESocketIODevice::openForSending(int family)
{
    m_socket.open(family, kDatagram, 0);
    m_socket.setDscp(kVoiceDscp);
    return m_socket.errorState() == CSocket::eNoError ? eOk : eMarkFailed;
}

uint8_t ACESocketIODevice::bind(const CSocketAddress& local)
{
    if (!m_socket.open(local.family(), kDatagram, 0))
        return eNotCreated;
    if (!m_socket.bind(local)) {
        m_socket.close();
        return eBindFailed;
    }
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
    // Since equality has wildcards, a listed host with port 0 makes the same host with port 5000
    // count as a duplicate.
    if (std::find(m_destinations.begin(), m_destinations.end(), address) != m_destinations.end())
        return false;
    m_destinations.push_back(address);
    return true;
}

bool ACESocketIODevice::removeDestination(const CSocketAddress& address)
{
    CMutexLocker lock(&m_mutex);
    // The same wildcards apply here: an address with port 0 removes the host's entries for all
    // ports.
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
    // Returns a copy made under the lock, so callers can walk it while the list changes.
    return m_destinations;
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
    // Held across the whole send loop, so the list cannot change under the iteration; list edits
    // wait meanwhile.
    CMutexLocker lock(&m_mutex);
    if (m_destinations.empty())
        return false;
    mmt::niti::CByteBuffer empty;
    const mmt::niti::CByteBuffer* data = &empty;
    mmt::niti::CByteBuffer held;
    // A unit without a byte buffer still goes out, as an empty buffer.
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
    std::vector<CSocket*> readList {&m_socket};
    // Clamped before the cast: 4294967295 becomes 2147483647 instead of a negative int.
    int remaining = int(std::min<uint32_t>(timeoutMs, uint32_t(INT32_MAX)));
    CSocket::s_select(&readList, nullptr, remaining);
    // A negative remainder becomes 0, as it would otherwise wrap to a huge unsigned timeout.
    timeoutMs = uint32_t(std::max(remaining, 0));
    return !readList.empty();
}

bool ACESocketIODevice::read(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit, CSocketAddress& sender)
{
    receivedTime = mmt::niti::CTime::s_systemTime();
    unit.createDataUnit();
    mmt::niti::CByteBuffer& buffer = unit.byteBuffer();
    buffer.reserve(kMaxDatagramBytes);
    m_socket.recvfrom(sender, buffer, kMaxDatagramBytes, false, false, false);
    if (m_socket.errorState() == CSocket::eErrorTruncated) {
        buffer.clear();
        m_truncated.fetch_add(1);
        return false;
    }
    return true;
}

} // namespace mmt::ace
