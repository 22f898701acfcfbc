/*
 * Keeps the identifiers of one stream behind a private object and hands the stream out as a
 * CSharedStreamId. Both create functions end in the same construction, and createInbound merely
 * starts with an SSRC of 0 that setSsrc can fill in later. The three strings are fixed at
 * construction, so their getters take no lock; the SSRC can change and is read and written under
 * the mutex.
 */
#include <ace/ace_streamid.h>

#include <random>

#include <mmtniti/mutex.h>

namespace mmt::ace {

class CStreamId::CPrivate {
public:
    CPrivate(const std::string& cName, uint32_t ssrc, const std::string& duplexSessionId,
             const std::string& conferenceSessionId)
        : m_conferenceSessionId(conferenceSessionId),
          m_duplexSessionId(duplexSessionId),
          m_cName(cName),
          m_ssrc(ssrc),
          m_mutex(false)
    {
    }

    const std::string m_conferenceSessionId;
    const std::string m_duplexSessionId;
    const std::string m_cName;
    // The one member that changes after construction; hold m_mutex for any access.
    uint32_t m_ssrc;
    mutable mmt::niti::CMutex m_mutex;
};

CStreamId::CStreamId(CPrivate* priv) : d(priv) {}

CStreamId::~CStreamId()
{
    // The stream owns the private object passed to its constructor.
    delete d;
}

CSharedStreamId CStreamId::createOutbound(const std::string& cName, uint32_t ssrc,
                                          const std::string& duplexSessionId,
                                          const std::string& conferenceSessionId)
{
    return CSharedStreamId(
        new CStreamId(new CPrivate(cName, ssrc, duplexSessionId, conferenceSessionId)));
}

CSharedStreamId CStreamId::createInbound(const std::string& cName,
                                         const std::string& duplexSessionId,
                                         const std::string& conferenceSessionId)
{
    return createOutbound(cName, 0, duplexSessionId, conferenceSessionId);
}

std::string CStreamId::neutralCName()
{
    // Each thread seeds its own generator once, on its first call, so no lock is needed.
    static thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }()};
    uint64_t value = generator();
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the last digit backwards, four bits at a time, so small values keep leading
    // zeros: 0x1F gives fourteen zeros and then 1f.
    for (int i = 15; i >= 0; --i) {
        text[static_cast<size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::string CStreamId::conferenceSessionId() const
{
    return d->m_conferenceSessionId;
}

std::string CStreamId::duplexSessionId() const
{
    return d->m_duplexSessionId;
}

std::string CStreamId::cName() const
{
    return d->m_cName;
}

uint32_t CStreamId::ssrc() const
{
    mmt::niti::CMutexLocker lock(&d->m_mutex);
    return d->m_ssrc;
}

void CStreamId::setSsrc(uint32_t ssrc)
{
    mmt::niti::CMutexLocker lock(&d->m_mutex);
    d->m_ssrc = ssrc;
}

} // namespace mmt::ace
