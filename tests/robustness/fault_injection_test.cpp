// Every resource the plugin needs, taken away in turn, on both builds: the
// host heap, the plugin's own heap, its string storage, the host's string
// cache, the console manager, the log file, a thread. Each fault has one
// defined outcome, every call still returns to the game normally, and
// whatever was taken is given back. On the DLL each runs a second time with
// MinGW's shared DWARF runtime loaded first, as another module may bring it:
// every failure must end alike beside it, by return values alone.
#include "address_space.h"
#include "console_fixture.h"
#include "robustness_fixture.h"
#include "string_cache_side.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {
using game::CreateLog;
using game::LogContent;
using game::None;
using game::String;
using game::Windows;
namespace host = quorvane::host;

// The C runtime's heap as the test sees it around a stretch of calls.
struct HeapMark {
    std::int64_t blocks;
    std::int64_t bytes;
};
HeapMark MarkHeap() {
    const game::WindowsControl::HeapBalance balance = Windows().OutstandingHeap();
    return {balance.blocks, balance.bytes};
}
void ExpectHeapBackTo(const HeapMark& mark) {
    const HeapMark now = MarkHeap();
    EXPECT_EQ(now.blocks, mark.blocks) << "blocks of the C runtime's heap not given back";
    EXPECT_EQ(now.bytes, mark.bytes) << "bytes of the C runtime's heap not given back";
}

const game::WorldReference& Guard() {
    return *game::FindWorldReference("guard");
}

// --- the host heap ---------------------------------------------------------------

class HostHeapFaultTest : public robustness::PluginTest {
  protected:
    // The registered function called with what it needs, and its effect checked.
    void ExpectWorks(const char* function) {
        SCOPED_TRACE(function);
        const std::string name = function;
        if (name == "PrintMessage") {
            Call(function, String("still here"));
            ASSERT_FALSE(console->printed.empty());
            EXPECT_EQ(console->printed.back().text, "still here");
        } else if (name == "ExecuteCommand") {
            Call(function, String("still running"));
            ASSERT_FALSE(console->commands.empty());
            EXPECT_EQ(console->commands.back().text, "still running");
        } else if (name == "SetSelectedReference") {
            Call(function, game::ReferenceArgument(&Guard()));
            ASSERT_FALSE(console->selectedHandles.empty());
            EXPECT_EQ(console->selectedHandles.back(), Guard().refHandle);
        } else if (name == "GetSelectedReference") {
            game::Set(host::ConsoleSelectionGlobal, Guard().refHandle);
            game::PrepareReferenceResult();
            EXPECT_EQ(game::ReferenceInResult(Call(function)), &Guard());
        } else if (name == "GetVersion") {
            const VmValue version = Call(function);
            EXPECT_EQ(version.typeTag, 3u);
            EXPECT_EQ(version.datum, 2u);
        } else {
            ADD_FAILURE() << "no check here of what " << function << " does";
        }
    }
};

// No block for one function: that one is left out (the registry hears
// nothing of it, no null object), the others are built, added, flagged and
// work, nothing is given back or logged.
TEST_P(HostHeapFaultTest, AFunctionWithoutABlockIsLeftOutAndTheOthersWork) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    CreateLog();
    constexpr unsigned Functions = game::ScriptFunctionCount;
    for (unsigned failAt = 1; failAt <= Functions; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
        VmReset();
        game::InstallGame();
        VmHeap()->failAllocationAt = failAt;

        ASSERT_TRUE(CallRegistration());

        const VmRegistryLog* registry = VmRegistryRecorded();
        EXPECT_EQ(VmHeap()->allocations, Functions);
        EXPECT_EQ(VmHeap()->frees, 0u);
        EXPECT_EQ(registry->unexpectedSlots, 0u);
        EXPECT_EQ(registry->slotCalls[VmAddNativeFunction], Functions - 1);
        EXPECT_EQ(registry->slotCalls[VmSetNativeFunctionFlags], Functions - 1);
        for (unsigned i = 0; i < Functions; ++i) {
            const bool missing = i + 1 == failAt;
            EXPECT_EQ(VmRegisteredFunction(game::ScriptFunctions[i].name) == nullptr, missing)
                << game::ScriptFunctions[i].name;
            if (!missing) {
                ExpectWorks(game::ScriptFunctions[i].name);
            }
        }
    }
    EXPECT_EQ(LogContent(), "");
}

