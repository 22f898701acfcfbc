// CMonitorRTHelper: records one monitored call at one monitor point.
//
// The owner builds a helper on the call's point at the start of the call, tells it what happens
// to the data units that pass (lineage operations), brackets nested monitored stages with
// begin/endNestedMonitorPoint, reports setBufferTime and setReturnSuccess / setReturnError, and
// lets it end with the call. On destruction the helper writes one processing entry: the call's
// time less the nested stages, with its error code and buffer time.
//
// The helper is empty unless its point has a monitor buffer and is bound to a hierarchy node.
// An empty helper allocates nothing, reads no clock, and every call on it is one test.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <cstdint>

#include <mmtniti/sharedptr.h>

#include <ace/ace_dataunit.h>

namespace mmt::ace {

class CMonitorPoint;
class CStreamId;
class CMonitorRTTransferEntry;
class CMonitorRTModuleEntry;

class CMonitorRTHelper {
public:
    // Termini of a data unit's record (module entry ExtA).
    enum ETerminus : unsigned {
        kTerminusInvalid = 0,
        kPlayoutOccurred = 1,
        kLateLoss = 2,
        kOutOfOrderLateLoss = 3,
        kDropped = 4,
        kLostAndDropped = 5,
        kSentToNetwork = 6,
        kFailedToSend = 7,
        kFailedToParse = 8,
        kRtcpPacket = 9,
        kWrongSsrcIgnored = 10,
        kEmptyAfterTransfer = 11,
        kTerminatingError = 12,
        kMonitoringAborted = 13,
        kDiscarded = 14,
        kBufferCleared = 15,
        kDtxNoData = 16,
    };

    explicit CMonitorRTHelper(CMonitorPoint& point);
    ~CMonitorRTHelper()
    {
        if (d)
            finish();
    }
    CMonitorRTHelper(const CMonitorRTHelper&) = delete;
    CMonitorRTHelper& operator=(const CMonitorRTHelper&) = delete;

    bool isEmpty() const { return d == nullptr; }
    // The processing switch as seen at construction (false for an empty helper).
    bool isRecordingEnabled() const;

    void beginNestedMonitorPoint()
    {
        if (d)
            beginNested();
    }
    void endNestedMonitorPoint()
    {
        if (d)
            endNested();
    }
    void setReturnSuccess()
    {
        if (d)
            returnSuccess();
    }
    // 0 is reserved (a warning; stored as 0).
    void setReturnError(int32_t errorCode)
    {
        if (d)
            returnError(errorCode);
    }
    void setBufferTime(float seconds)
    {
        if (d)
            bufferTime(seconds);
    }

    // Lineage of data units. With an empty helper or recording off each returns false at once
    // and leaves the unit untouched (terminateDataUnit: see its comment).
    bool createdDataUnitFromSoundcard(const CAudioDataUnit& unit, const mmt::niti::CSharedPtr<CStreamId>& streamId)
    {
        return d && createdFamily(unit, streamId, 6);
    }
    bool createdDataUnitFromConcealment(const CAudioDataUnit& unit, const mmt::niti::CSharedPtr<CStreamId>& streamId)
    {
        return d && createdFamily(unit, streamId, 9);
    }
    bool createdDataUnitForUnavailableAudio(const CAudioDataUnit& unit,
                                            const mmt::niti::CSharedPtr<CStreamId>& streamId)
    {
        return d && createdFamily(unit, streamId, 10);
    }
    bool createdDataUnitFromSplitAudioBuffer(const CAudioDataUnit& unit,
                                             const mmt::niti::CSharedPtr<CStreamId>& streamId)
    {
        return d && createdFamily(unit, streamId, 7);
    }
    bool createdDataUnitFromSampleRateConversion(const CAudioDataUnit& unit)
    {
        return d && sampleRateConversion(unit);
    }
    bool createdDataUnitWithRedundantRtpTimestamp(const CSharedDataUnit& unit)
    {
        return d && redundantRtpTimestamp(unit);
    }
    bool updateDataUnitRtpTimestampNowAssigned(const CSharedDataUnit& unit)
    {
        return d && rtpTimestampAssigned(unit);
    }
    bool updateDataUnitRtpTimestampNowDiscovered(const CSharedDataUnit& unit)
    {
        return d && rtpTimestampDiscovered(unit);
    }
    // A time scaler stretched (positive) or shrank (negative) the unit by that many samples.
    bool adaptedDataUnit(const CAudioDataUnit& unit, int32_t changeInSamples)
    {
        return d && adapted(unit, changeInSamples);
    }
    // Samples were moved (already) from one unit's audio buffer to the other's, appended to or
    // prepended in the destination.
    bool transferredSamplesBetweenAudioBuffers(const CAudioDataUnit& from, const CAudioDataUnit& to, bool appended)
    {
        return d && transferred(from, to, appended);
    }
    void pushedDataUnit(const CSharedDataUnit& unit)
    {
        if (d)
            moduleOutcome(unit, 1);
    }
    void poppedDataUnit(const CSharedDataUnit& unit)
    {
        if (d)
            moduleOutcome(unit, 2);
    }
    void processedDataUnit(const CSharedDataUnit& unit)
    {
        if (d)
            moduleOutcome(unit, 4);
    }
    // Ends the unit's record with a terminus. Runs on a non-empty helper when recording is on
    // or the unit carries a record (so a recorded unit is always closed).
    void terminateDataUnit(const CSharedDataUnit& unit, unsigned terminus)
    {
        if (d)
            terminate(unit, terminus);
    }

private:
    class CPrivate;

    void finish();
    void beginNested();
    void endNested();
    void returnSuccess();
    void returnError(int32_t errorCode);
    void bufferTime(float seconds);

    [[nodiscard]] bool createdFamily(const CAudioDataUnit& unit, const mmt::niti::CSharedPtr<CStreamId>& streamId, uint8_t reason);
    bool sampleRateConversion(const CAudioDataUnit& unit);
    bool redundantRtpTimestamp(const CSharedDataUnit& unit);
    [[nodiscard]] bool rtpTimestampAssigned(const CSharedDataUnit& unit);
    [[nodiscard]] bool rtpTimestampDiscovered(const CSharedDataUnit& unit);
    bool adapted(const CAudioDataUnit& unit, int32_t changeInSamples);
    bool transferred(const CAudioDataUnit& from, const CAudioDataUnit& to, bool appended);
    void moduleOutcome(const CSharedDataUnit& unit, uint8_t outcome);
    void terminate(const CSharedDataUnit& unit, unsigned terminus);

    bool createNewMaster(CDataUnit* unit, const mmt::niti::CSharedPtr<CStreamId>& streamId);
    bool createTransferEntry(CDataUnit* from, CDataUnit* to, uint32_t fromCount, uint32_t toCount,
                             mmt::niti::CSharedPtr<CMonitorRTTransferEntry>& entry);
    bool createModuleEntry(CDataUnit* unit, mmt::niti::CSharedPtr<CMonitorRTModuleEntry>& entry);
    void terminateStep(CDataUnit* unit, unsigned terminus);
    // Common timestamp checks; the unit's three RTP values on success.
    bool rtpTimestampCheck(CDataUnit* unit, const char* missingText, uint32_t& timeStamp, uint32_t& clockRate,
                           uint32_t& duration);

    CPrivate* d = nullptr;
};

} // namespace mmt::ace
