#pragma once
// CId: one property key. It fixes a name, a description, a default value (whose type is the
// only type the key accepts in CDataMap::set) and the per-type functions for equality and
// text conversion. A key is identified by its address; keys are never copied.
#include <ostream>
#include <string>
#include <typeinfo>

#include <ace/ace_any.h>

namespace mmt::ace {

class CId {
public:
    using AreEqualFunction = bool (*)(const CAny& a, const CAny& b);
    using ToStringFunction = void (*)(const CAny& value, std::ostream& os);
    using FromStringFunction = bool (*)(const std::string& text, CAny& value);

    // General form: any of the functions may be null.
    CId(const CAny& defaultValue, const std::string& name, const std::string& description,
        AreEqualFunction areEqual, ToStringFunction toString, FromStringFunction fromString)
        : m_default(defaultValue),
          m_name(name),
          m_description(description),
          m_areEqual(areEqual),
          m_toString(toString),
          m_fromString(fromString)
    {
    }

    // Typed form for the uint32_t, bool, float, void* and std::string keys: carries the generic
    // functions of T.
    template <typename T>
    CId(const T& defaultValue, const std::string& name, const std::string& description)
        : CId(CAny(defaultValue), name, description, &anysAreEqual<T>, &anyToString<T>,
              &anyFromString<T>)
    {
    }

    CId(const CId&) = delete;
    CId& operator=(const CId&) = delete;
    ~CId() = default;

    const CAny& defaultValue() const { return m_default; }
    // The registered value type (the type of the default value).
    const std::type_info& type() const { return m_default.type(); }
    const std::string& name() const { return m_name; }
    const std::string& description() const { return m_description; }
    AreEqualFunction areEqualFunction() const { return m_areEqual; }
    ToStringFunction toStringFunction() const { return m_toString; }
    FromStringFunction fromStringFunction() const { return m_fromString; }

private:
    CAny m_default;
    std::string m_name;
    std::string m_description;
    AreEqualFunction m_areEqual;
    ToStringFunction m_toString;
    FromStringFunction m_fromString;
};

inline std::ostream& operator<<(std::ostream& os, const CId& id) { return os << id.name(); }

} // namespace mmt::ace
