#pragma once
// Polls a condition until it holds or a generous limit passes (tests never assert how fast).
#include <chrono>
#include <thread>

namespace hfx::test {

constexpr int kLongWaitMs = 10000;

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = kLongWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace hfx::test
