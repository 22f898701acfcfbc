// Lineage record carried by a monitored data unit: its working master entry under
// monitoringMasterEntry and its stream's monitor buffer under monitorBuffer. The readers here
// never insert a key (unlike CDataMap's mutable value accessor).
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <mmtniti/sharedptr.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_monitorbuffer.h>

namespace mmt::ace {

class CMonitorRTMasterEntry;
using CSharedMonitorRTMasterEntry = mmt::niti::CSharedPtr<CMonitorRTMasterEntry>;

// The unit's master entry; null for a null unit, a missing key or an empty value.
CSharedMonitorRTMasterEntry monitorMasterEntryOf(const CDataUnit* unit);
// The unit's monitor buffer; null likewise.
CSharedMonitorBuffer monitorBufferOf(const CDataUnit* unit);
// True when the unit holds the monitoringMasterEntry key (with any value).
bool hasMonitoringRecord(const CDataUnit* unit);

} // namespace mmt::ace
