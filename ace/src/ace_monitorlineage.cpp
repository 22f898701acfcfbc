/*
 * Records what happens to audio data units as entries in a monitor buffer. createNewMaster stores
 * a buffer pointer and a master entry with a fresh id in the unit; later calls read both back,
 * keep the master in step with the unit and write entries that carry its id. terminateStep closes
 * the cycle: it writes the last entry, returns the id to the buffer and removes both keys. For a
 * unit without a master, the update calls write nothing. A master's duration holds the sample
 * count last recorded, and transferred compares the real audio buffers with it.
 */
#include <ace/ace_monitorlineage.h>

#include <mmtniti/audiobuffer.h>

#include <ace/ace_keys.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_monitortypes.h>

#include "ace_monitorrthelper_p.h"

namespace mmt::ace {

using mmt::niti::CAudioBuffer;
using mmt::niti::CSharedPtr;

// Reads without inserting: a null unit or a missing key gives a null master, unlike
// insertedMaster, which adds the key.
CSharedMonitorRTMasterEntry monitorMasterEntryOf(const CDataUnit* unit)
{
    CSharedMonitorRTMasterEntry master;
    if (unit)
        unit->value(s_monitoringMasterEntry, master);
    return master;
}

CSharedMonitorBuffer monitorBufferOf(const CDataUnit* unit)
{
    CSharedMonitorBuffer buffer;
    if (unit)
        unit->value(s_monitorBuffer, buffer);
    return buffer;
}

// Tests for the key alone, so a unit that holds a null master counts too.
bool hasMonitoringRecord(const CDataUnit* unit)
{
    return unit && unit->contains(s_monitoringMasterEntry);
}

namespace {

using CSharedEntry = CSharedPtr<CMonitorEntry>;

uint16_t durationOf(const CMonitorRTMasterEntry& master)
{
    uint16_t duration = 0;
    master.rtpDuration(duration);
    return duration;
}

// Inserting accessors: a missing key gets a default (null / empty) value.
CSharedMonitorRTMasterEntry& insertedMaster(CDataUnit* unit)
{
    return unit->value<CSharedMonitorRTMasterEntry>(s_monitoringMasterEntry);
}

CAudioBuffer& insertedAudioBuffer(CDataUnit* unit)
{
    return unit->value<CAudioBuffer>(s_audioBuffer);
}

bool writeToUnitBuffer(CDataUnit* unit, const CSharedEntry& entry)
{
    CSharedMonitorBuffer buffer = monitorBufferOf(unit);
    return buffer && buffer->writeEntryNonPriority(entry);
}

// Writes a copy of the unit's master (stamped now) with the given creation reason.
bool writeMasterCopy(CDataUnit* unit, const CMonitorRTMasterEntry& master, uint8_t reason)
{
    // The buffer gets a copy because the unit's master goes on changing, and the reason is set on
    // the copy so that the master keeps its own.
    CSharedPtr<CMonitorRTMasterEntry> copy(new CMonitorRTMasterEntry(master));
    copy->setCreationReason(reason);
    return writeToUnitBuffer(unit, copy);
}

// A new master entry for the master's id with only a creation reason.
CSharedPtr<CMonitorRTMasterEntry> newMasterEntry(const CMonitorRTMasterEntry& master, uint8_t reason)
{
    CSharedPtr<CMonitorRTMasterEntry> entry(new CMonitorRTMasterEntry);
    entry->setCreationReason(reason);
    entry->setMasterId(master.masterId());
    return entry;
}

} // namespace

bool CMonitorRTHelper::createNewMaster(CDataUnit* unit, const CSharedPtr<CStreamId>& streamId)
{
    if (!unit) {
        d->warn("null data unit");
        return false;
    }
    if (!streamId) {
        d->warn("null stream id");
        return false;
    }
    CSharedMonitorBuffer buffer;
    d->m_point->bufferForStream(streamId, buffer);
    if (!buffer) {
        d->warn("failed to find monitor buffer for monitor stream id");
        return false;
    }
    // The buffer goes into the unit before an id is drawn, because terminateStep takes it from
    // there to give the id back.
    unit->set(s_monitorBuffer, CAny(buffer));
    if (!unit->contains(s_monitorBuffer))
        return false;
    uint32_t id = 0;
    if (!buffer->provideMasterId(id)) {
        d->warn("Run out of free Master ID's!");
        return false;
    }
    CSharedMonitorRTMasterEntry master(new CMonitorRTMasterEntry);
    master->setMasterId(static_cast<uint16_t>(id));
    unit->set(s_monitoringMasterEntry, CAny(master));
    return true;
}

bool CMonitorRTHelper::createdFamily(const CAudioDataUnit& view, const CSharedPtr<CStreamId>& streamId, uint8_t reason)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = view.get();
    const bool split = reason == CMonitorRTMasterEntry::kSplitOccurred;
    if (split && unit && insertedAudioBuffer(unit).sampleRate() == 0)
        d->warn("sample rate should be set before calling splitAudioBuffer()!");
    // Also rejects a null unit, which the lines below rely on.
    if (!createNewMaster(unit, streamId))
        return false;
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    const CAudioBuffer& audio = insertedAudioBuffer(unit);
    master->setCreationReason(reason);
    // A split leaves the duration unset so that transferred can still book the moved samples as a
    // gain. If 480 samples were moved and the new master already said 480, the gain would come out
    // as 0 against a loss of 480, and the transfer would be refused.
    if (!split)
        master->setRtpDuration(static_cast<uint16_t>(audio.nofSamples()));
    master->setRtpClockRate(audio.sampleRate());
    return writeMasterCopy(unit, *master, reason);
}

