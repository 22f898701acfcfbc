#pragma once
// Data units: property maps that travel between the engine's stages by shared pointer, and the
// typed views over them. A view holds one shared pointer to a unit (null = empty view); copying
// a view shares the unit, so values written through one view are seen through all of them.
#include <iosfwd>
#include <list>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_datamap.h>

namespace mmt::flui {
class CRtpPacket;
using CSmartRtpPacket = mmt::niti::CSmartPtr<CRtpPacket>;
} // namespace mmt::flui

namespace mmt::ace {

class CDataUnit;
using CSharedDataUnit = mmt::niti::CSharedPtr<CDataUnit>;

class CDataUnit : public CDataMap {
public:
    CDataUnit() = default;
    ~CDataUnit() override;

    // Child units; nothing in the engine fills them.
    std::list<CSharedDataUnit> m_children;

private:
    // A unit lives behind shared pointers and is never copied.
    CDataUnit(const CDataUnit&) = delete;
    CDataUnit& operator=(const CDataUnit&) = delete;
};

class CDataUnitWrapper {
public:
    CDataUnitWrapper() = default;
    explicit CDataUnitWrapper(const CSharedDataUnit& unit) : m_unit(unit) {}
    CDataUnitWrapper(const CDataUnitWrapper&) = default;
    CDataUnitWrapper& operator=(const CDataUnitWrapper&) = default;
    virtual ~CDataUnitWrapper();

    // True when the view holds no unit.
    bool isEmpty() const { return m_unit.isNull(); }
    explicit operator bool() const { return !m_unit.isNull(); }

    // The shared unit (null for an empty view).
    const CSharedDataUnit& dataUnit() const { return m_unit; }
    // Raw access to the unit's map; null for an empty view.
    CDataUnit* get() const { return m_unit.get(); }
    CDataUnit* operator->() const { return m_unit.get(); }

    // Gives the view a fresh, empty unit of its own (the old one is released).
    void createDataUnit() { m_unit = CSharedDataUnit(new CDataUnit); }
    // Makes the view refer to the given unit, or to the unit of another view.
    void setDataUnit(const CSharedDataUnit& unit) { m_unit = unit; }
    void setDataUnit(const CDataUnitWrapper& other) { m_unit = other.m_unit; }
    // Empties the view (releases its share of the unit).
    void clear() { m_unit.dispose(); }

protected:
    // The unit, created on demand for a writing accessor.
    CDataUnit& unitForWriting();

    CSharedDataUnit m_unit;
};

// "NULL" for an empty view, else the unit's serializeJsonSimplified(false).
std::ostream& operator<<(std::ostream& os, const CDataUnitWrapper& wrapper);

// Accessors of the views: readers return false (output untouched) for an empty view or an
// absent key; writers give an empty view a fresh unit first. The mutable references come from
// CDataMap::value<T>() and so insert a default value into a fresh or absent entry.

// PCM audio under audioBuffer; capturedTime for audio pushed from the microphone.
class CAudioDataUnit : public CDataUnitWrapper {
public:
    using CDataUnitWrapper::CDataUnitWrapper;
    CAudioDataUnit() = default;
    explicit CAudioDataUnit(const CDataUnitWrapper& other) : CDataUnitWrapper(other) {}
    ~CAudioDataUnit() override;

    mmt::niti::CAudioBuffer& audioBuffer();
    bool audioBuffer(mmt::niti::CAudioBuffer& out) const;
    void setAudioBuffer(const mmt::niti::CAudioBuffer& buffer);

    bool capturedTime(mmt::niti::CTime& out) const;
    void setCapturedTime(const mmt::niti::CTime& time);

    mmt::niti::CByteBuffer& ancDataBuffer();
    void setAncDataBuffer(const mmt::niti::CByteBuffer& buffer);
};

// One coded access unit with its RTP timing and the media configuration it was coded with.
class CEncodedDataUnit : public CDataUnitWrapper {
public:
    using CDataUnitWrapper::CDataUnitWrapper;
    CEncodedDataUnit() = default;
    explicit CEncodedDataUnit(const CDataUnitWrapper& other) : CDataUnitWrapper(other) {}
    ~CEncodedDataUnit() override;

    mmt::niti::CByteBuffer& accessUnitBuffer();
    bool accessUnitBuffer(mmt::niti::CByteBuffer& out) const;
    void setAccessUnitBuffer(const mmt::niti::CByteBuffer& buffer);

    mmt::niti::CByteBuffer& ancDataBuffer();
    void setAncDataBuffer(const mmt::niti::CByteBuffer& buffer);

    // 32-bit RTP fields; the readers give 0 when absent.
    uint32_t rtpClockRate() const;
    void setRtpClockRate(uint32_t rate);
    uint32_t rtpTimeStamp() const;
    void setRtpTimeStamp(uint32_t timeStamp);
    uint32_t rtpDuration() const;
    void setRtpDuration(uint32_t duration);
    uint32_t rtpSeqNo() const;
    void setRtpSeqNo(uint32_t seqNo);

    // Null when absent.
    CSharedDataMap mediaConfig() const;
    // Stores a copy of the shared pointer under mediaConfig (type-checked set).
    void setMediaConfig(const CSharedDataMap& config);

    bool receivedTime(mmt::niti::CTime& out) const;
    void setReceivedTime(const mmt::niti::CTime& time);
};

// The parsed RTP packet under rtpPacket.
class CRtpPacketDataUnit : public CDataUnitWrapper {
public:
    using CDataUnitWrapper::CDataUnitWrapper;
    CRtpPacketDataUnit() = default;
    explicit CRtpPacketDataUnit(const CDataUnitWrapper& other) : CDataUnitWrapper(other) {}
    ~CRtpPacketDataUnit() override;

    mmt::flui::CSmartRtpPacket& rtpPacket();
    bool rtpPacket(mmt::flui::CSmartRtpPacket& out) const;
    void setRtpPacket(const mmt::flui::CSmartRtpPacket& packet);
};

// One datagram under byteBuffer.
class CByteBufferDataUnit : public CDataUnitWrapper {
public:
    using CDataUnitWrapper::CDataUnitWrapper;
    CByteBufferDataUnit() = default;
    explicit CByteBufferDataUnit(const CDataUnitWrapper& other) : CDataUnitWrapper(other) {}
    ~CByteBufferDataUnit() override;

    mmt::niti::CByteBuffer& byteBuffer();
    bool byteBuffer(mmt::niti::CByteBuffer& out) const;
    void setByteBuffer(const mmt::niti::CByteBuffer& buffer);
};

} // namespace mmt::ace
