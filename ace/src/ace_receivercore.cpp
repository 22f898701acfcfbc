/*
 * Receives one RTP audio stream and hands out decoded audio on demand. Pushed datagrams are split
 * from RTCP, parsed, depacketised and queued in the jitter buffer. A pull drains the output
 * converter and, while that holds too little, pops the jitter buffer and decodes or conceals a
 * frame on the calling thread. Both paths share one private object and take its mutex, so packet
 * intake and decoding exclude each other. Stream id and codec factory must be set before start(),
 * and packets are refused until start() has succeeded. reset() prepares the same running core for
 * a new stream.
 */
#include <ace/ace_receivercore.h>

#include <algorithm>
#include <vector>

#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/thread.h>
#include <mmtniti/utils.h>

#include <flui/rtppacket.h>

#include <ace/ace_asc.h>
#include <ace/ace_audiodataunitconverter.h>
#include <ace/ace_avgratepersecond.h>
#include <ace/ace_ijitterbuffer.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_receivercoremonitor.h>
#include <ace/ace_rtcphandler.h>
#include <ace/ace_rtcpmanager.h>
#include <ace/ace_ringbytebuffer.h>

namespace mmt::ace {

using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CMutexLocker;
using mmt::niti::CRationalTime;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

namespace {
constexpr const char* kTag = "acereceivercore";
constexpr uint32_t kDepackerNodeId = 5120;
constexpr uint32_t kJitterBufferNodeId = 5121;
constexpr uint32_t kDecoderNodeId = 5122;
// Limit on the frames silenced while waiting for audible audio: six may be muted, the seventh is
// released whatever its level.
constexpr uint32_t kMaxMutedFrames = 6;
// Decode rounds one pull may run: a block needs one or two units; the rest guards against audio
// that never reaches the output converter (refused rate, empty frames).
constexpr int kMaxDecodeRounds = 64;
// Units kept for the datagrams of the stream (each taken again once the jitter buffer, the
// decoder and the converter are done with it), and the room a unit's datagram starts with.
constexpr size_t kMaxPooledUnits = 32;
constexpr uint32_t kDatagramRoom = 1500;
constexpr uint32_t kMinOutputRate = 8000;
constexpr uint32_t kMaxOutputRate = 48000;

// Per-packet refusals are logged for the first few and then every 1000th, so a flood of bad
// datagrams cannot keep the core's lock busy with logging.
bool throttled(uint32_t& count)
{
    // The count goes up even when the message is suppressed. Refusals 1 to 10 return false and are
    // logged, 11 to 999 return true, 1000 returns false again.
    ++count;
    return !(count <= 10 || count % 1000 == 0);
}

int64_t toMs(const CRationalTime& t)
{
    // A zero scale marks a time that holds no value, such as the initial 0/0 pop duration; it
    // would divide by zero below.
    if (t.scale() == 0)
        return 0;
    // Adding half the scale rounds to the nearest millisecond: 1000 samples at 48000 give (1000000
    // + 24000) / 48000 = 21, where plain division would give 20. The 128-bit product keeps large
    // values from overflowing when multiplied by 1000.
    return int64_t((__int128(t.value()) * 1000 + t.scale() / 2) / t.scale());
}
} // namespace

// Holds the whole state of the core. It registers itself as the jitter buffer's observer, which is
// how playout and drop events reach m_monitor and the last-played fields.
class CAceReceiverCore::CPrivate : public mmt::niti::CLoopThread,
                                   public IJitterBuffer::IObserver,
                                   public CRtcpHandler {
public:
    CPrivate() = default;
    // A shared RTCP manager can outlive this object, so the handler is taken off it before the
    // object goes away.
    ~CPrivate() override
    {
        if (!m_rtcpManager.isNull())
            m_rtcpManager->removeRtcpHandler(this);
    }

    // IJitterBuffer::IObserver
    void onLateDataUnit(const CEncodedDataUnit&, const CTime&, bool) override {}
    void onDroppedDataUnit(const CEncodedDataUnit& unit, const CTime&) override { m_monitor.dataUnitDropped(unit); }
    void onPoppedDataUnit(const CEncodedDataUnit& unit, const CTime& now) override
    {
        m_monitor.dataUnitPlayedOut(unit, now);
        // A null unit is still reported to the monitor but leaves the last played timestamp as it
        // was.
        if (unit.get()) {
            m_lastPlayedRtpTimeStamp = unit.rtpTimeStamp();
            m_hasPlayed = true;
        }
    }

    // CRtcpHandler
    void onRtcpReceived() override {}
    void onReportBuilt() override {}
    void onSsrcCollision() override {}

    bool createJitterBuffer();
    void applyStreamId();
    bool pushPacket(const CTime& receivedTime, const CDataUnitWrapper& unit, const CSocketAddress* sender);
    bool privatePop(const CTime& now, uint32_t nofSamples, CAudioDataUnit& u);
    bool popAndDecode(const CTime& now);
    bool releaseStartupMute(CAudioBuffer& buffer);
    void createUnavailableAudio(CAudioDataUnit& u) const;
    bool senderAccepted(const CSocketAddress* sender);
    CDataUnitWrapper pooledUnit();

    // Set by start() and left set by reset(), so a reset core accepts packets again at once.
    bool m_running = false;
    // Fixed by start() except for frameSize, which each running pull overwrites with the number of
    // samples asked for.
    mmt::niti::SAudioFormat m_outputFormat;
    CSharedOutputDevice m_outputDevice;
    CSharedPtr<ICodecFactory> m_codecFactory;
    // Created by the first RTP packet and replaced whenever the payload type changes.
    CSharedPtr<IRtpDepacker> m_rtpDepacker;
    uint8_t m_payloadTypeId = 0;
    CSharedJitterBuffer m_jitterBuffer;
    // Null until a first access unit has been decoded. While it is null there is nothing to
    // conceal from, so a gap yields plain silence.
    CSharedPtr<IAudioDecoder> m_audioDecoder;
    // The configuration m_audioDecoder was created for; a unit that carries a different one
    // triggers a decoder switch.
    CSharedDataMap m_mediaConfig;
    CAudioDataUnitConverterConsumer m_scalerInput;
    // Length of the audio the last popAndDecode() produced, handed to the jitter buffer on the
    // next pop. 0/0 means nothing has been popped since construction or reset().
    CRationalTime m_lastPopDuration {0, 0};
    CAudioDataUnitConverterProducer m_outputConverter;
    CRingByteBuffer m_ancDataBuffers {1000};
    // Taken by the public entry points. Helpers such as applyStreamId(), popAndDecode() and
    // releaseStartupMute() do not lock, so their callers have to hold it.
    mutable mmt::niti::CMutex m_mutex {true};
    // True from construction or reset() until releaseStartupMute() lets a frame through; a decoder
    // switch can set it again.
    bool m_muteOutput = true;
    uint32_t m_nofMutedFrames = 0;
    CSharedStreamId m_streamId;
    CSharedMonitorCore m_monitorCore;
    CSharedRtcpManager m_rtcpManager;
    CAceReceiverCoreMonitor m_monitor;
    uint32_t m_nofReceivedPackets = 0;
    uint32_t m_nofDecodedFrames = 0;
    uint32_t m_nofConcealedFrames = 0;
    mmt::niti::CAvgRatePerSecond<uint64_t> m_avgBitrate {CTime(5, 0)};
    CAudioObjectType m_audioObjectType {CAudioObjectType::Invalid};

    // A configured peer takes precedence over the latched sender and survives reset().
    bool m_hasPeer = false;
    CSocketAddress m_peer;
    // Latched from the first RTP packet that parses, when no peer is configured, and released by
    // reset().
    bool m_hasStreamSender = false;
    CSocketAddress m_streamSender;
    // Reported by info() and not cleared by reset(), so it counts over the life of the core.
    uint32_t m_refusedSenders = 0;
    uint32_t m_logRefusals = 0;
    uint32_t m_lastPlayedRtpTimeStamp = 0;
    bool m_hasPlayed = false;

    // The datagrams' units, and the packet with its view of the datagram, kept for the next
    // datagrams: a steady stream takes nothing from the heap.
    std::vector<CSharedDataUnit> m_unitPool;
    // Index where the next search starts, one past the unit handed out last, so units are reused
    // in rotation and the longest-idle ones are tried first.
    size_t m_nextPooled = 0;
    mmt::flui::CSmartRtpPacket m_packet;
    mmt::niti::CSmartPtr<CByteBuffer> m_view;

protected:
    // The core decodes on demand on the pulling thread; the loop thread is never started.
    void loopBody() override { mmt::niti::sleepMs(20); }
};

CAceReceiverCore::CAceReceiverCore() : d(new CPrivate)
{
    d->m_outputConverter.pushMonitorPoint().setNodeId(5126, 1);
    d->m_outputConverter.popMonitorPoint().setNodeId(5126, 2);
    d->m_scalerInput.pushMonitorPoint().setNodeId(5124, 1);
    d->m_scalerInput.popMonitorPoint().setNodeId(5124, 2);
    // A failure here is not reported to the caller; it leaves the pointer null, and start()
    // refuses to run.
    d->createJitterBuffer();
}

CAceReceiverCore::~CAceReceiverCore()
{
    d->stop();
    {
        CMutexLocker lock(&d->m_mutex);
        // Dropped under the mutex, so the decoder cannot disappear while a pull is using it.
        d->m_audioDecoder = CSharedPtr<IAudioDecoder>();
    }
    d->join();
    delete d;
}

bool CAceReceiverCore::CPrivate::createJitterBuffer()
{
    // Asks for a module by name first and falls back to the default implementation. This runs from
    // the constructor, when stream id and monitor core are still null; the real id arrives later
    // through applyStreamId().
    CModuleManager& manager = CModuleManager::instance();
    m_jitterBuffer = manager.createModule<IJitterBuffer>("orvane.ace.pdbfbjb");
    if (m_jitterBuffer.isNull())
        m_jitterBuffer = manager.createModule<IJitterBuffer>();
    if (m_jitterBuffer.isNull()) {
        MMT_DLOG(kTag, 1) << "failed to create jitter buffer!";
        return false;
    }
    // The module's own configuration is read and written back unchanged. If the module refuses it,
    // the pointer is cleared, so a null check is enough to tell whether the buffer is usable.
    CDataMap config;
    m_jitterBuffer->getConfig(config);
    if (!m_jitterBuffer->setConfig(config)) {
        m_jitterBuffer = CSharedJitterBuffer();
        MMT_DLOG(kTag, 1) << "failed to configure jitter buffer!";
        return false;
    }
    m_monitor.setJitterBuffer(m_jitterBuffer);
    m_jitterBuffer->setStreamId(m_streamId);
    m_jitterBuffer->setMonitorNodeId(kJitterBufferNodeId);
    m_jitterBuffer->setMonitorCore(m_monitorCore);
    m_jitterBuffer->setObserver(this);
    return true;
}

void CAceReceiverCore::setOutputDevice(const CSharedOutputDevice& device)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_outputDevice = device;
}

