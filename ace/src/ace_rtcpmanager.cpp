/*
 * Tracks the RTP traffic of a session and exchanges RTCP reports about it. onSendRtp and
 * onReceiveRtp record send times, sequence numbers and jitter; onReceiveRtcp takes in the peer's
 * reports; each timer tick first drops a silent source and then builds, and optionally sends, a
 * compound report from that state. All of it lives in CPrivate, and the public methods lock its
 * mutex, since ticks run alongside the callers. Peer reports are used only after a first sender or
 * receiver report has bound the manager, and only if they match the remote stream id.
 */
#include <ace/ace_rtcpmanager.h>

#include <algorithm>
#include <iomanip>
#include <memory>

#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/timer.h>

#include <ace/ace_monitortypes.h>

namespace mmt::ace {

using mmt::flui::CNtpTime;
using mmt::flui::CRtcpCompoundPacket;
using mmt::flui::CRtcpPacket;
using mmt::flui::CRtcpPacketAPP;
using mmt::flui::CRtcpPacketList;
using mmt::flui::CRtcpPacketRR;
using mmt::flui::CRtcpPacketSDES;
using mmt::flui::CRtcpPacketSR;
using mmt::flui::CRtcpReportBlock;
using mmt::niti::CByteBuffer;
using mmt::niti::CMutexLocker;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {
constexpr const char* kTag = "rtcpmanager";
constexpr const char* kTagReport = "CRtcpmanager";
constexpr const char* kTagHandler = "CRtcpManager";
constexpr uint32_t kSsrcTimeoutS = 10;

const CByteBuffer& srtsName()
{
    static const CByteBuffer name(std::string("SRTS"));
    return name;
}

// Has no bounds check of its own: the caller must ensure that at + 3 lies inside the buffer.
uint32_t readLe32(const CByteBuffer& b, uint32_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Least significant byte first, the order readLe32 expects: 0x01020304 is stored as 04 03 02 01.
void appendLe32(CByteBuffer& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.appendByte(uint8_t(v >> (8 * i)));
}
} // namespace

void CRtcpManager::SSourceState::reset()
{
    *this = SSourceState();
    // After a reset the chunk is empty rather than null, so the item count is 0 either way.
    remoteSdes = CSdesChunk(new CRtcpPacketSDES::_sChunk);
}

// The handlers and report builders in here do not lock; their callers already hold m_mutex.
class CRtcpManager::CPrivate {
public:
    class CRtcpTimer : public mmt::niti::CTimer {
    public:
        CRtcpTimer(CRtcpManager* owner, uint32_t intervalMs)
            : CTimer(CTime::fromMilliseconds(intervalMs)), m_owner(owner)
        {
        }
        // Stops and joins here, while onTimer can still reach the owner.
        ~CRtcpTimer() override { stopAndJoin(); }

    protected:
        void onTimer() override { m_owner->onTimerTick(); }

    private:
        CRtcpManager* m_owner;
    };

    CTime now() const { return m_clock(); }
    CNtpTime ntpNow() const { return CNtpTime(now()); }

    void onSenderReport(const CRtcpPacketSR& sr, const CTime& arrival);
    void onReceiverReport(const CRtcpPacketRR& rr, const CTime& arrival);
    void onAppPacket(const CRtcpPacketAPP& app);
    void checkSsrcTimeout();
    void buildReports();
    void sendReports();

    // Reports carry SSRC 0 until a local stream id has been set.
    uint32_t localSsrc() const { return m_localStreamId.isNull() ? 0 : m_localStreamId->ssrc(); }
    bool remoteSsrc(uint32_t& ssrc) const
    {
        if (m_remoteStreamId.isNull())
            return false;
        ssrc = m_remoteStreamId->ssrc();
        return true;
    }

    CSharedOutputDevice m_device;
    SSourceState m_source;
    // Zero means that no RTP has been sent yet, which keeps the sender report out of buildReports.
    CTime m_lastRtpSent;
    uint32_t m_lastRtpTimeStampSent = 0;
    uint32_t m_packetsSent = 0;
    SReceivedReport m_lastReport;
    CSharedMonitorCore m_monitorCore;
    CSharedStreamId m_localStreamId;
    CSharedStreamId m_remoteStreamId;
    // Keeps its last value after unbinding, so it means something only together with m_bound.
    uint32_t m_boundSsrc = 0;
    bool m_bound = false;
    // Arrival on the local clock and send time on the peer's clock. The report block returns them
    // as the delay since the last sender report and its timestamp, from which the peer can work
    // out the round trip.
    CNtpTime m_lastSrArrival;
    CNtpTime m_lastSrTime;
    mutable mmt::niti::CMutex m_mutex {true};
    std::unique_ptr<CRtcpTimer> m_timer;
    CByteBuffer m_reportBuffer;
    bool m_sendReports = true;
    uint32_t m_intervalMs = 5000;
    // Not owned: a handler must be removed before it is destroyed.
    std::list<CRtcpHandler*> m_handlers;
    CSdesChunk m_localSdes;
    uint32_t m_clockRate = 44100;
    FClock m_clock;
};

CRtcpManager::CRtcpManager(const SConfig& config, const CSharedMonitorCore& monitorCore, FClock clock)
    : d(new CPrivate)
{
    d->m_clock = clock ? std::move(clock) : FClock([] { return CTime::s_systemTime(); });
    // At least 1, because onReceiveRtp divides by the clock rate.
    d->m_clockRate = std::max<uint32_t>(config.clockRate, 1);
    d->m_intervalMs = std::max<uint32_t>(config.intervalMs, 1);
    d->m_sendReports = config.sendReports;
    d->m_monitorCore = monitorCore;
    d->m_source.reset();
    if (!config.sdesItems.empty()) {
        d->m_localSdes = CSdesChunk(new CRtcpPacketSDES::_sChunk);
        for (const auto& [type, text] : config.sdesItems) {
            mmt::niti::CSmartPtr<CRtcpPacketSDES::_sItem> item(new CRtcpPacketSDES::_sItem);
            item->type = type;
            item->text = CByteBuffer(text.substr(0, CRtcpPacketSDES::s_maxTextSize));
            d->m_localSdes->items.push_back(item);
        }
    }
    if (config.startTimer) {
        // Started last, because a tick uses the fields set above.
        d->m_timer = std::make_unique<CPrivate::CRtcpTimer>(this, d->m_intervalMs);
        d->m_timer->start();
    }
}

CRtcpManager::~CRtcpManager()
{
    {
        // Dropping the device first means that a tick still to come finds none and sends nothing.
        // The lock is released before the timer is joined, since a running tick needs the mutex to
        // finish and joining under it would deadlock.
        CMutexLocker lock(&d->m_mutex);
        d->m_device = CSharedOutputDevice();
    }
    d->m_timer.reset(); // no report is built once this returns
    delete d;
}

void CRtcpManager::setIoDevice(const CSharedOutputDevice& device)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_device = device;
}

void CRtcpManager::setLocalStreamId(const CSharedStreamId& streamId)
{
    CMutexLocker lock(&d->m_mutex);
    if (!streamId.isNull())
        d->m_localStreamId = streamId;
}

void CRtcpManager::setRemoteStreamId(const CSharedStreamId& streamId)
{
    CMutexLocker lock(&d->m_mutex);
    if (!streamId.isNull())
        d->m_remoteStreamId = streamId;
}

// Forgets the peer and the traffic counts but keeps the device, stream ids, handlers and last
// received report, so the manager can go on without being set up again.
void CRtcpManager::reset()
{
    CMutexLocker lock(&d->m_mutex);
    d->m_bound = false;
    d->m_source.reset();
    d->m_lastRtpSent = CTime();
    d->m_lastRtpTimeStampSent = 0;
    d->m_packetsSent = 0;
    d->m_lastSrTime = CNtpTime();
    d->m_lastSrArrival = CNtpTime();
}

void CRtcpManager::onSendRtp(const mmt::flui::CRtpPacket& packet)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_lastRtpSent = d->now();
    d->m_lastRtpTimeStampSent = packet.timestamp();
    ++d->m_packetsSent;
}

