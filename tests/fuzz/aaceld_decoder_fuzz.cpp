// The receive side of a voice stream as a peer controls it: an AudioSpecificConfig and access
// units reach the codec factory and the AAC-ELD decoder.
// Input: [L][L bytes ASC] then access units as [2-byte big-endian length][bytes]; after them
// one concealed frame.
#include <cstddef>
#include <cstdint>

#include <ace/ace_icodecfactory.h>
#include <ace_codecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>

using namespace mmt::ace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t ascSize = data[0];
    if (size < 1 + ascSize)
        return 0;
    static mmt::niti::CSharedPtr<ICodecFactory> factory = [] {
        mmt::niti::CSharedPtr<ICodecFactory> f =
            CModuleManager::instance().createModule<ICodecFactory>("orvane.ace.codecfactory");
        CDataMap config;
        f->getConfig(config);
        config.set(s_channels, uint32_t(1));
        f->setConfig(config);
        // Every input a second later, so the decoder rate limit never holds an input back.
        if (auto factory = dynamicPointerCast<CCodecFactory>(f))
            factory->setClock([t = int64_t(0)]() mutable { return t += 1000; });
        return f;
    }();

    CDataMap codecConfig;
    codecConfig.set(s_payloadTypeId, uint8_t(122));
    codecConfig.set(s_mediaSubtype, std::string("X-QWB-ACE"));
    codecConfig.set(s_mpeg4AudioSpecificConfig, mmt::niti::CByteBuffer(data + 1, data + 1 + ascSize));
    mmt::niti::CSharedPtr<IAudioDecoder> decoder;
    if (!factory->createAudioDecoder(codecConfig, decoder))
        return 0;

    size_t pos = 1 + ascSize;
    for (int units = 0; units < 16 && pos + 2 <= size; ++units) {
        const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (length > size - pos)
            break;
        CEncodedDataUnit encoded;
        encoded.setAccessUnitBuffer(mmt::niti::CByteBuffer(data + pos, data + pos + length));
        pos += length;
        CAudioDataUnit audio;
        decoder->decode(encoded, audio);
    }
    CAudioDataUnit concealed;
    decoder->conceal(concealed);
    return 0;
}