void CAceReceiverCore::setCodecFactory(const CSharedPtr<ICodecFactory>& factory)
{
    // A null factory is refused and the earlier one stays. A new factory serves only depackers and
    // decoders created later; those in use are kept.
    if (factory.isNull()) {
        MMT_DLOG(kTag, 1) << "codec factory must not be NULL!";
        return;
    }
    CMutexLocker lock(&d->m_mutex);
    d->m_codecFactory = factory;
}

void CAceReceiverCore::setPeerAddress(const CSocketAddress& peer)
{
    CMutexLocker lock(&d->m_mutex);
    // From here on only packets from this address pass, even if another sender was latched before,
    // and packets pushed without a sender are dropped.
    d->m_peer = peer;
    d->m_hasPeer = true;
}

void CAceReceiverCore::setInboundStreamId(const CSharedStreamId& streamId)
{
    if (streamId.isNull()) {
        MMT_DLOG(kTag, 1) << "streamId must not be NULL!";
        return;
    }
    CMutexLocker lock(&d->m_mutex);
    d->m_streamId = streamId;
    d->applyStreamId();
}

void CAceReceiverCore::CPrivate::applyStreamId()
{
    // Hands the current id to every part that exists. The null checks are needed because depacker
    // and decoder appear only with the stream. It runs again on the first packet, once the SSRC
    // has been written into the id.
    m_monitor.setStreamId(m_streamId);
    if (!m_rtcpManager.isNull())
        m_rtcpManager->setRemoteStreamId(m_streamId);
    if (!m_rtpDepacker.isNull())
        m_rtpDepacker->setStreamId(m_streamId);
    if (!m_audioDecoder.isNull())
        m_audioDecoder->setStreamId(m_streamId);
    if (!m_jitterBuffer.isNull())
        m_jitterBuffer->setStreamId(m_streamId);
    m_scalerInput.pushMonitorPoint().setStreamId(m_streamId);
    m_scalerInput.popMonitorPoint().setStreamId(m_streamId);
    m_outputConverter.pushMonitorPoint().setStreamId(m_streamId);
    m_outputConverter.popMonitorPoint().setStreamId(m_streamId);
}