void CRtcpManager::onReceiveRtp(const mmt::flui::CSmartRtpPacket& packet, const CTime& arrival)
{
    if (packet.isNull())
        return;
    CMutexLocker lock(&d->m_mutex);
    const mmt::flui::CRtpPacket& p = *packet;
    SSourceState& s = d->m_source;

    // A packet bearing our own SSRC means that both ends picked the same one. The handlers are
    // told, and the packet is still counted below.
    if (!d->m_localStreamId.isNull() && p.ssrc() == d->m_localStreamId->ssrc()) {
        for (CRtcpHandler* h : d->m_handlers)
            h->onSsrcCollision();
    }

    const uint16_t seq = p.sequenceNumber();
    // A zero last arrival marks the first packet since a reset, which sets the base for the loss
    // figures.
    if (s.lastArrival.isZero()) {
        s.baseSeq = seq;
        s.maxSeq = seq;
        s.expectedPrior = seq;
    } else {
        // The 16-bit difference wraps, so it gives the distance ahead of the highest number. After
        // 65534, number 2 has delta 4; being smaller than the maximum, it adds a cycle, and the
        // extended number becomes 65538. Packets 1 to 99 behind have deltas from 65437 up and
        // still count as received; larger jumps are refused.
        const uint16_t delta = uint16_t(seq - s.maxSeq);
        if (delta < 3000) {
            if (seq < s.maxSeq)
                s.cycles += 65536;
            s.maxSeq = seq;
        } else if (delta <= 65436) {
            MMT_DLOG(kTag, 4) << "ignore RTP packet with wrong sequence number " << seq << ", "
                              << uint16_t(s.maxSeq + 1) << " expected";
            // Leaves lastArrival untouched, so refused packets do not hold off the timeout.
            return;
        }
        // further behind: a late packet, the highest stays
    }

    ++s.received;
    s.lastPayloadType = p.payloadType();
    MMT_DLOG(kTag, 6) << "Payload Type for SSRC: " << p.ssrc() << ": " << int(p.payloadType());

    if (!s.lastArrival.isZero() && !s.lastRtpTime.isNull() && s.lastRtpTime.scale() > 0) {
        const int64_t curSys = int64_t(arrival.toMicroseconds());
        const int64_t lstSys = int64_t(s.lastArrival.toMicroseconds());
        const int64_t curRtp = int64_t(uint64_t(p.timestamp()) * 1000000u / d->m_clockRate);
        const int64_t lstRtp = int64_t(uint64_t(s.lastRtpTime.value()) * 1000000u / uint64_t(s.lastRtpTime.scale()));
        // Change in transit time since the previous packet, with both clocks in microseconds; a
        // constant offset between them cancels out.
        const int64_t diff = (curSys - lstSys) - (curRtp - lstRtp);
        const int64_t absDiff = diff < 0 ? -diff : diff;
        MMT_DLOG(kTag, 6) << "cur sys: " << curSys << " lst sys: " << lstSys << " cur rtp: " << curRtp
                          << " < lst_rtp: " << lstRtp;
        MMT_DLOG(kTag, 6) << "Current Packet Difference: " << absDiff;
        // Smoothing with a gain of 1/16, where the 8 rounds the shift. A jitter of 800 and a
        // difference of 1600 give 800 + (808 >> 4) = 850.
        s.jitterUs += (absDiff + 8 - s.jitterUs) >> 4;
    }

    // Updated only now, because the first-packet test and the jitter step need the previous
    // values.
    s.lastArrival = arrival;
    s.lastRtpTime = CRationalTime(int64_t(p.timestamp()), int64_t(d->m_clockRate));
}

