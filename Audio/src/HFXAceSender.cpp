/*
 * Sends the microphone's sound to the voice destinations. A controller delivers captured audio to
 * receiveAudio(), which gathers it into fixed blocks and passes them to AceSender for encoding and
 * sending. wantsInput() tells the controller whether the captured sound has any use. A shared
 * instance is made on first request and follows the Wi-Fi controller to its successor; senders
 * made through create() follow only when asked to.
 */
#include <voice/HFXAceSender.h>

#include <mmtniti/log.h>

using hfx::audio::AudioBufferList;
using mmt::niti::CSocketAddress;

namespace {
std::shared_ptr<HFXAceSender>& shared()
{
    static std::shared_ptr<HFXAceSender> s;
    return s;
}
// Remembers the attempt, not its success: after a failed creation getSenderWithAudioController()
// goes on returning null until resetSharedForTesting().
bool& sharedTried()
{
    static bool tried = false;
    return tried;
}
} // namespace

HFXAceSender::HFXAceSender() = default;

// Only the first call's controller is used; later calls get the same sender whatever they pass.
std::shared_ptr<HFXAceSender> HFXAceSender::getSenderWithAudioController(std::shared_ptr<HFXAudioController> controller)
{
    if (!sharedTried()) {
        sharedTried() = true;
        shared() = create(std::move(controller), true);
    }
    return shared();
}

void HFXAceSender::resetSharedForTesting()
{
    // Stopped explicitly, since other holders may keep the object alive after the reset.
    if (shared())
        shared()->stop();
    shared().reset();
    sharedTried() = false;
}

std::shared_ptr<HFXAceSender> HFXAceSender::create(std::shared_ptr<HFXAudioController> controller, bool followFactory)
{
    std::shared_ptr<HFXAceSender> sender(new HFXAceSender);
    if (!sender->initWithAudioController(std::move(controller), followFactory))
        return nullptr;
    return sender;
}

bool HFXAceSender::initWithAudioController(std::shared_ptr<HFXAudioController> controller, bool followFactory)
{
    m_aceSenderConfig.nInChannels = hfx::voice::kChannels;
    m_aceSenderConfig.frameSize = hfx::voice::kFrameSize;
    m_aceSenderConfig.sampleRate = hfx::voice::kSampleRate;
    m_aceSenderConfig.enableEC = false;
    m_aceCodecConfig = m_aceSender.getCodecConfigs(m_aceSenderConfig);
    const uint32_t chosen = hfx::voice::preferredCodecIndex(m_aceCodecConfig);
    // There is no core before init(), so this only records the index that init() applies.
    if (chosen != 0)
        m_aceSender.setCodecConfig(chosen);
    if (!m_aceSender.init(m_aceSenderConfig))
        return false;
    if (!m_aceSender.start())
        MMT_ELOG(1) << "voice sender: the sender core did not start";
    m_micBuffer = mmt::niti::CAudioBuffer(hfx::voice::kFrameSize, hfx::voice::kChannels, hfx::voice::kSampleRate,
                                          0, 16);
    // Comes after the core and the block buffer are made, as the controller may deliver sound from
    // then on.
    attach(controller);
    if (followFactory) {
        // A controller made again after cleanup (offline, then online) feeds this sender too.
        m_controllerToken = HFXAudioControllerFactory::addWifiControllerObserver(
            [this](const std::shared_ptr<HFXAudioController>& c) {
                // Null, sent by cleanup(), is ignored, so the sender keeps its old controller
                // until a new one comes.
                if (c && m_followsWifi)
                    attach(c);
            });
    }
    return true;
}

void HFXAceSender::attach(const std::shared_ptr<HFXAudioController>& controller)
{
    if (controller == m_audioController)
        return;
    if (m_audioController)
        m_audioController->removeInputReceiver(this);
    m_audioController = controller;
    // Only a voice object of the shared Wi-Fi controller follows it to its successor.
    m_followsWifi = controller && controller == HFXAudioControllerFactory::currentWifiController();
    // Bytes gathered from the old controller are dropped, so no block joins sound from two
    // sources. This has to happen after leaving the one and before joining the other, because
    // receiveAudio() uses the same count.
    m_micFill = 0;
    if (m_audioController)
        m_audioController->addInputReceiver(this);
}

HFXAceSender::~HFXAceSender()
{
    // Comes first, so that no new controller is attached during the teardown. Token 0 means that
    // no observer was registered.
    if (m_controllerToken)
        HFXAudioControllerFactory::removeWifiControllerObserver(m_controllerToken);
    stop();
}

// The destination goes in before the wake, because wantsInput() answers false without one.
void HFXAceSender::addIp(const std::string& host, uint16_t port)
{
    (void)m_aceSender.addDestination(CSocketAddress(host, port));
    // A resting controller starts its microphone for the destination.
    if (m_audioController)
        m_audioController->wake();
}

void HFXAceSender::removeIp(const std::string& host, uint16_t port)
{
    m_aceSender.removeDestination(CSocketAddress(host, port));
}

// After this the object stays silent: the core is gone, and nothing in this class calls init() a
// second time.
void HFXAceSender::stop()
{
    // No microphone callback may run into the core being deleted.
    if (m_audioController)
        m_audioController->removeInputReceiver(this);
    m_aceSender.stop();
}

QVariantMap HFXAceSender::stats()
{
    mmt::ace::CAceSenderCore::SInfo info;
    QVariantMap map;
    if (m_aceSender.isRunning() && m_aceSender.getStats(info)) {
        map["codec"] = QString::fromLocal8Bit(info.codec.c_str());
        map["bitrate"] = uint(info.bitrate);
        map["rtpSent"] = uint(info.rtpSent);
        map["streamSSRC"] = uint(info.streamSsrc);
    } else {
        // The same keys with empty values, so a reader need not test for missing ones.
        map["codec"] = QString();
        map["bitrate"] = 0u;
        map["rtpSent"] = 0u;
        map["streamSSRC"] = 0u;
    }
    return map;
}

// Needs recording on, a running core and at least one destination; if one of these is lacking,
// captured sound would only be thrown away. The cast relies on attach(), which registers with
// nothing but an HFXAudioController.
bool HFXAceSender::wantsInput(const hfx::audio::AudioController& controller) const
{
    const mmt::ace::ACESocketIODevice* device = m_aceSender.device();
    return static_cast<const HFXAudioController&>(controller).record() && m_aceSender.isRunning() && device
           && !device->hasNoDestinations();
}

void HFXAceSender::receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp&,
                                uint32_t frames, const AudioBufferList& buffers)
{
    if (!static_cast<HFXAudioController&>(controller).record() || buffers.numberBuffers < 1 || !buffers.buffers[0].data)
        return;
    // Only what was delivered: the frames given, never past the buffer's bytes.
    const uint32_t bytes = std::min<uint64_t>(uint64_t(frames) * hfx::voice::kChannels * 2, buffers.buffers[0].dataByteSize);
    // A sample has two bytes, so 300 stereo frames ask for 1200. A part block stays in
    // m_micBuffer, with its length in m_micFill, until later callbacks complete it.
    HFXBlockGatherer::gather(m_micBuffer.data(), hfx::voice::kBlockBytes, m_micFill,
                             static_cast<const uint8_t*>(buffers.buffers[0].data), bytes,
                             [this] { m_aceSender.process(m_micBuffer); });
}
