/*
 * Makes objects from a qualified class name. One registry for the process maps names to
 * constructors; it holds the line classes from the first use, and registerClass() adds more. Both
 * create() forms return null for an absent or unknown name.
 */
#include <lines/core/hfxobjectfactory.h>

#include <QHash>

#include <mutex>

// Defined beside the classes of this library that are found by name.
void hfxRegisterLineClasses(QHash<QString, HFXObjectFactory::Constructor>& constructors);

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, HFXObjectFactory::Constructor> constructors;
};

Registry& registry()
{
    // Kept for the life of the process; the built-in classes are there from the first use.
    static Registry* instance = [] {
        // hfxRegisterLineClasses() gets the hash itself: calling registerClass() from it would
        // enter this initialisation again.
        auto* created = new Registry;
        hfxRegisterLineClasses(created->constructors);
        return created;
    }();
    return *instance;
}

HFXObjectFactory::Constructor constructorFor(const QString& qualifiedName)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Returns a copy, empty for an unknown name, so the constructor runs after the lock is
    // released and may use the factory itself.
    return reg.constructors.value(qualifiedName);
}

} // namespace

void HFXObjectFactory::registerClass(const QString& qualifiedName, Constructor constructor)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Registering a name again replaces its constructor.
    reg.constructors.insert(qualifiedName, std::move(constructor));
}

bool HFXObjectFactory::isRegistered(const QString& qualifiedName)
{
    return static_cast<bool>(constructorFor(qualifiedName));
}

std::unique_ptr<HFXObject> HFXObjectFactory::create(const std::optional<QString>& qualifiedName)
{
    if (!qualifiedName)
        return nullptr;
    const Constructor constructor = constructorFor(*qualifiedName);
    if (!constructor)
        return nullptr;
    return constructor();
}

std::unique_ptr<HFXObject> HFXObjectFactory::create(const std::optional<QString>& qualifiedName,
                                                    const Initializer& initializer, const QVariant& argument)
{
    if (!qualifiedName || !initializer)
        return nullptr;
    const Constructor constructor = constructorFor(*qualifiedName);
    if (!constructor)
        return nullptr;
    // The caller gets what the initializer returns, which may be null.
    return initializer(constructor(), argument);
}
