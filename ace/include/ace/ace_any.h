#pragma once
// CAny: holds exactly one value of any copyable type, or nothing. Copies clone the value.
// The per-type functions (equality, text out, text in) are what property keys carry.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace mmt::niti {
class CByteBuffer;
}

namespace mmt::ace {

class CAny {
public:
    class placeholder {
    public:
        virtual ~placeholder() = default;
        virtual const std::type_info& type() const = 0;
        // A copy in `storage` when the type is held inline, else on the heap.
        virtual placeholder* cloneInto(void* storage) const = 0;
        virtual bool heldInline() const = 0;
    };

    // Small values that copy without throwing (counters, time stamps, shared pointers) are held
    // inside the CAny: no allocation.
    static constexpr size_t kInlineBytes = 24;

    template <typename T>
    class holder final : public placeholder {
    public:
        static constexpr bool kInline = std::is_nothrow_copy_constructible_v<T> && sizeof(T) + sizeof(void*) <= kInlineBytes &&
                                        alignof(T) <= alignof(void*);

        explicit holder(const T& value) : m_held(value) {}
        const std::type_info& type() const override { return typeid(T); }
        placeholder* cloneInto(void* storage) const override { return make(m_held, storage); }
        bool heldInline() const override { return kInline; }

        static placeholder* make(const T& value, void* storage)
        {
            static_assert(!kInline || sizeof(holder) <= kInlineBytes);
            if constexpr (kInline)
                return new (storage) holder(value);
            else
                return new holder(value);
        }

        T m_held;
    };

    CAny() = default;

    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, CAny> &&
                                                      !std::is_array_v<T> &&
                                                      !std::is_same_v<std::decay_t<T>, const char*> &&
                                                      !std::is_same_v<std::decay_t<T>, char*>>>
    CAny(const T& value) : m_content(holder<T>::make(value, m_storage)) // NOLINT: implicit
    {
    }

    // A C string is held as std::string (the text keys' type).
    CAny(const char* text) : m_content(new holder<std::string>(std::string(text ? text : ""))) {} // NOLINT

    CAny(const CAny& other) : m_content(other.m_content ? other.m_content->cloneInto(m_storage) : nullptr) {}
    CAny(CAny&& other) noexcept { take(other); }

    CAny& operator=(const CAny& other)
    {
        if (this != &other) {
            if (!other.m_content) {
                destroy();
            } else if (other.m_content->heldInline()) {
                destroy();
                m_content = other.m_content->cloneInto(m_storage);
            } else {
                placeholder* copy = other.m_content->cloneInto(m_storage); // on the heap
                destroy();
                m_content = copy;
            }
        }
        return *this;
    }

    CAny& operator=(CAny&& other) noexcept
    {
        if (this != &other) {
            destroy();
            take(other);
        }
        return *this;
    }

    ~CAny() { destroy(); }

    bool empty() const { return m_content == nullptr; }
    const std::type_info& type() const { return m_content ? m_content->type() : typeid(void); }
    // Drops the held value.
    void clear() { destroy(); }

    template <typename T>
    bool isType() const
    {
        return m_content && m_content->type() == typeid(T);
    }

    void swap(CAny& other) noexcept
    {
        if (this == &other)
            return;
        CAny held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }

    template <typename T>
    friend T* anyCast(CAny* any);
    template <typename T>
    friend const T* anyCast(const CAny* any);

private:
    void destroy() noexcept
    {
        if (!m_content)
            return;
        if (m_content->heldInline())
            m_content->~placeholder();
        else
            delete m_content;
        m_content = nullptr;
    }
    // Moves other's value here (this holds nothing); other is left empty.
    void take(CAny& other) noexcept
    {
        if (other.m_content && other.m_content->heldInline()) {
            m_content = other.m_content->cloneInto(m_storage); // a plain copy of a small value
            other.destroy();
        } else {
            m_content = other.m_content;
            other.m_content = nullptr;
        }
    }

    placeholder* m_content = nullptr;
    alignas(void*) unsigned char m_storage[kInlineBytes];
};

// Pointer to the held value when `any` holds exactly a T; null otherwise (also for an empty
// or null CAny). Nothing converts between types.
template <typename T>
T* anyCast(CAny* any)
{
    if (!any || !any->isType<T>())
        return nullptr;
    return &static_cast<CAny::holder<T>*>(any->m_content)->m_held;
}

template <typename T>
const T* anyCast(const CAny* any)
{
    if (!any || !any->isType<T>())
        return nullptr;
    return &static_cast<const CAny::holder<T>*>(any->m_content)->m_held;
}

// Readable (demangled) name of a run-time type, e.g. "unsigned int", "void".
std::string typeName(const std::type_info& type);
inline std::string typeName(const CAny& any) { return typeName(any.type()); }

// Per-type functions, generic over the value type T (Algorithms: empty values, type checks).
//   anysAreEqual: both empty -> true; either not holding a T -> false; else the values' ==.
//   anyToString: writes the held T with operator<<; an empty value (or another type) writes
//                nothing.
//   anyFromString: formatted extraction of one T (leading blanks skipped, trailing text
//                ignored); false and `a` unchanged when nothing valid could be read.
// uint8_t is written and read as a decimal number (never as a character).
template <typename T>
bool anysAreEqual(const CAny& a, const CAny& b)
{
    if (a.empty() && b.empty())
        return true;
    const T* pa = anyCast<T>(&a);
    const T* pb = anyCast<T>(&b);
    if (!pa || !pb)
        return false;
    return *pa == *pb;
}

template <typename T>
void anyToString(const CAny& a, std::ostream& os)
{
    if (const T* p = anyCast<T>(&a))
        os << *p;
}

template <typename T>
[[nodiscard]] bool anyFromString(const std::string& text, CAny& a)
{
    std::istringstream is(text);
    T value{};
    if (!(is >> value))
        return false;
    a = CAny(value);
    return true;
}

template <>
void anyToString<uint8_t>(const CAny& a, std::ostream& os);
template <>
bool anyFromString<uint8_t>(const std::string& text, CAny& a);

// Plain functions for the key types whose text forms are not the generic ones.
void anyToStringUint8(const CAny& a, std::ostream& os);
void byteBufferToString(const CAny& a, std::ostream& os);
[[nodiscard]] bool byteBufferFromString(const std::string& text, CAny& a);
void sharedDataMapToString(const CAny& a, std::ostream& os);
[[nodiscard]] bool audioObjectTypeFromString(const std::string& text, CAny& a);
[[nodiscard]] bool audioContentTypeFromString(const std::string& text, CAny& a);

} // namespace mmt::ace