bool CAceReceiverCore::start(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample)
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_running) {
        MMT_DLOG(kTag, 1) << "called CAceReceiverCore::start(), but it's already running!";
        return false;
    }
    // The unsigned subtraction covers both ends of the range: 0 wraps to 4294967295 and is
    // refused, 1 and 2 become 0 and 1 and pass, 3 becomes 2 and is refused.
    if (channels - 1 >= 2) {
        MMT_DLOG(kTag, 1) << "unsupported number of output channels: " << channels << ", must be between 1 and " << 2;
        return false;
    }
    if (sampleRate < kMinOutputRate || sampleRate > kMaxOutputRate) {
        MMT_DLOG(kTag, 1) << "unsupported output sample rate: " << sampleRate << ", must be between "
                          << kMinOutputRate << " and " << kMaxOutputRate;
        return false;
    }
    // The packet and decode paths use stream id, codec factory and jitter buffer without null
    // checks, so these three tests are what makes that valid.
    if (d->m_streamId.isNull()) {
        MMT_DLOG(kTag, 1) << "call CAceReceiverCore::setInboundStreamId() before start()!";
        return false;
    }
    if (d->m_codecFactory.isNull()) {
        MMT_DLOG(kTag, 1) << "call CAceReceiverCore::setCodecFactory() before start()!";
        return false;
    }
    if (d->m_jitterBuffer.isNull()) {
        MMT_DLOG(kTag, 1) << "Jitter buffer was not initialized correctly!";
        return false;
    }
    d->m_outputFormat.channels = channels;
    d->m_outputFormat.sampleRate = sampleRate;
    d->m_outputFormat.mode = 0;
    d->m_outputFormat.format = int32_t(bitsPerSample);
    (void)d->m_outputConverter.init(d->m_outputFormat); // only keeps the checked format
    // No time scaler module exists: the optional scaler stays absent.
    MMT_DLOG(kTag, 4) << "failed to create optional audio time scaler";
    d->m_running = true;
    return true;
}

bool CAceReceiverCore::pushPacket(const CTime& receivedTime, const CDataUnitWrapper& unit)
{
    // Without an address the packet passes only while no peer is configured.
    return d->pushPacket(receivedTime, unit, nullptr);
}

