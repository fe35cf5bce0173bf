// The PE loader and the simulated process, with the shipped Quorvane.dll: a
// thread block of its own for every thread that runs the DLL's code, a
// relocated copy beside the first, each section protected as its flags ask,
// the game's objects above 2 GiB, and the files the loader must refuse.
#include "dll_path.h"
#include "pe_loader.h"
#include "plugin_under_test.h"
#include "string_cache_side.h"
#include "thread_block.h"
#include "virtual_memory.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {
using game::Windows;
using game::Word;

class LoadedDll : public game::PluginTest {
  protected:
    LoadedDll() { placement = game::Placement::Above2GiB; }
};

// Every thread that runs the DLL's code sees a thread block of its own through FS.
TEST_P(LoadedDll, TheDllsThreadRunsOnABlockOfItsOwn) {
    game::MarkConsoleUp();
    game::ThreadInformationBlock* mainBlock = game::CurrentThreadBlock();
    ASSERT_NE(mainBlock, nullptr);
    std::uint32_t selfThroughFs = 0;
    game::ThreadInformationBlock* threadBlock = nullptr;
    std::uintptr_t stackProbe = 0;
    Windows().onSleep = [&](std::uint32_t) {
        selfThroughFs = game::ReadFsWord(0x18);
        threadBlock = game::CurrentThreadBlock();
        int local = 0;
        stackProbe = reinterpret_cast<std::uintptr_t>(&local);
    };
    EXPECT_TRUE(CallLoad(true));
    EXPECT_EQ(game::JoinStartedThread(0), 0u);

    ASSERT_NE(threadBlock, nullptr);
    EXPECT_NE(threadBlock, mainBlock);
    EXPECT_EQ(selfThroughFs, Word(threadBlock));
    EXPECT_GT(stackProbe, threadBlock->stackLimit);
    EXPECT_LT(stackProbe, threadBlock->stackBase);
    EXPECT_EQ(game::ReadFsWord(0x18), Word(mainBlock));
}

// --- the loader itself ----------------------------------------------------------