// True means that the compound was accepted while bound, not that each packet in it was used.
bool CRtcpManager::onReceiveRtcp(const mmt::niti::CSharedPtr<CByteBuffer>& datagram, const CTime& arrival)
{
    CMutexLocker lock(&d->m_mutex);
    CRtcpCompoundPacket compound;
    if (!datagram.isNull())
        (void)compound.unpack(*datagram); // what it could read is checked below
    const CRtcpPacketList& packets = compound.packetList();
    if (packets.empty()) {
        MMT_DLOG(kTag, 1) << "Error in RTCP compound packet after parsing! Packet list size: " << packets.size();
        return false;
    }

    // Only the first packet can bind, as a compound RTCP packet is required to begin with a sender
    // or receiver report. Until then whole datagrams are turned away, descriptions included.
    if (!d->m_bound) {
        const CRtcpPacket* first = packets.front().get();
        uint32_t ssrc = 0;
        bool report = false;
        if (auto* sr = dynamic_cast<const CRtcpPacketSR*>(first)) {
            ssrc = sr->ssrc();
            report = true;
        } else if (auto* rr = dynamic_cast<const CRtcpPacketRR*>(first)) {
            ssrc = rr->ssrc();
            report = true;
        }
        if (report) {
            d->m_boundSsrc = ssrc;
            d->m_bound = true;
            MMT_DLOG(kTag, 3) << "locked to new ssrc: " << ssrc;
        }
    }
    if (!d->m_bound) {
        MMT_DLOG_RAW(kTag, 4) << "RemoteSsrc not bound or not matching this report\n";
        return false;
    }

    // Reports are matched against the remote stream id, not the bound SSRC; without such an id
    // they are skipped.
    uint32_t remote = 0;
    const bool haveRemote = d->remoteSsrc(remote);
    for (const auto& packet : packets) {
        const CRtcpPacket* p = packet.get();
        switch (p->packetType()) {
        case CRtcpPacket::kTypeSR: {
            auto* sr = static_cast<const CRtcpPacketSR*>(p);
            if (haveRemote && sr->ssrc() == remote)
                d->onSenderReport(*sr, arrival);
            break;
        }
        case CRtcpPacket::kTypeRR: {
            auto* rr = static_cast<const CRtcpPacketRR*>(p);
            if (haveRemote && rr->ssrc() == remote)
                d->onReceiverReport(*rr, arrival);
            break;
        }
        case CRtcpPacket::kTypeSDES: {
            auto* sdes = static_cast<const CRtcpPacketSDES*>(p);
            if (!sdes->chunks().empty())
                d->m_source.remoteSdes = sdes->chunks().front();
            break;
        }
        case CRtcpPacket::kTypeAPP:
            d->onAppPacket(*static_cast<const CRtcpPacketAPP*>(p));
            break;
        default:
            break;
        }
    }
    // Called once per datagram, after all its packets have been applied. The mutex is held and the
    // list is being walked, so a handler must not remove itself from inside the call.
    for (CRtcpHandler* h : d->m_handlers)
        h->onRtcpReceived();
    return true;
}

