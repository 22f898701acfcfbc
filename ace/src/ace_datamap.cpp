/*
 * Stores typed values under CId keys for CDataMap, whose methods all work on one heap-allocated
 * SEntries that finds entries by linear search. A stored value carries its own type: set(),
 * updateValue() and merge() compare types before they write, and on a mismatch they log it and
 * leave the old value, while setAny() and valueAny() make no such check. Lookups and changes
 * follow storage order; keys() and the text form go through sorted(). Copying a map duplicates its
 * entries instead of sharing them.
 */
#include <ace/ace_datamap.h>

#include <algorithm>
#include <functional>
#include <list>
#include <ostream>
#include <sstream>

#include <mmtniti/log.h>

namespace mmt::ace {

// The entries of a map: a few slots inside the map, more in a list. An entry never moves while
// the map holds it (references from value() and valuePtr() stay valid while other keys come and
// go); a removed entry's slot is taken again by the next new key. Iteration is in key-table
// order: keys are ordered by address, and the key table lies in memory in table order.
struct CDataMap::SEntries {
    // Keys are compared by address, so two CId objects with the same name are different keys. The
    // pointer is not owned: the CId has to outlive the entry.
    struct SEntry {
        const CId* key = nullptr; // null: a free slot
        CAny value;
    };
    // With 12 keys in the slots, a 13th goes to the list. If a slot key is then removed, the next
    // new key takes that slot and the list entry stays where it is.
    static constexpr size_t kSlots = 12;

    SEntry slots[kSlots];
    // List nodes stay put while others come and go. A removed entry is erased here, not marked
    // free, so a key in the list is never null.
    std::list<SEntry> more;
    // Entries in use across slots and list. Code that takes or frees an entry directly must adjust
    // it, since size() and operator== rely on it.
    size_t count = 0;

    SEntries() = default;
    // add() does the counting, so count is not copied. Gaps in the other map's slots are not
    // reproduced; entries from its list may land in slots here.
    SEntries(const SEntries& other)
    {
        other.forEach([&](const CId* key, const CAny& value) { add(key) = value; });
    }
    SEntries& operator=(const SEntries&) = delete;

