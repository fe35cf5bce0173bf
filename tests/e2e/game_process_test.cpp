// The shipped Quorvane.dll in the game's process as Windows runs it: beside
// MinGW's shared DWARF runtime already loaded, and at the game's exit, where
// every other thread has ended where it was.
#include "pe_loader.h"
#include "plugin_under_test.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {
using game::Windows;

// MinGW's shared DWARF runtime already in the game's process, as another
// mod may bring it. The DLL's load and unload look it up, reference and call
// nothing of it: its load count is that module's business, and at the game's
// exit its lock may be held by a thread that Windows has already ended.
class SharedDwarfRuntime : public game::PluginTest {
  protected:
    SharedDwarfRuntime() { Windows().sharedDwarfRuntimeLoaded = true; }
};

TEST_P(SharedDwarfRuntime, TheDllsLoadAndUnloadTouchNothingOfIt) {
    EXPECT_EQ(Windows().sharedRuntimeCalls, std::vector<std::string>{}) << "at load";
    game::UnloadDll(dll);
    dll = nullptr;
    EXPECT_EQ(Windows().sharedRuntimeCalls, std::vector<std::string>{}) << "at unload";
    EXPECT_TRUE(Windows().sharedRuntimeTables.empty());
    EXPECT_EQ(Windows().sharedRuntimeReferences, 1) << "the process's own reference only";
}

QV_ON_DLL(SharedDwarfRuntime);

// The game's exit as Windows makes it: the start-up thread asleep and a
// script thread inside a print, holding the console lock, end where they are
// and are never resumed; then process-detach comes with a non-null reserved
// argument. The detach must not wait for anything they hold: the simulated
// system ends the process where Windows would hang or end it.
class GameExit : public game::PluginTest {
  protected:
    GameExit() { placement = game::Placement::Above2GiB; }
};

TEST_P(GameExit, AtTheGamesExitTheDetachWaitsForNoThreadThatHasEnded) {
    struct Stop {
        std::mutex mutex;
        std::condition_variable changed;
        bool sleeping = false;
        bool printing = false;
    };
    // Never destroyed: the stopped threads wait on it until the process ends.
    static Stop* stop = new Stop;
    auto stopHere = [](bool Stop::*reached) {
        std::unique_lock<std::mutex> lock(stop->mutex);
        stop->*reached = true;
        stop->changed.notify_all();
        stop->changed.wait(lock, [] { return false; });
    };
    auto await = [](bool Stop::*reached) {
        std::unique_lock<std::mutex> lock(stop->mutex);
        return stop->changed.wait_for(lock, std::chrono::minutes(1),
                                      [reached] { return stop->*reached; });
    };

    Windows().onSleep = [stopHere](std::uint32_t) { stopHere(&Stop::sleeping); };
    ExtenderPluginInfo info{};
    ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
    ASSERT_TRUE(CallLoad(true)); // the console is not up: the start-up thread sleeps
    ASSERT_TRUE(CallRegistration());
    ASSERT_TRUE(await(&Stop::sleeping)) << "the start-up thread never slept";
    console->onPrint = [stopHere](const game::PrintedChunk&) { stopHere(&Stop::printing); };
    StartVmThread([this] { Call("PrintMessage", game::String("the last words")); }).detach();
    ASSERT_TRUE(await(&Stop::printing)) << "the print never reached the console";

    game::DetachAtProcessExit(dll);
    dll = nullptr;
    EXPECT_EQ(console->printed.size(), 1u);
}

// The process's exit is the loader's, for the DLL alone.
QV_ON_DLL(GameExit);

} // namespace
