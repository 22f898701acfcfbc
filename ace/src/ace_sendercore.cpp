/*
 * Turns pushed audio into RTP packets on an output device. A push hands the audio to a converter;
 * a cycle then pops one unit in the encoder's input format, encodes it, stamps, packs and numbers
 * the result, and writes it out. Cycles run on a worker thread or, with encode-on-push, inside the
 * push call itself. One mutex guards the configuration, encoder, packer and counters, and it is
 * released while a cycle waits for audio. Stream id, output device, codec factory and media config
 * must be in place before start() succeeds, with the factory set before the config.
 */
#include <ace/ace_sendercore.h>

#include <atomic>
#include <list>

#include <mmtniti/atomic.h>
#include <mmtniti/log.h>
#include <mmtniti/mutex.h>
#include <mmtniti/thread.h>
#include <mmtniti/utils.h>

#include <flui/rtppacket.h>

#include <ace/ace_audiodataunitconverter.h>
#include <ace/ace_avgratepersecond.h>
#include <ace/ace_keys.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_rtcphandler.h>
#include <ace/ace_rtcpmanager.h>
#include <ace/ace_ringbytebuffer.h>
#include <ace/ace_sendercoremonitor.h>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace {
constexpr const char* kTag = "acesendercore";
// Bounds the wait of one worker cycle, so an idle worker still comes round to pick up a pending
// config or to stop.
constexpr uint32_t kPopTimeoutMs = 200;
constexpr uint32_t kEncoderNodeId = 4097;
constexpr uint32_t kPackerNodeId = 4098;
} // namespace

// The same object is the worker thread and an RTCP handler, so the thread must be joined and the
// handler removed before it is deleted.
class CAceSenderCore::CPrivate : public mmt::niti::CLoopThread, public CRtcpHandler {
public:
    CPrivate() : m_rtpSeqNo(uint16_t(mmt::niti::randomNumber(65535))) {}
    ~CPrivate() override = default;

    void onRtcpReceived() override {}
    void onReportBuilt() override {}
    void onSsrcCollision() override {}

    bool convertEncodeAndSend(const CTime& now, uint32_t timeoutMs);
    bool switchMediaConfig();
    void updateMonitorCodecInfo();

    // 0 until start() succeeds. Atomic because pushAudioDataUnit() reads it without taking
    // m_mutex.
    std::atomic<int32_t> m_running {0};
    bool m_encodeOnPush = false;
    CSharedOutputDevice m_outputDevice;
    mmt::niti::CSharedPtr<ICodecFactory> m_codecFactory;
    CSharedSenderMediaConfig m_mediaConfig;
    // Waits here until switchMediaConfig() has both an encoder and a packer for it; null means no
    // switch is pending.
    CSharedSenderMediaConfig m_newMediaConfig;
    CAudioDataUnitConverterConsumer m_converter;
    CAudioDataUnit m_pushUnit; // the audio thread's
    mmt::niti::CSharedPtr<IAudioEncoder> m_audioEncoder;
    // The stamp for the next encoded unit, with the RTP clock rate as its scale. Scale 0 means
    // nothing has been stamped yet.
    CRationalTime m_rtpTimeStamp {0, 0};
    uint16_t m_rtpSeqNo;
    mmt::niti::CSharedPtr<IRtpPacker> m_rtpPacker;
    CRingByteBuffer m_ancDataBuffers {1000};
    mmt::niti::CMutex m_mutex {false};
    uint32_t m_nofSentPackets = 0;
    uint32_t m_nofFailedPackets = 0;
    mmt::niti::CAvgRatePerSecond<uint64_t> m_avgBitrate {CTime(5, 0)};
    CSharedStreamId m_streamId;
    CSharedMonitorCore m_monitorCore;
    CAceSenderCoreMonitor m_monitor;
    CMonitorPoint m_points[4];
    CSharedRtcpManager m_rtcpManager;

protected:
    void onStart() override { setThreadName(kTag); }
    void loopBody() override { convertEncodeAndSend(CTime::s_systemTime(), kPopTimeoutMs); }
};

