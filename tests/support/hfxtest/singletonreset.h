#pragma once
// Puts the process-wide singletons a test touches back to their first state when made and again
// when destroyed (also after a test that failed half-way), through their ForTesting hooks:
//   hfx::test::SingletonReset m_reset{&HFXLineMe::resetForTesting};
// As a fixture member it runs before SetUp and after TearDown; again() resets at once, as at a
// new start of the app. The hooks run in the order given, on exit in the reverse order.
// A reset that is a member of the singleton's instance goes through onInstance:
//   hfx::test::SingletonReset m_reset{&hfx::test::onInstance<&AlertManager::globalManager,
//                                                            &AlertManager::resetForTesting>};
#include <initializer_list>
#include <vector>

namespace hfx::test {

template <auto Instance, auto Reset>
void onInstance()
{
    (Instance().*Reset)();
}

class SingletonReset {
public:
    using Hook = void (*)();

    SingletonReset(std::initializer_list<Hook> hooks) : m_hooks(hooks) { again(); }
    ~SingletonReset()
    {
        for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it)
            (*it)();
    }
    SingletonReset(const SingletonReset&) = delete;
    SingletonReset& operator=(const SingletonReset&) = delete;

    void again() const
    {
        for (Hook hook : m_hooks)
            hook();
    }

private:
    std::vector<Hook> m_hooks;
};

} // namespace hfx::test