bool CAceReceiverCore::pushPacket(const CTime& receivedTime, const CDataUnitWrapper& unit, const CSocketAddress& sender)
{
    return d->pushPacket(receivedTime, unit, &sender);
}

bool CAceReceiverCore::CPrivate::senderAccepted(const CSocketAddress* sender)
{
    if (m_hasPeer)
        return sender && *sender == m_peer;
    // Until a sender is latched anyone may open the stream. A caller that passes no address cannot
    // be compared with the latched sender and is let through.
    if (!sender || !m_hasStreamSender)
        return true;
    return *sender == m_streamSender;
}

// A unit of the pool that nothing else holds any more, stripped of all but its buffers (they keep
// their room); a new one while the pool has room; else a unit of its own (not kept).
CDataUnitWrapper CAceReceiverCore::CPrivate::pooledUnit()
{
    // With a pool of 4 and m_nextPooled at 3, a free unit at i = 1 is index 0, and the next search
    // starts at 1. An empty pool skips the loop, so the modulo never sees zero.
    for (size_t i = 0; i < m_unitPool.size(); ++i) {
        CSharedDataUnit& u = m_unitPool[(m_nextPooled + i) % m_unitPool.size()];
        // A count of one means only the pool holds the unit: jitter buffer, decoder and converter
        // have let go of its datagram, so overwriting it disturbs nobody.
        if (u.useCount() == 1) {
            m_nextPooled = (m_nextPooled + i + 1) % m_unitPool.size();
            u->keepOnly({&s_byteBuffer, &s_accessUnitBuffer, &s_audioBuffer});
            return CDataUnitWrapper(u);
        }
    }
    CDataUnitWrapper fresh;
    fresh.setDataUnit(CSharedDataUnit(new CDataUnit));
    // Pool and caller now share the unit, and it becomes reusable when the caller's side releases
    // it. Past the limit the unit is simply freed by its last holder.
    if (m_unitPool.size() < kMaxPooledUnits)
        m_unitPool.push_back(fresh.dataUnit());
    return fresh;
}