CAceSenderCore::CAceSenderCore() : d(new CPrivate)
{
    for (uint16_t i = 0; i < 4; ++i)
        d->m_points[i].setNodeId(2049, uint16_t(i + 1));
    d->m_converter.pushMonitorPoint().setNodeId(4096, 1);
    d->m_converter.popMonitorPoint().setNodeId(4096, 2);
    d->m_monitor.setJitterWindowSize(200);
}

CAceSenderCore::~CAceSenderCore()
{
    d->stop();
    {
        // The lock must end with this block: the worker takes the same mutex during a cycle, so
        // holding it across join() could deadlock.
        CMutexLocker lock(&d->m_mutex);
        d->m_audioEncoder = mmt::niti::CSharedPtr<IAudioEncoder>(); // a running cycle ends at its next check
    }
    d->join(); // before the private part (the worker's object) goes
    if (!d->m_rtcpManager.isNull())
        d->m_rtcpManager->removeRtcpHandler(d);
    delete d;
}

void CAceSenderCore::setOutboundStreamId(const CSharedStreamId& streamId)
{
    if (streamId.isNull()) {
        MMT_DLOG(kTag, 1) << "streamId must not be NULL!";
        return;
    }
    CMutexLocker lock(&d->m_mutex);
    // Stored as well as handed on, because an encoder or packer created later gets its id from
    // this member in switchMediaConfig().
    d->m_streamId = streamId;
    d->m_monitor.setStreamId(streamId);
    for (auto& point : d->m_points)
        point.setStreamId(streamId);
    d->m_converter.pushMonitorPoint().setStreamId(streamId);
    d->m_converter.popMonitorPoint().setStreamId(streamId);
    if (!d->m_rtcpManager.isNull())
        d->m_rtcpManager->setLocalStreamId(streamId);
    if (!d->m_rtpPacker.isNull())
        d->m_rtpPacker->setStreamId(streamId);
    if (!d->m_audioEncoder.isNull())
        d->m_audioEncoder->setStreamId(streamId);
}

// A null device is accepted here, unlike a null stream id or factory. start() refuses to run with
// one, and packets sent while it is null count as failed.
void CAceSenderCore::setOutputDevice(const CSharedOutputDevice& device)
{
    CMutexLocker lock(&d->m_mutex);
    d->m_outputDevice = device;
    if (!d->m_rtcpManager.isNull())
        d->m_rtcpManager->setIoDevice(device);
}

void CAceSenderCore::setCodecFactory(const mmt::niti::CSharedPtr<ICodecFactory>& factory)
{
    if (factory.isNull()) {
        MMT_DLOG(kTag, 1) << "codec factory must not be NULL!";
        return;
    }
    CMutexLocker lock(&d->m_mutex);
    // The present encoder and packer stay in use; the new factory serves the next switch.
    d->m_codecFactory = factory;
}

// The first config is applied at once, because start() needs the encoder and packer it creates.
// Later ones are only parked and taken up by the next cycle, so true then means accepted, not yet
// switched. A config set before that cycle replaces the one still waiting.
bool CAceSenderCore::setMediaConfig(const CSharedSenderMediaConfig& config)
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_codecFactory.isNull()) {
        MMT_DLOG(kTag, 1) << "call CAceSenderCore::setCodecFactory() before setMediaConfig()!";
        return false;
    }
    if (config.isNull() || config->m_audioEncoderConfig.isNull() || config->m_rtpPackerConfig.isNull()) {
        MMT_DLOG(kTag, 1) << "specified mediaConfig is not initialized!";
        return false;
    }
    d->m_newMediaConfig = config;
    if (d->m_mediaConfig.isNull())
        return d->switchMediaConfig();
    return true;
}

// Ignored once the core runs, since start() has by then decided whether there is a worker thread.
void CAceSenderCore::setEncodeOnPush(bool on)
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_running.load() == 0)
        d->m_encodeOnPush = on;
}

