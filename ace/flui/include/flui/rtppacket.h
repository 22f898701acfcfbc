#pragma once
// RTP packet as the data model stores it. The packet classes themselves come with the RTP layer;
// the data model only keeps, copies and compares smart pointers to them.
#include <mmtniti/sharedptr.h>

namespace mmt::flui {

class CRtpPacket {
public:
    virtual ~CRtpPacket() = default;
};

using CSmartRtpPacket = mmt::niti::CSmartPtr<CRtpPacket>;

} // namespace mmt::flui
