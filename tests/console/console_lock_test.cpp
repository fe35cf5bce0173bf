// The console lock as the game sees it, on both builds: while a console
// routine holds it on one thread, what goes ahead on another thread and what
// waits in the system, and the order in which a command gives back what it
// holds.
#include "console_fixture.h"
#include "host_call.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
using console_test::ConsoleLockHeldElsewhere;
using console_test::ParkedConsoleCall;
using console_test::TestCodeOnThisThread;
using console_test::VmCalls;
using game::Windows;

class ConsoleLockTest : public console_test::ConsoleTest {
  protected:
    std::vector<std::string> PrintedTexts() {
        std::lock_guard<std::mutex> lock(console->mutex);
        std::vector<std::string> texts;
        for (const game::PrintedChunk& chunk : console->printed) {
            texts.push_back(chunk.text);
        }
        return texts;
    }
    std::size_t CommandCount() {
        std::lock_guard<std::mutex> lock(console->mutex);
        return console->commands.size();
    }
};

struct GoAheadCase {
    const char* name;
    const char* function;
    std::function<VmValue()> argument;
};

// Selection takes no lock, and nothing is to be shown or run for a text that
// is missing or empty; the start-up thread runs the console's initialisation
// without the lock. None of them waits for a print in progress.
TEST_P(ConsoleLockTest, WhileAPrintHoldsTheLockTheCallsWithoutConsoleOutputGoAhead) {
    Windows().threadCreation = game::ThreadCreation::Defer;
    game::MarkConsoleUp();
    ExtenderPluginInfo info{};
    ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
    ASSERT_TRUE(CallLoad(true));
    ASSERT_TRUE(CallRegistration());
    ASSERT_EQ(Windows().threadRequests.size(), 1u);
    const void* startUpRoutine = Windows().threadRequests[0].routine;
    game::CreateLog();
    const game::WorldReference* guard = game::FindWorldReference("guard");
    Select("chest");

    VmCalls calls;
    ParkedConsoleCall parked(*console, calls);
    ASSERT_TRUE(parked.inside);

    const GoAheadCase cases[] = {
        {"select a reference", "SetSelectedReference",
         [guard] { return game::ReferenceArgument(guard); }},
        {"read the selection", "GetSelectedReference",
         [] {
             game::PrepareReferenceResult();
             return game::None();
         }},
        {"clear the selection", "SetSelectedReference", [] { return game::None(); }},
        {"print None", "PrintMessage", [] { return game::None(); }},
        {"print nothing", "PrintMessage", [] { return game::String(""); }},
        {"run None", "ExecuteCommand", [] { return game::None(); }},
        {"run nothing", "ExecuteCommand", [] { return game::String(""); }},
    };
    std::vector<VmValue> results;
    for (const GoAheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t call = calls.Start(c.function, c.argument());
        ASSERT_EQ(calls.Await(call), VmCalls::Outcome::Ended);
        results.push_back(calls.Join(call));
    }
    EXPECT_EQ(game::ReferenceInResult(results[1]), guard);
    EXPECT_EQ(console->selectedHandles,
              (std::vector<std::uint32_t>{game::FindWorldReference("chest")->refHandle,
                                          guard->refHandle}));
    EXPECT_EQ(console->menuSelectionCalls.size(), 1u);

    // The start-up thread, as the system starts it: stdcall, one null parameter.
    std::size_t startUp = calls.Start([startUpRoutine] {
        std::uint32_t parameter = 0;
        std::uint32_t eaxEdx[2] = {0xFFFFFFFF, 0};
        std::int32_t imbalance =
            HostCall(startUpRoutine, HostStdcall, nullptr, &parameter, 1, eaxEdx);
        return VmValue{static_cast<unsigned>(imbalance), eaxEdx[0]};
    });
    ASSERT_EQ(calls.Await(startUp), VmCalls::Outcome::Ended);
    VmValue exit = calls.Join(startUp);
    EXPECT_EQ(exit.typeTag, 0u) << "stack imbalance";
    EXPECT_EQ(exit.datum, 0u) << "exit code";
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));

    EXPECT_EQ(PrintedTexts(), std::vector<std::string>{ParkedConsoleCall::Text});
    EXPECT_EQ(CommandCount(), 0u);
    EXPECT_EQ(LoggedMessages(), "");
}

// A command inside the console holds the lock as a print does: a print or a
// command of nothing has nothing to show or run and does not wait for it.
TEST_P(ConsoleLockTest, WhileACommandRunsTheCallsWithNothingToDoGoAhead) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    VmCalls calls;
    ParkedConsoleCall parked(*console, calls, ParkedConsoleCall::Routine::Command);
    ASSERT_TRUE(parked.inside);
    ASSERT_TRUE(ConsoleLockHeldElsewhere(calls)) << "the command holds the lock";
    const std::size_t probe = 1;

    const GoAheadCase cases[] = {
        {"print None", "PrintMessage", [] { return game::None(); }},
        {"print nothing", "PrintMessage", [] { return game::String(""); }},
        {"run None", "ExecuteCommand", [] { return game::None(); }},
        {"run nothing", "ExecuteCommand", [] { return game::String(""); }},
    };
    for (const GoAheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t call = calls.Start(c.function, c.argument());
        ASSERT_EQ(calls.Await(call), VmCalls::Outcome::Ended);
        ExpectNone(calls.Join(call));
    }

    parked.Release();
    calls.Join(probe);
    EXPECT_EQ(CommandCount(), 1u);
    EXPECT_EQ(PrintedTexts(), std::vector<std::string>{console_test::ProbeText});
}