bool CAceSenderCore::start()
{
    CMutexLocker lock(&d->m_mutex);
    const char* problem = nullptr;
    if (d->m_running.load() == 1)
        problem = "called CAceSenderCore::start(), but it's already running!";
    else if (d->m_streamId.isNull())
        problem = "call CAceSenderCore::setOutboundStreamId() before start()!";
    else if (d->m_outputDevice.isNull())
        problem = "call CAceSenderCore::setOutputDevice() before start()!";
    else if (d->m_codecFactory.isNull())
        problem = "call CAceSenderCore::setCodecFactory() before start()!";
    else if (d->m_mediaConfig.isNull() || d->m_audioEncoder.isNull() || d->m_rtpPacker.isNull())
        problem = "call CAceSenderCore::setMediaConfig() before start()!";
    if (problem) {
        MMT_DLOG(kTag, 1) << problem;
        return false;
    }
    // The mutex is still held here, so the worker's first cycle waits at its first lock until
    // start() has returned. With encode-on-push no thread is started.
    if (!d->m_encodeOnPush)
        d->start(mmt::niti::CThread::kInheritPriority, mmt::niti::CThread::kPolicyRoundRobin);
    if (!d->m_encodeOnPush && d->errorState() != 0) {
        MMT_DLOG(kTag, 1) << "failed to start worker thread!";
        return false;
    }
    // Set last, so pushes are refused until the worker has started without error.
    int32_t expected = 0;
    d->m_running.compare_exchange_strong(expected, 1);
    return true;
}

// Reuses m_pushUnit between calls and inspects it without the lock, so calls to this overload must
// not overlap.
bool CAceSenderCore::pushAudioDataUnit(const CTime& capturedTime, const mmt::niti::CAudioBuffer& audio)
{
    // The unit of the last push once nothing else holds it (it went all the way to the network):
    // its buffers keep their room, and what else the last block left on it goes.
    CAudioDataUnit& unit = d->m_pushUnit;
    // A use count above 1 means the converter or a running cycle may still hold the last block,
    // and overwriting it would change audio not yet sent.
    if (unit.isEmpty() || unit.dataUnit().useCount() != 1) {
        unit.createDataUnit();
    } else {
        CMutexLocker lock(&d->m_mutex); // the packet it drops is the packer's (plain counts)
        unit->keepOnly({&s_audioBuffer, &s_accessUnitBuffer, &s_byteBuffer});
    }
    unit.setAudioBuffer(audio);
    return pushAudioDataUnit(capturedTime, unit);
}

bool CAceSenderCore::pushAudioDataUnit(const CTime& capturedTime, const CAudioDataUnit& unit)
{
    // Comes before the running check, so blocks refused because the core is not running still
    // enter the jitter figures.
    if (const mmt::niti::CAudioBuffer* audio = unit.get() ? unit->constValuePtr<mmt::niti::CAudioBuffer>(s_audioBuffer) : nullptr)
        d->m_monitor.audioPushed(capturedTime, *audio);
    if (d->m_running.load() == 0) {
        MMT_DLOG(kTag, 1) << "sender core is not running, call CAceSenderCore::start()!";
        return false;
    }
    if (!unit.get())
        return false;
    CAudioDataUnit shared(unit);
    shared.setCapturedTime(capturedTime);
    if (!d->m_converter.push(shared))
        return false;
    // The return value tells only that the converter took the audio; an encode or send failure in
    // this loop ends it but is not passed on.
    if (d->m_encodeOnPush) {
        // Every complete frame now; what is left waits for the next push.
        while (d->convertEncodeAndSend(capturedTime, 0)) {
        }
    }
    return true;
}

bool CAceSenderCore::info(SInfo& info)
{
    CMutexLocker lock(&d->m_mutex);
    if (d->m_running.load() == 0) {
        MMT_DLOG(kTag, 1) << "sender core is not running, call CAceSenderCore::start()!";
        return false;
    }
    info.rtpSent = d->m_nofSentPackets;
    info.rtpFailed = d->m_nofFailedPackets;
    info.bitrate = uint32_t(d->m_avgBitrate.average(CTime::s_systemTime()));
    info.streamSsrc = d->m_streamId.isNull() ? 0 : d->m_streamId->ssrc();
    info.codec = d->m_mediaConfig.isNull() ? std::string() : d->m_mediaConfig->audioEncoderUiConfigStr();
    info.bufferedTimeMs = uint32_t(d->m_converter.bufferedTime().toFloat() * 1000.0f);
    return true;
}

bool CAceSenderCore::convertEncodeAndSend(const CTime& now, uint32_t timeoutMs)
{
    return d->convertEncodeAndSend(now, timeoutMs);
}

