#include <ace/ace_datamap.h>

#include <map>
#include <ostream>
#include <sstream>

#include <mmtniti/log.h>

namespace mmt::ace {

// Keys are ordered by address; the key table lies in memory in table order.
struct CDataMap::SEntries {
    std::map<const CId*, CAny> entries;
};

CDataMap::CDataMap() : m_map(new SEntries) {}

CDataMap::CDataMap(const CDataMap& other) : m_map(new SEntries(*other.m_map)) {}

CDataMap& CDataMap::operator=(const CDataMap& other)
{
    if (this != &other) {
        SEntries copy(*other.m_map);
        m_map->entries.swap(copy.entries);
    }
    return *this;
}

CDataMap::~CDataMap()
{
    delete m_map;
}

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

void CDataMap::set(const CId& key, const CAny& value)
{
    if (value.type() != key.type()) {
        logWrongType("set", key, value.type(), key.type(), "expected");
        return;
    }
    m_map->entries[&key] = value;
}

void CDataMap::setAny(const CId& key, CAny&& value)
{
    m_map->entries[&key] = std::move(value);
}

bool CDataMap::updateValue(const CId& key, const CAny& value)
{
    auto it = m_map->entries.find(&key);
    if (it == m_map->entries.end())
        return false;
    if (it->second.type() != value.type()) {
        logWrongType("updateValue", key, value.type(), it->second.type(), "expected");
        return false;
    }
    it->second = value;
    return true;
}

void CDataMap::merge(const CDataMap& other)
{
    if (&other == this)
        return;
    for (auto& [key, value] : m_map->entries) {
        auto found = other.m_map->entries.find(key);
        if (found == other.m_map->entries.end())
            continue;
        if (found->second.type() != value.type()) {
            logWrongType("merge", *key, found->second.type(), value.type(), "expected");
            continue;
        }
        value = found->second;
    }
}

bool CDataMap::remove(const CId& key)
{
    return m_map->entries.erase(&key) != 0;
}

void CDataMap::clear()
{
    m_map->entries.clear();
}

bool CDataMap::contains(const CId& key) const
{
    return m_map->entries.count(&key) != 0;
}

size_t CDataMap::size() const
{
    return m_map->entries.size();
}

std::vector<const CId*> CDataMap::keys() const
{
    std::vector<const CId*> result;
    result.reserve(m_map->entries.size());
    for (const auto& entry : m_map->entries)
        result.push_back(entry.first);
    return result;
}

bool CDataMap::findAny(const CId& key, CAny& out) const
{
    auto it = m_map->entries.find(&key);
    if (it == m_map->entries.end())
        return false;
    out = it->second;
    return true;
}

CAny& CDataMap::valueAny(const CId& key)
{
    return m_map->entries[&key];
}

CAny* CDataMap::findStored(const CId& key)
{
    auto it = m_map->entries.find(&key);
    return it == m_map->entries.end() ? nullptr : &it->second;
}

const CAny* CDataMap::findStored(const CId& key) const
{
    auto it = m_map->entries.find(&key);
    return it == m_map->entries.end() ? nullptr : &it->second;
}

bool CDataMap::operator==(const CDataMap& other) const
{
    const auto& a = m_map->entries;
    const auto& b = other.m_map->entries;
    if (a.size() != b.size())
        return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first)
            return false;
        if (ia->second.type() != ib->second.type())
            return false;
        // A key without an equality function cannot prove two values equal.
        CId::AreEqualFunction areEqual = ia->first->areEqualFunction();
        if (!areEqual || !areEqual(ia->second, ib->second))
            return false;
    }
    return true;
}

std::string CDataMap::serializeJsonSimplified(bool withTypes) const
{
    std::ostringstream os;
    os << "{";
    bool first = true;
    for (const auto& [key, value] : m_map->entries) {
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
