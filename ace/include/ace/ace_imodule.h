#pragma once
// IModule: the base of every exchangeable processing block of the engine (jitter buffer, RTP
// packer and depacker, codec factory, encoders, decoders). A module describes itself, makes
// fresh instances of its own class, hands out and takes its configuration as a property map,
// and is told the stream it works for and its monitoring attachment.
#include <cstdint>
#include <iosfwd>
#include <string>

#include <mmtniti/sharedptr.h>

#include <ace/ace_monitorcore.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

class CDataMap;

// Self-description a module fills in.
struct SModuleInfo {
    std::string id;          // reverse-domain identifier, unique in the registry
    std::string description; // human-readable name
    std::string version;     // module version text
    uint32_t apiVersion = 0; // module interface version the module was written against
};

// "<id> (API V<apiVersion>): <description> V<version>"
std::ostream& operator<<(std::ostream& os, const SModuleInfo& info);

class IModule {
public:
    IModule();
    IModule(const IModule&) = delete;
    IModule& operator=(const IModule&) = delete;
    virtual ~IModule();

    // Fills all four fields; true.
    virtual bool getModuleInfo(SModuleInfo& info) const = 0;
    // A new default-constructed object of the module's own class (configuration not copied),
    // owned by the caller; null on failure.
    virtual IModule* newInstance() const = 0;
    // Overwrites the map with a copy of the current configuration.
    virtual void getConfig(CDataMap& config) const = 0;
    // Applies a configuration; false when refused. A module may write the effective values
    // back into the given map.
    [[nodiscard]] virtual bool setConfig(CDataMap& config) = 0;
    virtual void setStreamId(const CSharedStreamId& streamId) = 0;
    virtual void setMonitorCore(const CSharedMonitorCore& monitorCore) = 0;
    virtual void setMonitorNodeId(uint32_t nodeId) = 0;

protected:
    // Released in reverse order on destruction: monitor core first, then stream id.
    CSharedStreamId m_streamId;
    CSharedMonitorCore m_monitorCore;
    uint32_t m_monitorNodeId = 0;
};

using CSharedModule = mmt::niti::CSharedPtr<IModule>;
using CSharedConstModule = mmt::niti::CSharedPtr<const IModule>;

// Shared pointer to the same object as another type, sharing its count; empty when the object
// is not a To. The last owner deletes through To, so To must have a virtual destructor.
template <typename To, typename From>
mmt::niti::CSharedPtr<To> dynamicPointerCast(const mmt::niti::CSharedPtr<From>& from)
{
    return from.template dynamicCast<To>();
}

} // namespace mmt::ace
