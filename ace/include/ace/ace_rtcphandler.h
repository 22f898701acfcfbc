#pragma once
// CRtcpHandler: what an RTCP manager tells the objects registered with it (received RTCP, a built
// report, an SSRC collision). Both cores are handlers; their link to a manager stays empty.
// Not run by the app: it creates no RTCP manager, sends no RTCP and drops the RTCP that arrives.
#include <mmtniti/sharedptr.h>

namespace mmt::ace {

class CRtcpManager;
using CSharedRtcpManager = mmt::niti::CSharedPtr<CRtcpManager>;

class CRtcpHandler {
public:
    virtual ~CRtcpHandler() = default;
    virtual void onRtcpReceived() = 0;
    virtual void onReportBuilt() = 0;
    virtual void onSsrcCollision() = 0;
};

} // namespace mmt::ace
