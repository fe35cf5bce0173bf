// Native function objects as the script VM meets them, on both builds: each
// object's bytes and slot table as registration left them, every slot called
// as the VM's code calls it (MSVC-ABI code for the values, a raw call for the
// stack and the registers), the forwarding slots handing the call on
// untouched, and destruction through slot 0.
#include "binding_fixture.h"
#include "host_call.h"
#include "string_cache_side.h"

#include <set>
#include <string>

namespace bindingtest {
namespace {

using game::ScriptType;

std::uint32_t TagOf(ScriptType type, const void* referenceClass) {
    switch (type) {
    case ScriptType::None:
        return 0;
    case ScriptType::String:
        return 2;
    case ScriptType::Integer:
        return 3;
    case ScriptType::Reference:
        return Word(referenceClass);
    }
    return 0xFFFFFFFF;
}

// Offsets of the object's fields.
constexpr std::size_t HostWordAt = 4, FunctionNameAt = 8, ClassNameAt = 12, ExtraFieldAAt = 16,
                      ReturnTypeAt = 20, ParametersAt = 24, ParameterWordAt = 28,
                      ParameterCountAt = 30, FlagAAt = 32, FlagBAt = 33, UnusedAt = 34,
                      HostValueAt = 36, ExtraFieldBAt = 40, CallbackAt = 44;

class NativeFunctionTest : public LoadedPlugin {
  protected:
    void SetUp() override {
        LoadedPlugin::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        FreshVm();
        ASSERT_TRUE(CallRegistration());
    }