// Clock rate and duration change together: 960 samples at 48000 Hz become 320 at 16000 Hz, and a
// master with only one of them updated would describe a different length of time.
bool CMonitorRTHelper::sampleRateConversion(const CAudioDataUnit& view)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = view.get();
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    if (!master)
        return false;
    const CAudioBuffer& audio = insertedAudioBuffer(unit);
    master->setRtpClockRate(audio.sampleRate());
    master->setRtpDuration(static_cast<uint16_t>(audio.nofSamples()));
    // The master in the unit keeps its own reason.
    return writeMasterCopy(unit, *master, CMonitorRTMasterEntry::kSampleRateConversion);
}

bool CMonitorRTHelper::redundantRtpTimestamp(const CSharedDataUnit& unitPtr)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = unitPtr.get();
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    if (!master)
        return false;
    master->clearRtpTimestamp();
    return writeToUnitBuffer(unit, newMasterEntry(*master, CMonitorRTMasterEntry::kRtpTsRedundant));
}

// Collects the three values from the unit and succeeds only if all are present and the unit has a
// master. A missing value is warned about, a missing master ends quietly. After success the
// callers use the master without a null check.
bool CMonitorRTHelper::rtpTimestampCheck(CDataUnit* unit, const char* missingText, uint32_t& timeStamp,
                                         uint32_t& clockRate, uint32_t& duration)
{
    if (!unit)
        return false;
    if (!unit->value(s_rtpTimeStamp, timeStamp) || !unit->value(s_rtpClockRate, clockRate) ||
        !unit->value(s_rtpDuration, duration)) {
        d->warn(missingText);
        return false;
    }
    return !monitorMasterEntryOf(unit).isNull();
}

// The timestamp is the one value taken over from the unit. A differing duration or clock rate is
// just warned about and the master keeps its own, since those have their own update calls;
// rtpTimestampDiscovered takes over all three instead.
bool CMonitorRTHelper::rtpTimestampAssigned(const CSharedDataUnit& unitPtr)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = unitPtr.get();
    uint32_t timeStamp = 0, clockRate = 0, duration = 0;
    if (!rtpTimestampCheck(unit, "rtp timestamp, clock rate and duration must be present after assigning rtp timestamp",
                           timeStamp, clockRate, duration))
        return false;
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    const uint32_t masterDuration = durationOf(*master);
    if (masterDuration != duration)
        d->warn("rtp duration has changed from: ", masterDuration, " to: ", duration,
                "  after timestamp update assigned. Duration should only change via call to transferred samples");
    if (master->rtpClockRate() != clockRate)
        d->warn("rtp clock rate has changed from: ", master->rtpClockRate(), " to: ", clockRate,
                " after timestamp update assigned. Clock rate should only change via call to sample rate conversion");
    master->setRtpTimestamp(timeStamp);
    CSharedPtr<CMonitorRTMasterEntry> entry = newMasterEntry(*master, CMonitorRTMasterEntry::kRtpTsAssigned);
    entry->setRtpTimestamp(timeStamp);
    entry->setRtpClockRate(master->rtpClockRate());
    return writeToUnitBuffer(unit, entry);
}