bool CAceReceiverCore::CPrivate::pushPacket(const CTime& receivedTime, const CDataUnitWrapper& unit,
                                            const CSocketAddress* sender)
{
    // True also covers packets that are deliberately dropped, such as RTCP without a manager.
    // False means the packet was refused or could not be processed.
    CMutexLocker lock(&m_mutex);
    if (!m_running) {
        MMT_DLOG(kTag, 1) << "receiver core is not running, call CAceReceiverCore::start()!";
        return false;
    }
    if (!unit.get())
        return false;
    CByteBufferDataUnit bytes(unit);
    CByteBuffer& datagram = bytes.byteBuffer();
    if (!senderAccepted(sender)) {
        // Dropped like RTCP: not a fault of the stream, so it must not count towards the
        // refusals after which the owner resets the stream.
        ++m_refusedSenders;
        if (!throttled(m_logRefusals))
            MMT_DLOG(kTag, 3) << "ignore packet from another sender: "
                              << (sender ? sender->toString() : std::string("unknown"));
        return true;
    }
    // The packet type is read from the second byte next, so shorter datagrams must be turned away
    // first.
    if (datagram.size() < 2) {
        if (!throttled(m_logRefusals))
            MMT_DLOG(kTag, 4) << "error in feeding packet: packet too small";
        return false;
    }

    const uint8_t second = datagram[1];
    // RTCP carries its packet type, 200 to 206, in this byte, where RTP has the marker bit and a
    // 7-bit payload type. RTP types 72 to 78 with the marker set give the same values (128 + 72 =
    // 200) and would be taken for RTCP.
    if (second >= 200 && second <= 206) {
        if (!m_rtcpManager.isNull()) {
            // The manager receives a shared pointer, so it gets its own copy instead of a
            // reference into the caller's unit.
            CSharedPtr<CByteBuffer> copy(new CByteBuffer(datagram));
            (void)m_rtcpManager->onReceiveRtcp(copy, receivedTime); // it logs a packet it refuses
        }
        return true; // dropped: no RTCP manager in this system
    }

    // The datagram goes into a unit of the pool; the packet views it there, and the unit keeps
    // it alive for the access unit (a view too) until played out.
    CByteBufferDataUnit own(pooledUnit());
    CByteBuffer& copy = own.byteBuffer();
    // Reserving at least the usual datagram room lets a recycled buffer take later, larger
    // datagrams without growing: a first datagram of 200 bytes reserves 1500, one of 2000 reserves
    // 2000.
    if (copy.capacity() < datagram.size())
        copy.reserve(std::max(datagram.size(), kDatagramRoom));
    copy = datagram;
    if (copy.size() != datagram.size())
        return false; // no room for it
    // The pair is reused only if nobody else holds it: one reference to the packet (m_packet), two
    // to the view (m_view and the packet's own). If a consumer kept either, redirecting the view
    // would change the data under it, so a new pair is made.
    if (m_packet.isNull() || m_packet.useCount() != 1 || m_view.useCount() != 2) {
        m_packet = mmt::flui::CSmartRtpPacket(new mmt::flui::CRtpPacket);
        m_view = mmt::niti::CSmartPtr<CByteBuffer>(new CByteBuffer(copy.data(), copy.size()));
    } else {
        m_view->setExternalBuffer(copy.data(), copy.size()); // the packet's last view
    }
    const mmt::flui::CSmartRtpPacket packet = m_packet;
    if (!packet->parse(m_view)) {
        if (!throttled(m_logRefusals))
            MMT_DLOG(kTag, 4) << "error in parsing RTP packet";
        return false;
    }

    // Also true for the first packet after reset(). The SSRC goes into the shared stream id before
    // the id is distributed again and written to the monitor, so they see the final value.
    if (m_nofReceivedPackets == 0) {
        MMT_DLOG(kTag, 4) << "received first RTP packet with SSRC " << packet->ssrc();
        m_streamId->setSsrc(packet->ssrc());
        applyStreamId();
        if (!m_monitorCore.isNull())
            m_monitorCore->writeStreamIdEntry(m_streamId);
        if (sender && !m_hasPeer) {
            m_streamSender = *sender;
            m_hasStreamSender = true;
        }
    } else if (packet->ssrc() != m_streamId->ssrc()) {
        if (!throttled(m_logRefusals))
            MMT_DLOG(kTag, 3) << "ignore RTP packet with wrong SSRC";
        // Reported as a failure, unlike a foreign sender. reset() zeroes the packet count, and
        // only then is a new SSRC adopted.
        return false;
    }
    // Counted before depacketising, so a packet that fails further down still fixes the SSRC of
    // the stream.
    ++m_nofReceivedPackets;

    const uint8_t payloadType = packet->payloadType();
    if (m_rtpDepacker.isNull() || payloadType != m_payloadTypeId) {
        // The new depacker is built in a local first. If the factory refuses the payload type, the
        // old depacker and type stay, and packets of the earlier type continue to work.
        CSharedPtr<IRtpDepacker> depacker;
        if (!m_codecFactory->createRtpDepacker(payloadType, depacker) || depacker.isNull()) {
            if (!throttled(m_logRefusals))
                MMT_DLOG(kTag, 3) << "error in creating RTP depacker module: payloadTypeId=" << int(payloadType);
            return false;
        }
        m_rtpDepacker = depacker;
        m_payloadTypeId = payloadType;
        m_rtpDepacker->setStreamId(m_streamId);
        m_rtpDepacker->setMonitorNodeId(kDepackerNodeId);
        m_rtpDepacker->setMonitorCore(m_monitorCore);
        MMT_DLOG(kTag, 2) << "switched to new RTP payload: id=" << int(payloadType);
    }

    CRtpPacketDataUnit packetUnit(own);
    packetUnit.setRtpPacket(packet);
    const bool depacked = m_rtpDepacker->pushPacket(packetUnit);
    // Done before the result is checked so that it happens on failure too; otherwise the unit
    // would hold the packet and the next datagram could not reuse it.
    packetUnit->remove(s_rtpPacket); // unpacked: the unit holds the datagram, the packet is ours again
    if (!depacked) {
        if (!throttled(m_logRefusals))
            MMT_DLOG(kTag, 4) << "error in depacking RTP packet";
        return false;
    }

    // One packet may complete no access unit, one or several, so the depacker is drained until it
    // has no more.
    for (;;) {
        CEncodedDataUnit encoded;
        if (!m_rtpDepacker->popDataUnit(encoded))
            break;
        encoded.setReceivedTime(receivedTime);
        if (!m_jitterBuffer->pushDataUnit(encoded, receivedTime)) {
            if (!throttled(m_logRefusals))
                MMT_DLOG(kTag, 1) << "error in IJitterBuffer::pushDataUnit()";
            return false;
        }
        const CByteBuffer* au = encoded->constValuePtr<CByteBuffer>(s_accessUnitBuffer);
        // Only the access unit counts, without RTP headers: 320 bytes add 2560 bits. A unit
        // without a buffer adds zero.
        m_avgBitrate.push({receivedTime, uint64_t(au ? au->size() : 0) * 8});
        m_monitor.rtpPacketReceived(encoded, receivedTime);
        if (!m_rtcpManager.isNull())
            m_rtcpManager->onReceiveRtp(packet, receivedTime);
    }
    return true;
}

bool CAceReceiverCore::reset()
{
    CMutexLocker lock(&d->m_mutex);
    if (!d->m_running) {
        MMT_DLOG(kTag, 1) << "receiver core is not running, call CAceReceiverCore::start()!";
        return false;
    }
    // Drops what belongs to the old stream. Output format, stream id, codec factory, configured
    // peer and unit pool stay, so no new start() is needed.
    d->m_rtpDepacker = CSharedPtr<IRtpDepacker>();
    d->m_payloadTypeId = 0;
    d->m_jitterBuffer->reset();
    d->m_audioDecoder = CSharedPtr<IAudioDecoder>();
    d->m_mediaConfig = CSharedDataMap();
    d->m_scalerInput.reset();
    d->m_lastPopDuration = CRationalTime(0, 0);
    d->m_outputConverter.reset();
    d->m_ancDataBuffers.clear();
    // Zero makes the next RTP packet the first one again, which adopts its SSRC and sender.
    d->m_nofReceivedPackets = 0;
    d->m_nofDecodedFrames = 0;
    d->m_nofConcealedFrames = 0;
    d->m_avgBitrate.clear();
    d->m_monitor.reset();
    if (!d->m_rtcpManager.isNull())
        d->m_rtcpManager->reset();
    // A new stream starts muted again, and its first sender is latched anew (a configured peer
    // address stays).
    d->m_muteOutput = true;
    d->m_nofMutedFrames = 0;
    d->m_hasStreamSender = false;
    d->m_hasPlayed = false;
    return true;
}

