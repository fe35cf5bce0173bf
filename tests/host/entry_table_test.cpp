// The game's address range traps every routine of the game that a test did
// not provide, and names it: a plugin call that no test expected ends the
// test program with the routine's name, whatever kind of entry it is. The
// tests' list of those routines and the plugin's table name the same ones.
#include "address_space.h"
#include "host/host_entries.h"
#include "routine_installation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

namespace {
namespace host = quorvane::host;

const auto TrappedExit = testing::ExitedWithCode(128 + SIGTRAP);

TEST(EntryTable, ACallOfARoutineNoTestProvidedIsReportedByName) {
    EXPECT_EXIT(host::HostHeapFree(host::HostHeap.Pointer(), nullptr, 0), TrappedExit,
                "called HostHeapFree, which this test does not provide");
    EXPECT_EXIT(host::RunConsoleCommand(nullptr), TrappedExit,
                "called RunConsoleCommand, which this test does not provide");
    EXPECT_EXIT(reinterpret_cast<void (*)()>(host::NativeFunctionBaseOp18)(), TrappedExit,
                "called NativeFunctionBaseOp18, which this test does not provide");
}

TEST(EntryTable, AnInstalledRoutineIsCalledInstead) {
    static bool called = false;
    testhost::InstallRoutine(host::InitializeConsoleStep1.address,
                             reinterpret_cast<const void*>(+[] { called = true; }));
    testhost::InstallRoutine(host::InitializeConsoleStep2.address,
                             reinterpret_cast<const void*>(+[] {}));
    host::CallInOneBlock(host::InitializeConsoleStep1, host::InitializeConsoleStep2);
    EXPECT_TRUE(called);
    EXPECT_STREQ(testhost::RoutineName(host::InitializeConsoleStep1.address),
                 "InitializeConsoleStep1");
    EXPECT_EQ(testhost::RoutineName(host::ConsoleSelectionGlobal.address), nullptr)
        << "a global is data, not a routine";
}

// The game's executable as Windows maps it: code that can be run but not
// written, data that can be written but not run.
std::uintptr_t EntryAddress(std::uintptr_t body) {
    return body;
}
template <typename Entry> std::uintptr_t EntryAddress(const Entry& entry) {
    return entry.address;
}

TEST(EntryTable, RoutinesLieInTheGamesCodeAndGlobalsInItsData){
#define QV_CHECK_ENTRY(name, address, type)                                                        \
    {                                                                                              \
        const std::uintptr_t at = EntryAddress(host::name);                                        \
        if (testhost::RoutineName(at) != nullptr) {                                                \
            EXPECT_TRUE(at >= testhost::HostCodeBegin && at + 5 <= testhost::HostCodeEnd)          \
                << #name;                                                                          \
        } else {                                                                                   \
            EXPECT_TRUE(at >= testhost::HostCodeEnd && at < testhost::HostRangeEnd) << #name;      \
        }                                                                                          \
    }
    QV_HOST_ENTRIES(QV_CHECK_ENTRY)
#undef QV_CHECK_ENTRY
}

TEST(EntryTable, TheGamesCodeCannotBeWrittenAndItsDataCannotBeRun) {
    const auto faulted = testing::ExitedWithCode(128 + SIGSEGV);
    auto* code = reinterpret_cast<volatile std::uint8_t*>(host::InitializeConsoleStep1.address);
    EXPECT_EXIT(*code = 0x90, faulted, "signal 11");
    EXPECT_EQ(*code, 0xCC) << "still the trap";
    auto* data = reinterpret_cast<volatile std::uint8_t*>(host::ConsoleSelectionGlobal.address);
    *data = 0xC3; // ret, were it run
    EXPECT_EXIT(reinterpret_cast<void (*)()>(host::ConsoleSelectionGlobal.address)(), faulted,
                "signal 11");
}

// Which entries of the plugin's table are code, and which of those it calls
// only as state-preserving calls.
template <typename T> constexpr bool IsPreserved = false;
template <host::PreservedForm Form, typename... Parameters>
constexpr bool IsPreserved<host::PreservedRoutine<Form, Parameters...>> = true;
template <typename T> constexpr bool IsCode = std::is_same_v<T, std::uintptr_t> || IsPreserved<T>;
template <typename Fn> constexpr bool IsCode<host::Routine<Fn>> = true;

// The plugin's table and the tests' list of the game's routines are written
// apart: they name the same routines, and each routine that the game lets
// keep no registers is one that the plugin calls only as a state-preserving
// call (and none else is).
TEST(EntryTable, ThePluginCallsEveryRoutineThatKeepsNoRegistersAsAStatePreservingCall) {
    std::map<std::string, std::string> plugin;
#define QV_ROUTINE_KIND(name, address, type)                                                       \
    {                                                                                              \
        using Entry = std::remove_cv_t<decltype(host::name)>;                                      \
        if constexpr (IsCode<Entry>) {                                                             \
            plugin[#name] = IsPreserved<Entry> ? "keeps no registers" : "keeps its registers";     \
        }                                                                                          \
    }
    QV_HOST_ENTRIES(QV_ROUTINE_KIND)
#undef QV_ROUTINE_KIND
    std::map<std::string, std::string> listed;
    for (const testhost::ListedRoutine& routine : testhost::ListedRoutines()) {
        listed[routine.name] =
            routine.keepsRegisters ? "keeps its registers" : "keeps no registers";
    }
    EXPECT_EQ(plugin, listed);
}
} // namespace