void CRtcpManager::CPrivate::onSenderReport(const CRtcpPacketSR& sr, const CTime& arrival)
{
    m_lastSrArrival = CNtpTime(arrival);
    m_lastSrTime = sr.ntpTimestamp();
}

void CRtcpManager::CPrivate::onReceiverReport(const CRtcpPacketRR& rr, const CTime& arrival)
{
    // A report may hold blocks about several sources; only the one about our own SSRC matters
    // here.
    const auto found = rr.reportBlocks().find(localSsrc());
    if (found == rr.reportBlocks().end() || found->second.isNull())
        return;
    const CRtcpReportBlock& block = *found->second;
    SReceivedReport report;
    report.arrival = arrival;
    report.fractionLost = block.fractionLost();
    report.cumulativeLost = uint32_t(block.cumulativeLost());
    report.extendedHighestSeqNo = block.extendedHighestSeqNo();
    report.jitter = block.jitter();
    report.lastSr = block.lastSr();
    report.delaySinceLastSr = block.delaySinceLastSr();
    // Round trip is arrival minus the echoed send time minus the peer's holding time, in units of
    // 1/65536 s. Zero in either field means that the peer has nothing to echo. A difference of
    // 98304 gives 1000 ms from the upper half and 501 from the lower; the added 65536 makes any
    // positive difference at least 1 ms.
    if (report.lastSr != 0 && report.delaySinceLastSr != 0) {
        const uint32_t a = CNtpTime(arrival).middle32();
        const uint32_t sent = report.lastSr + report.delaySinceLastSr;
        if (a > sent) {
            const uint32_t dl = a - sent;
            report.roundTripTimeMs = (dl >> 16) * 1000 + uint32_t(((uint64_t(dl & 0xFFFF) * 1000) + 65536) >> 16);
        } else {
            MMT_DLOG(kTag, 3) << "calculated negative round trip time, set to zero";
        }
    }
    m_lastReport = report;

    if (!m_remoteStreamId.isNull() && !m_monitorCore.isNull() && m_monitorCore->isRtcpMonitoringEnabled()) {
        auto* entry = new CMonitorRtcpEntry;
        entry->setRoundTripTime(uint16_t(report.roundTripTimeMs));
        m_monitorCore->writeRtcpEntry(m_remoteStreamId, mmt::niti::CSharedPtr<CMonitorEntry>(entry));
    }
    // The fraction is in 256ths, so dividing by 2.56 gives percent: 64 is logged as 25.0.
    MMT_DLOG(kTag, 4) << "report:" << " fractionLost=" << std::fixed << std::setprecision(1) << std::setw(6)
                      << report.fractionLost / 2.56 << "%" << ", totalLost=" << std::setw(4)
                      << int32_t(report.cumulativeLost) << ", jitter= " << std::setw(4) << report.jitter
                      << ", rtt= " << report.roundTripTimeMs;
}

