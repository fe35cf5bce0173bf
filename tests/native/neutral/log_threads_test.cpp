// WriteLog is called from the loading thread, the console thread and the
// script VM's threads at once: each call must work on storage of its own, and
// the lines must reach the file one after the other, as the runtime's append
// is no atomic append. Under ThreadSanitizer this finds shared buffers or
// state; in any build it finds lines that are lost or mixed together.
#include "log/log.h"

#include "scratch_directory.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(WriteLogThreads, OverlappingCallsEachLeaveOneWholeLine) {
    std::fclose(std::fopen("Quorvane.txt", "wb"));
    game::Windows().failLocalTime = true; // lines are then the bare messages

    constexpr int Threads = 4;
    constexpr int LinesEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            // Different lengths per thread, so that mixed lines cannot look whole.
            const std::string filler(40 + 90 * t, static_cast<char>('a' + t));
            for (int i = 0; i < LinesEach; ++i) {
                quorvane::WriteLog("thread %d line %d %s", t, i, filler.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::map<std::string, int> seen;
    std::istringstream content(game::ReadFile("Quorvane.txt"));
    std::string line;
    while (std::getline(content, line, '\n')) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        ++seen[line];
    }
    ASSERT_EQ(seen.size(), std::size_t{Threads * LinesEach});
    for (int t = 0; t < Threads; ++t) {
        const std::string filler(40 + 90 * t, static_cast<char>('a' + t));
        for (int i = 0; i < LinesEach; ++i) {
            std::ostringstream expected;
            expected << "thread " << t << " line " << i << ' ' << filler;
            EXPECT_EQ(seen[expected.str()], 1) << expected.str();
        }
    }
}

// Made to meet where the runtime's append lets two lines meet: the first
// writer is held after its open moved to the end of the file, until the
// second either waits for it or finds the same end.
TEST(WriteLogThreads, TwoLinesThatMeetAtTheEndOfTheFileAreBothKept) {
    std::fclose(std::fopen("Quorvane.txt", "wb"));
    game::Windows().failLocalTime = true;
    std::mutex mutex;
    std::condition_variable changed;
    int atEnd = 0;
    bool secondWaits = false;
    game::Windows().SetBetweenEndAndWrite([&](const std::string&) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.notify_all();
        if (++atEnd == 1) {
            changed.wait_for(guard, std::chrono::minutes(1),
                             [&] { return secondWaits || atEnd == 2; });
        }
    });
    game::Windows().SetOnBlockedWait([&](const char*) {
        std::lock_guard<std::mutex> guard(mutex);
        secondWaits = true;
        changed.notify_all();
    });
    std::thread first([] { quorvane::WriteLog("first"); });
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::minutes(1), [&] { return atEnd == 1; }));
    }
    std::thread second([] { quorvane::WriteLog("second"); });
    first.join();
    second.join();
    game::ResetWindows();
    EXPECT_EQ(game::ReadFile("Quorvane.txt"), "first\r\nsecond\r\n")
        << (secondWaits ? "the second line waited" : "the second line found the same end");
}

} // namespace
