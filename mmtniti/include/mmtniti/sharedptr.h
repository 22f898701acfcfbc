// Reference-counted owning pointers.
//
// CSharedPtr<T>: the count is changed atomically, so copies of one object may be made and
// released on different threads at once (a single CSharedPtr variable is not thread-safe).
// CSmartPtr<T>: same shape with a plain count; all copies of one object stay on one thread
// at a time (RTP/RTCP packets).
//
// Both hold the object pointer and a separately allocated 32-bit count; a null pointer never
// holds a count. The last release frees the count, then deletes the object.
#pragma once

#include <cstdint>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <mmtniti/atomic.h>

namespace mmt::niti {

template <typename T>
class CSharedPtr;
template <typename T>
class CSmartPtr;

namespace detail {

// The last owner deletes through its own pointer type: a pointer to a base class may own the
// object only when the base has a virtual destructor.
template <typename From, typename To>
inline constexpr bool kOwnsAs = std::is_same_v<std::remove_cv_t<From>, std::remove_cv_t<To>> ||
                                std::has_virtual_destructor_v<std::remove_cv_t<To>>;

struct SAtomicCount {
    static void increment(uint32_t* c) { atomicIncrement(c); }
    static uint32_t decrement(uint32_t* c) { return atomicDecrement(c); }
    static uint32_t load(uint32_t* c) { return atomicLoad(c); }
};

struct SPlainCount {
    static void increment(uint32_t* c) { ++*c; }
    static uint32_t decrement(uint32_t* c) { return --*c; }
    static uint32_t load(uint32_t* c) { return *c; }
};

// Self: the public pointer template (CSharedPtr or CSmartPtr) that the casts return.
template <typename T, typename Policy, template <typename> class Self>
class CCountedPtr {
public:
    using element_type = T;

    CCountedPtr() noexcept = default;

    // Takes ownership of p (may be null).
    explicit CCountedPtr(T* p) : m_ptr(p), m_count(p ? new uint32_t(1) : nullptr) {}

    CCountedPtr(std::nullptr_t) noexcept {}

    CCountedPtr(const CCountedPtr& other) noexcept : m_ptr(other.m_ptr), m_count(other.m_ptr ? other.m_count : nullptr)
    {
        if (m_count)
            Policy::increment(m_count);
    }

    // Conversion from a pointer to a derived (or less const) type; shares the count. A base
    // without a virtual destructor is refused.
    template <typename U,
              typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T> && kOwnsAs<U, T>>>
    CCountedPtr(const CCountedPtr<U, Policy, Self>& other) noexcept
        : m_ptr(other.m_ptr), m_count(other.m_ptr ? other.m_count : nullptr)
    {
        if (m_count)
            Policy::increment(m_count);
    }

    CCountedPtr(CCountedPtr&& other) noexcept : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        other.m_ptr = nullptr;
        other.m_count = nullptr;
    }

    ~CCountedPtr() { release(); }

    CCountedPtr& operator=(const CCountedPtr& other) noexcept
    {
        assignFrom(other.m_ptr, other.m_count);
        return *this;
    }

    template <typename U,
              typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T> && kOwnsAs<U, T>>>
    CCountedPtr& operator=(const CCountedPtr<U, Policy, Self>& other) noexcept
    {
        assignFrom(other.m_ptr, other.m_count);
        return *this;
    }

    CCountedPtr& operator=(CCountedPtr&& other) noexcept
    {
        if (this != &other) {
            if (m_count == other.m_count) {
                // Same object: the other's reference is surplus.
                other.release();
                other.m_ptr = nullptr;
                other.m_count = nullptr;
            } else {
                release();
                m_ptr = other.m_ptr;
                m_count = other.m_count;
                other.m_ptr = nullptr;
                other.m_count = nullptr;
            }
        }
        return *this;
    }

    // Releases this copy's reference and leaves the pointer null.
    void dispose() noexcept
    {
        release();
        m_ptr = nullptr;
        m_count = nullptr;
    }

    // Replaces the held object by p (ownership taken).
    void reset(T* p = nullptr)
    {
        CCountedPtr tmp(p);
        *this = std::move(tmp);
    }

    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    std::add_lvalue_reference_t<T> operator*() const noexcept { return *m_ptr; }
    bool isNull() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    // Number of live copies (0 for a null pointer); for tests and diagnostics.
    uint32_t useCount() const noexcept { return m_count ? Policy::load(m_count) : 0; }

