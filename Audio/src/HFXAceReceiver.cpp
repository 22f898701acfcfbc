/*
 * Receives a voice stream from the network and plays it through an audio controller. In a render
 * period beforeMix() reads waiting datagrams and render() pulls a decoded block for the mix. The
 * controller's ready set marks the sockets that have data, so quiet lines skip the read. attach()
 * and detach() tie the object to a controller, and an object on the shared Wi-Fi controller moves
 * to the next one when that is made. release() is for owners that want the deletion done off their
 * own thread.
 */
#include <voice/HFXAceReceiver.h>

#include <algorithm>
#include <cstring>

#include <mmtniti/log.h>

#include <platform/heaptrim.h>
#include <platform/serialqueue.h>

#include <voice/AceSender.h>

using hfx::audio::AudioBufferList;
using mmt::niti::CSocketAddress;

std::shared_ptr<HFXAceReceiver> HFXAceReceiver::initWithLine(const void*, std::shared_ptr<HFXAudioController> controller,
                                                             bool voiceAllowed)
{
    std::shared_ptr<HFXAceReceiver> r(new HFXAceReceiver);
    r->m_speakerBuffer = mmt::niti::CAudioBuffer(hfx::voice::kFrameSize, hfx::voice::kChannels,
                                                 hfx::voice::kSampleRate, 0, 16);
    r->m_aceReceiverConfig.nOutChannels = hfx::voice::kChannels;
    r->m_aceReceiverConfig.sampleRate = hfx::voice::kSampleRate;
    r->m_aceReceiverConfig.frameSize = hfx::voice::kFrameSize;
    r->m_aceReceiverConfig.enableEC = false;
    // Port 0 lets the system pick a free port; the address covers all local interfaces.
    r->m_aceReceiverConfig.localAddress = CSocketAddress("0.0.0.0", 0);
    if (!r->m_aceReceiver.init(r->m_aceReceiverConfig))
        return nullptr;
    r->m_aceReceiver.setReadOnPull(true);
    r->m_aceReceiver.setVoiceAllowed(voiceAllowed);
    if (!r->m_aceReceiver.start()) {
        MMT_ELOG(1) << "voice receiver: the engine receiver did not start";
        return nullptr;
    }
    HFXAceReceiver* self = r.get();
    // The sound device's return ends an interruption: what queued meanwhile is stale.
    r->m_interruptionObserver = hfx::ObserverToken(hfx::NotificationCenter::defaultCenter().addObserver(
        HFXAudioControllerFactory::kDeviceBackNotification, nullptr,
        [self](const hfx::Notification&) { self->resetNetworkBufferStats(); }));
    // The lambda holds a plain pointer, so the token must be given back before the object goes;
    // the destructor and release() both see to that.
    r->m_controllerToken = HFXAudioControllerFactory::addWifiControllerObserver(
        [self](const std::shared_ptr<HFXAudioController>& c) {
            // Null comes from cleanup() and is passed over: the object stays with the stopped
            // controller until a successor is made.
            if (c && self->m_followsWifi)
                self->attach(c);
        });
    r->attach(controller);
    return r;
}

void HFXAceReceiver::attach(const std::shared_ptr<HFXAudioController>& controller)
{
    if (controller == m_audioController)
        return;
    // Must run before m_audioController changes, because the ready set to be left belongs to the
    // old controller.
    detach();
    m_audioController = controller;
    // Only a voice object of the shared Wi-Fi controller follows it to its successor.
    m_followsWifi = controller && controller == HFXAudioControllerFactory::currentWifiController();
    if (m_audioController) {
        joinReadySet();
        m_audioController->addChannels({this});
    }
}

void HFXAceReceiver::detach()
{
    if (!m_audioController)
        return;
    // Out of the mix first, as beforeMix() uses the ready set. The exchange lets only one caller
    // take the set, so the descriptor is removed once per join.
    m_audioController->removeChannels({this});
    if (HFXVoiceReadySet* set = m_readySet.exchange(nullptr))
        set->remove(m_aceReceiver.descriptor());
}

// Does nothing without a controller, when already joined or while the socket is not listening, so
// it can be called again whenever one of these may have changed.
void HFXAceReceiver::joinReadySet()
{
    if (!m_audioController || m_readySet.load() || !m_aceReceiver.isListening())
        return;
    // Read in the first period; from then on when the set says so.
    m_datagramsWaiting.store(true);
    HFXVoiceReadySet& set = m_audioController->voiceReadySet();
    // If the set does not accept the descriptor, m_readySet stays null and beforeMix() reads the
    // socket in every period.
    if (set.add(m_aceReceiver.descriptor(), &m_datagramsWaiting))
        m_readySet.store(&set);
}

void HFXAceReceiver::setVoiceAllowed(bool allowed)
{
    m_aceReceiver.setVoiceAllowed(allowed);
    // The join tried in attach() gives up when the receiver is not listening, so it is tried again
    // after the change.
    joinReadySet();
}

void HFXAceReceiver::beforeMix(const hfx::audio::TimeStamp& time)
{
    if (HFXVoiceReadySet* set = m_readySet.load(std::memory_order_relaxed)) {
        set->poll(time.sampleTime);
        // The mark is taken down before the read, so one set afterwards is kept for the next
        // period.
        if (!m_datagramsWaiting.exchange(false, std::memory_order_relaxed))
            return;
    }
    m_aceReceiver.readNetwork();
}