    template <typename F>
    void forEach(F f) const
    {
        for (const SEntry& e : slots)
            if (e.key)
                f(e.key, e.value);
        for (const SEntry& e : more)
            if (e.key)
                f(e.key, e.value);
    }
    template <typename F>
    void forEach(F f)
    {
        for (SEntry& e : slots)
            if (e.key)
                f(e.key, e.value);
        for (SEntry& e : more)
            if (e.key)
                f(e.key, e.value);
    }
    CAny* find(const CId* key)
    {
        for (SEntry& e : slots)
            if (e.key == key)
                return &e.value;
        for (SEntry& e : more)
            if (e.key == key)
                return &e.value;
        return nullptr;
    }
    const CAny* find(const CId* key) const { return const_cast<SEntries*>(this)->find(key); }
    // A new, empty entry for a key not present.
    CAny& add(const CId* key)
    {
        // The caller rules out duplicates, by find() as in at() or by filling an empty map. A key
        // added twice would be listed twice, but only its first entry would be found.
        ++count;
        for (SEntry& e : slots)
            if (!e.key) {
                e.key = key;
                return e.value;
            }
        more.emplace_back();
        more.back().key = key;
        return more.back().value;
    }
    CAny& at(const CId* key)
    {
        CAny* found = find(key);
        return found ? *found : add(key);
    }
    bool remove(const CId* key)
    {
        for (SEntry& e : slots)
            if (e.key == key) {
                e.key = nullptr;
                // Without this the free slot would keep the old value alive, and add() would later
                // hand it out as a new, empty one.
                e.value.clear();
                --count;
                return true;
            }
        for (auto it = more.begin(); it != more.end(); ++it)
            if (it->key == key) {
                more.erase(it);
                --count;
                return true;
            }
        return false;
    }
    void clear()
    {
        for (SEntry& e : slots) {
            e.key = nullptr;
            e.value.clear();
        }
        more.clear();
        count = 0;
    }
    // The entries in key-table order.
    std::vector<const SEntry*> sorted() const
    {
        std::vector<const SEntry*> result;
        result.reserve(count);
        for (const SEntry& e : slots)
            if (e.key)
                result.push_back(&e);
        for (const SEntry& e : more)
            if (e.key)
                result.push_back(&e);
        // std::less gives a total order even for pointers to unrelated objects, which a plain <
        // does not promise.
        std::sort(result.begin(), result.end(),
                  [](const SEntry* a, const SEntry* b) { return std::less<const CId*>()(a->key, b->key); });
        return result;
    }
};

CDataMap::CDataMap() : m_map(new SEntries) {}

CDataMap::CDataMap(const CDataMap& other) : m_map(new SEntries(*other.m_map)) {}

CDataMap& CDataMap::operator=(const CDataMap& other)
{
    if (this != &other) {
        SEntries copy(*other.m_map); // other may live inside one of our values
        m_map->clear();
        // The values belong to the local copy, so they can be moved rather than copied a second
        // time.
        copy.forEach([&](const CId* key, CAny& value) { m_map->add(key) = std::move(value); });
    }
    return *this;
}

CDataMap::~CDataMap()
{
    delete m_map;
}

// Returns before any text is built when level 1 is off. The label says what the second type stands
// for, such as "expected" or "requested".
void CDataMap::logWrongType(const char* function, const CId& key, const std::type_info& actual,
                            const std::type_info& other, const char* otherLabel,
                            SCallSite where)
{
    // MMT_DLOG would name this helper; the line names the map operation instead.
    if (!mmt::CLogOut::mayLog(1))
        return;
    mmt::CLogOut::instance()
            .beginMessage("datamap", 1, where.file, where.line, function)
            .endLine()
        << "value for key " << key.name() << " had wrong type:"
        << " actual=" << typeName(actual) << " " << otherLabel << "=" << typeName(other);
}

void CDataMap::reportWrongMutableType(const CId& key, const std::type_info& actual,
                                      const std::type_info& requested, SCallSite where)
{
    logWrongType("value", key, actual, requested, "requested", where);
    MMT_ELOG(0) << "The value specified as parameter in CDataMap::value() has a wrong type! key="
                << key.name() << " stored=" << typeName(actual)
                << " requested=" << typeName(requested);
}

// On a type mismatch nothing is added and an old value stays. There is no result, so the caller
// learns of it only from the log.
void CDataMap::set(const CId& key, const CAny& value)
{
    if (value.type() != key.type()) {
        logWrongType("set", key, value.type(), key.type(), "expected");
        return;
    }
    m_map->at(&key) = value;
}

void CDataMap::setAny(const CId& key, CAny&& value)
{
    m_map->at(&key) = std::move(value);
}

// Replaces but never adds. The check is against the type stored now, not key.type(), which matters
// after setAny() or valueAny() put in something else.
bool CDataMap::updateValue(const CId& key, const CAny& value)
{
    CAny* stored = m_map->find(&key);
    if (!stored)
        return false;
    if (stored->type() != value.type()) {
        logWrongType("updateValue", key, value.type(), stored->type(), "expected");
        return false;
    }
    *stored = value;
    return true;
}

// Overwrites the values of keys that both maps have, so the key set stays as it was: with a, b
// here and b, c in other, only b changes. A mismatch skips that key and goes on with the rest.
void CDataMap::merge(const CDataMap& other)
{
    if (&other == this)
        return;
    m_map->forEach([&](const CId* key, CAny& value) {
        const CAny* found = other.m_map->find(key);
        if (!found)
            return;
        if (found->type() != value.type()) {
            logWrongType("merge", *key, found->type(), value.type(), "expected");
            return;
        }
        value = *found;
    });
}

bool CDataMap::remove(const CId& key)
{
    return m_map->remove(&key);
}

void CDataMap::clear()
{
    m_map->clear();
}

// Slots are freed in place and list nodes erased, so the kept values do not move. An empty list of
// keys removes everything.
void CDataMap::keepOnly(std::initializer_list<const CId*> keys)
{
    auto kept = [&](const CId* key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    for (SEntries::SEntry& e : m_map->slots)
        if (e.key && !kept(e.key)) {
            e.key = nullptr;
            e.value.clear();
            --m_map->count;
        }
    for (auto it = m_map->more.begin(); it != m_map->more.end();)
        if (!kept(it->key)) {
            it = m_map->more.erase(it);
            --m_map->count;
        } else {
            ++it;
        }
}

bool CDataMap::contains(const CId& key) const
{
    return m_map->find(&key) != nullptr;
}

size_t CDataMap::size() const
{
    return m_map->count;
}

std::vector<const CId*> CDataMap::keys() const
{
    std::vector<const CId*> result;
    result.reserve(m_map->count);
    for (const SEntries::SEntry* e : m_map->sorted())
        result.push_back(e->key);
    return result;
}

// Copies the value, and leaves out unchanged when the key is absent.
bool CDataMap::findAny(const CId& key, CAny& out) const
{
    const CAny* stored = m_map->find(&key);
    if (!stored)
        return false;
    out = *stored;
    return true;
}

// Adds an empty entry for an absent key, so even a mere look can change size(); findStored()
// returns null instead.
CAny& CDataMap::valueAny(const CId& key)
{
    return m_map->at(&key);
}

CAny* CDataMap::findStored(const CId& key)
{
    return m_map->find(&key);
}

const CAny* CDataMap::findStored(const CId& key) const
{
    return m_map->find(&key);
}

// Equal counts plus a match for each of our keys mean that the key sets are the same, so other
// needs no pass of its own. A map with a key that has no equality function is unequal even to
// itself.
bool CDataMap::operator==(const CDataMap& other) const
{
    if (m_map->count != other.m_map->count)
        return false;
    bool equal = true;
    m_map->forEach([&](const CId* key, const CAny& value) {
        if (!equal)
            return;
        const CAny* theirs = other.m_map->find(key);
        // A key without an equality function cannot prove two values equal.
        CId::AreEqualFunction areEqual = key->areEqualFunction();
        equal = theirs && theirs->type() == value.type() && areEqual && areEqual(value, *theirs);
    });
    return equal;
}

// Without types, a = 1 and an empty b give {a:1, b}. Names are not quoted, so this is not strict
// JSON.
std::string CDataMap::serializeJsonSimplified(bool withTypes) const
{
    std::ostringstream os;
    os << "{";
    bool first = true;
    for (const SEntries::SEntry* e : m_map->sorted()) {
        const CId* key = e->key;
        const CAny& value = e->value;
        if (!first)
            os << ", ";
        first = false;
        os << key->name();
        if (!value.empty()) {
            os << ":";
            if (CId::ToStringFunction toString = key->toStringFunction()) {
                toString(value, os);
            } else {
                os << "???";
                MMT_DLOG("datamap", 1) << "Failed to convert value of " << key->name()
                                       << " to string: conversion function is no set";
            }
        }
        if (withTypes)
            os << "(" << typeName(value.type()) << ")";
    }
    os << "}";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const CDataMap& map)
{
    return os << map.serializeJsonSimplified(true);
}

} // namespace mmt::ace
