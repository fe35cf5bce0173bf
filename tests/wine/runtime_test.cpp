// What only a real runtime shows, on the shipped DLL in Wine's process: lines
// from many threads appended by msvcrt itself, and the shared unwinder of the
// MinGW packages loaded before the DLL, which the DLL leaves alone.
#include "console_fixture.h"
#include "dll_path.h"
#include "plugin_under_test.h"
#include "scratch_directory.h"
#include "system_loader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace host = quorvane::host;
using game::Windows;

// msvcrt's append moves each open's position to the end and then writes: two
// opens that write at once can land on the same end. Only the plugin's own
// serialisation of its log work keeps every line.
class RealAppendTest : public console_test::ConsoleTest {
  protected:
    using WriteFileFn = BOOL(WINAPI*)(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*);

    // Between msvcrt's move to the end and its write, the writing thread lets
    // the others run, as a busy disk or a preempted thread does: appends that
    // are not kept apart then meet every time rather than now and then.
    static BOOL WINAPI YieldingWriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                                         OVERLAPPED* overlapped) {
        for (int i = 0; i < 8; ++i) {
            SwitchToThread();
        }
        return systemWriteFile(file, data, size, written, overlapped);
    }

    void SetUp() override {
        console_test::ConsoleTest::SetUp();
        systemWriteFile = reinterpret_cast<WriteFileFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
        ASSERT_NE(systemWriteFile, nullptr);
        ASSERT_TRUE(game::ReplaceImport(GetModuleHandleA("msvcrt.dll"), "kernel32.dll", "WriteFile",
                                        reinterpret_cast<const void*>(&YieldingWriteFile)))
            << "msvcrt writes files without kernel32's WriteFile here";
    }
    void TearDown() override {
        game::ReplaceImport(GetModuleHandleA("msvcrt.dll"), "kernel32.dll", "WriteFile",
                            reinterpret_cast<const void*>(systemWriteFile));
        console_test::ConsoleTest::TearDown();
    }

    static inline WriteFileFn systemWriteFile = nullptr;
};

TEST_P(RealAppendTest, LinesFromManyThreadsAtOnceAreAllKept) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    game::CreateLog();
    game::Set(host::MenuManagerGlobal, static_cast<host::MenuManager*>(nullptr));
    // Commands log under the console lock, selections under none: both kinds
    // at once, from threads that the system schedules.
    constexpr int Threads = 8;
    constexpr int CallsEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.push_back(StartVmThread([this, t] {
            for (int i = 0; i < CallsEach; ++i) {
                if (t % 2 == 0) {
                    Command("tgm");
                } else {
                    Select(nullptr);
                }
            }
        }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string command = "09 Dec 17:06:05 Failed to get console pointer!\r\n";
    const std::string selection =
        "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n";
    const std::string log = game::LogContent();
    std::size_t commands = 0;
    std::size_t selections = 0;
    std::size_t torn = 0;
    for (std::size_t at = 0; at < log.size();) {
        if (log.compare(at, command.size(), command) == 0) {
            ++commands;
            at += command.size();
        } else if (log.compare(at, selection.size(), selection) == 0) {
            ++selections;
            at += selection.size();
        } else {
            ++torn;
            std::size_t end = log.find("\r\n", at);
            at = end == std::string::npos ? log.size() : end + 2;
        }
    }
    EXPECT_EQ(commands, std::size_t{Threads / 2 * CallsEach}) << "command lines lost";
    EXPECT_EQ(selections, std::size_t{Threads / 2 * CallsEach}) << "selection lines lost";
    EXPECT_EQ(torn, 0u) << "lines torn by appends that met";
}

QV_ON_DLL(RealAppendTest);

// The MinGW packages' shared unwinder, as another mod may have loaded it
// into the game: the DLL's load and unload leave it alone. They take no
// reference to it (its load count is the same before, during and after the
// DLL's life) and hand it no unwind tables.
class SharedUnwinderTest : public testing::TestWithParam<game::Build> {};

using FindFdeFn = const void*(__cdecl*)(void* pc, void* bases);

// The loader's count of a module's loads, which LoadLibrary raises and
// FreeLibrary lowers: the 16-bit field at 0x38 of the module's entry in the
// process's list of loaded modules (the process block at fs:[0x30], its
// loader data at 0x0C, the list in load order at 0x0C of that, each entry's
// base at 0x18). -1 when the module is not in the list.
int LoadCount(HMODULE module) {
    const std::uint8_t* process = nullptr;
    asm volatile("movl %%fs:0x30, %0" : "=r"(process));
    const std::uint8_t* loaderData = *reinterpret_cast<std::uint8_t* const*>(process + 0x0C);
    auto* head = reinterpret_cast<const LIST_ENTRY*>(loaderData + 0x0C);
    for (const LIST_ENTRY* entry = head->Flink; entry != head; entry = entry->Flink) {
        auto* bytes = reinterpret_cast<const std::uint8_t*>(entry);
        if (*reinterpret_cast<void* const*>(bytes + 0x18) == module) {
            return *reinterpret_cast<const std::uint16_t*>(bytes + 0x38);
        }
    }
    return -1;
}

TEST_P(SharedUnwinderTest, TheDllTakesNoReferenceToItAndHandsItNoTables) {
    HMODULE unwinder =
        LoadLibraryExA(QUORVANE_SHARED_UNWINDER, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(unwinder, nullptr) << QUORVANE_SHARED_UNWINDER << " (error " << GetLastError() << ")";
    auto findFde = reinterpret_cast<FindFdeFn>(
        reinterpret_cast<void*>(GetProcAddress(unwinder, "_Unwind_Find_FDE")));
    ASSERT_NE(findFde, nullptr);
    const int before = LoadCount(unwinder);
    ASSERT_GT(before, 0);
    // The count is the one a reference moves.
    ASSERT_EQ(LoadLibraryExA(QUORVANE_SHARED_UNWINDER, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
              unwinder);
    ASSERT_EQ(LoadCount(unwinder), before + 1);
    FreeLibrary(unwinder);
    ASSERT_EQ(LoadCount(unwinder), before);

    std::string error;
    game::LoadedDll* dll =
        game::LoadDll(game::ShippedDllPath(), game::Placement::PreferredBase, &error);
    ASSERT_NE(dll, nullptr) << error;
    EXPECT_EQ(LoadCount(unwinder), before) << "while the DLL is loaded";
    void* query = const_cast<void*>(game::FindExport(*dll, "SKSEPlugin_Query"));
    ASSERT_NE(query, nullptr);
    std::uint32_t bases[3] = {};
    // The address is not touched: the lookup only walks the registered tables.
    EXPECT_EQ(findFde(static_cast<std::uint8_t*>(query) + 1, bases), nullptr)
        << "the DLL's tables are in the shared unwinder";

    game::UnloadDll(dll);
    EXPECT_EQ(LoadCount(unwinder), before) << "after the DLL is gone";
}

QV_ON_DLL(SharedUnwinderTest);

} // namespace