    static std::uint32_t ParameterType(const void* function) {
        return At(At<const void*>(function, ParametersAt), 4);
    }
};

TEST_P(NativeFunctionTest, EachObjectIsBuiltInTheHostsOrderWithItsTypes) {
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    ASSERT_EQ(bases->initCount, ScriptFunctionCount);
    std::set<const void*> callbacks;
    for (unsigned i = 0; i < ScriptFunctionCount; ++i) {
        SCOPED_TRACE(ScriptFunctions[i].name);
        const game::ScriptFunction& signature = ScriptFunctions[i];
        void* function = VmRegisteredFunction(ScriptFunctions[i].name);
        ASSERT_NE(function, nullptr);
        const VmInitCall& init = bases->inits[i];
        EXPECT_EQ(init.object, function);

        // While the host's initialiser ran the object was a NativeFunction:
        // the shared slots already there, the run operation not yet.
        auto atInit = static_cast<SlotTable>(init.tableAtCall);
        for (unsigned slot = 0; slot < 22; ++slot) {
            EXPECT_EQ(atInit[slot], SlotAddress(function, slot)) << "slot " << slot;
        }
        EXPECT_NE(atInit[22], SlotAddress(function, 22));
        EXPECT_TRUE(InPlugin(TableOf(function)));

        // The host's fields keep what its initialiser put there (the names
        // are its cached copies, not the texts it was given); the plugin's
        // hold the types and the callback.
        EXPECT_EQ(At(function, HostWordAt), VmInitHostWord);
        EXPECT_STREQ(init.functionName, ScriptFunctions[i].name);
        EXPECT_STREQ(init.className, "Ulvaric");
        EXPECT_EQ(At<const char*>(function, FunctionNameAt),
                  StringCacheSideIntern(ScriptFunctions[i].name));
        EXPECT_EQ(At<const char*>(function, ClassNameAt), StringCacheSideIntern("Ulvaric"));
        EXPECT_EQ(At(function, ExtraFieldAAt), 0u);
        EXPECT_EQ(At(function, ReturnTypeAt), TagOf(signature.result, WorldClassInfo()));
        EXPECT_EQ(VmCopyReturnType(function), TagOf(signature.result, WorldClassInfo()));
        if (signature.parameterCount == 1) {
            EXPECT_EQ(ParameterType(function), TagOf(signature.parameter, WorldClassInfo()));
            EXPECT_EQ(At(At<const void*>(function, ParametersAt), 0), 0u) << "the host's word";
        }
        EXPECT_EQ(At<std::uint16_t>(function, ParameterWordAt), VmInitParameterWord);
        EXPECT_EQ(At<std::uint16_t>(function, ParameterCountAt), signature.parameterCount);
        EXPECT_EQ(At<std::uint8_t>(function, FlagAAt), VmInitFlagA);
        EXPECT_EQ(At<std::uint8_t>(function, FlagBAt), VmInitFlagB);
        EXPECT_EQ(At<std::uint16_t>(function, UnusedAt), 0u);
        EXPECT_EQ(At(function, HostValueAt), VmInitHostValue);
        EXPECT_EQ(At(function, ExtraFieldBAt), 0u);
        const void* callback = At<const void*>(function, CallbackAt);
        EXPECT_TRUE(InPlugin(callback));
        callbacks.insert(callback);
    }
    EXPECT_EQ(callbacks.size(), ScriptFunctionCount) << "each function calls its own";

    // One class per signature: the two string functions share a table; all
    // share the code of slots 0 to 21 and differ in the run operation.
    std::set<const void*> tables, runOperations;
    for (const game::ScriptFunction& scriptFunction : ScriptFunctions) {
        const char* name = scriptFunction.name;
        void* function = VmRegisteredFunction(name);
        tables.insert(TableOf(function));
        runOperations.insert(SlotAddress(function, 22));
        for (unsigned slot = 0; slot < 22; ++slot) {
            EXPECT_EQ(SlotAddress(function, slot),
                      SlotAddress(VmRegisteredFunction("PrintMessage"), slot))
                << name << " slot " << slot;
        }
    }
    EXPECT_EQ(tables.size(), 4u);
    EXPECT_EQ(runOperations.size(), 4u);
    EXPECT_EQ(TableOf(VmRegisteredFunction("PrintMessage")),
              TableOf(VmRegisteredFunction("ExecuteCommand")));
}

struct LookupCase {
    const char* name;
    bool result;
    bool giveClassInfo;
};

// A lookup that finds nothing leaves the reference types at 0, the same as
// no type, takes no count that was not handed out, and spoils nothing else.
TEST_P(NativeFunctionTest, AFailedClassLookupLeavesTheReferenceTypesAtZero) {
    const LookupCase cases[] = {
        {"false with a class info", false, true},
        {"false with null", false, false},
        {"true with null", true, false},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshVm(c.result, c.giveClassInfo ? WorldClassInfo() : nullptr);
        ASSERT_TRUE(CallRegistration());

        EXPECT_EQ(ParameterType(VmRegisteredFunction("SetSelectedReference")), 0u);
        EXPECT_EQ(VmCopyReturnType(VmRegisteredFunction("GetSelectedReference")), 0u);
        EXPECT_EQ(ParameterType(VmRegisteredFunction("PrintMessage")), 2u);
        EXPECT_EQ(VmCopyReturnType(VmRegisteredFunction("GetVersion")), 3u);
        EXPECT_EQ(At(WorldClassInfo(), 0), 1000u);
        EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 0u);
        EXPECT_EQ(VmHeap()->frees, 0u);
    }
}

// The class info stays in use as a type after the lookup's count is dropped,
// which is safe only while the registry keeps a count of its own. When the
// lookup's count is the last one it is kept, so the type never names freed
// memory.
TEST_P(NativeFunctionTest, ALookupCountThatIsTheLastOneIsKeptSoTheTypeStaysValid) {
    host::ScriptClassInfo& lonely = game::InGameHeap(host::ScriptClassInfo{0, {"ObjectReference"}});
    FreshVm(true, &lonely);
    ASSERT_TRUE(CallRegistration());

    EXPECT_EQ(ParameterType(VmRegisteredFunction("SetSelectedReference")), Word(&lonely));
    EXPECT_EQ(VmCopyReturnType(VmRegisteredFunction("GetSelectedReference")), Word(&lonely));
    EXPECT_EQ(lonely.referenceCount, 1u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 0u);
    EXPECT_EQ(VmHeap()->frees, 0u);
}

// --- slots 1 to 21 ---------------------------------------------------------------

struct SlotCase {
    unsigned slot;
    std::int32_t argumentCount;
    std::uint32_t arguments[2];
    std::uint32_t registerMask; // of EAX; 0xFF for a byte or a boolean in AL, 0 for none
};

// Every slot as the VM declares it gives the object's value, pops its own
// arguments (thiscall), answers in the register the host reads, and leaves
// the object as it was.
TEST_P(NativeFunctionTest, SharedSlotsAnswerFromTheObjectAsTheVmCallsThem) {
    for (const game::ScriptFunction& scriptFunction : ScriptFunctions) {
        const char* name = scriptFunction.name;
        SCOPED_TRACE(name);
        void* function = VmRegisteredFunction(name);
        Put<std::uint16_t>(function, ParameterCountAt, 0xFFFF); // widened without sign
        std::uint32_t output = 0x17171717;
        const std::uint32_t type = At(function, ReturnTypeAt);
        const auto address = [function](std::size_t offset) {
            return Word(static_cast<char*>(function) + offset);
        };
        const struct {
            SlotCase call;
            unsigned long long expected;
        } cases[] = {
            {{1, 0, {}, ~0u}, address(FunctionNameAt)},
            {{2, 0, {}, ~0u}, address(ClassNameAt)},
            {{3, 0, {}, ~0u}, address(ExtraFieldAAt)},
            {{5, 0, {}, ~0u}, 65535},
            {{7, 0, {}, ~0u}, 65535},
            {{8, 0, {}, 0xFF}, 1},
            {{9, 0, {}, 0xFF}, VmInitFlagA},
            {{10, 0, {}, 0xFF}, 0},
            {{11, 0, {}, ~0u}, 0},
            {{12, 0, {}, ~0u}, VmInitHostValue},
            {{13, 0, {}, ~0u}, address(ExtraFieldBAt)},
            {{14, 1, {0x14141414}, 0}, 0},
            {{17, 2, {5, Word(&output)}, 0xFF}, 0},
            {{17, 2, {5, 0}, 0xFF}, 0}, // no output: nothing written
            {{19, 0, {}, 0xFF}, VmInitFlagB},
            {{21, 0, {}, 0xFF}, 1},
        };
        const ObjectBytes before = BytesOf(function);
        for (const auto& c : cases) {
            const SlotCase& call = c.call;
            SCOPED_TRACE("slot " + std::to_string(call.slot));
            const bool writesOutput = call.slot == 17 && call.arguments[1] != 0;
            EXPECT_EQ(
                VmCallFunctionSlot(function, call.slot, call.arguments[0], call.arguments[1], 0),
                c.expected);
            if (writesOutput) {
                EXPECT_EQ(output, 0u) << "written even though it reports false";
                output = 0x17171717;
            }
            std::uint32_t eaxEdx[2] = {};
            EXPECT_EQ(HostCall(SlotAddress(function, call.slot), HostThiscall, function,
                               call.arguments, call.argumentCount, eaxEdx),
                      0);
            EXPECT_EQ(eaxEdx[0] & call.registerMask, c.expected & call.registerMask);
            if (writesOutput) {
                EXPECT_EQ(output, 0u);
                output = 0x17171717;
            }
        }
        EXPECT_TRUE(BytesOf(function) == before) << "the accessors only read";
        EXPECT_EQ(At(function, ReturnTypeAt), type);
    }
}

TEST_P(NativeFunctionTest, SlotTwentyStoresTheByteThatSlotNineteenReads) {
    void* function = VmRegisteredFunction("GetVersion");
    ObjectBytes expected = BytesOf(function);

    VmCallFunctionSlot(function, 20, 0x7E, 0, 0);
    expected.bytes[FlagBAt] = 0x7E;
    EXPECT_TRUE(BytesOf(function) == expected);
    EXPECT_EQ(VmCallFunctionSlot(function, 19, 0, 0, 0), 0x7Eu);

    // The host passes the byte in a whole stack word; only its low byte counts.
    const std::uint32_t word = 0xFFFFFF3C;
    std::uint32_t eaxEdx[2] = {};
    EXPECT_EQ(HostCall(SlotAddress(function, 20), HostThiscall, function, &word, 1, eaxEdx), 0);
    expected.bytes[FlagBAt] = 0x3C;
    EXPECT_TRUE(BytesOf(function) == expected) << "flagA and the bytes at 34 untouched";
}

TEST_P(NativeFunctionTest, SlotTwentyOneSaysWhetherThereIsACallback) {
    void* function = VmRegisteredFunction("PrintMessage");
    const void* callback = At<const void*>(function, CallbackAt);
    Put<const void*>(function, CallbackAt, nullptr);
    EXPECT_EQ(VmCallFunctionSlot(function, 21, 0, 0, 0), 0u);
    std::uint32_t eaxEdx[2] = {0xFFFFFFFF, 0};
    EXPECT_EQ(HostCall(SlotAddress(function, 21), HostThiscall, function, nullptr, 0, eaxEdx), 0);
    EXPECT_EQ(eaxEdx[0] & 0xFF, 0u);
    Put(function, CallbackAt, callback);
}

// The host's type has a constructor, so the host receives it through storage
// that it provides (the first stack word), with that address back in EAX.
TEST_P(NativeFunctionTest, SlotFourReturnsTheTypeThroughTheCallersStorage) {
    for (unsigned i = 0; i < ScriptFunctionCount; ++i) {
        SCOPED_TRACE(ScriptFunctions[i].name);
        void* function = VmRegisteredFunction(ScriptFunctions[i].name);
        const std::uint32_t expected = TagOf(ScriptFunctions[i].result, WorldClassInfo());
        EXPECT_EQ(VmCopyReturnType(function), expected);

        std::uint32_t storage = 0xEEEEEEEE;
        const std::uint32_t argument = Word(&storage);
        std::uint32_t eaxEdx[2] = {};
        EXPECT_EQ(HostCall(SlotAddress(function, 4), HostThiscall, function, &argument, 1, eaxEdx),
                  0);
        EXPECT_EQ(storage, expected);
        EXPECT_EQ(eaxEdx[0], Word(&storage));
    }
}

// --- the forwarding slots 6, 15, 16 and 18 --------------------------------------

TEST_P(NativeFunctionTest, ForwardingSlotsHandTheCallToTheHostUntouched) {
    for (const game::ScriptFunction& scriptFunction : ScriptFunctions) {
        const char* name = scriptFunction.name;
        SCOPED_TRACE(name);
        void* function = VmRegisteredFunction(name);
        VmForgetCalls();
        // The host's bodies answer from their arguments and the object.
        EXPECT_EQ(VmCallFunctionSlot(function, 6, 10, 20, 30),
                  10u * 3 + 20 * 5 + 30 * 7 + Word(function));
        EXPECT_EQ(VmCallFunctionSlot(function, 15, 0x1515, 0xABCDEF01, 0),
                  (static_cast<unsigned long long>(0x1515 ^ Word(function)) << 32) | 0xABCDEF01);
        EXPECT_EQ(VmCallFunctionSlot(function, 16, 0x16161616, 0, 0), 1u);
        EXPECT_EQ(VmCallFunctionSlot(function, 16, 5, 0, 0), 0u);
        EXPECT_EQ(VmCallFunctionSlot(function, 18, 1, 2, 4), Word(function) + 7);

        const VmFunctionBaseLog* log = VmFunctionBaseRecorded();
        ASSERT_EQ(log->forwardCount, 5u);
        const VmForwardCall expected[] = {{6, function, {10, 20, 30}},
                                          {15, function, {0x1515, 0xABCDEF01, 0}},
                                          {16, function, {0x16161616, 0, 0}},
                                          {16, function, {5, 0, 0}},
                                          {18, function, {1, 2, 4}}};
        for (unsigned i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(log->forwards[i].slot, expected[i].slot);
            EXPECT_EQ(log->forwards[i].object, expected[i].object);
            for (unsigned a = 0; a < 3; ++a) {
                EXPECT_EQ(log->forwards[i].arguments[a], expected[i].arguments[a]);
            }
        }

        // The host's body pops the arguments; its result reaches the caller.
        const std::uint32_t arguments[3] = {1, 2, 3};
        const struct {
            unsigned slot;
            std::int32_t count;
        } shapes[] = {{6, 3}, {15, 2}, {16, 1}, {18, 3}};
        for (const auto& shape : shapes) {
            std::uint32_t eaxEdx[2] = {};
            EXPECT_EQ(HostCall(SlotAddress(function, shape.slot), HostThiscall, function, arguments,
                               shape.count, eaxEdx),
                      0)
                << "slot " << shape.slot;
            if (shape.slot == 15) {
                EXPECT_EQ(eaxEdx[0], 2u);
                EXPECT_EQ(eaxEdx[1], 1u ^ Word(function));
            }
        }
    }
}

// Nothing of ours runs between the VM and the host's body: each forwarding
// slot is exactly `mov $body, %eax; jmp *%eax`.
TEST_P(NativeFunctionTest, ForwardingSlotsAreAJumpToTheHostsBodyAndNothingElse) {
    const std::pair<unsigned, std::uintptr_t> slots[] = {{6, host::NativeFunctionBaseOp6},
                                                         {15, host::NativeFunctionBaseOp15},
                                                         {16, host::NativeFunctionBaseOp16},
                                                         {18, host::NativeFunctionBaseOp18}};
    void* function = VmRegisteredFunction("GetSelectedReference");
    for (auto [slot, body] : slots) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const auto* code = static_cast<const std::uint8_t*>(SlotAddress(function, slot));
        EXPECT_TRUE(InPlugin(code));
        EXPECT_EQ(code[0], 0xB8); // mov imm32, %eax
        EXPECT_EQ(At(code, 1), body);
        EXPECT_EQ(code[5], 0xFF); // jmp *%eax
        EXPECT_EQ(code[6], 0xE0);
    }
}

