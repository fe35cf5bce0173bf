// The PE loader itself, with the shipped Quorvane.dll: a thread block of its
// own for every thread that runs the DLL's code, a relocated copy beside the
// first, and the files it must refuse. These concern the DLL alone.
#include "dll_loader.h"
#include "dll_path.h"
#include "plugin_under_test.h"
#include "string_cache_side.h"
#include "thread_block.h"
#include "virtual_memory.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {
using e2e::Windows;
using game::Word;

class LoadedDll : public game::PluginTest {
  protected:
    LoadedDll() { dllBase = game::DllBaseAbove2GiB; }
};

// Every thread that runs the DLL's code sees a thread block of its own through FS.
TEST_P(LoadedDll, TheDllsThreadRunsOnABlockOfItsOwn) {
    testhost::MarkConsoleUp();
    e2e::ThreadInformationBlock* mainBlock = e2e::CurrentThreadBlock();
    ASSERT_NE(mainBlock, nullptr);
    std::uint32_t selfThroughFs = 0;
    e2e::ThreadInformationBlock* threadBlock = nullptr;
    std::uintptr_t stackProbe = 0;
    Windows().onSleep = [&](std::uint32_t) {
        selfThroughFs = e2e::ReadFsWord(0x18);
        threadBlock = e2e::CurrentThreadBlock();
        int local = 0;
        stackProbe = reinterpret_cast<std::uintptr_t>(&local);
    };
    EXPECT_TRUE(CallLoad(true));
    EXPECT_EQ(e2e::JoinStartedThread(0), 0u);

    ASSERT_NE(threadBlock, nullptr);
    EXPECT_NE(threadBlock, mainBlock);
    EXPECT_EQ(selfThroughFs, Word(threadBlock));
    EXPECT_GT(stackProbe, threadBlock->stackLimit);
    EXPECT_LT(stackProbe, threadBlock->stackBase);
    EXPECT_EQ(e2e::ReadFsWord(0x18), Word(mainBlock));
}

// --- the loader itself ----------------------------------------------------------

// The fixture's copy sits where it was asked to, above 2 GiB. A second copy,
// wherever the system gives room: every relocation applied, its own runtime
// and state, working beside the first.
TEST_P(LoadedDll, ARelocatedCopyRunsTheSame) {
    EXPECT_EQ(Word(dll->base), game::DllBaseAbove2GiB);
    EXPECT_TRUE(dll->relocated);
    std::string error;
    e2e::LoadedDll* moved = e2e::LoadDll(e2e::ShippedDllPath(), e2e::Placement::Elsewhere, &error);
    ASSERT_NE(moved, nullptr) << error;
    EXPECT_TRUE(moved->relocated);
    EXPECT_NE(moved->base, dll->base);

    ExtenderPluginInfo info{};
    auto query = reinterpret_cast<ExtenderQueryFn>(
        const_cast<void*>(e2e::FindExport(*moved, "SKSEPlugin_Query")));
    EXPECT_TRUE(ExtenderCallQuery(query, game::AcceptedRuntime, 0, &info));
    EXPECT_STREQ(info.pluginName, "quorvane");
    EXPECT_GE(reinterpret_cast<const std::uint8_t*>(info.pluginName), moved->base);

    game::CreateLog();
    Windows().threadCreation = e2e::ThreadCreation::Fail;
    auto load = reinterpret_cast<ExtenderLoadFn>(
        const_cast<void*>(e2e::FindExport(*moved, "SKSEPlugin_Load")));
    EXPECT_TRUE(ExtenderCallLoad(load, false));
    EXPECT_EQ(game::LogContent(), "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
                                  "09 Dec 17:06:05 Failed to start console initialize "
                                  "thread!\r\n");
    e2e::UnloadDll(moved);
}

