#pragma once
// Holds a class's private part and copies it along with its owner, so that the owner's copy and
// assignment can be the compiler's. The private class may be incomplete where the owner is
// declared; the owner then defines its constructors, destructor and copies where it is complete.
#include <memory>

namespace mmt::ace {

template <class T>
class CCopiedPrivate {
public:
    CCopiedPrivate() : m_p(std::make_unique<T>()) {}
    CCopiedPrivate(const CCopiedPrivate& other) : m_p(std::make_unique<T>(*other.m_p)) {}
    CCopiedPrivate& operator=(const CCopiedPrivate& other)
    {
        *m_p = *other.m_p;
        return *this;
    }
    ~CCopiedPrivate() = default;

    T* operator->() const { return m_p.get(); }
    T& operator*() const { return *m_p; }

private:
    std::unique_ptr<T> m_p;
};

} // namespace mmt::ace