// --- slot 0 ---------------------------------------------------------------------

// What is left after slot 0 has torn an object down is the interface alone:
// its own slot 0, and one stub for the pure slots 1 to 22.
void ExpectInterfaceTable(SlotTable table, SlotTable concrete) {
    EXPECT_NE(table, concrete);
    EXPECT_NE(table[0], concrete[0]);
    for (unsigned slot = 1; slot <= 22; ++slot) {
        EXPECT_EQ(table[slot], table[1]) << "slot " << slot;
        EXPECT_NE(table[slot], concrete[slot]) << "slot " << slot;
    }
}

TEST_P(NativeFunctionTest, DeleteTearsDownWithTheSharedTableAndGivesTheStorageBack) {
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    const VmHeapLog* heap = VmHeap();
    void* function = VmRegisteredFunction("PrintMessage");
    SlotTable concrete = TableOf(function);

    VmDeleteFunction(function); // the VM's `delete`: slot 0 with flags 1

    ASSERT_EQ(bases->destroyCount, 1u);
    EXPECT_EQ(bases->destroyed[0], function);
    EXPECT_EQ(bases->tableAtDestroy[0], bases->inits[0].tableAtCall) << "NativeFunction's";
    ASSERT_EQ(heap->frees, 1u);
    EXPECT_EQ(heap->freed[0], function);
    EXPECT_EQ(heap->lastFreeExtra, 0u);
    EXPECT_EQ(heap->lastHeap, host::HostHeap.Pointer());
    // What the storage held when it went back to the heap.
    ExpectInterfaceTable(static_cast<SlotTable>(heap->firstWordAtFree[0]), concrete);

    // Called directly: the flags word popped, the object's address in EAX.
    void* other = VmRegisteredFunction("GetSelectedReference");
    const std::uint32_t flags = 1;
    std::uint32_t eaxEdx[2] = {};
    EXPECT_EQ(HostCall(SlotAddress(other, 0), HostThiscall, other, &flags, 1, eaxEdx), 0);
    EXPECT_EQ(eaxEdx[0], Word(other));
    ASSERT_EQ(bases->destroyCount, 2u);
    EXPECT_EQ(bases->destroyed[1], other);
    ASSERT_EQ(heap->frees, 2u);
    EXPECT_EQ(heap->freed[1], other);
}