QV_ON_EVERY_BUILD(HostHeapFaultTest);

// --- the plugin's own heap: the command record ------------------------------------

class CommandRecordFaultTest : public robustness::PluginTest {};

// Without its record a command is not run, silently; the next one runs. The
// menu's count and the lock are given back either way. Each command asks the
// C runtime for exactly one zeroed block, on both builds: the DLL's runtime
// makes no calloc of its own here.
TEST_P(CommandRecordFaultTest, ACommandWithoutItsRecordIsNotRunAndTheNextOneIs) {
    ASSERT_NO_FATAL_FAILURE(StartPluginAndWarmUp());
    CreateLog();

    struct Case {
        const char* name;
        unsigned failAt; // the command whose record is missing (1 or 2); 0: none
        std::vector<std::string> run;
    };
    const Case cases[] = {
        {"first record missing", 1, {"second"}},
        {"second record missing", 2, {"first"}},
        {"no record missing", 0, {"first", "second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console->commands.clear();
        const unsigned zeroedBefore = Windows().zeroedAllocations;
        const HeapMark heap = MarkHeap();
        Windows().failZeroedAllocationAt = c.failAt == 0 ? 0 : zeroedBefore + c.failAt;

        EXPECT_EQ(Call("ExecuteCommand", String("first")).typeTag, 0u);
        EXPECT_EQ(Call("ExecuteCommand", String("second")).typeTag, 0u);

        std::vector<std::string> run;
        for (const game::CommandRun& command : console->commands) {
            run.push_back(command.text);
            EXPECT_EQ(command.consoleMenuReferences, 1);
        }
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(Windows().zeroedAllocations - zeroedBefore, 2u);
        ExpectHeapBackTo(heap);
        EXPECT_EQ(game::MenuReferences(console->consoleMenu), 0);
        EXPECT_EQ(console->Counts().menuUnderflows, 0u);
        ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());
    }
    EXPECT_EQ(LogContent(), "");
}

QV_ON_EVERY_BUILD(CommandRecordFaultTest);

// --- the console menu name at its first use -----------------------------------------
//
// The name is made once per process, at its first use: each test runs in a
// process of its own, and the DLL is loaded afresh for it.

class MenuNameFaultTest : public robustness::PluginTest {};

// The name's block not given: that call finds no console and logs it; the
// next use makes the name and works.
TEST_P(MenuNameFaultTest, ANameNotAllocatedLosesOnlyTheCallThatNeededIt) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    CreateLog();
    Windows().failZeroedAllocationAt = Windows().zeroedAllocations + 1;

    Call("ExecuteCommand", String("first"));
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(console->Counts().initStringCalls, 0u);
    EXPECT_EQ(LogContent(), "09 Dec 17:06:05 Failed to get console pointer!\r\n");
    ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());

    Call("SetSelectedReference", None());
    ASSERT_EQ(console->menuSelectionCalls.size(), 1u);
    EXPECT_EQ(console->menuSelectionCalls[0].argument, 0u);
    Call("ExecuteCommand", String("second"));
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "second");
    EXPECT_EQ(console->Counts().initStringCalls, 1u) << "the name is made once";
    EXPECT_EQ(game::MenuReferences(console->consoleMenu), 0);
    EXPECT_EQ(LogContent(), "09 Dec 17:06:05 Failed to get console pointer!\r\n");
}

