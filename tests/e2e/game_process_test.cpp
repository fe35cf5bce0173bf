// The shipped Quorvane.dll in the game's process as Windows runs it: beside
// MinGW's shared DWARF runtime already loaded, and at the game's exit, where
// every other thread has ended where it was.
#include "dll_loader.h"
#include "dll_path.h"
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

// MinGW's shared DWARF runtime already in the game's process: the DLL's
// start-up finds it, takes a reference, and hands it its unwind tables (the
// DLL's .eh_frame) instead of registering them with its own unwinder; the
// detach takes them back and gives the reference back.
class SharedDwarfRuntime : public game::PluginTest {
  protected:
    SharedDwarfRuntime() { Windows().sharedDwarfRuntimeLoaded = true; }
};

TEST_P(SharedDwarfRuntime, TheStartUpHandsItsUnwindTablesToIt) {
    std::string error;
    auto file = game::ReadPeFile(game::ShippedDllPath(), &error);
    ASSERT_TRUE(file) << error;
    const game::PeSection* frames = nullptr;
    for (const game::PeSection& section : file->sections) {
        frames = section.name == ".eh_frame" ? &section : frames;
    }
    ASSERT_NE(frames, nullptr);

    const std::vector<game::WindowsControl::FrameTables>& tables = Windows().sharedRuntimeTables;
    ASSERT_EQ(tables.size(), 1u);
    auto* begin = static_cast<const std::uint8_t*>(tables[0].begin);
    EXPECT_GE(begin, dll->base + frames->virtualAddress);
    EXPECT_LT(begin, dll->base + frames->virtualAddress + frames->virtualSize);
    EXPECT_TRUE(InPlugin(tables[0].object)) << "its registration record";
    EXPECT_EQ(Windows().sharedRuntimeReferences, 2) << "the process's and the DLL's";

    game::UnloadDll(dll);
    dll = nullptr;
    EXPECT_TRUE(tables[0].deregistered);
    EXPECT_EQ(Windows().sharedRuntimeReferences, 1);
}

QV_ON_DLL(SharedDwarfRuntime);

// The game's exit as Windows makes it: the start-up thread asleep and a
// script thread inside a print, holding the console lock, end where they are
// and are never resumed; then process-detach comes with a non-null reserved
// argument. The detach must not wait for anything they hold: the simulated
// system ends the process where Windows would hang or end it.
class GameExit : public game::PluginTest {
  protected:
    GameExit() { dllBase = game::DllBaseAbove2GiB; }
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
