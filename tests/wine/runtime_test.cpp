// What only a real runtime shows, on the shipped DLL in Wine's process: lines
// from many threads appended by msvcrt itself, and the shared unwinder of the
// MinGW packages loaded before the DLL.
#include "console_calls.h"
#include "dll_loader.h"
#include "dll_path.h"
#include "plugin_under_test.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <windows.h>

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
// into the game: the DLL's start-up finds it and registers its unwind tables
// there instead of with its own unwinder, and takes them back when it is
// unloaded, so that the shared unwinder keeps no tables of a DLL that is gone.
class SharedUnwinderTest : public testing::TestWithParam<game::Build> {};

using FindFdeFn = const void*(__cdecl*)(void* pc, void* bases);

TEST_P(SharedUnwinderTest, TheDllRegistersItsTablesThereAndTakesThemBack) {
    HMODULE unwinder =
        LoadLibraryExA(QUORVANE_SHARED_UNWINDER, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(unwinder, nullptr) << QUORVANE_SHARED_UNWINDER << " (error " << GetLastError() << ")";
    auto findFde = reinterpret_cast<FindFdeFn>(
        reinterpret_cast<void*>(GetProcAddress(unwinder, "_Unwind_Find_FDE")));
    ASSERT_NE(findFde, nullptr);

    std::string error;
    game::LoadedDll* dll =
        game::LoadDll(game::ShippedDllPath(), game::Placement::PreferredBase, &error);
    ASSERT_NE(dll, nullptr) << error;
    void* query = const_cast<void*>(game::FindExport(*dll, "SKSEPlugin_Query"));
    ASSERT_NE(query, nullptr);
    void* inQuery = static_cast<std::uint8_t*>(query) + 1;
    std::uint32_t bases[3] = {};
    EXPECT_NE(findFde(inQuery, bases), nullptr)
        << "the DLL's tables are not in the shared unwinder";

    // The address is not touched: the lookup only walks the registered tables.
    game::UnloadDll(dll);
    EXPECT_EQ(findFde(inQuery, bases), nullptr)
        << "the shared unwinder still holds the tables of an unloaded DLL";
}

QV_ON_DLL(SharedUnwinderTest);

} // namespace
