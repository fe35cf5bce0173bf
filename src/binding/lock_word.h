// The holder count and lock bit in a script object's 32-bit lock word.
//
// Bits 0 to 30 count the holders; bit 31 is set while one thread reads the
// object's handle or moves the count between one and two holders, the only
// transitions that the handle policy hears of. Every other change is a single
// compare-and-swap. Waiters give up their time slice for a while and then
// sleep a millisecond at a time, with no limit: the lock is only ever held
// for a handle read or one policy call.
//
// Kept free of the host's layouts so that it also builds for the native
// sanitizer runs: the word is a plain reference, and the policy calls and the
// sleep are passed in.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvane::lockword {

inline constexpr std::uint32_t LockBit = 0x80000000;
inline constexpr std::uint32_t SpinThreshold = 10000;

// One wait of a call that found the lock bit set. waits is the call's own
// counter: yields while it runs from 0 to SpinThreshold, 1 ms sleeps after.
template <typename Sleep> void WaitForLockBit(std::uint32_t& waits, Sleep& sleep) {
    if (waits > SpinThreshold) {
        sleep(std::uint32_t{1});
    } else {
        sleep(std::uint32_t{0});
        ++waits;
    }
}

// One change of the word, as a transition chooses it from the count read.
struct Step {
    std::uint32_t next;         // the word to swap in
    std::memory_order ordering; // of the swap when it succeeds
};

// The one loop that every change runs: read the word, wait while the lock bit
// is set, and otherwise swap in what transition makes of the count read.
// Returns the count that the successful swap replaced.
template <typename Transition, typename Sleep>
std::uint32_t Change(std::uint32_t& word, Transition transition, Sleep& sleep) {
    std::atomic_ref<std::uint32_t> lockWord(word);
    std::uint32_t waits = 0;
    for (;;) {
        std::uint32_t read = lockWord.load(std::memory_order_relaxed);
        if ((read & LockBit) != 0) {
            WaitForLockBit(waits, sleep);
            continue;
        }
        const Step step = transition(read);
        if (lockWord.compare_exchange_weak(read, step.next, step.ordering,
                                           std::memory_order_relaxed)) {
            return read;
        }
    }
}

// Sets the lock bit and returns the count that was there; storing that count
// back with Unlock clears the bit. Work under the bit holds it through
// LockBitHolder.
template <typename Sleep> std::uint32_t Lock(std::uint32_t& word, Sleep sleep) {
    return Change(
        word,
        [](std::uint32_t count) {
            return Step{count | LockBit, std::memory_order_acquire};
        },
        sleep);
}

inline void Unlock(std::uint32_t& word, std::uint32_t count) {
    std::atomic_ref<std::uint32_t>(word).store(count, std::memory_order_release);
}

// Holds the lock bit for a scope, as a handle read needs it: set on
// construction, and cleared with the count that it replaced on every way out.
class LockBitHolder {
  public:
    template <typename Sleep>
    LockBitHolder(std::uint32_t& word, Sleep sleep) : word(word), count(Lock(word, sleep)) {}
    ~LockBitHolder() { Unlock(word, count); }
    LockBitHolder(const LockBitHolder&) = delete;
    LockBitHolder& operator=(const LockBitHolder&) = delete;

    // The holders counted while the bit is held.
    std::uint32_t Count() const { return count; }

  private:
    std::uint32_t& word;
    std::uint32_t count;
};

// One holder more. onOneToTwo runs under the lock bit when the count goes
// from 1 to 2.
template <typename OnOneToTwo, typename Sleep>
void AddHolder(std::uint32_t& word, OnOneToTwo onOneToTwo, Sleep sleep) {
    const std::uint32_t before = Change(
        word,
        [](std::uint32_t count) {
            return count == 1 ? Step{LockBit | 1, std::memory_order_acquire}
                              : Step{count + 1, std::memory_order_acq_rel};
        },
        sleep);
    if (before == 1) {
        onOneToTwo();
        Unlock(word, 2);
    }
}

// One holder less; returns the new count. onTwoToOne runs under the lock bit
// when the count goes from 2 to 1.
template <typename OnTwoToOne, typename Sleep>
std::uint32_t DropHolder(std::uint32_t& word, OnTwoToOne onTwoToOne, Sleep sleep) {
    const std::uint32_t before = Change(
        word,
        [](std::uint32_t count) {
            return count == 2 ? Step{LockBit | 2, std::memory_order_acquire}
                              : Step{count - 1, std::memory_order_acq_rel};
        },
        sleep);
    if (before == 2) {
        onTwoToOne();
        Unlock(word, 1);
    }
    return before - 1;
}

} // namespace quorvane::lockword
