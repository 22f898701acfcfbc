#pragma once

// The engine's socket interface and its BSD-socket implementation. No operation
// throws: each one sets its error code when it starts and 0 when it succeeds, so
// errorState() tells the outcome of the last call.

#include <mmtniti/bytebuffer.h>
#include <mmtniti/socketaddress.h>
#include <mmtniti/socketinterface.h>
#include <mmtniti/timevalue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mmt::niti {

struct SSocketOption; // one socket option's forms, defined with the implementation

class ISocket
{
public:
    virtual ~ISocket() = default;

    virtual bool isClosed() const = 0;
    // family: 1 IPv4, 2 IPv6; type: 1 stream, 2 datagram, 3 raw; protocol 0 default.
    [[nodiscard]] virtual bool open(int family, int type, int protocol) = 0;
    [[nodiscard]] virtual bool bind(const CSocketAddress& address) = 0;
    // Waits at most timeoutMs for the connection. With 0 it does not wait: a
    // connection still in progress is reported as a time-out (state 13).
    [[nodiscard]] virtual bool connect(const CSocketAddress& address, int timeoutMs) = 0;
    virtual bool isConnected() const = 0;
    [[nodiscard]] virtual bool listen(int backlog) = 0;
    // Accepts one connection into a closed CSocket. timeoutMs > 0 waits at most that
    // long; otherwise the call blocks. The peer address is set only on success.
    [[nodiscard]] virtual bool accept(CSocketAddress& peer, ISocket& connection, int timeoutMs) = 0;

    virtual uint32_t send(const CByteBuffer& data, bool blocking, bool dontRoute) = 0;
    virtual uint32_t send(const std::string& data, bool blocking, bool dontRoute) = 0;
    // maxBytes 0 means the buffer's whole capacity.
    [[nodiscard]] virtual bool receive(CByteBuffer& data, uint32_t maxBytes, bool blocking, bool peek,
                         bool waitAll) = 0;
    [[nodiscard]] virtual bool receive(std::string& data, uint32_t maxBytes, bool blocking, bool peek,
                         bool waitAll) = 0;
    virtual uint32_t sendto(const CSocketAddress& address, const CByteBuffer& data,
                            bool blocking, bool dontRoute) = 0;
    virtual uint32_t sendto(const CSocketAddress& address, const std::string& data,
                            bool blocking, bool dontRoute) = 0;
    [[nodiscard]] virtual bool recvfrom(CSocketAddress& sender, CByteBuffer& data, uint32_t maxBytes,
                          bool blocking, bool peek, bool waitAll) = 0;
    [[nodiscard]] virtual bool recvfrom(CSocketAddress& sender, std::string& data, uint32_t maxBytes,
                          bool blocking, bool peek, bool waitAll) = 0;
    virtual bool close() = 0;
    virtual uint16_t localPort() const = 0;

    virtual void setReusableAddress(int on) = 0;
    virtual bool reusableAddress() = 0;
    virtual void setReusablePort(int on) = 0;
    virtual bool reuseablePort() = 0;
    virtual void setBroadcasting(int on) = 0;
    virtual bool broadcasting() = 0;
    virtual void setKeepalive(int on) = 0;
    virtual bool keepalive() = 0;
    virtual void setReceiveBuffer(int bytes) = 0;
    virtual int receiveBuffer() = 0;
    virtual void setSendBuffer(int bytes) = 0;
    virtual int sendBuffer() = 0;
    virtual int socketType() = 0;
    virtual void setTos(int tos) = 0;
    virtual uint16_t tos() = 0;
    virtual void setDscp(int dscp) = 0;
    virtual uint16_t dscp() = 0;
    virtual void setTtl(int ttl) = 0;
    virtual uint16_t ttl() = 0;
    virtual void setMulticastInterface(const CSocketAddress& address) = 0;
    virtual CSocketAddress multicastInterface() = 0;
    virtual void setMulticastTtl(int ttl) = 0;
    virtual uint16_t multicastTtl() = 0;
    virtual void setMulticastLoopback(int on) = 0;
    virtual bool multicastLoopback() = 0;

    [[nodiscard]] virtual bool joinMulticast(const CSocketAddress& group) = 0;
    [[nodiscard]] virtual bool joinMulticast(const CSocketAddress& group, const CSocketInterface& localInterface) = 0;
    [[nodiscard]] virtual bool leaveMulticast(const CSocketAddress& group) = 0;

    virtual CSocketAddress remoteAddress() const = 0;
};

class CSocket : public ISocket
{
public:
    // Error states.
    enum EError
    {
        eNoError = 0,
        eErrorOpen = 1,
        eErrorClose = 2,
        eErrorBind = 3,
        eErrorConnect = 4,
        eErrorListen = 5,
        eErrorAccept = 6,
        eErrorReceive = 7,
        eErrorSend = 8,
        eErrorOption = 9, // keep-alive, buffer sizes, socket type, TOS/DSCP, TTL
        eErrorBroadcast = 10,
        eErrorReuse = 11,
        eErrorMulticast = 12,
        eErrorTimeout = 13,      // connect or accept waited longer than its limit
        eErrorBufferTooSmall = 14, // more bytes asked than the buffer can hold
        eErrorTruncated = 15,    // a datagram was larger than the buffer (read and lost unless peeking)
        eErrorWouldBlock = 16    // a non-blocking receive found nothing waiting (not logged)
    };

