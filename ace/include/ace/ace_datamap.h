#pragma once
// CDataMap: the engine's property map, an ordered map from property keys (CId, by address) to
// type-erased values (CAny). Writes are type-checked against the key (set) or the stored value
// (updateValue, merge); mismatches are logged under "datamap" and leave the map unchanged.
// Entries iterate and print in key-table order.
//
// Note: literals must have the key's exact type, e.g. map.set(s_frameSize, uint32_t(512));
// a plain 512 is an int and is refused.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <mmtniti/sharedptr.h>

#include <ace/ace_any.h>
#include <ace/ace_id.h>

namespace mmt::ace {

class CDataMap {
public:
    CDataMap();
    CDataMap(const CDataMap& other);
    CDataMap& operator=(const CDataMap& other);
    virtual ~CDataMap();

    // Creates or replaces the key's entry when the value has the key's registered type.
    void set(const CId& key, const CAny& value);
    // The same for a plain value; an entry that holds a T already is overwritten in place.
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, CAny> && !std::is_array_v<T> &&
                                                      !std::is_pointer_v<std::decay_t<T>>>>
    void set(const CId& key, const T& value)
    {
        if (typeid(T) != key.type()) {
            set(key, CAny(value)); // refused and logged there
            return;
        }
        if (T* held = anyCast<T>(findStored(key))) {
            *held = value;
            return;
        }
        setAny(key, CAny(value));
    }
    // Replaces a present entry's value when the new value has the stored value's type.
    [[nodiscard]] bool updateValue(const CId& key, const CAny& value);
    // For every key present in both maps with values of the same type, takes other's value.
    // Keys only `other` has are not added.
    void merge(const CDataMap& other);
    // True when there was an entry.
    bool remove(const CId& key);
    void clear();
    // Removes every entry but those of the given keys (whose values stay as they are).
    void keepOnly(std::initializer_list<const CId*> keys);

    bool contains(const CId& key) const;
    size_t size() const;
    bool isEmpty() const { return size() == 0; }
    // The keys in iteration (key-table) order.
    std::vector<const CId*> keys() const;

    // Copy of the stored value (empty when the entry is empty); false when the key is absent.
    bool findAny(const CId& key, CAny& out) const;
    // The stored value itself; a missing key gets an empty entry first.
    CAny& valueAny(const CId& key);

    // Read-only typed access: false for an absent or empty entry (silent) or a value of
    // another type (logged); `out` is only written on success.
    template <typename T>
    bool value(const CId& key, T& out) const
    {
        const CAny* stored = findStored(key);
        if (!stored || stored->empty())
            return false;
        const T* held = anyCast<T>(stored);
        if (!held) {
            logWrongType("value", key, stored->type(), typeid(T), "requested");
            return false;
        }
        out = *held;
        return true;
    }

    // Mutable typed access: a reference to the stored T, no copy. A missing or empty entry
    // gets a default-constructed T (not the key's default). Asking for another type than the
    // stored one (or, for a missing entry, than the key's registered type) is a programming
    // error: it is logged, the map is left as it is and a reference to a scratch T (default
    // value, not stored anywhere) is returned. valuePtr tells the two cases apart.
    template <typename T>
    T& value(const CId& key)
    {
        if (T* p = valuePtr<T>(key))
            return *p;
        static thread_local T scratch;
        scratch = T();
        return scratch;
    }

    // As the mutable value, but null (after the log line) on a type mismatch.
    template <typename T>
    T* valuePtr(const CId& key)
    {
        CAny* stored = findStored(key);
        if (stored && !stored->empty()) {
            if (T* p = anyCast<T>(stored))
                return p;
            reportWrongMutableType(key, stored->type(), typeid(T));
            return nullptr;
        }
        if (typeid(T) != key.type()) {
            reportWrongMutableType(key, key.type(), typeid(T));
            return nullptr;
        }
        CAny& slot = stored ? *stored : valueAny(key);
        slot = CAny(T());
        return anyCast<T>(&slot);
    }

    // Read-only access without a copy: the stored T, or null for an absent or empty entry or a
    // value of another type (silent). Never changes the map.
    template <typename T>
    const T* constValuePtr(const CId& key) const
    {
        const CAny* stored = findStored(key);
        return stored ? anyCast<T>(stored) : nullptr;
    }

    bool operator==(const CDataMap& other) const;
    bool operator!=(const CDataMap& other) const { return !(*this == other); }

    // "{name:value(type), name2:value2(type)}"; withTypes false leaves out the "(type)" parts.
    std::string serializeJsonSimplified(bool withTypes) const;

private:
    struct SEntries;

    CAny* findStored(const CId& key);
    const CAny* findStored(const CId& key) const;
    void setAny(const CId& key, CAny&& value);
    // Where a call came from; filled at the call site (std::source_location is missing on some
    // of the compilers we build with).
    struct SCallSite {
        const char* file;
        int32_t line;
        static SCallSite current(const char* file = __builtin_FILE(), int32_t line = __builtin_LINE())
        {
            return {file, line};
        }
    };
    // The log lines carry the location of the call (for the typed accessors: this header).
    static void logWrongType(const char* function, const CId& key, const std::type_info& actual,
                             const std::type_info& other, const char* otherLabel,
                             SCallSite where = SCallSite::current());
    static void reportWrongMutableType(const CId& key, const std::type_info& actual,
                                       const std::type_info& requested,
                                       SCallSite where = SCallSite::current());

    SEntries* m_map;
};

// Writes serializeJsonSimplified(true).
std::ostream& operator<<(std::ostream& os, const CDataMap& map);

using CSharedDataMap = mmt::niti::CSharedPtr<CDataMap>;

} // namespace mmt::ace