// The fixture's copy sits where it was asked to, above 2 GiB. A second copy,
// wherever the system gives room: every relocation applied, its own runtime
// and state, working beside the first.
TEST_P(LoadedDll, ARelocatedCopyRunsTheSame) {
    EXPECT_EQ(Word(dll->base), game::DllBaseAbove2GiB);
    EXPECT_TRUE(dll->relocated);
    std::string error;
    game::LoadedDll* moved =
        game::LoadDll(game::ShippedDllPath(), game::Placement::Elsewhere, &error);
    ASSERT_NE(moved, nullptr) << error;
    EXPECT_TRUE(moved->relocated);
    EXPECT_NE(moved->base, dll->base);

    ExtenderPluginInfo info{};
    auto query = reinterpret_cast<ExtenderQueryFn>(
        const_cast<void*>(game::FindExport(*moved, "SKSEPlugin_Query")));
    EXPECT_TRUE(ExtenderCallQuery(query, game::AcceptedRuntime, 0, &info));
    EXPECT_STREQ(info.pluginName, "quorvane");
    EXPECT_GE(reinterpret_cast<const std::uint8_t*>(info.pluginName), moved->base);

    game::CreateLog();
    Windows().threadCreation = game::ThreadCreation::Fail;
    auto load = reinterpret_cast<ExtenderLoadFn>(
        const_cast<void*>(game::FindExport(*moved, "SKSEPlugin_Load")));
    EXPECT_TRUE(ExtenderCallLoad(load, false));
    EXPECT_EQ(game::LogContent(), "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
                                  "09 Dec 17:06:05 Failed to start console initialize "
                                  "thread!\r\n");
    game::UnloadDll(moved);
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
        reinterpret_cast<Query>(const_cast<void*>(game::FindShim("KERNEL32.dll", "VirtualQuery")));
    auto protect = reinterpret_cast<Protect>(
        const_cast<void*>(game::FindShim("KERNEL32.dll", "VirtualProtect")));
    std::string error;
    auto file = game::ReadPeFile(game::ShippedDllPath(), &error);
    ASSERT_TRUE(file) << error;
    std::map<std::string, std::uint32_t> expected = {
        {".text", game::PageExecuteRead}, {".rdata", game::PageReadOnly},
        {".data", game::PageReadWrite},   {".bss", game::PageReadWrite},
        {".idata", game::PageReadWrite},  {".reloc", game::PageReadOnly},
    };
    for (const game::PeSection& section : file->sections) {
        Info info{};
        ASSERT_EQ(query(dll->base + section.virtualAddress, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.allocationBase, Word(dll->base)) << section.name;
        EXPECT_EQ(info.type, game::MemImage) << section.name;
        if (expected.contains(section.name)) {
            EXPECT_EQ(info.protect, expected[section.name]) << section.name;
            expected.erase(section.name);
        }
    }
    EXPECT_TRUE(expected.empty()) << "a section missing: " << expected.begin()->first;

    const game::PeSection* rdata = nullptr;
    for (const game::PeSection& section : file->sections) {
        rdata = section.name == ".rdata" ? &section : rdata;
    }
    ASSERT_NE(rdata, nullptr);
    auto* constant = reinterpret_cast<volatile std::uint8_t*>(dll->base + rdata->virtualAddress);
    const std::uint8_t kept = *constant;
    EXPECT_EXIT(*constant = kept, testing::ExitedWithCode(128 + SIGSEGV), "signal 11");
    std::uint32_t old = 0;
    ASSERT_EQ(protect(const_cast<std::uint8_t*>(constant), 1, game::PageReadWrite, &old), 1);
    EXPECT_EQ(old, game::PageReadOnly);
    *constant = kept;
    ASSERT_EQ(protect(const_cast<std::uint8_t*>(constant), 1, old, &old), 1);
    EXPECT_EQ(old, game::PageReadWrite);
    EXPECT_EXIT(*constant = kept, testing::ExitedWithCode(128 + SIGSEGV), "signal 11");

    std::uint32_t untouched = 0;
    int ownPage = 0;
    EXPECT_EQ(protect(&ownPage, 4, game::PageReadOnly, &untouched), 0)
        << "only pages of the images are changed";
}

// The thread blocks, the relocation and the image's protection are the
// loader's, for the DLL alone.
QV_ON_DLL(LoadedDll);

// The game is large-address-aware: its objects, as the plugin meets them,
// lie above 2 GiB, where an address read as a signed number is negative.
TEST(GameMemory, TheGamesObjectsLieAbove2GiB) {
    game::InstallGame();
    game::SimulatedConsole& console = game::Console();
    std::vector<std::pair<const char*, const void*>> objects = {
        {"class info", game::ReferenceClassInfo()},
        {"console manager", console.consoleManager},
        {"menu manager", console.menuManager},
        {"console menu", console.consoleMenu},
        {"cached menu name", game::CachedString("Console")},
        {"cached text", StringCacheSideIntern("a script's text")},
        {"heap block", VmGameAllocate(16)},
    };
    for (const game::WorldReference& reference : game::World()) {
        objects.emplace_back("reference", reference.reference);
        objects.emplace_back("script object", reference.bound);
    }
    for (const auto& [what, address] : objects) {
        EXPECT_GE(Word(address), 0x80000000u) << what;
    }
}

TEST(Loader, NamesAnImportItDoesNotProvide) {
    std::ifstream in(game::ShippedDllPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = "CreateThread";
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    at[name.size() - 1] = 'Z';
    std::ofstream("Renamed.dll", std::ios::binary)
        .write(bytes.data(), static_cast<long>(bytes.size()));

    std::string error;
    EXPECT_EQ(game::LoadDll("Renamed.dll", game::Placement::PreferredBase, &error), nullptr);
    EXPECT_NE(error.find("KERNEL32.dll!CreateThreaZ"), std::string::npos) << error;
}

TEST(Loader, RefusesAFileThatIsNoDll) {
    std::ofstream("NotADll.dll") << "MZ but nothing more";
    std::string error;
    EXPECT_EQ(game::LoadDll("NotADll.dll", game::Placement::PreferredBase, &error), nullptr);
    EXPECT_FALSE(error.empty());
}
} // namespace