// The copy is taken before the wait: the script's string may be gone by the
// time the lock is free, and what is printed is still what the script gave.
TEST_P(ConsoleLockTest, PrintMessageWithTextWaitsForTheLockWithItsOwnCopy) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    VmCalls calls;
    ParkedConsoleCall parked(*console, calls);
    ASSERT_TRUE(parked.inside);

    const std::string text = "Waiting at 100% (%d) for the lock";
    VmValue argument = game::String(text);
    char* cached = reinterpret_cast<char*>(static_cast<std::uintptr_t>(argument.datum));
    std::size_t print = calls.Start("PrintMessage", argument);
    ASSERT_EQ(calls.Await(print), VmCalls::Outcome::Blocked);
    EXPECT_EQ(PrintedTexts(), std::vector<std::string>{ParkedConsoleCall::Text});

    std::memset(cached, '#', text.size()); // the string cache reuses the storage
    parked.Release();
    calls.Join(print);
    std::memcpy(cached, text.data(), text.size());

    EXPECT_EQ(PrintedTexts(), (std::vector<std::string>{ParkedConsoleCall::Text,
                                                        "Waiting at 100%% (%%d) for the lock"}));
}

// Nothing of a command happens before the lock: neither the menu name nor
// the lookup nor the record.
TEST_P(ConsoleLockTest, ExecuteCommandWithTextWaitsBeforeItTouchesAnything) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    VmCalls calls;
    ParkedConsoleCall parked(*console, calls);
    ASSERT_TRUE(parked.inside);

    const ConsoleSideCounts before = console->Counts();
    const unsigned allocationsBefore = Windows().zeroedAllocations;
    std::size_t command = calls.Start("ExecuteCommand", game::String("coc town"));
    ASSERT_EQ(calls.Await(command), VmCalls::Outcome::Blocked);
    EXPECT_EQ(CommandCount(), 0u);
    EXPECT_EQ(console->Counts().initStringCalls, before.initStringCalls);
    EXPECT_EQ(console->Counts().hashCalls, before.hashCalls);
    EXPECT_EQ(Windows().zeroedAllocations, allocationsBefore);
    EXPECT_EQ(game::MenuReferences(console->consoleMenu), 0);

    parked.Release();
    calls.Join(command);
    ASSERT_EQ(CommandCount(), 1u);
    EXPECT_EQ(console->commands[0].text, "coc town");
    if (OnDll()) {
        // A fresh load: this command is the name's first use, made under the lock.
        EXPECT_EQ(console->Counts().initStringCalls, before.initStringCalls + 1);
    }
}

// The record goes back to the plugin's heap before the menu is released,
// and the menu before the lock: a command waiting for the console never
// finds a record or a menu reference still out.
TEST_P(ConsoleLockTest, ExecuteCommandGivesBackTheRecordThenTheMenuThenTheLock) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    VmCalls calls;
    const unsigned freesBefore = Windows().frees;
    unsigned freesAtCommand = 0;
    bool heldAtCommand = false;
    console->onCommand = [&](const game::CommandRun&) {
        TestCodeOnThisThread test;
        freesAtCommand = Windows().frees;
        heldAtCommand = ConsoleLockHeldElsewhere(calls);
    };
    int releases = 0;
    unsigned freesAtRelease = 0;
    std::size_t commandsAtRelease = 0;
    bool heldAtRelease = false;
    console->onMenuRelease = [&](const void* menu) {
        if (menu != console->consoleMenu || ++releases != 1) {
            return;
        }
        TestCodeOnThisThread test;
        freesAtRelease = Windows().frees;
        commandsAtRelease = CommandCount();
        heldAtRelease = ConsoleLockHeldElsewhere(calls);
    };

    Command("tgm");
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(commandsAtRelease, 1u);
    EXPECT_EQ(freesAtCommand, freesBefore);
    EXPECT_EQ(freesAtRelease, freesBefore + 1) << "the record is given back before the menu";
    EXPECT_TRUE(heldAtCommand);
    EXPECT_TRUE(heldAtRelease) << "the menu is released before the lock";
    // Both probes print once the command has given the lock back.
    calls.Join(0);
    calls.Join(1);
    EXPECT_EQ(PrintedTexts(),
              (std::vector<std::string>{console_test::ProbeText, console_test::ProbeText}));
    EXPECT_FALSE(ConsoleLockHeldElsewhere(calls));
    EXPECT_EQ(game::MenuReferences(console->consoleMenu), 0);
}

QV_ON_BOTH_BUILDS(ConsoleLockTest);

} // namespace