// The host's string cache gives the name no text: the menu cannot be found,
// each use says so in the log, nothing is run, and the count of every menu
// and the lock are given back.
TEST_P(MenuNameFaultTest, ANameWithoutTextFindsNoConsoleAndLogsIt) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    CreateLog();
    game::InstallRoutine(host::InitStringCacheRef.address, StringCacheSideNoTextRoutine());
    // Loading may have taken blocks of its own (the runtime's table of
    // functions to run at unload).
    const unsigned allocationsBefore = Windows().zeroedAllocations;
    const unsigned freesBefore = Windows().frees;

    Call("ExecuteCommand", String("first"));
    Call("SetSelectedReference", None());

    EXPECT_TRUE(console->commands.empty());
    EXPECT_TRUE(console->menuSelectionCalls.empty());
    EXPECT_EQ(console->Counts().hashCalls, 0u) << "a name without text is looked up nowhere";
    for (unsigned menu = 0; menu < 4; ++menu) {
        EXPECT_EQ(game::MenuReferences(game::SimulatedMenu(menu)), 0) << menu;
    }
    EXPECT_EQ(LogContent(), "09 Dec 17:06:05 Failed to get console pointer!\r\n"
                            "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n");
    EXPECT_EQ(Windows().zeroedAllocations - allocationsBefore, 2u);
    EXPECT_EQ(Windows().frees - freesBefore, 2u) << "the empty names went back";
    ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());

    // Once the cache gives texts again, the next use makes the name and works.
    game::InstallSimulatedConsole();
    Call("ExecuteCommand", String("second"));
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "second");
}

QV_ON_EVERY_BUILD(MenuNameFaultTest);

// --- the plugin's string storage ------------------------------------------------------

class StringStorageFaultTest : public robustness::PluginTest {};

// Each of the message's allocations failing in turn: the call returns none
// normally, nothing is half-printed (all of them come before the first
// chunk), every block taken is given back and the lock is free.
TEST_P(StringStorageFaultTest, AMessageWhoseStorageFailsPrintsNothingAndGivesEverythingBack) {
    ASSERT_NO_FATAL_FAILURE(StartPluginAndWarmUp());
    CreateLog();
    // Longer than a string's own storage, before and after escaping.
    const std::string text = "50% done, 100%% sure: " + std::string(30, 'a');

    // How many blocks the message takes; without a console, so that nothing
    // but the plugin allocates during the call.
    game::Set(host::ConsoleManagerGlobal, static_cast<host::ConsoleManager*>(nullptr));
    const unsigned before = Windows().plainAllocations;
    const HeapMark heap = MarkHeap();
    Call("PrintMessage", String(text));
    const unsigned allocations = Windows().plainAllocations - before;
    ASSERT_GE(allocations, 1u) << "the escaped text";
    ExpectHeapBackTo(heap);
    game::Set(host::ConsoleManagerGlobal, console->consoleManager);

    for (unsigned failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
        console->printed.clear();
        const HeapMark mark = MarkHeap();
        Windows().failPlainAllocationAt = Windows().plainAllocations + failAt;

        const VmValue result = Call("PrintMessage", String(text));

        EXPECT_EQ(result.typeTag, 0u);
        EXPECT_EQ(result.datum, 0u);
        EXPECT_TRUE(console->printed.empty());
        ExpectHeapBackTo(mark);
        ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());
    }

    Windows().failPlainAllocationAt = 0;
    console->printed.clear();
    Call("PrintMessage", String(text));
    EXPECT_EQ(console->ShownText(), text);
    EXPECT_EQ(LogContent(), "");
}

// A message without storage never reaches the lock: while another script's
// print holds ConsoleLock inside the console, it still returns at once.
TEST_P(StringStorageFaultTest, AMessageWithoutStorageDoesNotWaitForTheLock) {
    ASSERT_NO_FATAL_FAILURE(StartPluginAndWarmUp());
    CreateLog();
    console_test::VmCalls calls;
    console_test::ParkedConsoleCall holder(*console, calls);
    ASSERT_TRUE(holder.inside);

    const unsigned waitsBefore = Windows().blockedWaits;
    Windows().failPlainAllocationAt = Windows().plainAllocations + 1;
    const std::size_t message = calls.Start("PrintMessage", String("dropped: 100%"));
    EXPECT_EQ(calls.Await(message), console_test::VmCalls::Outcome::Ended)
        << "it waited for the lock";
    Windows().failPlainAllocationAt = 0;
    EXPECT_EQ(Windows().blockedWaits, waitsBefore);

    holder.Release();
    EXPECT_EQ(console->ShownText(), console_test::ParkedConsoleCall::Text);
    EXPECT_EQ(LogContent(), "");
}

