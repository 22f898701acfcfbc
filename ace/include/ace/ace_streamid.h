#pragma once
// CStreamId: the identity of one RTP media stream (SSRC, CNAME, duplex and conference session
// ids), shared by CSharedPtr. Only the SSRC changes after creation; it is guarded by a mutex.
#include <cstdint>
#include <string>

#include <mmtniti/sharedptr.h>

namespace mmt::ace {

class CStreamId;
using CSharedStreamId = mmt::niti::CSharedPtr<CStreamId>;

class CStreamId {
public:
    // A sending stream.
    static CSharedStreamId createOutbound(const std::string& cName, uint32_t ssrc,
                                          const std::string& duplexSessionId,
                                          const std::string& conferenceSessionId);
    // A receiving stream: SSRC 0 until setSsrc.
    static CSharedStreamId createInbound(const std::string& cName,
                                         const std::string& duplexSessionId,
                                         const std::string& conferenceSessionId);

    // A CNAME for a sending stream that tells nothing about the user: 16 random lower-case hex
    // digits, new on every call. Use it instead of the account's login name.
    static std::string neutralCName();

    ~CStreamId();
    CStreamId(const CStreamId&) = delete;
    CStreamId& operator=(const CStreamId&) = delete;

    std::string conferenceSessionId() const;
    std::string duplexSessionId() const;
    std::string cName() const;

    uint32_t ssrc() const;
    void setSsrc(uint32_t ssrc);

private:
    class CPrivate;
    explicit CStreamId(CPrivate* d);

    CPrivate* d;
};

} // namespace mmt::ace
