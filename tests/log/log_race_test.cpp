// Two script calls that log at the same moment, made to meet where the C
// runtime lets two appends meet: one writer is held after its open moved to
// the end of the file and before it writes there, until the other one waits
// (it shows up blocked in the system's record of waits) or reaches the same
// end. Only the plugin's own serialising keeps both lines, and it makes the
// other one wait.
#include "address_space.h"
#include "console_sim.h"
#include "plugin_under_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {
using game::None;
using game::Windows;

// How long the held writer waits for the other one; only a writer that is
// stuck elsewhere ever takes that long.
constexpr auto FailureBound = std::chrono::minutes(1);

constexpr const char* CommandLine = "09 Dec 17:06:05 Failed to get console pointer!\r\n";
constexpr const char* SelectionLine =
    "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n";

struct Writer {
    const char* function;
    bool command; // ExecuteCommand, which logs holding the console lock; else
                  // SetSelectedReference(None)
};

struct RaceCase {
    const char* name;
    Writer first; // held at the end of the file
    Writer second;
};

const RaceCase RaceCases[] = {
    {"two selections cleared", {"SetSelectedReference", false}, {"SetSelectedReference", false}},
    {"a selection cleared while a command logs",
     {"ExecuteCommand", true},
     {"SetSelectedReference", false}},
    {"a command while a selection is cleared",
     {"SetSelectedReference", false},
     {"ExecuteCommand", true}},
};

thread_local bool secondWriter = false;

struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstAtEnd = false;
    bool secondBlocked = false;
    bool secondAtEnd = false;
};

class LogRaceTest : public game::PluginTest {
  protected:
    // The call on a VM thread of its own.
    std::thread StartWriter(const Writer& writer, bool second) {
        VmValue argument = writer.command ? game::String("player.kill") : None();
        return StartVmThread([this, writer, argument, second] {
            secondWriter = second;
            Call(writer.function, argument);
        });
    }
};

TEST_P(LogRaceTest, LinesWrittenAtOnceAreBothKeptWhole) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    game::SetMenuTable(16, true); // no console menu: both calls log
    for (const RaceCase& c : RaceCases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        game::CreateLog();
        Meeting meeting;
        Windows().SetBetweenEndAndWrite([&meeting](const std::string&) {
            std::unique_lock<std::mutex> lock(meeting.mutex);
            if (!meeting.firstAtEnd) {
                meeting.firstAtEnd = true;
                meeting.changed.notify_all();
                meeting.changed.wait_for(lock, FailureBound, [&] {
                    return meeting.secondBlocked || meeting.secondAtEnd;
                });
            } else if (!meeting.secondBlocked) {
                meeting.secondAtEnd = true;
                meeting.changed.notify_all();
            }
        });
        Windows().SetOnBlockedWait([&meeting](const char*) {
            if (!secondWriter) {
                return;
            }
            std::lock_guard<std::mutex> lock(meeting.mutex);
            meeting.secondBlocked = true;
            meeting.changed.notify_all();
        });

        std::thread first = StartWriter(c.first, false);
        {
            std::unique_lock<std::mutex> lock(meeting.mutex);
            EXPECT_TRUE(meeting.changed.wait_for(lock, FailureBound, [&] {
                return meeting.firstAtEnd;
            })) << "the first line never reached the file";
        }
        std::thread second = StartWriter(c.second, true);
        first.join();
        second.join();
        Windows().SetBetweenEndAndWrite(nullptr);
        Windows().SetOnBlockedWait(nullptr);

        EXPECT_TRUE(meeting.secondBlocked)
            << (meeting.secondAtEnd ? "the second writer found the same end of the file"
                                    : "the writers never met");
        EXPECT_EQ(game::LogContent(), std::string(c.first.command ? CommandLine : SelectionLine) +
                                          (c.second.command ? CommandLine : SelectionLine));
    }
}

QV_ON_BOTH_BUILDS(LogRaceTest);

} // namespace