TEST_P(NativeFunctionTest, DestroyInPlaceKeepsTheStorageWithTheInterfaceTableInIt) {
    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    void* function = VmRegisteredFunction("GetVersion");
    SlotTable concrete = TableOf(function);

    // `function->~IFunction()`: slot 0 with bit 0 clear.
    const std::uint32_t flags = 0;
    std::uint32_t eaxEdx[2] = {};
    EXPECT_EQ(HostCall(SlotAddress(function, 0), HostThiscall, function, &flags, 1, eaxEdx), 0);
    EXPECT_EQ(eaxEdx[0], Word(function));
    ASSERT_EQ(bases->destroyCount, 1u);
    EXPECT_EQ(bases->tableAtDestroy[0], bases->inits[4].tableAtCall);
    EXPECT_EQ(VmHeap()->frees, 0u);
    ExpectInterfaceTable(TableOf(function), concrete);

    // Deleting the remains only gives the storage back.
    VmDeleteFunction(function);
    EXPECT_EQ(bases->destroyCount, 1u);
    ASSERT_EQ(VmHeap()->frees, 1u);
    EXPECT_EQ(VmHeap()->freed[0], function);

    // The VM's own form of it.
    void* other = VmRegisteredFunction("ExecuteCommand");
    VmDestroyFunctionInPlace(other);
    EXPECT_EQ(bases->destroyCount, 2u);
    EXPECT_EQ(VmHeap()->frees, 1u);
    ExpectInterfaceTable(TableOf(other), TableOf(VmRegisteredFunction("PrintMessage")));
}

