#pragma once
// The bit codec of the MPEG-4 descriptors a voice stream is described with: the
// AudioSpecificConfig (ISO/IEC 14496-3) and the ES descriptor around it (ISO/IEC 14496-1).
// Its one bit reader is CBitReader.
//
// The bytes may come from the network: nothing here reads past the bytes it is given, and a
// length that points beyond them is refused.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <mmtniti/bitreader.h>

namespace mmt::niti {

// Fields of up to 32 bits over CBitReader. A read of more bits than remain yields 0, does not
// move and clears ok() for good; skips are checked the same way.
class CDescriptorBits {
public:
    CDescriptorBits(const uint8_t* data, size_t size);

    uint32_t read(unsigned bits);
    void skipBits(uint64_t bits);
    bool ok() const { return m_ok; }
    uint64_t bitsLeft() const { return uint64_t(m_reader.bitsLeft()); }

private:
    CBitReader m_reader;
    bool m_ok = true;
};

// The numbers of an AudioSpecificConfig a decoder needs.
struct SAudioSpecificConfig {
    int32_t aot = 0;        // audio object type number as read
    int32_t sampleRate = 0; // output sampling rate in Hz
    int32_t channels = 0;   // output channel count
    int32_t frameSize = 0;  // output samples per channel and access unit
    uint8_t ldSacPresent = 0;
    uint8_t saocPresent = 0;
    uint8_t sbrPresent = 0;
};

// Reads the config's fields as far as the bytes reach (the others stay 0). True when every
// field read lay within the bytes; the values are not range-checked here.
[[nodiscard]] bool readAudioSpecificConfig(const uint8_t* data, size_t size, SAudioSpecificConfig& out);

// The leading fields of an AAC-ELD config (object type 39 escaped, rate index, channels,
// frame length, ELD flags); bits past the end of the bytes read as 0.
struct SEldConfigHead {
    uint32_t objectType = 0; // 31 for an escaped type
    uint32_t extension = 0;  // 7 for AAC-ELD
    uint32_t rateIndex = 0;
    uint32_t channels = 0;
    bool frameLength480 = false;
    bool sbr = false;
    bool dualRateSbr = false; // read only with sbr
};
SEldConfigHead readEldConfigHead(const uint8_t* data, size_t size);

// The sampling frequency of a 4-bit rate index; 0 for the reserved ones and the escape (15).
uint32_t samplingFrequency(uint32_t index);

// An AAC-ELD AudioSpecificConfig without SBR (the rate escaped when it has no index).
std::vector<uint8_t> writeEldAudioSpecificConfig(uint32_t sampleRate, uint32_t channels, bool frameLength480);

// An ES descriptor with a decoder config (audio stream, the bitrate as maximum and average)
// around the AudioSpecificConfig, and an SL config; every length is written in four bytes.
std::vector<uint8_t> writeEsDescriptor(const uint8_t* asc, size_t size, uint32_t bitrate);
// The AudioSpecificConfig inside an ES descriptor (points into data); false when there is
// none or a length reaches beyond the bytes.
[[nodiscard]] bool findAscInEsDescriptor(const uint8_t* data, size_t size, const uint8_t*& asc, size_t& ascSize);

} // namespace mmt::niti
