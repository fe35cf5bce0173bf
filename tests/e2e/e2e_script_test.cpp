// Script calls of the real DLL's five functions, made by the script VM's
// side (MSVC-ABI code) through the objects that the DLL registered: the
// results as the VM reads them, the console's view, the stack after every
// slot, and the log file's bytes.
#include "console_sim.h"
#include "dll_loader.h"
#include "dll_path.h"
#include "world.h"
#include "host_call.h"
#include "msvc_side.h"
#include "scratch_directory.h"
#include "vm_host.h"
#include "vm_side.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {
using e2e::CallScriptFunction;
using e2e::Windows;

const char* const FunctionNames[] = {"PrintMessage", "ExecuteCommand", "SetSelectedReference",
                                     "GetSelectedReference", "GetVersion"};

std::uint32_t Word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

class RegisteredDll : public testing::Test {
  protected:
    // SetUp runs the whole start-up in order: shims reset, clock set, game installed and console
    // marked up before the DLL loads. The plugin then starts and its first started thread must end
    // with 0 before any test runs. Last, the log file is truncated so each test sees only its own
    // writes.
    void SetUp() override {
        e2e::ResetWindows();
        // The helper's value is in seconds and the shim clock counts milliseconds, hence the
        // factor of 1000.
        Windows().clockMilliseconds =
            static_cast<std::int64_t>(testhost::NinthOfDecember2026()) * 1000;
        e2e::InstallGame();
        console = &testhost::Console();
        testhost::MarkConsoleUp();
        std::string error;
        dll = e2e::LoadDll(e2e::ShippedDllPath(), e2e::Placement::PreferredBase, &error);
        ASSERT_NE(dll, nullptr) << error;
        ASSERT_TRUE(e2e::StartPlugin(*dll, &error)) << error;
        ASSERT_EQ(e2e::JoinStartedThread(0), 0u);
        // Opening in "wb" mode and closing at once leaves an empty log file.
        std::fclose(std::fopen("Quorvane.txt", "wb"));
    }
    // The DLL is unloaded while the shims still hold this test's state, and only then are they
    // reset.
    void TearDown() override {
        e2e::UnloadDll(dll);
        e2e::ResetWindows();
    }

    e2e::LoadedDll* dll = nullptr;
    testhost::SimulatedConsole* console = nullptr;
};

// The game's heap never hands out zeroed blocks, and its initialiser reads
// fields of its own as zero: the DLL must have filled every byte after the
// table pointer before it ran.
TEST_F(RegisteredDll, EachBlockIsAllZeroWhenTheHostsInitialiserRuns) {
    // The inits entries follow the registration order, which matches FunctionNames.
    // NonZeroBytesAtInit answers an empty string when every byte after the table pointer was zero.
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    ASSERT_EQ(bases->initCount, 5u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(testhost::NonZeroBytesAtInit(bases->inits[i]), "") << FunctionNames[i];
    }
}

TEST_F(RegisteredDll, RegistersTheFiveFunctionsUnderUlvaricWithTheirFlag) {
    const VmRegistryLog* registry = VmRegistryRecorded();
    EXPECT_EQ(registry->unexpectedSlots, 0u);
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    ASSERT_EQ(bases->initCount, 5u);
    // Parameter counts in FunctionNames order: PrintMessage, ExecuteCommand and
    // SetSelectedReference take one argument each, and the two getters take none.
    const unsigned parameterCounts[] = {1, 1, 1, 0, 0};
    std::vector<unsigned> slots;
    for (unsigned i = 0; i < registry->count; ++i) {
        slots.push_back(registry->calls[i].slot);
    }
    // Each object: the class info for reference types (slot 10) as it is
    // built, then AddNativeFunction (23) and the flag (25).
    EXPECT_EQ(slots, (std::vector<unsigned>{23, 25, 23, 25, 10, 23, 25, 10, 23, 25, 23, 25}));
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(FunctionNames[i]);
        EXPECT_STREQ(bases->inits[i].functionName, FunctionNames[i]);
        EXPECT_STREQ(bases->inits[i].className, "Ulvaric");
        EXPECT_EQ(bases->inits[i].staticFlag, 1u);
        EXPECT_EQ(bases->inits[i].parameterCount, parameterCounts[i]);
        void* function = VmRegisteredFunction(FunctionNames[i]);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function, bases->inits[i].object);
    }
    // Each flag call (slot 25) carries the class name in word 0 and the value 1 in word 2.
    for (unsigned i = 0; i < registry->count; ++i) {
        if (registry->calls[i].slot == 25) {
            EXPECT_STREQ(reinterpret_cast<const char*>(registry->calls[i].words[0]), "Ulvaric");
            EXPECT_EQ(registry->calls[i].words[2], 1u);
        }
    }
}

TEST_F(RegisteredDll, GetVersionAnswersTwo) {
    // The argument value is all zero because GetVersion takes no parameters.
    VmValue result = CallScriptFunction("GetVersion", VmValue{0, 0});
    EXPECT_EQ(result.typeTag, 3u);
    EXPECT_EQ(result.datum, 2u);
}

// --- the objects at the byte level ---------------------------------------------

struct SlotCall {
    // An index into the object's table of function pointers.
    unsigned slot;
    // How many 32-bit stack words the host pushes for that slot.
    int argumentCount;
};
// Slots 1 to 21 with the number of stack words the host passes to each; the
// forwarding slots (6, 15, 16, 18) take what the host's own operations take.
const SlotCall SharedSlots[] = {{1, 0},  {2, 0},  {3, 0},  {5, 0},  {6, 3},  {7, 0},  {8, 0},
                                {9, 0},  {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 1}, {15, 2},
                                {16, 1}, {17, 2}, {18, 3}, {19, 0}, {20, 1}, {21, 0}};