    // The same object as a U, sharing the count; null when it is not a U. The last owner
    // deletes through its own type, so U needs a virtual destructor.
    template <typename U>
    Self<U> dynamicCast() const noexcept
    {
        static_assert(std::has_virtual_destructor_v<std::remove_cv_t<U>>, "cast target needs a virtual destructor");
        return sharing<U>(dynamic_cast<U*>(m_ptr));
    }

    // The same object as a U (a static or const conversion), sharing the count. A cast up to a
    // base without a virtual destructor is refused.
    template <typename U>
        requires(kOwnsAs<T, U> || !std::is_base_of_v<std::remove_cv_t<U>, std::remove_cv_t<T>>)
    Self<U> staticCast() const noexcept
    {
        return sharing<U>(const_cast<U*>(static_cast<const volatile U*>(m_ptr)));
    }

    friend bool operator<(const CCountedPtr& a, const CCountedPtr& b) noexcept { return a.m_ptr < b.m_ptr; }
    friend bool operator==(const CCountedPtr& a, const CCountedPtr& b) noexcept { return a.m_ptr == b.m_ptr; }
    friend bool operator!=(const CCountedPtr& a, const CCountedPtr& b) noexcept { return a.m_ptr != b.m_ptr; }
    friend bool operator==(const CCountedPtr& a, std::nullptr_t) noexcept { return a.m_ptr == nullptr; }
    friend bool operator!=(const CCountedPtr& a, std::nullptr_t) noexcept { return a.m_ptr != nullptr; }

private:
    template <typename, typename, template <typename> class>
    friend class CCountedPtr;

    // A pointer to ptr (this object seen as a U) sharing this pointer's count; null when ptr is.
    template <typename U>
    Self<U> sharing(U* ptr) const noexcept
    {
        Self<U> result;
        result.assignFrom(ptr, ptr ? m_count : nullptr);
        return result;
    }

    void assignFrom(T* ptr, uint32_t* count) noexcept
    {
        if (m_count == count) {
            m_ptr = count ? ptr : nullptr; // same object (or both null)
            return;
        }
        release();
        m_ptr = ptr;
        m_count = ptr ? count : nullptr;
        if (m_count)
            Policy::increment(m_count);
    }

    void release() noexcept
    {
        if (!m_count)
            return;
        uint32_t* count = m_count;
        T* ptr = m_ptr;
        m_count = nullptr;
        m_ptr = nullptr;
        if (Policy::decrement(count) == 0)
            destroy(count, ptr);
    }

    // Out of line: keeps the deletion path apart from the callers' inlined code.
    [[gnu::noinline]] static void destroy(uint32_t* count, T* ptr) noexcept
    {
        delete count;
        delete ptr;
    }

    T* m_ptr = nullptr;
    uint32_t* m_count = nullptr;
};

} // namespace detail

// Atomic count: copies may live on different threads.
template <typename T>
class CSharedPtr : public detail::CCountedPtr<T, detail::SAtomicCount, CSharedPtr> {
    using Base = detail::CCountedPtr<T, detail::SAtomicCount, CSharedPtr>;

public:
    using Base::Base;
    using Base::operator=;
    CSharedPtr() noexcept = default;
    CSharedPtr(const CSharedPtr&) noexcept = default;
    CSharedPtr(CSharedPtr&&) noexcept = default;
    CSharedPtr& operator=(const CSharedPtr&) noexcept = default;
    CSharedPtr& operator=(CSharedPtr&&) noexcept = default;
};

// Plain count: every copy of one object is used by one thread at a time.
template <typename T>
class CSmartPtr : public detail::CCountedPtr<T, detail::SPlainCount, CSmartPtr> {
    using Base = detail::CCountedPtr<T, detail::SPlainCount, CSmartPtr>;

public:
    using Base::Base;
    using Base::operator=;
    CSmartPtr() noexcept = default;
    CSmartPtr(const CSmartPtr&) noexcept = default;
    CSmartPtr(CSmartPtr&&) noexcept = default;
    CSmartPtr& operator=(const CSmartPtr&) noexcept = default;
    CSmartPtr& operator=(CSmartPtr&&) noexcept = default;
};

} // namespace mmt::niti
