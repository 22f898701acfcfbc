#pragma once
// Set-up of the engine's voice cores as the voice bridge does it: a codec factory for 512-sample
// frames at 44.1 kHz, the sender's "AAC-ELD 1ch 44100Hz 64kb/s" configuration, a receiver core
// pulling stereo 16-bit audio.
#include <cstdint>
#include <string>
#include <vector>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_receivercore.h>
#include <ace/ace_sendercore.h>
#include <ace/ace_streamid.h>

#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

#include <mmtniti/mutex.h>

namespace hfx::test {

inline mmt::niti::CSharedPtr<mmt::ace::ICodecFactory> voiceCodecFactory(uint32_t channels = 2, uint32_t frameSize = 512,
                                                                       uint32_t sampleRate = 44100)
{
    using namespace mmt::ace;
    auto factory = CModuleManager::instance().createModule<ICodecFactory>("orvane.ace.codecfactory");
    if (factory.isNull())
        return factory;
    CDataMap config;
    factory->getConfig(config);
    config.set(s_frameSize, frameSize);
    config.set(s_channels, channels);
    config.set(s_sampleRate, sampleRate);
    if (!factory->setConfig(config))
        return {};
    return factory;
}

inline mmt::ace::CSharedSenderMediaConfig voiceSenderConfig(const mmt::ace::ICodecFactory& factory,
                                                            const std::string& text = "AAC-ELD 1ch 44100Hz 64kb/s")
{
    mmt::ace::CSenderMediaConfigList list;
    factory.getSenderMediaConfigs(list);
    for (const auto& c : list) {
        if (c->audioEncoderUiConfigStr() == text)
            return c;
    }
    return {};
}

// One 512-frame block of interleaved stereo 16-bit audio: a tone at `frequency` from sample `first`.
inline mmt::niti::CAudioBuffer stereoToneBlock(double frequency, size_t first, uint32_t frames = 512,
                                               double amplitude = 10000.0, uint32_t rate = 44100)
{
    mmt::niti::CAudioBuffer block(frames, 2, rate, 0, 16);
    const std::vector<int16_t> mono = sineSamples(frequency, double(rate), first, frames, amplitude);
    auto* s = reinterpret_cast<int16_t*>(block.data());
    for (uint32_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = mono[i];
    return block;
}

// The left channel of an interleaved stereo 16-bit buffer, appended to `out`.
inline void appendLeft(const mmt::niti::CAudioBuffer& block, std::vector<int16_t>& out)
{
    const auto* s = reinterpret_cast<const int16_t*>(block.constData());
    for (uint32_t i = 0; i < block.nofSamples(); ++i)
        out.push_back(s[block.channels() * i]);
}

// An output device that keeps what is written (and refuses when told to).
class CRecordingOutputDevice : public mmt::ace::IOutputDevice {
public:
    bool write(const mmt::ace::CByteBufferDataUnit& unit) override
    {
        mmt::niti::CByteBuffer b;
        unit.byteBuffer(b);
        mmt::niti::CMutexLocker lock(&m_mutex);
        m_writes.push_back(b);
        return m_accept;
    }
    std::vector<mmt::niti::CByteBuffer> writes() const
    {
        mmt::niti::CMutexLocker lock(&m_mutex);
        return m_writes;
    }
    size_t count() const
    {
        mmt::niti::CMutexLocker lock(&m_mutex);
        return m_writes.size();
    }
    bool m_accept = true;

private:
    mutable mmt::niti::CMutex m_mutex {false};
    std::vector<mmt::niti::CByteBuffer> m_writes;
};

// The datagrams a sender core makes of `blocks` blocks of a tone (amplitude 0: silence).
// Another format: frameSize and rate for the factory and the audio, configText to choose.
inline std::vector<mmt::niti::CByteBuffer> encodedTone(size_t blocks, double frequency = 1000.0,
                                                       double amplitude = 10000.0, uint32_t ssrc = 0x1234,
                                                       uint32_t frameSize = 512, uint32_t rate = 44100,
                                                       const std::string& configText = "AAC-ELD 1ch 44100Hz 64kb/s")
{
    using namespace mmt::ace;
    auto factory = voiceCodecFactory(2, frameSize, rate);
    auto config = factory.isNull() ? CSharedSenderMediaConfig() : voiceSenderConfig(*factory, configText);
    if (config.isNull())
        return {};
    auto* device = new CRecordingOutputDevice;
    mmt::niti::CSharedPtr<IOutputDevice> deviceRef(device);
    CAceSenderCore sender;
    sender.setEncodeOnPush(true); // every block is sent before its push returns, also on a busy machine
    sender.setOutboundStreamId(CStreamId::createOutbound("tone", ssrc, "d", "c"));
    sender.setOutputDevice(deviceRef);
    sender.setCodecFactory(factory);
    if (!sender.setMediaConfig(config) || !sender.start())
        return {};
    for (size_t i = 0; i < blocks; ++i) {
        if (!sender.pushAudioDataUnit(mmt::niti::CTime::s_systemTime(),
                                      stereoToneBlock(frequency, i * frameSize, frameSize, amplitude, rate)))
            return {};
    }
    return device->writes();
}

} // namespace hfx::test
