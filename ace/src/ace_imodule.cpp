/*
 * Prints module info in the form "id (API V1): description V2", and releases a module's monitor
 * core before its stream id.
 */
#include <ace/ace_imodule.h>

#include <ostream>

#include <ace/ace_monitorcore.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

std::ostream& operator<<(std::ostream& os, const SModuleInfo& info)
{
    return os << info.id << " (API V" << info.apiVersion << "): " << info.description << " V" << info.version;
}

IModule::IModule() = default;

IModule::~IModule()
{
    m_monitorCore.dispose();
    m_streamId.dispose();
}

} // namespace mmt::ace