bool CMonitorRTHelper::rtpTimestampDiscovered(const CSharedDataUnit& unitPtr)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = unitPtr.get();
    uint32_t timeStamp = 0, clockRate = 0, duration = 0;
    if (!rtpTimestampCheck(unit,
                           "rtp timestamp, clock rate and duration must be present after discovering rtp timestamp",
                           timeStamp, clockRate, duration))
        return false;
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    master->setRtpClockRate(clockRate);
    master->setRtpTimestamp(timeStamp);
    master->setRtpDuration(static_cast<uint16_t>(duration));
    return writeMasterCopy(unit, *master, CMonitorRTMasterEntry::kRtpTsDiscovered);
}

// Books samples added to or taken from one unit as a transfer from its master to itself, with a
// signed count. With 960 samples, a change of -160 leaves 800, while -1000 would give -40 and is
// refused.
bool CMonitorRTHelper::adapted(const CAudioDataUnit& view, int32_t changeInSamples)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* unit = view.get();
    CSharedMonitorRTMasterEntry master = monitorMasterEntryOf(unit);
    if (!master)
        return false;
    const int64_t duration = durationOf(*master);
    if (duration + changeInSamples < 0) {
        d->warn("adapting data unit by: ", changeInSamples, "  will leave negative master duration: ", duration);
        return false;
    }
    CSharedPtr<CMonitorRTTransferEntry> entry(new CMonitorRTTransferEntry);
    entry->m_fromMasterId = master->masterId();
    entry->m_toMasterId = master->masterId();
    entry->setNumberOfSamples(changeInSamples);
    entry->m_shortMonitoringValue = d->m_shortValue;
    CSharedMonitorBuffer buffer = monitorBufferOf(unit);
    // Checked before the master changes, so that a unit without a buffer keeps a duration that
    // matches what was recorded.
    if (!buffer)
        return false;
    buffer->writeEntryNonPriority(entry);
    master->setRtpDuration(static_cast<uint16_t>(duration + changeInSamples));
    return true;
}

// Runs after the samples have moved: the masters still hold the old counts, the parameters the new
// ones. Going from 960 to 480 loses 480, going from 320 to 800 gains 480, so the pair is accepted
// and both masters take the new counts. With unequal amounts no entry is made and both durations
// stay.
bool CMonitorRTHelper::createTransferEntry(CDataUnit* from, CDataUnit* to, uint32_t fromCount, uint32_t toCount,
                                           CSharedPtr<CMonitorRTTransferEntry>& entry)
{
    if (!from || !to) {
        d->warn("null data unit");
        return false;
    }
    CSharedMonitorRTMasterEntry fromMaster = insertedMaster(from);
    CSharedMonitorRTMasterEntry toMaster = insertedMaster(to);
    if (!fromMaster)
        d->warn("Found null master entry in fromDu data unit");
    if (!toMaster)
        d->warn("Found null master entry in toDu data unit");
    if (!fromMaster || !toMaster) {
        // Both keys go: insertedMaster may just have added an empty one, and hasMonitoringRecord
        // would count it.
        from->remove(s_monitoringMasterEntry);
        to->remove(s_monitoringMasterEntry);
        return false;
    }
    const uint32_t fd = durationOf(*fromMaster);
    const uint32_t td = durationOf(*toMaster);
    // This check and the next keep the unsigned subtractions below from wrapping.
    if (fd < fromCount) {
        d->warn("fromDu data unit now contains more samples than before!?");
        return false;
    }
    if (toCount < td) {
        d->warn("toDu data unit now contains fewer samples than before!?");
        return false;
    }
    const uint32_t lost = fd - fromCount;
    const uint32_t gained = toCount - td;
    if (lost != gained) {
        d->warn("Mismatch in fromDu losing: ", lost, " vs toDu gaining samples: ", gained);
        return false;
    }
    entry = CSharedPtr<CMonitorRTTransferEntry>(new CMonitorRTTransferEntry);
    entry->setNumberOfSamples(static_cast<int32_t>(lost));
    entry->m_fromMasterId = fromMaster->masterId();
    entry->m_toMasterId = toMaster->masterId();
    entry->m_shortMonitoringValue = d->m_shortValue;
    fromMaster->setRtpDuration(static_cast<uint16_t>(fromCount));
    toMaster->setRtpDuration(static_cast<uint16_t>(toCount));
    return true;
}

