// The console functions as scripts reach them, on both builds: script calls
// made by the VM through the objects that the plugin registered, observed in
// the simulated console, the operating system's records and the log file.
#pragma once

#include "address_space.h"
#include "plugin_under_test.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace console_test {

class ConsoleTest : public game::PluginTest {
  protected:
    // The plugin started as at game start, with the console up, the start-up
    // thread done and every record of that start forgotten.
    void StartWithConsole();

    void Print(const std::string& text) { ExpectNone(Call("PrintMessage", game::String(text))); }
    void Command(const std::string& text) {
        ExpectNone(Call("ExecuteCommand", game::String(text)));
    }
    // A reference of the simulated world by name ("player", "guard", "chest"),
    // or None for null.
    void Select(const char* reference);
    // The world reference that GetSelectedReference gives the script; null
    // for None.
    const game::WorldReference* Selected();

    static void ExpectNone(VmValue result) {
        EXPECT_EQ(result.typeTag, 0u);
        EXPECT_EQ(result.datum, 0u);
    }

    // The log's lines without their time stamps, each ended by "\n".
    static std::string LoggedMessages();
};

// Script calls on VM threads of their own, each followed until it ends or
// blocks: waits, in the simulated KERNEL32, for a lock that another thread
// holds; both builds take their locks there. The waits of
// the test's own code in the console's hooks are no waits of a call: such
// code runs inside a TestCodeOnThisThread scope.
struct VmCalls {
    VmCalls();
    ~VmCalls(); // joins every call that can still end
    VmCalls(const VmCalls&) = delete;
    VmCalls& operator=(const VmCalls&) = delete;

    // Starts a script call of function with argument; returns its number.
    std::size_t Start(const char* function, VmValue argument);
    // Starts other code that the game runs on a thread of its own, followed
    // the same way.
    std::size_t Start(std::function<VmValue()> body);

    enum class Outcome { Ended, Blocked };
    // Until the call has ended or blocked. A call that does neither within a
    // minute of real time fails the test and counts as blocked.
    Outcome Await(std::size_t call);
    // Until the call has ended; then its result (0xEEEEEEEE words when the
    // run operation answered false). A call that has not ended within a
    // minute of real time fails the test.
    VmValue Join(std::size_t call);

    struct State; // shared with the calls' threads and the wait hook
    std::shared_ptr<State> state;
};

// Hooks of the console run test code on the plugin's calling thread; its own
// waits belong to the test, not to the call.
struct TestCodeOnThisThread {
    TestCodeOnThisThread();
    ~TestCodeOnThisThread();
    TestCodeOnThisThread(const TestCodeOnThisThread&) = delete;
    TestCodeOnThisThread& operator=(const TestCodeOnThisThread&) = delete;
    bool wasInCall;
};

// A console call on a VM thread of its own that stops inside the console's
// routine until released: a PrintMessage in the print routine or an
// ExecuteCommand in the command routine. All that time it holds the console
// lock.
struct ParkedConsoleCall {
    enum class Routine { Print, Command };
    static constexpr const char* Text = "<parked>";

    // Starts the call and waits until it is inside the console.
    ParkedConsoleCall(game::SimulatedConsole& console, VmCalls& calls,
                      Routine routine = Routine::Print);
    ~ParkedConsoleCall(); // releases it
    ParkedConsoleCall(const ParkedConsoleCall&) = delete;
    ParkedConsoleCall& operator=(const ParkedConsoleCall&) = delete;

    void Release();

    game::SimulatedConsole& console;
    VmCalls& calls;
    Routine routine;
    std::size_t call = 0;
    bool inside = false; // the call reached the console
    bool released = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool letGo = false;
};

// Whether another thread holds the console lock right now, as a script finds
// out: a print of ProbeText on a VM thread of its own either ends or blocks.
// A blocked probe prints once the lock is free; calls.Join ends it.
inline constexpr const char* ProbeText = "<probe>";
bool ConsoleLockHeldElsewhere(VmCalls& calls);

} // namespace console_test
