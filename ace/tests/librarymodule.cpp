// A module announced from a library of its own. Nothing refers to this file, so the module
// manager test finds the module only when the library is linked whole, as built-in modules are.
#include <ace/ace_datamap.h>
#include <ace/ace_modulemanager.h>

namespace {

class CLibraryModule : public mmt::ace::IModule {
public:
    bool getModuleInfo(mmt::ace::SModuleInfo& info) const override
    {
        info.id = "test.static.library";
        info.description = "Library Module";
        info.version = "0.1";
        info.apiVersion = 1;
        return true;
    }
    IModule* newInstance() const override { return new CLibraryModule; }
    void getConfig(mmt::ace::CDataMap& config) const override { config = mmt::ace::CDataMap(); }
    bool setConfig(mmt::ace::CDataMap&) override { return true; }
    void setStreamId(const mmt::ace::CSharedStreamId& streamId) override { m_streamId = streamId; }
    void setMonitorCore(const mmt::ace::CSharedMonitorCore& core) override { m_monitorCore = core; }
    void setMonitorNodeId(uint32_t nodeId) override { m_monitorNodeId = nodeId; }
};

} // namespace

ACE_REGISTER_STATIC_MODULE(CLibraryModule, 4)
