/*
 * Gives the entries of a data unit typed accessors, grouped into one wrapper class per kind of
 * unit. Setters, and getters that return a reference, go through unitForWriting(), which creates
 * the unit on first use. The const getters read through readValue() or readOr() and create
 * nothing. The wrappers keep no copy of a value: it lies in the unit, under the key that its
 * getter and setter have in common.
 */
#include <ace/ace_dataunit.h>

#include <ostream>

#include <flui/rtppacket.h>

#include <ace/ace_keys.h>

namespace mmt::ace {

CDataUnit::~CDataUnit()
{
    // Children go last one first.
    while (!m_children.empty())
        m_children.pop_back();
}

CDataUnitWrapper::~CDataUnitWrapper() = default;

// createDataUnit() must leave m_unit set, since the result is dereferenced without another check.
// An existing unit is handed out as it is, not copied, so others that share it see the write.
CDataUnit& CDataUnitWrapper::unitForWriting()
{
    if (m_unit.isNull())
        createDataUnit();
    return *m_unit;
}

std::ostream& operator<<(std::ostream& os, const CDataUnitWrapper& wrapper)
{
    if (wrapper.isEmpty())
        return os << "NULL";
    return os << wrapper.dataUnit()->serializeJsonSimplified(false);
}

namespace {

// The null test comes first, so a wrapper without a unit reports "not found" instead of
// dereferencing null.
template <typename T>
bool readValue(const CSharedDataUnit& unit, const CId& key, T& out)
{
    return !unit.isNull() && unit->value(key, out);
}

// The result of readValue() is ignored: value starts as the fallback, and a failed read has to
// leave it alone.
template <typename T>
T readOr(const CSharedDataUnit& unit, const CId& key, T fallback)
{
    T value = fallback;
    readValue(unit, key, value);
    return value;
}

} // namespace

// Audio

CAudioDataUnit::~CAudioDataUnit() = default;

// Not a plain read: it creates the unit when there is none, and the reference points into that
// unit. The overload with out looks without creating anything.
mmt::niti::CAudioBuffer& CAudioDataUnit::audioBuffer()
{
    return unitForWriting().value<mmt::niti::CAudioBuffer>(s_audioBuffer);
}

bool CAudioDataUnit::audioBuffer(mmt::niti::CAudioBuffer& out) const
{
    return readValue(m_unit, s_audioBuffer, out);
}

void CAudioDataUnit::setAudioBuffer(const mmt::niti::CAudioBuffer& buffer)
{
    unitForWriting().set(s_audioBuffer, buffer);
}

// Absence shows in the result rather than in a fallback time, so a missing time cannot be mistaken
// for a real one.
bool CAudioDataUnit::capturedTime(mmt::niti::CTime& out) const
{
    return readValue(m_unit, s_capturedTime, out);
}

void CAudioDataUnit::setCapturedTime(const mmt::niti::CTime& time)
{
    unitForWriting().set(s_capturedTime, time);
}

// CEncodedDataUnit::ancDataBuffer() uses the same key, so a change to the key or its type affects
// both classes.
mmt::niti::CByteBuffer& CAudioDataUnit::ancDataBuffer()
{
    return unitForWriting().value<mmt::niti::CByteBuffer>(s_ancDataBuffer);
}

void CAudioDataUnit::setAncDataBuffer(const mmt::niti::CByteBuffer& buffer)
{
    unitForWriting().set(s_ancDataBuffer, buffer);
}

// Encoded

CEncodedDataUnit::~CEncodedDataUnit() = default;

mmt::niti::CByteBuffer& CEncodedDataUnit::accessUnitBuffer()
{
    return unitForWriting().value<mmt::niti::CByteBuffer>(s_accessUnitBuffer);
}

bool CEncodedDataUnit::accessUnitBuffer(mmt::niti::CByteBuffer& out) const
{
    return readValue(m_unit, s_accessUnitBuffer, out);
}

void CEncodedDataUnit::setAccessUnitBuffer(const mmt::niti::CByteBuffer& buffer)
{
    unitForWriting().set(s_accessUnitBuffer, buffer);
}

mmt::niti::CByteBuffer& CEncodedDataUnit::ancDataBuffer()
{
    return unitForWriting().value<mmt::niti::CByteBuffer>(s_ancDataBuffer);
}

void CEncodedDataUnit::setAncDataBuffer(const mmt::niti::CByteBuffer& buffer)
{
    unitForWriting().set(s_ancDataBuffer, buffer);
}

// 0 stands alike for no unit, no entry and a stored 0. The same goes for the other RTP numbers
// below.
uint32_t CEncodedDataUnit::rtpClockRate() const
{
    return readOr<uint32_t>(m_unit, s_rtpClockRate, 0);
}

// Stored as uint32_t, the type that rtpClockRate() asks for; the two have to agree.
void CEncodedDataUnit::setRtpClockRate(uint32_t rate)
{
    unitForWriting().set(s_rtpClockRate, rate);
}

uint32_t CEncodedDataUnit::rtpTimeStamp() const
{
    return readOr<uint32_t>(m_unit, s_rtpTimeStamp, 0);
}

void CEncodedDataUnit::setRtpTimeStamp(uint32_t timeStamp)
{
    unitForWriting().set(s_rtpTimeStamp, timeStamp);
}

uint32_t CEncodedDataUnit::rtpDuration() const
{
    return readOr<uint32_t>(m_unit, s_rtpDuration, 0);
}

void CEncodedDataUnit::setRtpDuration(uint32_t duration)
{
    unitForWriting().set(s_rtpDuration, duration);
}

uint32_t CEncodedDataUnit::rtpSeqNo() const
{
    return readOr<uint32_t>(m_unit, s_rtpSeqNo, 0);
}

void CEncodedDataUnit::setRtpSeqNo(uint32_t seqNo)
{
    unitForWriting().set(s_rtpSeqNo, seqNo);
}

// Gives an empty pointer when the unit or the entry is missing, so test it before use.
CSharedDataMap CEncodedDataUnit::mediaConfig() const
{
    return readOr<CSharedDataMap>(m_unit, s_mediaConfig, CSharedDataMap());
}

void CEncodedDataUnit::setMediaConfig(const CSharedDataMap& config)
{
    unitForWriting().set(s_mediaConfig, config);
}

bool CEncodedDataUnit::receivedTime(mmt::niti::CTime& out) const
{
    return readValue(m_unit, s_receivedTime, out);
}

void CEncodedDataUnit::setReceivedTime(const mmt::niti::CTime& time)
{
    unitForWriting().set(s_receivedTime, time);
}

// RTP packet

CRtpPacketDataUnit::~CRtpPacketDataUnit() = default;

mmt::flui::CSmartRtpPacket& CRtpPacketDataUnit::rtpPacket()
{
    return unitForWriting().value<mmt::flui::CSmartRtpPacket>(s_rtpPacket);
}

bool CRtpPacketDataUnit::rtpPacket(mmt::flui::CSmartRtpPacket& out) const
{
    return readValue(m_unit, s_rtpPacket, out);
}

void CRtpPacketDataUnit::setRtpPacket(const mmt::flui::CSmartRtpPacket& packet)
{
    unitForWriting().set(s_rtpPacket, packet);
}

// Byte buffer

CByteBufferDataUnit::~CByteBufferDataUnit() = default;

mmt::niti::CByteBuffer& CByteBufferDataUnit::byteBuffer()
{
    return unitForWriting().value<mmt::niti::CByteBuffer>(s_byteBuffer);
}

bool CByteBufferDataUnit::byteBuffer(mmt::niti::CByteBuffer& out) const
{
    return readValue(m_unit, s_byteBuffer, out);
}

void CByteBufferDataUnit::setByteBuffer(const mmt::niti::CByteBuffer& buffer)
{
    unitForWriting().set(s_byteBuffer, buffer);
}

} // namespace mmt::ace