QV_ON_BOTH_BUILDS(NativeFunctionTest);

// --- the constructor alone --------------------------------------------------------

unsigned long IntegerCallback(host::StaticFunctionTag*) {
    return 7;
}

// Registration fills the block before it builds, which is what the host sees;
// the constructor clears the fields the host's initialiser reads in any case,
// so an object built on old bytes is no different. Only the test build can
// build one without registration.
TEST_F(BindingTest, TheFieldsTheHostReadsAreClearedBeforeItsInitialiserEvenOnOldBytes) {
    void* block = HostBlock(); // filled with 0xAB by the host heap
    auto* function =
        new (block) IntegerResultFunction("GetVersion", "Ulvaric", &IntegerCallback,
                                          static_cast<host::ScriptClassRegistry*>(VmRegistry()));
    const VmInitCall& init = VmFunctionBaseRecorded()->inits[0];
    // functionName, className, extraFieldA and extraFieldB, as offsets from
    // byte 4 where the recorded bytes begin.
    for (std::size_t offset : {FunctionNameAt, ClassNameAt, ExtraFieldAAt, ExtraFieldBAt}) {
        EXPECT_EQ(At(init.bytesAtCall, offset - 4), 0u) << "offset " << offset;
    }
    EXPECT_EQ(function->extraFieldA, nullptr);
    EXPECT_EQ(function->extraFieldB, nullptr);
}

} // namespace
} // namespace bindingtest
