// The game's address range traps every routine of the host's table that a
// test did not provide, and names it: a plugin call that no test expected
// ends the test program with the routine's name, whatever kind of entry it is.
#include "address_space.h"
#include "host/host_entries.h"

#include <gtest/gtest.h>

#include <csignal>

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

} // namespace