QV_ON_EVERY_BUILD(StringStorageFaultTest);

// --- the host's string cache and the console manager -------------------------------

class HostStateFaultTest : public robustness::PluginTest {};

// A text argument that the host's cache leaves without text is no text:
// nothing is printed or run, nothing logged, and the calls return none.
TEST_P(HostStateFaultTest, TextsTheStringCacheCannotKeepDoNothing) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    CreateLog();
    game::InstallRoutine(host::SetStringCacheRef.address, StringCacheSideNoTextRoutine());
    for (const char* function : {"PrintMessage", "ExecuteCommand"}) {
        SCOPED_TRACE(function);
        const VmValue result = Call(function, String("lost in the cache"));
        EXPECT_EQ(result.typeTag, 0u);
        EXPECT_EQ(result.datum, 0u);
    }
    game::InstallRoutine(host::SetStringCacheRef.address, StringCacheSideSetRoutine());
    EXPECT_TRUE(console->printed.empty());
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(LogContent(), "");

    Call("ExecuteCommand", String("kept"));
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "kept");
}

// The console manager going away between two chunks: the rest of that
// message is dropped, the lock is given back, and once the console is back
// the next message comes whole.
TEST_P(HostStateFaultTest, AConsoleVanishingBetweenChunksDropsTheRestOfThatMessage) {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    console->onPrint = [](const game::PrintedChunk&) {
        game::Set(host::ConsoleManagerGlobal, static_cast<host::ConsoleManager*>(nullptr));
    };
    const std::string text = std::string(1023, 'x') + std::string(1023, 'y') + "z";
    EXPECT_EQ(Call("PrintMessage", String(text)).typeTag, 0u);
    ASSERT_EQ(console->printed.size(), 1u);
    EXPECT_EQ(console->printed[0].text, std::string(1023, 'x'));

    console->onPrint = nullptr;
    game::Set(host::ConsoleManagerGlobal, console->consoleManager);
    ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());
    console->printed.clear();
    Call("PrintMessage", String(text));
    EXPECT_EQ(console->ShownText(), text);
}

// No thread for the console's start-up: Load still answers true and says so
// in the log, the console is never initialised, and every function works.
TEST_P(HostStateFaultTest, WithoutAThreadEveryFunctionStillWorks) {
    CreateLog();
    game::MarkConsoleUp();
    Windows().threadCreation = game::ThreadCreation::Fail;
    ExtenderPluginInfo info{};
    ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
    EXPECT_TRUE(CallLoad(true));
    ASSERT_TRUE(CallRegistration());

    EXPECT_EQ(Windows().threadRequests.size(), 1u);
    EXPECT_EQ(game::StartedThreadCount(), 0u);
    Call("PrintMessage", String("shown"));
    Call("ExecuteCommand", String("run"));
    Call("SetSelectedReference", game::ReferenceArgument(&Guard()));
    game::PrepareReferenceResult();
    EXPECT_EQ(game::ReferenceInResult(Call("GetSelectedReference")), &Guard());
    EXPECT_EQ(Call("GetVersion").datum, 2u);

    EXPECT_EQ(console->ShownText(), "shown");
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "run");
    EXPECT_TRUE(console->initializeSteps.empty());
    EXPECT_EQ(LogContent(), "09 Dec 17:06:05 Failed to start console initialize thread!\r\n");
}

QV_ON_EVERY_BUILD(HostStateFaultTest);

// --- the log file in every state, with every failure line ---------------------------

enum class LogState { Present, Absent, Directory, AppendRefused, HeldDenyingWrites, Removed };

struct LogCase {
    const char* name;
    LogState state;
};

class LogStateTest : public robustness::PluginTest {
  protected:
    // Each of the five failures once: Load without the interface and without
    // a thread, Load whose start-up thread gives up on the console, and a
    // command and a cleared selection without the console menu.
    void FailEverywhere() {
        Windows().threadCreation = game::ThreadCreation::Fail;
        EXPECT_TRUE(CallLoad(false));
        Windows().threadCreation = game::ThreadCreation::Defer;
        EXPECT_TRUE(CallLoad(true));
        EXPECT_EQ(Call("ExecuteCommand", String("help")).typeTag, 0u);
        EXPECT_EQ(Call("SetSelectedReference", None()).typeTag, 0u);
        // A minute of (virtual) polls, then the thread gives up and ends normally.
        EXPECT_EQ(game::RunDeferredThread(game::StartedThreadCount() - 1), 0u);
    }
};