HFXAceReceiver::~HFXAceReceiver()
{
    if (m_controllerToken)
        HFXAudioControllerFactory::removeWifiControllerObserver(m_controllerToken);
    // Detached first: no render callback runs against the core being deleted.
    detach();
    m_aceReceiver.stop();
}

namespace {
hfx::SerialQueue& releaseQueue()
{
    static hfx::SerialQueue queue(QStringLiteral("hfx.rx.release"));
    return queue;
}
} // namespace

// Cuts the ties to the factory and the controller on the caller's thread and leaves the deletion
// to the queue. The token becomes 0 and the controller null, so the destructor skips both when it
// runs on the queue. Dropping the controller here also keeps the queue from being the one that
// destroys it.
void HFXAceReceiver::release(std::shared_ptr<HFXAceReceiver> receiver)
{
    if (!receiver)
        return;
    if (receiver->m_controllerToken)
        HFXAudioControllerFactory::removeWifiControllerObserver(receiver->m_controllerToken);
    receiver->m_controllerToken = 0;
    receiver->m_interruptionObserver = hfx::ObserverToken();
    receiver->detach();
    receiver->m_audioController.reset();
    releaseQueue().async([receiver = std::move(receiver)]() mutable {
        // Deletes the object only if no other shared pointer holds it.
        receiver.reset();
        // What the line held (its buffers, its core) goes back to the system once lines stop going.
        hfx::trimHeapSoon();
    });
}

void HFXAceReceiver::drainReleased()
{
    releaseQueue().drain();
}

void HFXAceReceiver::setPeerHost(const std::string& host)
{
    m_aceReceiver.setPeerAddress(CSocketAddress(host, 0));
}

void HFXAceReceiver::resetNetworkBufferStats()
{
    m_aceReceiver.resetNetworkBuffer();
}

void HFXAceReceiver::stop()
{
    detach();
    m_aceReceiver.stop();
}

QVariantMap HFXAceReceiver::stats()
{
    mmt::ace::CAceReceiverCore::SInfo info;
    const bool have = m_aceReceiver.isRunning() && m_aceReceiver.getStats(info);
    if (!have)
        info = {};
    QVariantMap map;
    map["codec"] = have ? QString::fromLocal8Bit(info.codec.c_str()) : QString();
    map["bitrate"] = uint(info.bitrate);
    map["framesize"] = uint(info.frameSize);
    map["networkJitter"] = uint(info.networkJitterMs);
    map["audioJitter"] = uint(info.playoutJitterMs);
    map["bufferedTime"] = uint(info.bufferedTimeMs);
    map["allowedBufferedTime"] = uint(info.allowedBufferedTimeMs);
    map["rtpReceived"] = uint(info.rtpReceived);
    map["decodedFrames"] = uint(info.decodedFrames);
    map["concealedFrames"] = uint(info.missingUnits);
    map["lostFrames"] = uint(info.lateLosses);
    map["streamSSRC"] = uint(info.streamSsrc);
    // Adds the core's count to the receiver's own. The receiver's counts, here and in the next two
    // entries, are read even when the core gives no figures.
    map["refusedSenders"] = uint(info.refusedSenders + m_aceReceiver.refusedSenders());
    map["droppedNotAllowed"] = uint(m_aceReceiver.droppedNotAllowed());
    map["refusedStreams"] = uint(m_aceReceiver.refusedStreams());
    return map;
}

// render() calls the tap under the same mutex, so once this returns on another thread the former
// tap is no longer running. m_hasTap spares render() the lock while there is no tap.
void HFXAceReceiver::setPlayedTap(PlayedTap tap)
{
    std::lock_guard lock(m_tapMutex);
    m_tap = std::move(tap);
    m_hasTap = bool(m_tap);
}

void HFXAceReceiver::render(hfx::audio::AudioController&, const hfx::audio::TimeStamp&, uint32_t frames,
                            AudioBufferList& buffers)
{
    if (buffers.numberBuffers < 1 || !buffers.buffers[0].data)
        return;
    mmt::niti::CAudioBuffer* block = &m_speakerBuffer;
    if (frames != hfx::voice::kFrameSize) {
        // Another period size: pull exactly what is asked for (rare; the controller uses 512).
        if (m_oddBuffer.nofSamples() != frames)
            m_oddBuffer = mmt::niti::CAudioBuffer(frames, hfx::voice::kChannels, hfx::voice::kSampleRate, 0, 16);
        block = &m_oddBuffer;
    }
    m_aceReceiver.pull(*block);
    // The smaller of the two sizes bounds the copy, and dataByteSize then reports what was
    // written.
    const uint32_t bytes = std::min(block->byteSize(), buffers.buffers[0].dataByteSize);
    buffers.buffers[0].numberChannels = block->channels();
    std::memcpy(buffers.buffers[0].data, block->constData(), bytes);
    buffers.buffers[0].dataByteSize = bytes;
    if (m_hasTap.load(std::memory_order_relaxed)) {
        std::lock_guard lock(m_tapMutex);
        // Frames are bytes divided by two per sample and by the channels: 2048 stereo bytes are
        // 512 frames. The minimum of 1 keeps the divisor from being 0.
        const uint32_t channels = std::max<uint32_t>(1, block->channels());
        // Checked again under the lock, since the tap can be cleared after m_hasTap was read.
        if (m_tap)
            m_tap(static_cast<const int16_t*>(buffers.buffers[0].data), bytes / (2 * channels), channels);
    }
}