    CSocket();
    ~CSocket() override;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    int errorState() const { return m_error; }
    // The system descriptor; -1 while closed.
    int descriptor() const;
    // The engine family code (1 IPv4, 2 IPv6) of the open socket.
    int family() const;

    bool isClosed() const override;
    [[nodiscard]] bool open(int family, int type, int protocol) override;
    [[nodiscard]] bool bind(const CSocketAddress& address) override;
    [[nodiscard]] bool connect(const CSocketAddress& address, int timeoutMs) override;
    bool isConnected() const override;
    [[nodiscard]] bool listen(int backlog) override;
    [[nodiscard]] bool accept(CSocketAddress& peer, ISocket& connection, int timeoutMs) override;

    uint32_t send(const CByteBuffer& data, bool blocking, bool dontRoute) override;
    uint32_t send(const std::string& data, bool blocking, bool dontRoute) override;
    [[nodiscard]] bool receive(CByteBuffer& data, uint32_t maxBytes, bool blocking, bool peek,
                 bool waitAll) override;
    [[nodiscard]] bool receive(std::string& data, uint32_t maxBytes, bool blocking, bool peek,
                 bool waitAll) override;
    uint32_t sendto(const CSocketAddress& address, const CByteBuffer& data, bool blocking,
                    bool dontRoute) override;
    uint32_t sendto(const CSocketAddress& address, const std::string& data, bool blocking,
                    bool dontRoute) override;
    [[nodiscard]] bool recvfrom(CSocketAddress& sender, CByteBuffer& data, uint32_t maxBytes, bool blocking,
                  bool peek, bool waitAll) override;
    [[nodiscard]] bool recvfrom(CSocketAddress& sender, std::string& data, uint32_t maxBytes, bool blocking,
                  bool peek, bool waitAll) override;
    // Non-blocking: one waiting datagram with its sender and the time it arrived (the system's
    // receive time with setReceiveTimestamps on, else the time of this call). False with nothing
    // waiting (eErrorWouldBlock, not logged; the other receives log it as eErrorReceive) or as
    // recvfrom on an error.
    [[nodiscard]] bool recvfromWaiting(CSocketAddress& sender, CByteBuffer& data, uint32_t maxBytes,
                                       CTime& arrival);
    // The system stamps every datagram with its arrival time (read by recvfromWaiting).
    void setReceiveTimestamps(bool on);
    bool close() override;
    uint16_t localPort() const override;

    void setReusableAddress(int on) override;
    bool reusableAddress() override;
    void setReusablePort(int on) override;
    bool reuseablePort() override;
    void setBroadcasting(int on) override;
    bool broadcasting() override;
    void setKeepalive(int on) override;
    bool keepalive() override;
    void setReceiveBuffer(int bytes) override;
    int receiveBuffer() override;
    void setSendBuffer(int bytes) override;
    int sendBuffer() override;
    int socketType() override;
    void setTos(int tos) override;
    uint16_t tos() override;
    void setDscp(int dscp) override;
    uint16_t dscp() override;
    void setTtl(int ttl) override;
    uint16_t ttl() override;
    // IPv4: the interface's address. IPv6: the index of the local interface that
    // holds the address (the any-address chooses the default interface).
    void setMulticastInterface(const CSocketAddress& address) override;
    CSocketAddress multicastInterface() override;
    void setMulticastTtl(int ttl) override;
    uint16_t multicastTtl() override;
    void setMulticastLoopback(int on) override;
    bool multicastLoopback() override;

    [[nodiscard]] bool joinMulticast(const CSocketAddress& group) override;
    [[nodiscard]] bool joinMulticast(const CSocketAddress& group, const CSocketInterface& localInterface) override;
    [[nodiscard]] bool leaveMulticast(const CSocketAddress& group) override;

    CSocketAddress remoteAddress() const override;

    // Waits until a socket of readList is readable or one of writeList writable, at
    // most timeoutMs milliseconds (a missing list is not watched; closed sockets are
    // never ready). Afterwards each list holds only its ready sockets, in their
    // order, and timeoutMs the time that remained. On time-out or error both lists
    // are emptied. Not limited to descriptors below FD_SETSIZE.
    static void s_select(std::vector<CSocket*>* readList, std::vector<CSocket*>* writeList,
                         int& timeoutMs);

private:
    struct CPrivate;

    // Open, of a family, and the address of that same family; any other address is
    // refused silently.
    bool acceptsAddress(const CSocketAddress& address) const;
    bool setOption(const SSocketOption& option, int value);
    int getOption(const SSocketOption& option);
    uint32_t sendData(const CSocketAddress* destination, const CByteBuffer& data, bool blocking,
                      bool dontRoute);
    [[nodiscard]] bool receiveInto(CSocketAddress* sender, CByteBuffer& data, uint32_t maxBytes,
                     bool blocking, bool peek, bool waitAll, CTime* arrival = nullptr);
    [[nodiscard]] bool changeMembership(const CSocketAddress& group, const CSocketInterface* localInterface,
                          bool join);

    std::unique_ptr<CPrivate> m_d;
    int m_error = 0;
    bool m_open = false;
};

} // namespace mmt::niti