// Takes the full send time in the layout buildReports writes: seconds, then fraction. Only the
// time is replaced; the arrival stays that of the sender report, which buildReports places ahead
// of this packet in the same compound.
void CRtcpManager::CPrivate::onAppPacket(const CRtcpPacketAPP& app)
{
    uint32_t remote = 0;
    if (!remoteSsrc(remote) || app.ssrc() != remote || app.name() != srtsName())
        return;
    const CByteBuffer& data = app.data();
    if (data.size() < 8) {
        MMT_DLOG(kTag, 3) << " Error - RTCP App packet received too small to contain SenderReport Timestamp";
        return;
    }
    m_lastSrTime = CNtpTime(readLe32(data, 0), readLe32(data, 4));
}

void CRtcpManager::CPrivate::checkSsrcTimeout()
{
    if (!m_bound)
        return;
    MMT_DLOG(kTag, 4) << "checking for 10s timeout interval: " << kSsrcTimeoutS;
    const CNtpTime arrival(m_source.lastArrival);
    // Either RTP or a sender report keeps the source alive; receiver reports alone do not.
    const CNtpTime last = m_lastSrArrival > arrival ? m_lastSrArrival : arrival;
    if (ntpNow() - last > CNtpTime(kSsrcTimeoutS, 0)) {
        m_bound = false;
        MMT_DLOG(kTag, 3) << "Remote ssrc timed out - unbound.";
        // Sequence and jitter tracking start over with the next packet.
        m_source.reset();
    }
}

