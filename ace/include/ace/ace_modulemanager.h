#pragma once
// CModuleManager: the process-wide registry of module prototypes, one per module identifier.
// Working instances are made from the prototypes by identifier or by interface type.
//
// The registry is filled once, inside the thread-safe first call of instance(), by
// registerStaticModules(); it does not change afterwards, so any thread may list, find and
// create concurrently without a lock.
//
// Built-in modules announce themselves with ACE_REGISTER_STATIC_MODULE(Class, order) in their
// source file; registerStaticModules() creates and registers them by ascending order (equal
// orders in announcement order). The six built-in modules use EStaticModuleOrder. Because the
// announcement is a static object that nothing references, a module library must be linked
// whole or the linker drops it: built-in modules are built with ace_add_module (ace/CMakeLists.txt),
// which links them whole into everything that links ace.
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <ace/ace_imodule.h>

namespace mmt::ace {

// Receives modules to register; only the registration routine is given one.
class IModuleInfoHandler {
public:
    virtual ~IModuleInfoHandler();
    // True when added; false for an empty pointer or an identifier already registered.
    [[nodiscard]] virtual bool registerModule(const CSharedModule& module) = 0;
};

// Registration order of the built-in modules.
enum EStaticModuleOrder : int32_t {
    kOrderPlayoutDelayBasedJB = 1, // "orvane.ace.pdbfbjb"
    kOrderAceRtpDepacker = 2,      // "orvane.ace.acertpdepacker"
    kOrderAceRtpPacker = 3,        // "orvane.ace.acertppacker"
    kOrderCodecFactory = 4,        // "orvane.ace.codecfactory"
    kOrderCoreAudioAacDec = 5,     // "orvane.coreaudio.aacelddec"
    kOrderCoreAudioAacEnc = 6,     // "orvane.coreaudio.aaceldenc"
};

using FStaticModuleFactory = IModule* (*)();

// Announces a built-in module (usually through ACE_REGISTER_STATIC_MODULE, before main).
// False, with a log line, once the registry has been filled: the module is then not registered.
bool addStaticModuleFactory(int32_t order, FStaticModuleFactory factory);

// Creates every announced module (default constructor) by ascending order and passes it to the
// handler; results are ignored. Called once by CModuleManager::instance().
void registerStaticModules(IModuleInfoHandler& handler);

template <typename TModule>
class CStaticModuleRegistrar {
public:
    explicit CStaticModuleRegistrar(int32_t order)
    {
        addStaticModuleFactory(order, []() -> IModule* { return new TModule(); });
    }
};

class CModuleManager : private IModuleInfoHandler {
public:
    using FRegistration = std::function<void(IModuleInfoHandler&)>;

    // A registry filled by the given routine (instance() uses registerStaticModules); separate
    // registries serve tests.
    explicit CModuleManager(const FRegistration& registration);
    ~CModuleManager() override;
    CModuleManager(const CModuleManager&) = delete;
    CModuleManager& operator=(const CModuleManager&) = delete;

    // The process-wide manager; created, and the built-in modules registered, on first call.
    static CModuleManager& instance();

    // Empties the vector, then fills it with every prototype in identifier order.
    void modules(std::vector<CSharedConstModule>& out) const;
    bool hasModule(const std::string& id) const;
    bool isRegistered(const std::string& id) const { return hasModule(id); }
    // The registered prototype itself; empty (level 4 log) when unknown.
    CSharedConstModule findModule(const std::string& id) const;
    // A new instance made from the prototype; empty on failure.
    CSharedModule createModule(const std::string& id) const;

    // The one registered prototype that implements T; empty when none or more than one.
    template <typename T>
    mmt::niti::CSharedPtr<const T> findModule() const
    {
        std::vector<CSharedConstModule> all;
        modules(all);
        mmt::niti::CSharedPtr<const T> found;
        for (const CSharedConstModule& module : all) {
            mmt::niti::CSharedPtr<const T> candidate = dynamicPointerCast<const T>(module);
            if (!candidate)
                continue;
            if (found) {
                logMultipleModules(typeid(T));
                return mmt::niti::CSharedPtr<const T>();
            }
            found = candidate;
        }
        return found;
    }

    // The identified prototype as a T; empty when unknown or not a T.
    template <typename T>
    mmt::niti::CSharedPtr<const T> findModule(const std::string& id) const
    {
        return dynamicPointerCast<const T>(findModule(id));
    }

    // A new instance of the one registered prototype that implements T.
    template <typename T>
    mmt::niti::CSharedPtr<T> createModule() const
    {
        mmt::niti::CSharedPtr<const T> prototype = findModule<T>();
        if (!prototype)
            return mmt::niti::CSharedPtr<T>();
        return adoptAs<T>(prototype->newInstance());
    }

    // A new instance of the identified module as a T; empty when unknown, not a T, or failed.
    template <typename T>
    mmt::niti::CSharedPtr<T> createModule(const std::string& id) const
    {
        CSharedConstModule prototype = findModule(id);
        if (!prototype)
            return mmt::niti::CSharedPtr<T>();
        if (!dynamic_cast<const T*>(prototype.get())) {
            logClassMismatch(id);
            return mmt::niti::CSharedPtr<T>();
        }
        IModule* object = prototype->newInstance();
        T* typed = dynamic_cast<T*>(object);
        if (!typed) {
            logNullInstance(typed);
            delete object;
            return mmt::niti::CSharedPtr<T>();
        }
        return mmt::niti::CSharedPtr<T>(typed);
    }

private:
    class CPrivate;

    [[nodiscard]] bool registerModule(const CSharedModule& module) override;

    // Takes ownership of a new object; empty (object deleted) when it is not a T.
    template <typename T>
    static mmt::niti::CSharedPtr<T> adoptAs(IModule* object)
    {
        T* typed = dynamic_cast<T*>(object);
        if (!typed) {
            delete object;
            return mmt::niti::CSharedPtr<T>();
        }
        return mmt::niti::CSharedPtr<T>(typed);
    }

    static void logMultipleModules(const std::type_info& type);
    static void logClassMismatch(const std::string& id);
    static void logNullInstance(const void* object);

    CPrivate* d;
};

} // namespace mmt::ace

#define ACE_MODULE_REGISTRAR_CONCAT2(a, b) a##b
#define ACE_MODULE_REGISTRAR_CONCAT(a, b) ACE_MODULE_REGISTRAR_CONCAT2(a, b)
// Announces a built-in module class (default-constructible IModule) at namespace scope.
#define ACE_REGISTER_STATIC_MODULE(ModuleClass, order)                                             \
    namespace {                                                                                    \
    const ::mmt::ace::CStaticModuleRegistrar<ModuleClass> ACE_MODULE_REGISTRAR_CONCAT(             \
        s_staticModuleRegistrar_, __LINE__)(order);                                                \
    }
