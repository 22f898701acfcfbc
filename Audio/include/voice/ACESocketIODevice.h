#pragma once
// ACESocketIODevice: the voice path's UDP socket. A sending device (openForSending) writes every
// datagram to each address of its destination list; a receiving device (bind) reads datagrams of
// at most 3000 bytes, each with its sender's address and the time the system received it. A longer
// datagram would arrive cut, which is corrupt voice: it is dropped and counted. Plain C++ over the engine's sockets, so the cores can
// use it as their IOutputDevice / IInputOutputDevice.
#include <atomic>
#include <cstdint>
#include <vector>

#include <mmtniti/mutex.h>
#include <mmtniti/socket.h>
#include <mmtniti/socketaddress.h>

#include <ace/ace_iodevice.h>

namespace mmt::ace {

class ACESocketIODevice : public IInputOutputDevice {
public:
    // Result codes of openForSending and bind.
    enum EResult : uint8_t {
        eOk = 1,
        eNotCreated = 2,   // the socket could not be created
        eBindFailed = 3,   // closed again
        eMarkFailed = 4,   // open (and bound), DSCP not set
    };
    static constexpr uint32_t kMaxDatagramBytes = 3000;
    static constexpr int kVoiceDscp = 46;

    ACESocketIODevice();
    ~ACESocketIODevice() override;

    // family: 1 IPv4, 2 IPv6.
    uint8_t openForSending(int family);
    uint8_t bind(const mmt::niti::CSocketAddress& local);

    bool hasNoDestinations() const;
    // False (nothing added) when an equal address is listed; equality matches an any-address or
    // port 0 on either side.
    bool addDestination(const mmt::niti::CSocketAddress& address);
    // Removes every equal entry; true also when none was listed.
    bool removeDestination(const mmt::niti::CSocketAddress& address);
    void clearDestinations();
    std::vector<mmt::niti::CSocketAddress> destinations() const;

    // A bound IPv4 socket: from now on the system queues only datagrams from `host` (its port
    // is not looked at); the rest are dropped before they take room in the socket's buffer, with
    // no answer to their sender. An any-address lifts the filter. False (no filter) for another
    // family or a closed socket.
    bool acceptOnlyFrom(const mmt::niti::CSocketAddress& host);

    uint16_t localPort() const;
    bool isOpen() const;
    // The socket's system descriptor; -1 while closed.
    int descriptor() const { return m_socket.descriptor(); }

    // Sends the unit's "byteBuffer" to every destination (non-blocking); false with none listed.
    bool write(const CByteBufferDataUnit& unit) override;
    // False at once on a socket that is not open, and when interrupted with nothing to read.
    bool waitForData(uint32_t& timeoutMs) override;
    void interruptWait() override;
    // One datagram into a new unit with its arrival time and sender. A failed receive gives an
    // empty buffer and true; an oversized (cut) datagram gives false and is counted.
    bool read(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit, mmt::niti::CSocketAddress& sender) override;
    // Without waiting: one datagram that is already there (eDatagram: in `unit`, again in the same
    // one when nothing else holds it, else in a new one; with the time the system received it and
    // its sender), none (eNothing), or one dropped (eDropped: cut, counted; or a failed receive).
    enum EWaiting : uint8_t { eDatagram, eNothing, eDropped };
    EWaiting readWaiting(mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit, mmt::niti::CSocketAddress& sender);

    // Oversized datagrams dropped so far.
    uint32_t truncatedCount() const { return m_truncated.load(); }

private:
    mmt::niti::CSocket m_socket;
    int m_wake = -1; // eventfd that interruptWait signals
    std::vector<mmt::niti::CSocketAddress> m_destinations;
    bool m_blocking = false;
    mutable mmt::niti::CMutex m_mutex {false};
    std::atomic<uint32_t> m_truncated {0};
};

} // namespace mmt::ace