void CRtcpManager::CPrivate::buildReports()
{
    const CTime interval = CTime::fromMilliseconds(m_intervalMs);
    const CTime t = now();
    // "within the interval": not in the future and less than one interval ago
    auto recent = [&](const CTime& when) { return !when.isZero() && t >= when && t - when < interval; };

    if (m_lastRtpSent.isZero())
        MMT_DLOG(kTag, 3) << "problem - m_lastRtpSent = 0";
    else if (t >= m_lastRtpSent && t - m_lastRtpSent > interval)
        MMT_DLOG(kTag, 3) << "problem - lastSent was in previous interval";

    const uint32_t local = localSsrc();
    CRtcpPacketList packets;
    // Only a side that sent RTP within the last interval reports as a sender: at 5000 ms, a packet
    // sent 4999 ms ago qualifies and one sent 5000 ms ago does not.
    if (recent(m_lastRtpSent)) {
        const CNtpTime ntp(t);
        auto* sr = new CRtcpPacketSR;
        sr->setSsrc(local);
        sr->setNtpTimestamp(ntp);
        packets.push_back(mmt::flui::CSmartRtcpPacket(sr));
        auto* app = new CRtcpPacketAPP;
        app->setSsrc(local);
        app->setName(srtsName());
        CByteBuffer data;
        appendLe32(data, ntp.seconds());
        appendLe32(data, ntp.fraction());
        app->setData(data);
        packets.push_back(mmt::flui::CSmartRtcpPacket(app));
    }

    SSourceState& s = m_source;
    if (recent(s.lastArrival)) {
        const uint32_t extendedMax = s.cycles + s.maxSeq;
        // Loss since the previous report, in 256ths. If the highest number rose from 1000 to 1100
        // and 90 packets came, 10 are lost and the fraction is 2560 / 100 = 25. Duplicates can
        // push the loss below zero, which is reported as 0.
        const uint32_t expectedInterval = extendedMax - s.expectedPrior;
        const int64_t lostInterval = int64_t(expectedInterval) - int64_t(s.received - s.receivedPrior);
        uint8_t fraction = 0;
        if (expectedInterval != 0 && lostInterval > 0)
            fraction = uint8_t(uint64_t(lostInterval) * 256 / expectedInterval);
        // Must follow the calculation above, so that the next report covers only what comes after
        // this one.
        s.expectedPrior = extendedMax;
        s.receivedPrior = s.received;

        mmt::niti::CSmartPtr<CRtcpReportBlock> block(new CRtcpReportBlock);
        uint32_t remote = 0;
        remoteSsrc(remote);
        block->setSsrc(remote);
        block->setFractionLost(fraction);
        // Loss since the first packet: base 1000, highest 1100 and 99 received give 101 - 99 = 2.
        // Duplicates can make it negative, and the clamp keeps it within what the block's field
        // can hold.
        const int64_t cumulative = int64_t(extendedMax) + 1 - int64_t(s.baseSeq) - int64_t(s.received);
        block->setCumulativeLost(int32_t(std::clamp<int64_t>(cumulative, CRtcpReportBlock::s_minCumulativeLost,
                                                             CRtcpReportBlock::s_maxCumulativeLost)));
        block->setExtendedHighestSeqNo(extendedMax);
        // Converts microseconds to RTP clock units: 2000 us at 8000 Hz is 16.
        const uint32_t jitter = int8_t(s.lastPayloadType) >= 1
                                    ? uint32_t(uint64_t(s.jitterUs) * m_clockRate / 1000000u)
                                    : 0;
        block->setJitter(jitter);
        block->setLastSr(m_lastSrTime.middle32());
        // Without a sender report there is no arrival to measure from, and 0 says so. Otherwise
        // the delay is in 1/65536 s, 2.5 s being 163840.
        const bool haveSr = m_lastSrArrival.seconds() != 0 || m_lastSrArrival.fraction() != 0;
        block->setDelaySinceLastSr(haveSr ? (ntpNow() - m_lastSrArrival).middle32() : 0);
        MMT_DLOG(kTag, 4) << "added report:" << " lostInterval=" << std::fixed << std::setprecision(1)
                          << std::setw(6) << fraction / 2.56 << "%" << ", totalLost=" << std::setw(4)
                          << block->cumulativeLost();

        auto* rr = new CRtcpPacketRR;
        rr->setSsrc(local);
        mmt::flui::CRtcpReportBlockMap blocks;
        blocks[remote] = block;
        rr->setReportBlocks(blocks);
        packets.push_back(mmt::flui::CSmartRtcpPacket(rr));
    }

    if (!m_localSdes.isNull() && !m_localSdes->items.empty()) {
        // Set for each report, because the local stream id may arrive or change after
        // construction.
        m_localSdes->ssrc = local;
        auto* sdes = new CRtcpPacketSDES;
        sdes->setChunks({m_localSdes});
        packets.push_back(mmt::flui::CSmartRtcpPacket(sdes));
    }

    CRtcpCompoundPacket compound;
    if (!compound.setPacketList(packets))
        MMT_DLOG(kTagReport, 2) << "Error setting packet list for compound RTCP report!";
    if (compound.pack(m_reportBuffer)) {
        // Handlers are told of each packed report, even when sending is turned off; the bytes stay
        // available through reportBuffer.
        for (CRtcpHandler* h : m_handlers)
            h->onReportBuilt();
        if (m_sendReports)
            sendReports();
    } else {
        MMT_DLOG(kTagReport, 2) << "Compound RTCP report pack failure!";
    }
}

