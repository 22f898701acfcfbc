#pragma once
// CAceRtpDepacker: the RTP depacker module "orvane.ace.acertpdepacker" of the voice payload
// (layout in ace_rtppacker.h). It checks a received packet, makes the unit's "accessUnitBuffer"
// a view of the access unit inside the packet (no copy; the unit keeps the packet alive under
// "rtpPacket"), stamps the unit with the packet's RTP time stamp and sequence number and with
// the clock rate and frame size of its AudioSpecificConfig, and gives it the media
// configuration of that codec configuration. A new config id or different ASC bytes start a
// new media configuration object; units already handed out keep theirs.
//
// Packets come from anyone on the network: every length is checked before it is read.
// No lock: callers serialise the calls on one instance.
#include <cstdint>

#include <ace/ace_irtpdepacker.h>

namespace mmt::flui {
class CRtpPacket;
}

namespace mmt::ace {

class CAceRtpDepacker : public IRtpDepacker {
public:
    class CPrivate;

    CAceRtpDepacker();
    ~CAceRtpDepacker() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    // Keeps a copy of config; its "mediaConfig" (the same object) becomes the current media
    // configuration.
    [[nodiscard]] bool setConfig(CDataMap& config) override;

    [[nodiscard]] bool createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const override;
    [[nodiscard]] bool pushPacket(const CRtpPacketDataUnit& unit) override;
    [[nodiscard]] bool popDataUnit(CEncodedDataUnit& unit) override;

    // Version 2, no extension, marker set and a payload of more than 3 bytes (logged when not).
    static bool s_isPacketValid(const mmt::flui::CRtpPacket& packet);

private:
    CPrivate* d;
};

} // namespace mmt::ace