// Runs one cycle in two locked steps with the wait for audio between them, so setters and info()
// are not held up for the timeout. Returns false when no unit came out of the converter or when
// encoding or packing failed. A failed device write still gives true and shows only in the
// counters.
bool CAceSenderCore::CPrivate::convertEncodeAndSend(const CTime& now, uint32_t timeoutMs)
{
    mmt::niti::SAudioFormat format;
    {
        CMutexLocker lock(&m_mutex);
        // Switching before the pop means the audio is converted to the format of the encoder that
        // will get it. If the switch fails, the config stays pending and the next cycle tries
        // again.
        if (!m_newMediaConfig.isNull())
            switchMediaConfig();
        if (m_audioEncoder.isNull() || m_rtpPacker.isNull())
            return false;
        format = m_audioEncoder->getInputFormat();
    }

    CAudioDataUnit audio;
    if (!m_converter.pop(timeoutMs, format, audio))
        return false;

    CMutexLocker lock(&m_mutex);
    // Checked again because the destructor can clear the encoder while the pop waits unlocked.
    if (m_audioEncoder.isNull() || m_rtpPacker.isNull())
        return false;

    // At most one buffer goes with each audio unit; others stay queued for later cycles.
    if (!m_ancDataBuffers.isEmpty()) {
        mmt::niti::CByteBuffer anc;
        if (m_ancDataBuffers.pop_front(anc))
            audio.setAncDataBuffer(anc);
    }

    std::list<CEncodedDataUnit> encoded;
    if (!m_audioEncoder->encode(audio, encoded)) {
        MMT_DLOG(kTag, 1) << "error in IAudioEncoder::encode()";
        return false;
    }

    for (CEncodedDataUnit& unit : encoded) {
        const uint32_t rate = unit.rtpClockRate();
        if (rate == 0)
            continue; // no clock to stamp it with
        // The first stamp is random, and its scale fixes the clock for the units that follow.
        if (m_rtpTimeStamp.scale() == 0) {
            m_rtpTimeStamp = CRationalTime(int64_t(mmt::niti::randomNumber(0xFFFFFFFFu)), int64_t(rate));
        } else if (int64_t(rate) != m_rtpTimeStamp.scale()) {
            const uint64_t oldScale = uint64_t(m_rtpTimeStamp.scale());
            // Carries the stamp over to the new clock, rounding to the nearest tick by adding half
            // the old scale. From 48000 to 8000, a value of 96000 gives (96000 * 8000 + 24000) /
            // 48000 = 16000, which is two seconds on both clocks.
            const uint64_t count = (uint64_t(m_rtpTimeStamp.value()) * rate + oldScale / 2) / oldScale;
            m_rtpTimeStamp = CRationalTime(int64_t(count & 0xFFFFFFFFu), int64_t(rate));
        }
        const uint32_t ts = uint32_t(uint64_t(m_rtpTimeStamp.value()) & 0xFFFFFFFFu);
        unit.setRtpTimeStamp(ts);
        // Advances by the unit's duration, not by wall time, and before packing, so a unit the
        // packer rejects still uses up its span. The sum may pass 32 bits and is masked at the
        // next read: 4294967000 + 960 is sent as 664.
        m_rtpTimeStamp.setValue(int64_t(uint64_t(ts) + unit.rtpDuration()));

        if (!m_rtpPacker->pushEncoded(unit)) {
            MMT_DLOG(kTag, 1) << "error in IRtpPacker::pushEncoded()";
            return false;
        }
        const mmt::niti::CByteBuffer* au = unit->constValuePtr<mmt::niti::CByteBuffer>(s_accessUnitBuffer);
        // Counts encoded payload bits without RTP headers; 160 bytes add 1280.
        m_avgBitrate.push({now, uint64_t(au ? au->size() : 0) * 8});

        CRtpPacketDataUnit packetUnit;
        // One encoded unit may yield several packets or none yet, so the packer is drained before
        // the next unit goes in.
        while (m_rtpPacker->popPacket(packetUnit)) {
            mmt::flui::CSmartRtpPacket packet;
            if (!packetUnit.rtpPacket(packet) || packet.isNull())
                continue;
            // Must precede serialize() for the number to reach the wire. Counting here keeps the
            // sequence unbroken when the packer is replaced, and it wraps from 65535 to 0. A
            // packet whose write fails has used its number too.
            packet->setSequenceNumber(m_rtpSeqNo++);
            CByteBufferDataUnit bytes(packetUnit);
            packet->serialize(bytes.byteBuffer());
            const CEncodedDataUnit packed(packetUnit);
            if (!m_outputDevice.isNull() && m_outputDevice->write(bytes)) {
                m_monitor.packetSent(packed);
                ++m_nofSentPackets;
            } else {
                m_monitor.packetFailed(packed);
                ++m_nofFailedPackets;
            }
            if (!m_rtcpManager.isNull())
                m_rtcpManager->onSendRtp(*packet);
        }
    }
    return true;
}

