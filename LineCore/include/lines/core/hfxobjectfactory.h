#pragma once
// Creation of objects by their qualified class name ("HARPFOX." + class name), from a registry
// of constructors of our own.
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// Base of every class that the factory can create.
class HFXObject {
public:
    virtual ~HFXObject() = default;
};

class HFXObjectFactory {
public:
    using Constructor = std::function<std::unique_ptr<HFXObject>()>;
    // Called on a freshly constructed object with the argument; returns the object to hand out.
    using Initializer = std::function<std::unique_ptr<HFXObject>(std::unique_ptr<HFXObject>, const QVariant&)>;

    // Registers (or replaces) the class under its qualified name. Thread-safe.
    static void registerClass(const QString& qualifiedName, Constructor constructor);
    static bool isRegistered(const QString& qualifiedName);

    // A new object of the class registered under the name; nothing for no name or an unknown one.
    static std::unique_ptr<HFXObject> create(const std::optional<QString>& qualifiedName);
    // A new object made with the initializer and argument; nothing when the class does not exist
    // or no initializer is given.
    static std::unique_ptr<HFXObject> create(const std::optional<QString>& qualifiedName,
                                             const Initializer& initializer, const QVariant& argument);
};

// The factory typed to one family of classes: a created object of another family gives nothing.
template <typename T>
class ObjectFactory {
public:
    using Initializer = HFXObjectFactory::Initializer;

    static std::unique_ptr<T> create(const std::optional<QString>& qualifiedName)
    {
        return cast(HFXObjectFactory::create(qualifiedName));
    }
    // The typed front requires the initializer.
    static std::unique_ptr<T> create(const QString& qualifiedName, const Initializer& initializer,
                                     const QVariant& argument)
    {
        if (!initializer)
            return nullptr;
        return cast(HFXObjectFactory::create(qualifiedName, initializer, argument));
    }

private:
    static std::unique_ptr<T> cast(std::unique_ptr<HFXObject> object)
    {
        if (auto* typed = dynamic_cast<T*>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }
};