// Each section as its flags ask, as the system tells through VirtualQuery:
// code runs and cannot be written, constant data can only be read, data
// cannot be run. VirtualProtect changes a page for as long as it is asked to.
TEST_P(LoadedDll, ItsSectionsAreProtectedAsTheirFlagsAsk) {
    struct Info {
        std::uint32_t base, allocationBase, allocationProtect, regionSize, state, protect, type;
    };
    using Query = std::size_t(__attribute__((stdcall))*)(const void*, Info*, std::size_t);
    using Protect =
        int(__attribute__((stdcall))*)(void*, std::size_t, std::uint32_t, std::uint32_t*);
    auto query =
        reinterpret_cast<Query>(const_cast<void*>(e2e::FindShim("KERNEL32.dll", "VirtualQuery")));
    auto protect = reinterpret_cast<Protect>(
        const_cast<void*>(e2e::FindShim("KERNEL32.dll", "VirtualProtect")));
    std::string error;
    auto file = e2e::ReadPeFile(e2e::ShippedDllPath(), &error);
    ASSERT_TRUE(file) << error;
    std::map<std::string, std::uint32_t> expected = {
        {".text", e2e::PageExecuteRead}, {".rdata", e2e::PageReadOnly},
        {".data", e2e::PageReadWrite},   {".bss", e2e::PageReadWrite},
        {".idata", e2e::PageReadWrite},  {".reloc", e2e::PageReadOnly},
    };
    for (const e2e::PeSection& section : file->sections) {
        Info info{};
        ASSERT_EQ(query(dll->base + section.virtualAddress, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.allocationBase, Word(dll->base)) << section.name;
        EXPECT_EQ(info.type, e2e::MemImage) << section.name;
        if (expected.contains(section.name)) {
            EXPECT_EQ(info.protect, expected[section.name]) << section.name;
            expected.erase(section.name);
        }
    }
    EXPECT_TRUE(expected.empty()) << "a section missing: " << expected.begin()->first;

    const e2e::PeSection* rdata = nullptr;
    for (const e2e::PeSection& section : file->sections) {
        rdata = section.name == ".rdata" ? &section : rdata;
    }
    ASSERT_NE(rdata, nullptr);
    auto* constant = reinterpret_cast<volatile std::uint8_t*>(dll->base + rdata->virtualAddress);
    const std::uint8_t kept = *constant;
    EXPECT_EXIT(*constant = kept, testing::ExitedWithCode(128 + SIGSEGV), "signal 11");
    std::uint32_t old = 0;
    ASSERT_EQ(protect(const_cast<std::uint8_t*>(constant), 1, e2e::PageReadWrite, &old), 1);
    EXPECT_EQ(old, e2e::PageReadOnly);
    *constant = kept;
    ASSERT_EQ(protect(const_cast<std::uint8_t*>(constant), 1, old, &old), 1);
    EXPECT_EQ(old, e2e::PageReadWrite);
    EXPECT_EXIT(*constant = kept, testing::ExitedWithCode(128 + SIGSEGV), "signal 11");

    std::uint32_t untouched = 0;
    int ownPage = 0;
    EXPECT_EQ(protect(&ownPage, 4, e2e::PageReadOnly, &untouched), 0)
        << "only pages of the images are changed";
}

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
    auto file = e2e::ReadPeFile(e2e::ShippedDllPath(), &error);
    ASSERT_TRUE(file) << error;
    const e2e::PeSection* frames = nullptr;
    for (const e2e::PeSection& section : file->sections) {
        frames = section.name == ".eh_frame" ? &section : frames;
    }
    ASSERT_NE(frames, nullptr);

    const std::vector<e2e::WindowsControl::FrameTables>& tables = Windows().sharedRuntimeTables;
    ASSERT_EQ(tables.size(), 1u);
    auto* begin = static_cast<const std::uint8_t*>(tables[0].begin);
    EXPECT_GE(begin, dll->base + frames->virtualAddress);
    EXPECT_LT(begin, dll->base + frames->virtualAddress + frames->virtualSize);
    EXPECT_TRUE(InPlugin(tables[0].object)) << "its registration record";
    EXPECT_EQ(Windows().sharedRuntimeReferences, 2) << "the process's and the DLL's";

    e2e::UnloadDll(dll);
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
TEST_P(LoadedDll, AtTheGamesExitTheDetachWaitsForNoThreadThatHasEnded) {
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
    console->onPrint = [stopHere](const testhost::PrintedChunk&) { stopHere(&Stop::printing); };
    StartVmThread([this] { Call("PrintMessage", game::String("the last words")); }).detach();
    ASSERT_TRUE(await(&Stop::printing)) << "the print never reached the console";

    e2e::DetachAtProcessExit(dll);
    dll = nullptr;
    EXPECT_EQ(console->printed.size(), 1u);
}

// The thread blocks, the relocation, the image's protection and the
// process's exit are the loader's, for the DLL alone.
QV_ON_DLL(LoadedDll);

// The game is large-address-aware: its objects, as the plugin meets them,
// lie above 2 GiB, where an address read as a signed number is negative.
TEST(GameMemory, TheGamesObjectsLieAbove2GiB) {
    e2e::InstallGame();
    testhost::SimulatedConsole& console = testhost::Console();
    std::vector<std::pair<const char*, const void*>> objects = {
        {"class info", e2e::ReferenceClassInfo()},
        {"console manager", console.consoleManager},
        {"menu manager", console.menuManager},
        {"console menu", console.consoleMenu},
        {"cached menu name", testhost::CachedString("Console")},
        {"cached text", StringCacheSideIntern("a script's text")},
        {"heap block", VmGameAllocate(16)},
    };
    for (const e2e::WorldReference& reference : e2e::World()) {
        objects.emplace_back("reference", reference.reference);
        objects.emplace_back("script object", reference.bound);
    }
    for (const auto& [what, address] : objects) {
        EXPECT_GE(Word(address), 0x80000000u) << what;
    }
}

TEST(Loader, NamesAnImportItDoesNotProvide) {
    std::ifstream in(e2e::ShippedDllPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = "CreateThread";
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    at[name.size() - 1] = 'Z';
    std::ofstream("Renamed.dll", std::ios::binary)
        .write(bytes.data(), static_cast<long>(bytes.size()));

    std::string error;
    EXPECT_EQ(e2e::LoadDll("Renamed.dll", e2e::Placement::PreferredBase, &error), nullptr);
    EXPECT_NE(error.find("KERNEL32.dll!CreateThreaZ"), std::string::npos) << error;
}

TEST(Loader, RefusesAFileThatIsNoDll) {
    std::ofstream("NotADll.dll") << "MZ but nothing more";
    std::string error;
    EXPECT_EQ(e2e::LoadDll("NotADll.dll", e2e::Placement::PreferredBase, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
