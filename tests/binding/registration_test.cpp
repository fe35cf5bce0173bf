// Registration of the five functions as the script extender and the VM's
// registry (MSVC-ABI code) see it, on both builds: the registry's calls in
// order, the texts and blocks it receives, the bytes the host's initialiser
// finds, a missing block for each function in turn, and GetVersion from end
// to end.
#include "binding_fixture.h"
#include "msvc_side.h"

#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bindingtest {
namespace {

// A function that takes or gives a reference looks up the reference class
// while it is built.
bool LooksUpTheReferenceClass(unsigned function) {
    return game::UsesReference(ScriptFunctions[function]);
}

class RegistrationTest : public LoadedPlugin {
  protected:
    // Exactly the functions numbered in `registered` were built, added and
    // flagged, in order, each add right after its construction and followed
    // by its flags, with the texts that construction received.
    void ExpectRegistered(const std::vector<unsigned>& registered) {
        const VmRegistryLog* registry = VmRegistryRecorded();
        const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
        EXPECT_EQ(registry->unexpectedSlots, 0u);
        ASSERT_EQ(bases->initCount, registered.size());

        std::vector<unsigned> expectedSlots;
        for (unsigned function : registered) {
            if (LooksUpTheReferenceClass(function)) {
                expectedSlots.push_back(VmGetClassInfoForFormType);
            }
            expectedSlots.insert(expectedSlots.end(),
                                 {VmAddNativeFunction, VmSetNativeFunctionFlags});
        }
        ASSERT_EQ(RegistrySlots(), expectedSlots);

        unsigned call = 0;
        const char* className = bases->inits[0].className;
        for (std::size_t i = 0; i < registered.size(); ++i) {
            const char* name = ScriptFunctions[registered[i]].name;
            SCOPED_TRACE(name);
            const VmInitCall& init = bases->inits[i];
            if (LooksUpTheReferenceClass(registered[i])) {
                const VmRegistryCall& lookup = registry->calls[call++];
                EXPECT_EQ(lookup.words[0], 61u);
                EXPECT_EQ(lookup.outputAtEntry, 0u) << "the output is preset to null";
            }
            const VmRegistryCall& add = registry->calls[call++];
            const VmRegistryCall& flags = registry->calls[call++];

            EXPECT_STREQ(init.functionName, name);
            EXPECT_STREQ(init.className, "Ulvaric");
            EXPECT_EQ(init.staticFlag, 1u);
            EXPECT_EQ(init.parameterCount, ScriptFunctions[registered[i]].parameterCount);
            EXPECT_EQ(add.words[0], Word(init.object)) << "the object just built is added";
            EXPECT_EQ(VmRegisteredFunction(name), init.object);

            // The very texts of the construction, constant texts of the plugin,
            // one storage for the class name.
            EXPECT_EQ(flags.words[0], Word(init.className));
            EXPECT_EQ(flags.words[1], Word(init.functionName));
            EXPECT_EQ(flags.words[2], 1u);
            EXPECT_EQ(init.className, className);
            EXPECT_TRUE(InPlugin(init.functionName));
            EXPECT_TRUE(InPlugin(init.className));
        }
    }
};

TEST_P(RegistrationTest, RegistersTheFiveFunctionsInOrderWithTheirFlag) {
    FreshVm();
    EXPECT_TRUE(CallRegistration());

    std::vector<unsigned> all;
    for (unsigned i = 0; i < ScriptFunctionCount; ++i) {
        all.push_back(i);
    }
    ExpectRegistered(all);
    const VmHeapLog* heap = VmHeap();
    EXPECT_EQ(heap->allocations, ScriptFunctionCount);
    EXPECT_EQ(heap->lastSize, 48u);
    EXPECT_EQ(heap->lastExtra[0], 0u);
    EXPECT_EQ(heap->lastExtra[1], 0u);
    EXPECT_EQ(heap->lastHeap, host::HostHeap.Pointer());
    EXPECT_EQ(heap->frees, 0u);
    // Each lookup's count on the class info was given back.
    EXPECT_EQ(At(WorldClassInfo(), 0), 1000u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 0u);
}

// The registry owns each object it is handed. One that destroys it at once
// (slot 0 with flags 1: the storage goes back to the game's heap, which fills
// it and hands it out for the next function) shows any later use: reads find
// the fill, writes change it.
TEST_P(RegistrationTest, NothingOfAnObjectIsUsedOnceTheRegistryHasIt) {
    FreshVm();
    VmRegistryConfig()->destroyAdded = true;
    EXPECT_TRUE(CallRegistration());

    std::vector<unsigned> every(ScriptFunctionCount);
    std::iota(every.begin(), every.end(), 0u);
    ExpectRegistered(every);
    EXPECT_EQ(VmFunctionBaseRecorded()->destroyCount, ScriptFunctionCount);
    EXPECT_EQ(VmHeap()->frees, ScriptFunctionCount);
    EXPECT_EQ(VmHeap()->strayFrees, 0u);
    VmHeapCheckFreedBlocks(); // a write after the free fails the test here
}

// The host heap hands out blocks full of old bytes, and the host's
// initialiser reads fields of its own (the word at 4, the bytes at 34) as
// zero: every byte after the table pointer must be zero when it runs.
TEST_P(RegistrationTest, EachBlockIsAllZeroWhenTheHostsInitialiserRuns) {
    FreshVm();
    CallRegistration();

    const VmFunctionBaseLog* bases = VmFunctionBaseRecorded();
    ASSERT_EQ(bases->initCount, ScriptFunctionCount);
    for (unsigned i = 0; i < ScriptFunctionCount; ++i) {
        EXPECT_EQ(game::NonZeroBytesAtInit(bases->inits[i]), "") << ScriptFunctions[i].name;
    }
}

// Without a block the registry hears nothing of that function (it is never
// handed a null object); the others are built, added, flagged and callable.
TEST_P(RegistrationTest, WithoutABlockForOneFunctionTheOtherFourAreStillRegistered) {
    for (unsigned missing = 0; missing < ScriptFunctionCount; ++missing) {
        SCOPED_TRACE(ScriptFunctions[missing].name);
        FreshVm();
        VmHeap()->failAllocationAt = missing + 1;

        EXPECT_TRUE(CallRegistration());

        std::vector<unsigned> registered;
        for (unsigned i = 0; i < ScriptFunctionCount; ++i) {
            if (i != missing) {
                registered.push_back(i);
            }
        }
        ExpectRegistered(registered);
        EXPECT_EQ(VmHeap()->allocations, ScriptFunctionCount);
        EXPECT_EQ(VmHeap()->frees, 0u);
        EXPECT_EQ(VmRegisteredFunction(ScriptFunctions[missing].name), nullptr);
        if (std::string_view(ScriptFunctions[missing].name) != "GetVersion") {
            VmValue version = Call("GetVersion");
            EXPECT_EQ(version.typeTag, 3u);
            EXPECT_EQ(version.datum, 2u);
        }
    }
}

// Scripts read 2; the 1 that Query reports is the extender's business.
TEST_P(RegistrationTest, AScriptCallOfGetVersionAnswersTwo) {
    FreshVm();
    ASSERT_TRUE(CallRegistration());
    VmValue result = Call("GetVersion");
    EXPECT_EQ(result.typeTag, 3u);
    EXPECT_EQ(result.datum, 2u);
}

QV_ON_BOTH_BUILDS(RegistrationTest);

} // namespace
} // namespace bindingtest
