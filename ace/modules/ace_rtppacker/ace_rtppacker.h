#pragma once
// CAceRtpPacker: the RTP packer module "orvane.ace.acertppacker" of the voice payload (payload
// type 122, "X-QWB-ACE"). Each packet carries one access unit together with the encoder's
// AudioSpecificConfig:
//
//   offset 0      1 byte   config id (always 0)
//   offset 1      1 byte   L, the ASC length (1..255)
//   offset 2      L bytes  AudioSpecificConfig
//   offset 2+L    2 bytes  N, the access unit length (big-endian)
//   offset 4+L    N bytes  access unit
//
// The RTP header has version 2, marker set, payload type 122, the packer's sequence number and
// SSRC (the stream id's SSRC once one is set) and the unit's "rtpTimeStamp".
//
// No lock: callers serialise the calls on one instance.
#include <cstdint>

#include <ace/ace_irtppacker.h>

namespace mmt::ace {

class CAceRtpPacker : public IRtpPacker {
public:
    class CPrivate;

    static constexpr uint8_t kPayloadTypeId = 122;
    static constexpr const char* kMediaSubtype = "X-QWB-ACE";
    static constexpr uint32_t kMaxAscSize = 255;
    static constexpr uint32_t kMaxAccessUnitSize = 65535;

    // Random SSRC and first sequence number, default configuration.
    CAceRtpPacker();
    ~CAceRtpPacker() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    // Accepts only "payloadTypeId" 122; then writes "uiConfigStr" into config and keeps a copy.
    [[nodiscard]] bool setConfig(CDataMap& config) override;
    // Also takes the SSRC of a non-null stream id.
    void setStreamId(const CSharedStreamId& streamId) override;

    [[nodiscard]] bool createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const override;
    bool getPayloadType(const CDataMap& config, SPayloadType& payloadType) const override;
    // Refuses a unit without media configuration, with an ASC that is missing, empty or 256
    // bytes or longer, or with an access unit of more than 65535 bytes.
    [[nodiscard]] bool pushEncoded(const CEncodedDataUnit& unit) override;
    [[nodiscard]] bool popPacket(CRtpPacketDataUnit& out) override;

private:
    CPrivate* d;
};

} // namespace mmt::ace