const char* const AllFiveLines =
    "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
    "09 Dec 17:06:05 Failed to start console initialize thread!\r\n"
    "09 Dec 17:06:05 Failed to get console pointer!\r\n"
    "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n"
    "09 Dec 17:07:05 Console initialize timed out.\r\n";
const char* const LastLine = "09 Dec 17:07:05 Console initialize timed out.\r\n";

// The callers' outcomes never depend on what the log did, and the log gets
// whole lines or nothing.
TEST_P(LogStateTest, EveryFailureLineMeetsTheLogInEachState) {
    namespace fs = std::filesystem;
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    // From here on the console is down and has no menus at all.
    game::MarkConsoleUp(false);
    game::SetMenuTable(16, false);
    console->initializeSteps.clear();
    const std::int64_t clock = Windows().clockMilliseconds;

    const LogCase cases[] = {
        {"present", LogState::Present},
        {"absent", LogState::Absent},
        {"a directory", LogState::Directory},
        {"append open refused", LogState::AppendRefused},
        {"held by a reader denying writes", LogState::HeldDenyingWrites},
        {"removed between the two opens", LogState::Removed},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("Quorvane.txt");
        Windows().clockMilliseconds = clock;
        Windows().beforeOpen = nullptr;
        Windows().fileOpens.clear();
        void* holder = nullptr;
        switch (c.state) {
        case LogState::Present:
        case LogState::AppendRefused:
        case LogState::HeldDenyingWrites:
        case LogState::Removed:
            CreateLog();
            break;
        case LogState::Absent:
            break;
        case LogState::Directory:
            fs::create_directory("Quorvane.txt");
            break;
        }
        if (c.state == LogState::AppendRefused) {
            // As for a read-only file, which permission bits cannot show to root.
            Windows().beforeOpen = [](const std::string&, const std::string& mode) {
                return mode != "ab";
            };
        } else if (c.state == LogState::HeldDenyingWrites) {
            holder = game::HoldFile("Quorvane.txt", "rb", game::ShareDenyWrite);
            ASSERT_NE(holder, nullptr);
        } else if (c.state == LogState::Removed) {
            Windows().beforeOpen = [](const std::string& name, const std::string& mode) {
                if (mode == "ab") {
                    fs::remove(name);
                }
                return true;
            };
        }

        FailEverywhere();
        game::ReleaseHeldFile(holder);

        EXPECT_TRUE(console->commands.empty());
        EXPECT_TRUE(console->menuSelectionCalls.empty());
        EXPECT_TRUE(console->initializeSteps.empty());
        ASSERT_NO_FATAL_FAILURE(ExpectConsoleLockFree());
        switch (c.state) {
        case LogState::Present:
            EXPECT_EQ(LogContent(), AllFiveLines);
            break;
        case LogState::Absent:
            EXPECT_TRUE(fs::is_empty(".")) << "the log is never created";
            break;
        case LogState::Directory:
            EXPECT_TRUE(fs::is_directory("Quorvane.txt"));
            EXPECT_TRUE(fs::is_empty("Quorvane.txt"));
            break;
        case LogState::AppendRefused:
        case LogState::HeldDenyingWrites: {
            EXPECT_EQ(LogContent(), "");
            unsigned refusedAppends = 0;
            for (const game::FileOpen& open : Windows().fileOpens) {
                refusedAppends += open.mode == "ab" && !open.opened ? 1 : 0;
            }
            EXPECT_EQ(refusedAppends, 5u);
            break;
        }
        case LogState::Removed:
            // Each append open makes the file again, as Windows' runtime does
            // and as a player creating it at that moment would: it holds the
            // last line, whole.
            EXPECT_EQ(LogContent(), LastLine);
            break;
        }
    }
}

QV_ON_EVERY_BUILD(LogStateTest);

} // namespace