// Reads the object's first word as a pointer to its table and returns entry slot. For example,
// slot 4 gives the fifth pointer.
const void* SlotAddress(void* object, unsigned slot) {
    return (*static_cast<const void* const* const*>(object))[slot];
}

TEST_F(RegisteredDll, EverySlotLeavesTheStackAsTheHostExpects) {
    for (const char* name : FunctionNames) {
        SCOPED_TRACE(name);
        void* function = VmRegisteredFunction(name);
        ASSERT_NE(function, nullptr);
        for (const SlotCall& call : SharedSlots) {
            // Output and the arguments start with recognisable values, so a slot that reads or
            // writes them touches known memory. HostCall answers 0 when the stack comes back as
            // the host expects.
            std::uint32_t output = 0xFFFFFFFF;
            std::uint32_t arguments[3] = {0x16161616u, Word(&output), 7};
            std::uint32_t registers[2] = {};
            EXPECT_EQ(HostCall(SlotAddress(function, call.slot), HostThiscall, function, arguments,
                               call.argumentCount, registers),
                      0)
                << "slot " << call.slot;
        }
        // Slot 22 with the VM's five words.
        VmStack stack{};
        // Slot 22 is the run operation. It gets a VM stack holding one empty string argument, and
        // a result slot prepared for a reference result.
        VmMakeStack(&stack, e2e::StringArgument(""));
        VmValue result{};
        std::uint32_t runArguments[5] = {0x11111111u, Word(VmRegistry()), 0x33333333u,
                                         Word(&result), Word(&stack)};
        std::uint32_t registers[2] = {};
        e2e::PrepareReferenceResult();
        EXPECT_EQ(
            HostCall(SlotAddress(function, 22), HostThiscall, function, runArguments, 5, registers),
            0);
        // The run operation returns a bool, so only the low byte of EAX counts.
        EXPECT_EQ(registers[0] & 0xFF, 1u) << "the run operation answers true in AL";
    }
}

TEST_F(RegisteredDll, SlotFourReturnsTheTypeThroughTheCallersStorage) {
    // Expected types in FunctionNames order: 0 for the three functions that return nothing, the
    // reference class info for GetSelectedReference, and 3 for GetVersion. The 3 is the same tag
    // its result carried above.
    const std::uint32_t expected[] = {0, 0, 0, Word(e2e::ReferenceClassInfo()), 3};
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(FunctionNames[i]);
        void* function = VmRegisteredFunction(FunctionNames[i]);
        EXPECT_EQ(VmCopyReturnType(function), expected[i]);

        // The storage starts as 0xEEEEEEEE, so a slot that never writes it is caught. Slot 4 must
        // both write through the pointer and return that pointer in EAX.
        std::uint32_t storage = 0xEEEEEEEE;
        std::uint32_t arguments[1] = {Word(&storage)};
        std::uint32_t registers[2] = {};
        EXPECT_EQ(
            HostCall(SlotAddress(function, 4), HostThiscall, function, arguments, 1, registers), 0);
        EXPECT_EQ(storage, expected[i]);
        EXPECT_EQ(registers[0], Word(&storage)) << "EAX holds the storage's address";
    }
}

// Slot 0 acts as a deleting destructor. The base is always torn down, and the block is freed only
// when bit 0 of the flag word is set. In both cases it returns the object's own address in EAX.
TEST_F(RegisteredDll, SlotZeroTearsDownAndFreesOnlyWithBitZero) {
    const VmHeapLog* heap = VmHeap();
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    void* kept = VmRegisteredFunction("GetVersion");
    void* freed = VmRegisteredFunction("PrintMessage");
    unsigned freesBefore = heap->frees;

    std::uint32_t flags[1] = {0};
    std::uint32_t registers[2] = {};
    // With flags 0 the object is destroyed, but the free count must not change.
    EXPECT_EQ(HostCall(SlotAddress(kept, 0), HostThiscall, kept, flags, 1, registers), 0);
    EXPECT_EQ(registers[0], Word(kept));
    ASSERT_EQ(bases->destroyCount, 1u);
    EXPECT_EQ(bases->destroyed[0], kept);
    EXPECT_EQ(heap->frees, freesBefore);

    // This call frees one more block, the object itself, with no extra offset.
    VmDeleteFunction(freed); // the VM's `delete`: slot 0 with flags 1
    ASSERT_EQ(bases->destroyCount, 2u);
    EXPECT_EQ(bases->destroyed[1], freed);
    ASSERT_EQ(heap->frees, freesBefore + 1);
    EXPECT_EQ(heap->freed[freesBefore], freed);
    EXPECT_EQ(heap->lastFreeExtra, 0u);

    void* alsoFreed = VmRegisteredFunction("ExecuteCommand");
    // A direct call with flags 1 must free the same way as the VM's own delete did.
    flags[0] = 1;
    EXPECT_EQ(HostCall(SlotAddress(alsoFreed, 0), HostThiscall, alsoFreed, flags, 1, registers), 0);
    EXPECT_EQ(registers[0], Word(alsoFreed));
    ASSERT_EQ(heap->frees, freesBefore + 2);
    EXPECT_EQ(heap->freed[freesBefore + 1], alsoFreed);
}

} // namespace