// The caller must hold m_mutex, with a pending config and a codec factory set. Encoder and packer
// are replaced independently, each only if its part of the config is a different object. Pointers
// are compared, so an equal copy still causes a rebuild, while sharing the old part keeps the
// running encoder or packer.
bool CAceSenderCore::CPrivate::switchMediaConfig()
{
    const CSenderMediaConfig& next = *m_newMediaConfig;
    if (!m_audioEncoder.isNull() && !m_mediaConfig.isNull()
        && m_mediaConfig->m_audioEncoderConfig.get() == next.m_audioEncoderConfig.get()) {
        MMT_DLOG(kTag, 3) << "no need to switch the audio encoder";
    } else {
        if (!m_codecFactory->createAudioEncoder(next, m_audioEncoder) || m_audioEncoder.isNull()) {
            MMT_DLOG(kTag, 1) << "failed to create audio encoder: " << *next.m_audioEncoderConfig;
            return false;
        }
        // A newly created encoder has not seen earlier setter calls, so the monitor core and
        // stream id are handed over here.
        m_audioEncoder->setMonitorCore(m_monitorCore);
        m_audioEncoder->setStreamId(m_streamId);
        m_audioEncoder->setMonitorNodeId(kEncoderNodeId);
        MMT_DLOG(kTag, 2) << "switched to new audio codec: " << next.audioEncoderUiConfigStr();
    }
    if (!m_rtpPacker.isNull() && !m_mediaConfig.isNull()
        && m_mediaConfig->m_rtpPackerConfig.get() == next.m_rtpPackerConfig.get()) {
        MMT_DLOG(kTag, 3) << "no need to switch the RTP packer";
    } else {
        if (!m_codecFactory->createRtpPacker(next, m_rtpPacker) || m_rtpPacker.isNull()) {
            MMT_DLOG(kTag, 1) << "failed to create RTP packer: " << *next.m_rtpPackerConfig;
            return false;
        }
        m_rtpPacker->setMonitorCore(m_monitorCore);
        m_rtpPacker->setStreamId(m_streamId);
        m_rtpPacker->setMonitorNodeId(kPackerNodeId);
        MMT_DLOG(kTag, 2) << "switched to new RTP payload: id=" << int(next.payloadTypeId()) << " "
                          << next.rtpPackerUiConfigStr();
    }
    // Reached only with both parts in place; an earlier return leaves the old config current and
    // the new one pending.
    m_mediaConfig = m_newMediaConfig;
    m_newMediaConfig = CSharedSenderMediaConfig();
    updateMonitorCodecInfo();
    return true;
}

void CAceSenderCore::CPrivate::updateMonitorCodecInfo()
{
    if (m_mediaConfig.isNull() || m_mediaConfig->m_audioEncoderConfig.isNull())
        return;
    const CDataMap& config = *m_mediaConfig->m_audioEncoderConfig;
    std::string name;
    uint32_t rate = 0, frameSize = 0, channels = 0, clockRate = 0, duration = 0;
    config.value(s_codecName, name);
    // The input rate stands in when the output rate is absent or zero.
    if (!config.value(s_outputSampleRate, rate) || rate == 0)
        config.value(s_inputSampleRate, rate);
    config.value(s_frameSize, frameSize);
    config.value(s_inputChannels, channels);
    CSharedDataMap media;
    // Without the nested media map there is no clock rate or duration to report, so the monitor
    // keeps its previous codec data.
    if (!config.value(s_mediaConfig, media) || media.isNull())
        return;
    media->value(s_rtpClockRate, clockRate);
    media->value(s_rtpDuration, duration);
    m_monitor.setCodecInfo(name, channels, rate, frameSize, clockRate, duration);
}

} // namespace mmt::ace