void CAceReceiverCore::CPrivate::createUnavailableAudio(CAudioDataUnit& u) const
{
    u.createDataUnit();
    // The length of the silence comes from m_outputFormat.frameSize, which is why privatePop()
    // stores the requested size before it can get here.
    CAudioBuffer silence(m_outputFormat);
    silence.setSilence();
    u.setAudioBuffer(silence);
}

bool CAceReceiverCore::popAudioDataUnit(const CTime& now, uint32_t nofSamples, CAudioBuffer& out)
{
    CAudioDataUnit u;
    // False means the core is not running, and the caller's buffer is left untouched. True may
    // also deliver silence when no audio was available.
    if (!d->privatePop(now, nofSamples, u))
        return false;
    u.audioBuffer(out);
    return true;
}

bool CAceReceiverCore::CPrivate::privatePop(const CTime& now, uint32_t nofSamples, CAudioDataUnit& u)
{
    CMutexLocker lock(&m_mutex);
    u.clear();
    if (!m_running) {
        createUnavailableAudio(u);
        MMT_DLOG(kTag, 1) << "receiver core is not running, call CAceReceiverCore::start()!";
        return false;
    }
    m_outputFormat.frameSize = nofSamples;
    // Before the first decoder exists an empty jitter buffer gives silence straight away. Once
    // there is a decoder, an empty buffer still goes through popAndDecode(), which conceals the
    // gap.
    if (nofSamples == 0 || (m_audioDecoder.isNull() && m_jitterBuffer->bufferedUnitCount() == 0)) {
        createUnavailableAudio(u);
        return true;
    }
    for (int round = 0;; ++round) {
        // Leftovers are served first. With 1024-sample units at the output rate and pulls of 960,
        // the first pull decodes one unit and leaves 64 samples; the second finds 64 too few,
        // decodes another and leaves 128.
        if (m_outputConverter.pop(0, nofSamples, u))
            return true;
        // Tested after the pop, so the audio of the 64th decode still gets its chance to satisfy
        // the request.
        if (round >= kMaxDecodeRounds)
            break;
        const CRationalTime before = m_outputConverter.storedTime();
        if (!popAndDecode(now))
            break;
        if (!(m_outputConverter.storedTime() > before))
            break; // the decoded audio did not reach the converter: no point in decoding more now
    }
    createUnavailableAudio(u);
    return true;
}

namespace {

// Samples kept from the concealed frame (p) and at the end of the new decoder's first frame (k).
void crossfadeLengths(const CAudioBuffer& c, const CAudioBuffer& a, uint32_t& p, uint32_t& k)
{
    const uint64_t nc = c.nofSamples(), na = a.nofSamples();
    const uint64_t rc = c.sampleRate(), ra = a.sampleRate();
    if (rc == ra) {
        // At equal rates the two parts add up to the new frame's length: 960 concealed and 1024
        // new samples give p = 480 and k = 544, together 1024.
        p = uint32_t(std::min(nc, na) / 2);
        k = uint32_t(na - p);
        return;
    }
    // Compares the durations nc/rc and na/ra by cross-multiplying, which avoids rounding from a
    // division.
    const unsigned __int128 left = (unsigned __int128)nc * ra, right = (unsigned __int128)na * rc;
    if (left < right) {
        p = uint32_t(nc / 2);
        // Half of the shorter duration, expressed at the new rate. For 480 samples at 24000
        // against 2048 at 48000, p is 240 and k is 480 * 24000 / 24000 = 480, which is 10 ms each.
        k = uint32_t(nc * (ra / 2) / rc);
    } else if (left > right) {
        p = uint32_t(na * (rc / 2) / ra);
        k = uint32_t(na / 2);
    } else {
        p = uint32_t(nc / 2);
        k = uint32_t(na / 2);
    }
    p = std::min<uint32_t>(p, uint32_t(nc));
    k = std::min<uint32_t>(k, uint32_t(na));
}

bool usableAudio(const CAudioDataUnit& a)
{
    // Rejects a missing unit, a missing buffer, an empty frame and a zero rate. Later steps divide
    // by the sample rate and use it as a time scale, so decoder output has to pass here first.
    const CAudioBuffer* b = a.get() ? a->constValuePtr<CAudioBuffer>(s_audioBuffer) : nullptr;
    return b && b->nofSamples() != 0 && b->sampleRate() != 0;
}

} // namespace

