/*
 * Keeps one prototype module per id and makes new modules from it. Built-in modules are announced
 * as factories through addStaticModuleFactory(). The first call of CModuleManager::instance() runs
 * registerStaticModules(), which closes that list and registers what the factories make. After
 * that, findModule() hands out the shared prototype, while createModule() asks it for a new
 * instance.
 */
#include <ace/ace_modulemanager.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <utility>

#include <ace/ace_any.h>
#include <mmtniti/log.h>
#include <mmtniti/utils.h>

namespace mmt::ace {

namespace {

constexpr const char* kModule = "modulemanager";
constexpr const char* kGenericModule = "ModuleManager";

// Built-in modules announced before the registry is filled.
struct SStaticFactories {
    std::mutex mutex;
    std::vector<std::pair<int32_t, FStaticModuleFactory>> entries;
    // Set by registerStaticModules() and not reset, so later announcements are refused.
    bool sealed = false;
};

// Built on first use, so static initialisers in other sources can announce factories in whatever
// order they run.
SStaticFactories& staticFactories()
{
    static SStaticFactories factories;
    return factories;
}

// One registered identifier. The prototype goes before the library it came from.
struct SModuleRegistryData {
    SModuleRegistryData(const CSharedConstModule& prototype,
                        const mmt::niti::CSharedPtr<mmt::niti::CDynamicLibrary>& library)
        : m_prototype(prototype), m_library(library)
    {
    }
    SModuleRegistryData(SModuleRegistryData&&) = default;
    // Members are destroyed in reverse order of declaration, which would release the library
    // first, while the prototype's destructor may still need code from it. Disposing by hand turns
    // the order round.
    ~SModuleRegistryData()
    {
        m_prototype.dispose();
        m_library.dispose();
    }

    CSharedConstModule m_prototype;
    mmt::niti::CSharedPtr<mmt::niti::CDynamicLibrary> m_library;
};

} // namespace

IModuleInfoHandler::~IModuleInfoHandler() = default;

// A null factory is refused like a late one, with the same log text. The message is written after
// the lock is released.
bool addStaticModuleFactory(int32_t order, FStaticModuleFactory factory)
{
    SStaticFactories& factories = staticFactories();
    {
        std::lock_guard<std::mutex> lock(factories.mutex);
        if (!factories.sealed && factory) {
            factories.entries.emplace_back(order, factory);
            return true;
        }
    }
    MMT_DLOG(kModule, 1) << "static module announced after the module registry was filled; not registered (order="
                         << order << ")";
    return false;
}

void registerStaticModules(IModuleInfoHandler& handler)
{
    std::vector<std::pair<int32_t, FStaticModuleFactory>> entries;
    {
        SStaticFactories& factories = staticFactories();
        std::lock_guard<std::mutex> lock(factories.mutex);
        // Sealing and copying share one lock, so an announcement either makes it into the copy or
        // gets false.
        factories.sealed = true;
        entries = factories.entries;
    }
    // Orders 20, 10, 10 run as 10, 10, 20, and the two tens keep the order in which they were
    // announced. This decides who wins when two modules have the same id, since the first one
    // registered stays.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The lock is no longer held here, so a factory that announces another module is refused
    // instead of blocking on the same mutex.
    for (const auto& entry : entries) {
        CSharedModule module(entry.second());
        handler.registerModule(module);
    }
}

class CModuleManager::CPrivate {
public:
    ~CPrivate()
    {
        for (auto& entry : m_registry) {
            entry.second.m_prototype.dispose();
            entry.second.m_library.dispose();
        }
        m_currentLibrary.dispose();
    }

    const SModuleRegistryData* lookup(const std::string& id) const
    {
        auto it = m_registry.find(id);
        return it == m_registry.end() ? nullptr : &it->second;
    }

    std::map<std::string, SModuleRegistryData> m_registry; // byte-wise ordered identifiers
    // While this is set, a module being registered counts as shared and its entry holds on to the
    // library; null marks a static module.
    mmt::niti::CSharedPtr<mmt::niti::CDynamicLibrary> m_currentLibrary;
};

CModuleManager::CModuleManager(const FRegistration& registration) : d(new CPrivate)
{
    if (registration)
        registration(*this);
}

CModuleManager::~CModuleManager()
{
    delete d;
}

CModuleManager& CModuleManager::instance()
{
    // Thread-safe one-time initialisation; lives until process exit.
    static CModuleManager s_instance(registerStaticModules);
    return s_instance;
}

// A null module is refused silently, a duplicate id with a log line. The module already registered
// under that id is not replaced.
bool CModuleManager::registerModule(const CSharedModule& module)
{
    if (!module)
        return false;

    SModuleInfo info;
    module->getModuleInfo(info);
    const char* kind = d->m_currentLibrary ? "shared" : "static";

    auto inserted = d->m_registry.try_emplace(info.id, CSharedConstModule(module), d->m_currentLibrary);
    if (!inserted.second) {
        MMT_DLOG(kModule, 1) << "registering " << kind << " module failed (id already used): " << info;
        return false;
    }
    MMT_DLOG(kModule, 4) << "registered " << kind << " module: " << info;
    return true;
}

// Replaces the contents of out; the prototypes come in byte-wise order of their ids.
void CModuleManager::modules(std::vector<CSharedConstModule>& out) const
{
    out.clear();
    out.reserve(d->m_registry.size());
    for (const auto& entry : d->m_registry)
        out.push_back(entry.second.m_prototype);
}

bool CModuleManager::hasModule(const std::string& id) const
{
    return d->lookup(id) != nullptr;
}

// Returns the registered prototype itself, shared and const. For an object of your own, use
// createModule().
CSharedConstModule CModuleManager::findModule(const std::string& id) const
{
    const SModuleRegistryData* entry = d->lookup(id);
    if (!entry) {
        MMT_DLOG(kModule, 4) << "no module found for id=" << id;
        return CSharedConstModule();
    }
    return entry->m_prototype;
}

CSharedModule CModuleManager::createModule(const std::string& id) const
{
    const SModuleRegistryData* entry = d->lookup(id);
    if (!entry) {
        MMT_DLOG(kModule, 3) << "no module found for id=" << id;
        return CSharedModule();
    }
    IModule* object = entry->m_prototype->newInstance();
    if (!object) {
        MMT_DLOG(kModule, 3) << "failed to create new module instance: " << static_cast<const void*>(object);
        return CSharedModule();
    }
    return CSharedModule(object);
}

// This helper and the two after it only log, leaving the outcome to the caller. They use
// kGenericModule, which sets their lines apart from those above.
void CModuleManager::logMultipleModules(const std::type_info& type)
{
    MMT_DLOG(kGenericModule, 1) << "multiple modules of the requested class are registered: " << typeName(type);
}

void CModuleManager::logClassMismatch(const std::string& id)
{
    MMT_DLOG(kGenericModule, 2) << "module with id=" << id << " doesn't match the requested class";
}

void CModuleManager::logNullInstance(const void* object)
{
    MMT_DLOG(kGenericModule, 3) << "failed to create new module instance: " << object;
}

} // namespace mmt::ace