void CRtcpManager::CPrivate::sendReports()
{
    if (m_device.isNull()) {
        MMT_DLOG(kTagReport, 2) << "Null IODevice - rtcp cannot send report!";
        return;
    }
    if (m_reportBuffer.size() == 0)
        return;
    CByteBufferDataUnit unit;
    unit.setByteBuffer(m_reportBuffer);
    if (!m_device->write(unit))
        MMT_DLOG(kTagReport, 2) << "Failed to send RTCP report!";
}

// Duplicates are not filtered: a handler added twice is called twice and has to be removed twice.
void CRtcpManager::addRtcpHandler(CRtcpHandler* handler)
{
    if (!handler)
        return;
    CMutexLocker lock(&d->m_mutex);
    d->m_handlers.push_back(handler);
}

void CRtcpManager::removeRtcpHandler(CRtcpHandler* handler)
{
    CMutexLocker lock(&d->m_mutex);
    const auto it = std::find(d->m_handlers.begin(), d->m_handlers.end(), handler);
    if (it == d->m_handlers.end()) {
        MMT_DLOG(kTagHandler, 2) << "Warning: cannot remove RTCP observer - observer not found!";
        return;
    }
    d->m_handlers.erase(it);
}

void CRtcpManager::onTimerTick()
{
    CMutexLocker lock(&d->m_mutex);
    // Comes first so that a source that has just timed out gets no report block in this tick.
    d->checkSsrcTimeout();
    d->buildReports();
}

bool CRtcpManager::isBound() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_bound;
}

uint32_t CRtcpManager::boundSsrc() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_boundSsrc;
}

CRtcpManager::SSourceState CRtcpManager::sourceState() const
{
    CMutexLocker lock(&d->m_mutex);
    SSourceState copy = d->m_source;
    // The chunk's count is plain: no reference leaves the lock.
    copy.remoteSdes = CSdesChunk();
    return copy;
}

// Counts under the lock, so callers need no reference to the chunk itself.
size_t CRtcpManager::remoteSdesItemCount() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_source.remoteSdes.isNull() ? 0 : d->m_source.remoteSdes->items.size();
}

CRtcpManager::SReceivedReport CRtcpManager::lastReceivedReport() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_lastReport;
}

CNtpTime CRtcpManager::lastSrTime() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_lastSrTime;
}

CNtpTime CRtcpManager::lastSrArrival() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_lastSrArrival;
}

CByteBuffer CRtcpManager::reportBuffer() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_reportBuffer;
}

uint32_t CRtcpManager::packetsSent() const
{
    CMutexLocker lock(&d->m_mutex);
    return d->m_packetsSent;
}

} // namespace mmt::ace