bool CAceReceiverCore::CPrivate::popAndDecode(const CTime& now)
{
    // Audio already decoded but not yet pulled; the jitter buffer is told about it along with the
    // last pop duration. False from this method means that nothing was pushed to the converter.
    const CRationalTime buffered = m_outputConverter.storedTime() + m_scalerInput.bufferedTime();
    CEncodedDataUnit e;
    m_jitterBuffer->popDataUnit(now, m_lastPopDuration, buffered, e, nullptr, nullptr);
    CAudioDataUnit a;
    CRationalTime crossfadeTime(0, 1000);

    if (!e.get()) {
        if (m_audioDecoder.isNull())
            return false;
        if (!m_audioDecoder->conceal(a) || !usableAudio(a)) {
            MMT_DLOG(kTag, 1) << "error in IAudioDecoder::conceal()";
            return false;
        }
        // Concealed frames are silenced during the startup mute but do not use up the limit of
        // muted frames.
        if (m_muteOutput)
            a.audioBuffer().setSilence();
        ++m_nofConcealedFrames;
    } else {
        const CSharedDataMap mc = e.mediaConfig();
        if (mc.isNull()) {
            MMT_DLOG(kTag, 1) << "media configuration missing from data unit: " << e;
            return false;
        }
        // The pointer comparison is a shortcut for units that share one configuration object;
        // otherwise the contents are compared. Without a decoder or a stored configuration the
        // unit takes the switch path.
        const bool sameCodec = !m_audioDecoder.isNull() && !m_mediaConfig.isNull()
                               && (mc.get() == m_mediaConfig.get() || *mc == *m_mediaConfig);
        if (sameCodec) {
            if (!m_audioDecoder->decode(e, a) || !usableAudio(a)) {
                MMT_DLOG(kTag, 1) << "error in IAudioDecoder::decode(): " << e->serializeJsonSimplified(true);
                return false;
            }
            if (m_muteOutput)
                m_muteOutput = !releaseStartupMute(a.audioBuffer());
            ++m_nofDecodedFrames;
        } else {
            // The new decoder stays local until it has decoded its first unit. Each failure on the
            // way returns with the old decoder and configuration in place, so the next unit can
            // try the switch again.
            CSharedPtr<IAudioDecoder> decoder;
            if (!m_codecFactory->createAudioDecoder(*mc, decoder) || decoder.isNull()) {
                MMT_DLOG(kTag, 3) << "error in creating audio decoder module: config=" << *mc;
                return false;
            }
            decoder->setStreamId(m_streamId);
            decoder->setMonitorNodeId(kDecoderNodeId);
            decoder->setMonitorCore(m_monitorCore);
            if (!decoder->decode(e, a) || !usableAudio(a)) {
                MMT_DLOG(kTag, 1) << "error in decoding the first access unit after decoder initialization: "
                                  << e->serializeJsonSimplified(true);
                return false;
            }
            std::string ui;
            decoder->getUiConfigStr(ui);
            MMT_DLOG(kTag, 2) << "switched to new audio codec: " << ui;

            if (m_audioDecoder.isNull()) {
                m_nofMutedFrames = 0;
                if (m_muteOutput)
                    m_muteOutput = !releaseStartupMute(a.audioBuffer());
            } else {
                CAudioDataUnit t;
                // The old decoder extrapolates one more frame, whose start becomes the fade-out
                // that bridges to the new decoder.
                if (!m_audioDecoder->conceal(t) || !usableAudio(t)) {
                    MMT_DLOG(kTag, 1) << "error while concealing for crossfade";
                    return false;
                }
                CAudioBuffer& tb = t.audioBuffer();
                if (m_muteOutput)
                    tb.setSilence();
                uint32_t p = 0, k = 0;
                crossfadeLengths(tb, a.audioBuffer(), p, k);
                tb.setNofSamples(p);
                tb.fadeOut();
                // Time of the faded tail, added to the pop duration below. The tail must be pushed
                // before the new frame because the converter plays in push order.
                crossfadeTime = CRationalTime(int64_t(p), int64_t(tb.sampleRate()));
                (void)m_outputConverter.push(t); // refuses only before start(), and logs it
                m_nofMutedFrames = 0;
                CAudioBuffer& ab = a.audioBuffer();
                // Removes samples from the front and keeps the last k: with 1024 samples and k =
                // 544, the first 480 go.
                if (ab.nofSamples() > k)
                    ab.remove(ab.nofSamples() - k);
                // Called even if the output was already audible, because it also fades the new
                // audio in. A first frame without an onset therefore starts a new mute of up to
                // six frames.
                m_muteOutput = !releaseStartupMute(ab);
            }
            // Replaced only after the old decoder has delivered its tail and nothing further can
            // fail.
            m_audioDecoder = decoder;
            m_mediaConfig = mc;

            m_audioObjectType = CAudioObjectType::Invalid;
            CByteBuffer ascBytes;
            CAudioSpecificConfig asc;
            // The object type is known only if the configuration holds an MPEG-4
            // AudioSpecificConfig that parses; other codecs keep Invalid.
            if (mc->value(s_mpeg4AudioSpecificConfig, ascBytes) && asc.parse(ascBytes))
                m_audioObjectType = asc.aot;

            std::string name;
            uint32_t frameSize = 0, channels = 0, rate = 0, bitrate = 0;
            decoder->getCodecInfo(name, frameSize, channels, rate, bitrate);
            m_monitor.updateCodecInfo(name, channels, rate, e.rtpDuration(), e.rtpClockRate(), e.rtpDuration());
            ++m_nofDecodedFrames;
        }
    }

    // Output.
    const CAudioBuffer& ab = a.audioBuffer();
    m_lastPopDuration = CRationalTime(int64_t(ab.nofSamples()), int64_t(ab.sampleRate()));
    // After a switch both pieces count: a 480-sample tail and 544 new samples at 48000 make
    // 1024/48000 s.
    if (m_lastPopDuration.value() != 0 && crossfadeTime.value() != 0)
        m_lastPopDuration += crossfadeTime;
    CByteBuffer anc;
    // Ancillary data is optional; an absent or empty buffer leaves no entry in the ring.
    if (a->value(s_ancDataBuffer, anc) && !anc.isEmpty())
        m_ancDataBuffers.push_back(anc);
    (void)m_outputConverter.push(a); // refuses only before start(), and logs it
    return true;
}

