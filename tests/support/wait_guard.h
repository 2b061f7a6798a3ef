// How long a test waits for what must come before it calls the wait hung.
// Only a guard against a test that never ends: never what a test checks,
// and far beyond what a loaded machine takes. How fast the door is belongs
// to make bench; a test waits for the state it means (a screen, a line in a
// file, a process's exit), however long that takes.
#pragma once

#include <chrono>
#include <thread>

namespace zm::test {

inline constexpr int WAIT_GUARD_MS = 60'000;

// Looks every few milliseconds until holds() is true, for a state that is
// only seen by looking (a file's text, what a process waits in); false when
// it still does not hold after guard_ms.
template <typename Holds>
bool eventually(Holds holds, int guard_ms = WAIT_GUARD_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Between two looks, not a guess at how long the state takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace zm::test
