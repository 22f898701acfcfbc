#pragma once
// Placeholder until the monitor entry records land: the name is what the property keys need.
#include <mmtniti/sharedptr.h>

namespace mmt::ace {

class CMonitorRTMasterEntry {
public:
    virtual ~CMonitorRTMasterEntry() = default;
};

} // namespace mmt::ace