bool CAceReceiverCore::CPrivate::releaseStartupMute(CAudioBuffer& buffer)
{
    const uint32_t n = buffer.nofSamples();
    uint32_t pos = 0;
    const bool found = buffer.computeLevels(pos, 2, -60.0);
    // Only an onset strictly inside the frame ends the mute early. No onset, or one at sample 0 or
    // at the end, silences the frame and counts it, until the limit of muted frames is used up.
    if (!(found && pos != 0 && pos != n)) {
        if (m_nofMutedFrames < kMaxMutedFrames) {
            buffer.setSilence();
            ++m_nofMutedFrames;
            return false;
        }
    }
    m_nofMutedFrames = 0;
    // When the limit is used up the position may not be a real onset, so it is kept within the
    // frame before samples are cut by it.
    pos = std::min(pos, n);
    if (pos == 0) {
        buffer.fadeIn();
        return true;
    }
    // pos samples of silence, then the rest faded in.
    CAudioBuffer tail(buffer);
    // For an onset at 300 in a 1024-sample frame, the tail keeps 724 samples and is faded in. The
    // original is cut to 300, silenced and joined with the tail, so the frame length stays 1024.
    tail.remove(pos);
    tail.fadeIn();
    buffer.setNofSamples(pos);
    buffer.setSilence();
    buffer.append(tail);
    return true;
}

bool CAceReceiverCore::info(SInfo& info)
{
    CMutexLocker lock(&d->m_mutex);
    if (!d->m_running) {
        MMT_DLOG(kTag, 1) << "receiver core is not running, call CAceReceiverCore::start()!";
        return false;
    }
    const IJitterBuffer& jb = *d->m_jitterBuffer;
    info.rtpReceived = d->m_nofReceivedPackets;
    info.bufferedUnits = jb.bufferedUnitCount();
    info.bufferedTimeMs = uint32_t(toMs(CRationalTime(jb.bufferedTime())));
    // Reused for the three estimates below. Each is reported as 0 when the jitter buffer has no
    // value for it, so t is not read after a failed call.
    CRationalTime t;
    info.allowedBufferedTimeMs = jb.allowedBufferedTime(t) ? uint32_t(toMs(t)) : 0;
    info.networkJitterMs = jb.networkJitter(t) ? uint32_t(toMs(t)) : 0;
    info.playoutJitterMs = jb.playoutJitter(t) ? uint32_t(toMs(t)) : 0;
    info.missingUnits = jb.lostCount() + jb.concealedCount();
    info.lateLosses = jb.lateLossCount();
    info.droppedUnits = jb.droppedCount();
    info.decodedFrames = d->m_nofDecodedFrames;
    info.concealedFrames = d->m_nofConcealedFrames;
    // The average is evaluated at the system time, so the receive times passed to pushPacket()
    // have to come from the same clock.
    info.bitrate = uint32_t(d->m_avgBitrate.average(CTime::s_systemTime()));
    // Cleared first so that, without a decoder, the caller's structure does not keep values from
    // an earlier call.
    info.codec.clear();
    info.codecName.clear();
    info.frameSize = info.channels = info.sampleRate = 0;
    if (!d->m_audioDecoder.isNull()) {
        d->m_audioDecoder->getUiConfigStr(info.codec);
        uint32_t bitrate = 0;
        d->m_audioDecoder->getCodecInfo(info.codecName, info.frameSize, info.channels, info.sampleRate, bitrate);
    }
    info.audioObjectType = d->m_audioObjectType;
    info.streamSsrc = d->m_streamId.isNull() ? 0 : d->m_streamId->ssrc();
    info.payloadTypeId = d->m_payloadTypeId;
    info.refusedSenders = d->m_refusedSenders;
    // Tells whether the timestamp after it is meaningful: reset() clears this flag but leaves the
    // old timestamp in place.
    info.hasPlayed = d->m_hasPlayed;
    info.lastPlayedRtpTimeStamp = d->m_lastPlayedRtpTimeStamp;
    return true;
}

} // namespace mmt::ace
