#pragma once
// Placeholder until the monitor buffer lands: the name is what the property keys need.
#include <mmtniti/sharedptr.h>

namespace mmt::ace {

class CMonitorBuffer {
public:
    virtual ~CMonitorBuffer() = default;
};

using CSharedMonitorBuffer = mmt::niti::CSharedPtr<CMonitorBuffer>;

} // namespace mmt::ace