// Call it once the audio buffers have changed, as the new counts are read from them. The entry
// goes to the source unit's buffer.
bool CMonitorRTHelper::transferred(const CAudioDataUnit& fromView, const CAudioDataUnit& toView, bool appended)
{
    if (!d->m_recordingEnabled)
        return false;
    CDataUnit* from = fromView.get();
    CDataUnit* to = toView.get();
    if (!from || !to)
        return false;
    const CAudioBuffer& fromAudio = insertedAudioBuffer(from);
    const CAudioBuffer& toAudio = insertedAudioBuffer(to);
    const uint32_t fromCount = fromAudio.nofSamples();
    const uint32_t toCount = toAudio.nofSamples();
    if (fromAudio.sampleRate() != toAudio.sampleRate())
        d->warn("audio buffers should have same sample rate to transfer samples!");
    CSharedPtr<CMonitorRTTransferEntry> entry;
    if (!createTransferEntry(from, to, fromCount, toCount, entry))
        return false;
    entry->m_destinationAppended = appended ? 1 : 0;
    CSharedMonitorBuffer buffer = monitorBufferOf(from);
    if (!buffer) {
        d->warn("No monitor buffer found in from data unit");
        return false;
    }
    buffer->writeEntryNonPriority(entry);
    // An emptied source ends its monitoring here. This has to follow the transfer entry, as it
    // gives back the id that the entry refers to and takes the buffer out of the unit.
    if (insertedAudioBuffer(from).nofSamples() == 0)
        terminateStep(from, kEmptyAfterTransfer);
    return true;
}

bool CMonitorRTHelper::createModuleEntry(CDataUnit* unit, CSharedPtr<CMonitorRTModuleEntry>& entry)
{
    if (!unit)
        return false;
    CSharedMonitorRTMasterEntry master = insertedMaster(unit);
    if (!master) {
        d->warn("Shared master entry not found within data unit");
        return false;
    }
    entry = CSharedPtr<CMonitorRTModuleEntry>(new CMonitorRTModuleEntry);
    entry->m_masterId = master->masterId();
    entry->m_shortMonitoringValue = d->m_shortValue;
    return true;
}

// Writes an outcome for a unit that stays monitored: its master, id and buffer remain, unlike in
// terminateStep.
void CMonitorRTHelper::moduleOutcome(const CSharedDataUnit& unitPtr, uint8_t outcome)
{
    if (!d->m_recordingEnabled)
        return;
    CDataUnit* unit = unitPtr.get();
    CSharedPtr<CMonitorRTModuleEntry> entry;
    if (!createModuleEntry(unit, entry))
        return;
    entry->m_outcome = outcome;
    writeToUnitBuffer(unit, entry);
}

void CMonitorRTHelper::terminateStep(CDataUnit* unit, unsigned terminus)
{
    if (terminus == kLostAndDropped)
        return;
    // Leaves before createModuleEntry, which would insert an empty master and warn.
    if ((terminus == kSentToNetwork || terminus == kFailedToSend) && !hasMonitoringRecord(unit))
        return;
    CSharedPtr<CMonitorRTModuleEntry> entry;
    if (!createModuleEntry(unit, entry))
        return;
    entry->setTerminus(static_cast<uint16_t>(terminus));
    CSharedMonitorBuffer buffer = unit->value<CSharedMonitorBuffer>(s_monitorBuffer);
    if (!buffer)
        return;
    // The order matters: once returned, the id may be handed to another master by provideMasterId,
    // whose entries could then come before this last one under the same number.
    buffer->writeEntryNonPriority(entry);
    buffer->returnId(entry->m_masterId);
    // Without the keys a second call finds no master and cannot return the id twice.
    unit->remove(s_monitoringMasterEntry);
    unit->remove(s_monitorBuffer);
}

void CMonitorRTHelper::terminate(const CSharedDataUnit& unitPtr, unsigned terminus)
{
    CDataUnit* unit = unitPtr.get();
    if (!unit)
        return;
    // Still works after recording has been switched off, so that units that got an id earlier can
    // give it back.
    if (!d->m_recordingEnabled && !hasMonitoringRecord(unit))
        return;
    terminateStep(unit, terminus);
}

} // namespace mmt::ace
