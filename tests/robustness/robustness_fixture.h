// What the fault and thread tests share, on either build: a watchdog that
// turns a deadlock into a failure, and the check that ConsoleLock is free,
// made as the game would find out: by printing from another thread (the
// console tests' probe).
#pragma once

#include "console_fixture.h"
#include "plugin_under_test.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace robustness {

// Generous for qemu on a loaded machine: only a run that is stuck for good
// ever waits this long.
inline constexpr auto Watchdog = std::chrono::seconds(240);

// Runs work on a thread of its own and waits for it at most Watchdog. A run
// that does not end is a deadlock; the program stops with a message rather
// than hang, since a thread stuck inside the plugin cannot be joined.
template <typename Work> void WithWatchdog(const char* what, Work work) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread runner([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, Watchdog, [&] { return done; })) {
        std::fprintf(stderr, "deadlock: %s did not end within the watchdog's limit\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    runner.join();
}

class PluginTest : public game::PluginTest {
  protected:
    // StartPlugin, and then what the first calls make once and keep: the
    // console menu name. Counts of heap blocks taken after this show only
    // what the calls under test take.
    void StartPluginAndWarmUp() {
        ASSERT_NO_FATAL_FAILURE(StartPlugin());
        Call("ExecuteCommand", game::String("warm up"));
        ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());
        std::lock_guard<std::mutex> lock(console->mutex);
        console->printed.clear();
        console->commands.clear();
        console->events.clear();
    }

    // ConsoleLock is free when a message from another VM thread gets through
    // without waiting: a holder skipped on some way out would keep that thread
    // waiting for ever (the lock is recursive, so this thread could not tell).
    void ExpectConsoleLockFree() {
        {
            console_test::VmCalls calls;
            EXPECT_FALSE(console_test::ConsoleLockHeldElsewhere(calls));
        }
        ASSERT_FALSE(console->printed.empty());
        EXPECT_EQ(console->printed.back().text, console_test::ProbeText);
    }
};

} // namespace robustness
