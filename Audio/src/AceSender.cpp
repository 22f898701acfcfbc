/*
 * Wraps the ACE sender core: sound blocks go in, and the core encodes them and sends them through
 * a socket device to a list of destinations. getCodecConfigs() and setCodecConfig() may come
 * before init(), which builds the device, the stream id and the core and applies the chosen index.
 * After start(), process() hands blocks to the core. stop() deletes the core, so another init() is
 * needed before start() can succeed again.
 */
#include <voice/AceSender.h>

#include <random>

#include <mmtniti/log.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>

using namespace mmt::ace;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;

namespace hfx::voice {

// The factory comes back even when it refuses the settings; the refusal is only logged. Null means
// that no codec module could be created, and both callers test for it.
CSharedPtr<ICodecFactory> makeCodecFactory(uint32_t frameSize, uint32_t channels, uint32_t sampleRate)
{
    CSharedPtr<ICodecFactory> factory = CModuleManager::instance().createModule<ICodecFactory>();
    if (!factory)
        return factory;
    CDataMap config;
    // Read first and then changed, so settings other than these three keep the factory's own
    // values.
    factory->getConfig(config);
    config.set(s_frameSize, frameSize);
    config.set(s_channels, channels);
    config.set(s_sampleRate, sampleRate);
    if (!factory->setConfig(config))
        MMT_ELOG(1) << "voice sender: the codec factory refused " << frameSize << " samples, " << channels
                    << " channels at " << sampleRate << " Hz";
    return factory;
}

uint32_t preferredCodecIndex(const CSenderMediaConfigList& list)
{
    // 0 stands for no match and for an empty list alike. With several matches the last one wins,
    // as the loop runs on.
    uint32_t chosen = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        if (list[i] && list[i]->audioEncoderUiConfigStr() == kPreferredEncoder)
            chosen = i;
    }
    return chosen;
}

} // namespace hfx::voice

AceSender::AceSender() = default;

AceSender::~AceSender()
{
    // Owners stop first; a core left behind would outlive its device otherwise.
    if (m_ace)
        stop();
    delete m_ace;
}

// The reference is to the member list, which the next call and init() clear and fill again.
const CSenderMediaConfigList& AceSender::getCodecConfigs(const AceSenderConfig& config)
{
    m_smcList.clear();
    CSharedPtr<ICodecFactory> factory = hfx::voice::makeCodecFactory(config.frameSize, config.nInChannels,
                                                                      config.sampleRate);
    if (factory)
        factory->getSenderMediaConfigs(m_smcList);
    return m_smcList;
}

// Without a core the index is only remembered, and init() hands the matching entry to the new
// core.
bool AceSender::setCodecConfig(uint32_t index)
{
    if (index >= m_smcList.size())
        return false;
    m_currentCodecConfig = index;
    if (m_ace)
        (void)m_ace->setMediaConfig(m_smcList[index]); // the core logs why it refuses
    return true;
}

bool AceSender::init(const AceSenderConfig& config)
{
    m_config = config;
    if (m_ace) {
        m_aceIsRunning = false;
        delete m_ace;
        m_ace = nullptr;
    }
    // The CNAME tells nothing about the user.
    std::random_device seed;
    const uint32_t ssrc = std::uniform_int_distribution<uint32_t>()(seed);
    m_outgoingStreamId = CStreamId::createOutbound(CStreamId::neutralCName(), ssrc, "", "");

    m_simpleIoDevice = new ACESocketIODevice;
    // This shared pointer owns the device; m_simpleIoDevice is a second way to the same object and
    // must not be deleted.
    m_iodevice = CSharedPtr<IInputOutputDevice>(m_simpleIoDevice);
    const uint8_t opened = m_simpleIoDevice->openForSending(1);
    if (opened != ACESocketIODevice::eOk)
        MMT_ELOG(1) << "voice sender: socket set-up returned " << int(opened);

    m_ace = new CAceSenderCore;
    // Encoded on the audio thread as each block arrives: no worker wakes per block.
    m_ace->setEncodeOnPush(true);
    m_ace->setOutboundStreamId(m_outgoingStreamId);
    m_ace->setOutputDevice(m_iodevice);

    CSharedPtr<ICodecFactory> factory = hfx::voice::makeCodecFactory(config.frameSize, config.nInChannels,
                                                                      config.sampleRate);
    if (factory) {
        m_ace->setCodecFactory(factory);
        m_smcList.clear();
        factory->getSenderMediaConfigs(m_smcList);
    }
    if (m_currentCodecConfig < m_smcList.size())
        (void)m_ace->setMediaConfig(m_smcList[m_currentCodecConfig]); // the core logs why it refuses
    return true;
}

bool AceSender::start()
{
    if (!m_ace)
        return false;
    if (m_aceIsRunning)
        return true;
    if (!m_ace->start())
        return false;
    m_aceIsRunning = true;
    return true;
}

// Works only on a running sender. The device outlives the core here, but its destinations are
// dropped and have to be added again.
bool AceSender::stop()
{
    if (!m_aceIsRunning)
        return false;
    m_simpleIoDevice->clearDestinations();
    m_aceIsRunning = false;
    delete m_ace;
    m_ace = nullptr;
    return true;
}

void AceSender::process(const mmt::niti::CAudioBuffer& buffer)
{
    // With nobody to send to, the block is dropped before it costs an encode.
    if (!m_aceIsRunning || m_simpleIoDevice->hasNoDestinations())
        return;
    (void)m_ace->pushAudioDataUnit(mmt::niti::CTime::s_systemTime(), buffer); // the core logs a refusal
}

// Needs init() first, as the device is made there.
bool AceSender::addDestination(const CSocketAddress& address)
{
    if (!m_simpleIoDevice)
        return false;
    if (address.port() == 0) {
        MMT_ELOG(3) << "voice sender: destination " << address.hostText() << " without a port refused";
        return false;
    }
    return m_simpleIoDevice->addDestination(address);
}

bool AceSender::removeDestination(const CSocketAddress& address)
{
    if (!m_simpleIoDevice)
        return false;
    return m_simpleIoDevice->removeDestination(address);
}

bool AceSender::getStats(CAceSenderCore::SInfo& info)
{
    return m_ace ? m_ace->info(info) : false;
}

// The stream id is kept over stop(), so the SSRC can still be read then; init() draws a new one.
uint32_t AceSender::ssrc() const
{
    return m_outgoingStreamId ? m_outgoingStreamId->ssrc() : 0;
}
