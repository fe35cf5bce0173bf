// Object references to and from script values, on both builds: a reference
// argument unpacked for SetSelectedReference and a reference result packed
// for GetSelectedReference against the VM's registry and policies (MSVC-ABI
// objects), with the holder count and lock bit of script objects and the
// counts of class infos as the host sees them. The routines that the host
// cannot reach one at a time (the type code, single count changes, the lock
// word's wait loop) are unit tests of the test build at the end.
#include "binding/script_values.h"

#include "binding_fixture.h"
#include "windows_shims.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bindingtest {
namespace {

using game::Windows;
using host::ScriptClassInfo;
using host::ScriptObject;
using quorvane::AddScriptObjectReference;
using quorvane::DropScriptObjectReference;
using quorvane::HoldLockBit;

constexpr std::uint32_t LockBit = 0x80000000;
constexpr std::uint64_t Handle = 0x1234567800ABCDEFull;

// A script object of the game's, in its heap above 2 GiB.
ScriptObject& MakeObject(ScriptClassInfo* info, std::uint32_t count) {
    ScriptObject object{};
    object.classInfo = info;
    object.handleLow = static_cast<std::uint32_t>(Handle);
    object.handleHigh = static_cast<std::uint32_t>(Handle >> 32);
    object.lockWord = count;
    return game::InGameHeap(object);
}

bool Bound() {
    const std::vector<unsigned> slots = PolicySlots();
    return std::find(slots.begin(), slots.end(), VmBindCallSlot) != slots.end();
}

// The chest of the simulated world, which the host's handle policy resolves
// the handle to and the console has selected; the VM's reference class info
// with a count of its own.
class ObjectReferenceTest : public RegisteredPlugin {
  protected:
    void SetUp() override {
        RegisteredPlugin::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        chest = game::FindWorldReference("chest");
        game::Set(host::ConsoleSelectionGlobal, chest->refHandle);
        VmRegistryConfig()->classInfoResult = true;
        VmRegistryConfig()->classInfo = &info;
        VmRegistryConfig()->findResult = false;
        VmHandlePolicyConfig()->hasType = true;
        VmHandlePolicyConfig()->checkPasses = true;
        VmHandlePolicyConfig()->objectForHandle = chest->reference;
        VmHandlePolicyConfig()->objectHandle = Handle;
    }

    // SetSelectedReference with argument, and what the plugin function
    // heard, as the console tells: the name of the reference it selected,
    // "None" when it cleared the selection.
    std::string Heard(VmValue argument) {
        const std::size_t selected = console->selectedHandles.size();
        const std::size_t cleared = console->menuSelectionCalls.size();
        VmValue result = CallOver("SetSelectedReference", argument);
        EXPECT_EQ(result.typeTag, 0u);
        EXPECT_EQ(result.datum, 0u);
        if (console->selectedHandles.size() == selected + 1 &&
            console->menuSelectionCalls.size() == cleared) {
            for (const game::WorldReference& reference : game::World()) {
                if (reference.refHandle == console->selectedHandles.back()) {
                    return reference.name;
                }
            }
            return "an unknown handle";
        }
        if (console->menuSelectionCalls.size() == cleared + 1 &&
            console->selectedHandles.size() == selected) {
            return "None";
        }
        return "no single selection change";
    }

    VmValue ObjectValue(const ScriptObject& object) const {
        return VmValue{Word(&info), Word(&object)};
    }

    // GetSelectedReference with the chest selected.
    static VmValue CallGet() { return CallOver("GetSelectedReference", game::None()); }

    void FindBound(ScriptObject* found) {
        VmRegistryConfig()->findResult = true;
        VmRegistryConfig()->foundObject = found;
    }
    void Create(bool result, ScriptObject* created) {
        VmRegistryConfig()->findResult = false;
        VmRegistryConfig()->createResult = result;
        VmRegistryConfig()->createdObject = created;
    }

    ScriptClassInfo& info = game::InGameHeap(ScriptClassInfo{5, {"ObjectReference"}});
    const game::WorldReference* chest = nullptr;
};

// --- a reference argument ----------------------------------------------------------

TEST_P(ObjectReferenceTest, AnArgumentResolvesTheHandleOfItsBoundObject) {
    ScriptObject& object = MakeObject(&info, 3);
    ASSERT_GE(Word(&info), 0x80000000u) << "the game's class infos lie above 2 GiB";
    EXPECT_EQ(Heard(ObjectValue(object)), "chest");

    std::vector<VmPolicyCall> calls = PolicyCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, unsigned{VmHandleHasType});
    EXPECT_EQ(calls[0].formType, 61u);
    EXPECT_EQ(calls[0].handle, Handle);
    EXPECT_EQ(calls[1].slot, unsigned{VmCheckHandle});
    EXPECT_EQ(calls[1].handle, Handle);
    EXPECT_EQ(calls[2].slot, unsigned{VmGetObjectForHandle});
    EXPECT_EQ(calls[2].formType, 61u);
    EXPECT_EQ(calls[2].handle, Handle);
    for (const VmPolicyCall& call : calls) {
        EXPECT_EQ(call.policy, VmHandlePolicy()) << "the policy in HandlePolicyGlobal";
    }
    // The lock bit was taken for the read and given back; no count changed.
    EXPECT_EQ(object.lockWord, 3u);
    EXPECT_EQ(info.referenceCount, 5u);
    EXPECT_TRUE(RegistrySlots().empty());

    // A type code of 1 counts as an object too.
    EXPECT_EQ(Heard(VmValue{1, Word(&object)}), "chest");
}

TEST_P(ObjectReferenceTest, ArgumentsThatNameNoObjectArriveAsNoneWithoutAPolicyCall) {
    ScriptObject& object = MakeObject(&info, 3);
    const VmValue values[] = {
        {0, 0},
        {2, Word("text")},
        {3, 42},
        {1, 0},
        {Word(&info), 0},
        {Word(&info) + 1, Word(&object)}, // an array of that class
        {15, Word(&object)},
    };
    for (const VmValue& value : values) {
        EXPECT_EQ(Heard(value), "None") << std::hex << value.typeTag;
    }
    EXPECT_EQ(VmHandlePolicyRecorded()->count, 0u);
    EXPECT_EQ(object.lockWord, 3u);
}

TEST_P(ObjectReferenceTest, AHandleThatFailsAPolicyTestArrivesAsNone) {
    struct Case {
        bool hasType;
        bool checkPasses;
        void* objectForHandle;
        std::vector<unsigned> slots;
    };
    const Case cases[] = {
        {false, true, chest->reference, {VmHandleHasType}},
        {true, false, chest->reference, {VmHandleHasType, VmCheckHandle}},
        {false, false, chest->reference, {VmHandleHasType}},
        // The policy's null is passed on.
        {true, true, nullptr, {VmHandleHasType, VmCheckHandle, VmGetObjectForHandle}},
    };
    ScriptObject& object = MakeObject(&info, 3);
    for (const Case& c : cases) {
        VmForgetCalls();
        VmHandlePolicyConfig()->hasType = c.hasType;
        VmHandlePolicyConfig()->checkPasses = c.checkPasses;
        VmHandlePolicyConfig()->objectForHandle = c.objectForHandle;
        EXPECT_EQ(Heard(ObjectValue(object)), "None");
        EXPECT_EQ(PolicySlots(), c.slots);
        EXPECT_EQ(object.lockWord, 3u);
    }
}

// --- a reference result ------------------------------------------------------------

TEST_P(ObjectReferenceTest, AResultReusesTheBoundObjectAndHoldsOneCountOnIt) {
    ScriptObject& object = MakeObject(&info, 1); // the count that the lookup hands over
    FindBound(&object);
    VmHandlePolicyConfig()->watchedLockWord = &object.lockWord;

    VmValue result = CallGet();

    EXPECT_EQ(result.typeTag, Word(&info));
    EXPECT_EQ(result.datum, Word(&object));
    EXPECT_EQ(object.lockWord, 1u) << "now the result's";
    EXPECT_EQ(info.referenceCount, 5u) << "the lookup's count given back";
    EXPECT_EQ(RegistrySlots(),
              (std::vector<unsigned>{VmGetClassInfoForFormType, VmObtainHandlePolicy,
                                     VmFindBoundScriptObject}));
    const VmRegistryLog* registry = VmRegistryRecorded();
    EXPECT_EQ(registry->calls[0].words[0], 61u);
    EXPECT_EQ(registry->calls[0].outputAtEntry, 0u);
    EXPECT_EQ(registry->calls[2].words[0], static_cast<std::uint32_t>(Handle));
    EXPECT_EQ(registry->calls[2].words[1], static_cast<std::uint32_t>(Handle >> 32));
    EXPECT_EQ(registry->calls[2].words[2], Word(info.name.text)) << "the name by value";
    EXPECT_EQ(registry->calls[2].outputAtEntry, 0u);

    // The handle of the reference; the result's count went 1 to 2 and ours
    // 2 to 1, each under the lock bit.
    std::vector<VmPolicyCall> calls = PolicyCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, unsigned{VmGetHandleForObject});
    EXPECT_EQ(calls[0].formType, 61u);
    EXPECT_EQ(calls[0].object, chest->reference);
    EXPECT_EQ(calls[1].slot, unsigned{VmAcquireHandle});
    EXPECT_EQ(calls[1].handle, Handle);
    EXPECT_EQ(calls[2].slot, unsigned{VmReleaseHandle});
    EXPECT_EQ(calls[2].handle, Handle);
    EXPECT_EQ(VmHandlePolicyRecorded()->transitionFaults, 0u);

    // The old result released first; the temporary made, assigned, released.
    const VmValueLog* values = VmValuesRecorded();
    ASSERT_EQ(values->releaseCount, 4u);
    EXPECT_EQ(values->released[0].typeTag, 3u);
    EXPECT_EQ(values->released[0].datum, 99u);
    const void* resultSlot = values->released[0].value;
    const void* temporary = values->released[1].value;
    EXPECT_NE(temporary, resultSlot);
    ASSERT_EQ(values->assignCount, 1u);
    EXPECT_EQ(values->assigned[0].value, resultSlot);
    EXPECT_EQ(values->assigned[0].typeTag, Word(&info));
    EXPECT_EQ(values->assigned[0].datum, 0u);
    EXPECT_EQ(values->released[2].value, resultSlot);
    EXPECT_EQ(values->released[3].value, temporary);
}

// The handle policy hears of the result's count only when it makes the
// second holder, and of ours only when it leaves one.
TEST_P(ObjectReferenceTest, ThePolicyHearsOfCountsOnlyBetweenOneAndTwoHolders) {
    for (std::uint32_t before : {1u, 2u, 7u}) {
        SCOPED_TRACE(before);
        VmForgetCalls();
        ScriptObject& object = MakeObject(&info, before);
        FindBound(&object);
        EXPECT_EQ(CallGet().datum, Word(&object));
        EXPECT_EQ(object.lockWord, before);
        EXPECT_EQ(VmHandlePolicyRecorded()->acquires, before == 1 ? 1u : 0u);
        EXPECT_EQ(VmHandlePolicyRecorded()->releases, before == 1 ? 1u : 0u);
    }
}

TEST_P(ObjectReferenceTest, AResultCreatesAndBindsAnObjectWhenNoneIsBound) {
    ScriptObject& object = MakeObject(&info, 1);
    Create(true, &object);
    VmRegistryConfig()->formTypeResult = true;
    VmRegistryConfig()->formType = 61;

    VmValue result = CallGet();

    EXPECT_EQ(result.typeTag, Word(&info));
    EXPECT_EQ(result.datum, Word(&object));
    EXPECT_EQ(object.lockWord, 1u);
    EXPECT_EQ(RegistrySlots(),
              (std::vector<unsigned>{VmGetClassInfoForFormType, VmObtainHandlePolicy,
                                     VmFindBoundScriptObject, VmCreateScriptObject,
                                     VmGetFormTypeForClassName, VmObtainBindingPolicy}));
    const VmRegistryLog* registry = VmRegistryRecorded();
    EXPECT_EQ(registry->calls[3].words[0], Word(&info.name));
    EXPECT_EQ(registry->calls[3].outputAtEntry, 0u);
    EXPECT_EQ(registry->calls[4].words[0], Word(&info.name));
    EXPECT_EQ(registry->calls[4].outputAtEntry, 0u);

    bool bound = false;
    for (const VmPolicyCall& call : PolicyCalls()) {
        if (call.slot == VmBindCallSlot) {
            bound = true;
            EXPECT_EQ(call.policy, VmBindingPolicy());
            EXPECT_EQ(call.boundObject, &object);
            EXPECT_EQ(call.handle, Handle);
        }
    }
    EXPECT_TRUE(bound);
    EXPECT_EQ(info.referenceCount, 5u) << "raised and dropped again by the bind";
}

struct BindCase {
    const char* name;
    bool formTypeFound;
    bool hasType;
    std::uint64_t defaultHandle;
    bool bound;
};

TEST_P(ObjectReferenceTest, ANewObjectIsBoundOnlyToAHandleOfItsClassOrTheDefaultOne) {
    const BindCase cases[] = {
        {"no form type", false, true, Handle, false},
        {"a handle of the type", true, true, 0, true},
        {"the default handle", true, false, Handle, true},
        {"another handle", true, false, Handle + 1, false},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        VmForgetCalls();
        ScriptObject& object = MakeObject(&info, 1);
        Create(true, &object);
        VmRegistryConfig()->formTypeResult = c.formTypeFound;
        VmRegistryConfig()->formType = 62;
        VmHandlePolicyConfig()->hasType = c.hasType;
        VmHandlePolicyConfig()->defaultHandle = c.defaultHandle;

        VmValue result = CallGet();

        EXPECT_EQ(Bound(), c.bound);
        for (const VmPolicyCall& call : PolicyCalls()) {
            if (call.slot == VmHandleHasType) {
                EXPECT_EQ(call.formType, 62u);
            }
            if (call.slot == VmBindCallSlot) {
                EXPECT_EQ(call.handle, Handle) << "bound to the reference's own handle";
            }
        }
        EXPECT_EQ(result.datum, Word(&object)) << "kept, bound or not";
        EXPECT_EQ(info.referenceCount, 5u);
    }
}

// The registry's limit: an object it creates has its class. One without is
// not bound (there is no form type to bind it by) but still the result.
TEST_P(ObjectReferenceTest, AnObjectCreatedWithoutAClassIsKeptUnbound) {
    ScriptObject& object = MakeObject(nullptr, 1);
    Create(true, &object);
    VmValue result = CallGet();
    EXPECT_EQ(result.typeTag, Word(&info));
    EXPECT_EQ(result.datum, Word(&object));
    EXPECT_EQ(RegistrySlots(),
              (std::vector<unsigned>{VmGetClassInfoForFormType, VmObtainHandlePolicy,
                                     VmFindBoundScriptObject, VmCreateScriptObject}));
    EXPECT_FALSE(Bound());
}

TEST_P(ObjectReferenceTest, NoSelectionIsNoneWithoutARegistryCall) {
    game::Set(host::ConsoleSelectionGlobal, game::InvalidHandle);
    ExpectNoneAfterOneRelease(CallGet());
    EXPECT_TRUE(RegistrySlots().empty());
    EXPECT_EQ(VmHandlePolicyRecorded()->count, 0u);
}

TEST_P(ObjectReferenceTest, NoClassInfoOrNoObjectGivesNone) {
    ScriptObject& object = MakeObject(&info, 1);
    struct Case {
        const char* name;
        bool infoResult;
        bool giveInfo;
        bool findResult;
        ScriptObject* found;
        bool createResult;
        ScriptObject* created;
    };
    const Case cases[] = {
        {"lookup false, null", false, false, true, &object, false, nullptr},
        {"lookup true, null", true, false, true, &object, false, nullptr},
        {"found null", true, true, true, nullptr, false, nullptr},
        {"create false", true, true, false, nullptr, false, nullptr},
        {"create false with an object", true, true, false, nullptr, false, &object},
        {"create true, null", true, true, false, nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmForgetCalls();
        VmRegistryConfig()->classInfoResult = c.infoResult;
        VmRegistryConfig()->classInfo = c.giveInfo ? &info : nullptr;
        VmRegistryConfig()->findResult = c.findResult;
        VmRegistryConfig()->foundObject = c.found;
        VmRegistryConfig()->createResult = c.createResult;
        VmRegistryConfig()->createdObject = c.created;

        ExpectNoneAfterOneRelease(CallGet());

        EXPECT_EQ(object.lockWord, 1u) << "no count taken or dropped";
        EXPECT_EQ(info.referenceCount, 5u);
        EXPECT_EQ(VmRegistryRecorded()->unexpectedSlots, 0u);
        EXPECT_EQ(VmHandlePolicyRecorded()->destroyedScriptObjects, 0u);
    }
}

// A registry that answers false has handed out no count, whatever it left in
// the output: the pointer is neither used nor dropped, and the creation that
// follows starts from null. Taking it would put a count into the result that
// nobody holds, and the object would be destroyed while the VM still uses it.
TEST_P(ObjectReferenceTest, APointerLeftByAFailedFindIsNeitherUsedNorDropped) {
    ScriptObject& left = MakeObject(&info, 1);
    ScriptObject& created = MakeObject(&info, 1);
    struct Case {
        const char* name;
        bool createResult;
        ScriptObject* createdObject;
    };
    const Case cases[] = {
        {"and no creation", false, nullptr},
        {"and a creation", true, &created},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmForgetCalls();
        Create(c.createResult, c.createdObject);
        VmRegistryConfig()->leftByFailedFind = &left;
        VmRegistryConfig()->formTypeResult = true;
        VmRegistryConfig()->formType = 61;

        VmValue result = CallGet();

        EXPECT_EQ(result.datum, Word(c.createdObject));
        EXPECT_EQ(result.typeTag, c.createdObject != nullptr ? Word(&info) : 0u);
        ASSERT_GE(VmRegistryRecorded()->count, 4u);
        EXPECT_EQ(VmRegistryRecorded()->calls[3].slot, unsigned{VmCreateScriptObject});
        EXPECT_EQ(VmRegistryRecorded()->calls[3].outputAtEntry, 0u) << "creation starts from null";
        EXPECT_EQ(left.lockWord, 1u);
        EXPECT_EQ(created.lockWord, 1u);
        EXPECT_EQ(VmHandlePolicyRecorded()->destroyedScriptObjects, 0u);
        EXPECT_EQ(VmHeap()->frees, 0u);
    }
}

TEST_P(ObjectReferenceTest, AClassInfoFromAFailedLookupIsUsedWithoutADrop) {
    VmRegistryConfig()->classInfoResult = false;
    ScriptObject& object = MakeObject(&info, 1);
    FindBound(&object);

    VmValue result = CallGet();

    EXPECT_EQ(result.typeTag, Word(&info));
    EXPECT_EQ(result.datum, Word(&object));
    EXPECT_EQ(info.referenceCount, 5u);
}

// The result names the class info by its address after the lookup's count
// is dropped, which is safe only while the registry keeps one of its own.
// When the lookup's count is the last one it is kept.
TEST_P(ObjectReferenceTest, TheLastCountOfTheClassInfoIsKeptWhileTheResultNamesIt) {
    info.referenceCount = 0;
    ScriptObject& object = MakeObject(&info, 1);
    FindBound(&object);

    VmValue result = CallGet();

    EXPECT_EQ(result.typeTag, Word(&info));
    EXPECT_EQ(info.referenceCount, 1u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 0u);
    EXPECT_EQ(VmHeap()->frees, 0u);
}

// A class info at an odd address would tag the result as an array of that
// class: the result is none, and the count the lookup handed over is the
// last one, so the object is destroyed and given back.
TEST_P(ObjectReferenceTest, AnOddClassInfoGivesNoneAndTheObjectIsGivenUp) {
    alignas(4) unsigned char storage[16] = {};
    VmRegistryConfig()->classInfo = storage + 1;
    ScriptObject& object = MakeObject(&info, 1);
    FindBound(&object);

    VmValue result = CallGet();

    EXPECT_EQ(result.typeTag, 0u);
    EXPECT_EQ(result.datum, 0u);
    EXPECT_EQ(VmHandlePolicyRecorded()->lastDestroyedScriptObjectLockWord, 0u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedScriptObjects, 1u);
    EXPECT_EQ(VmHandlePolicyRecorded()->lastDestroyedScriptObject, &object);
    ASSERT_EQ(VmHeap()->frees, 1u);
    EXPECT_EQ(VmHeap()->freed[0], &object);
}

// --- the lock bit held by another of the VM's threads ----------------------------

// The plugin gives up its time slice 10001 times and then sleeps a
// millisecond at a time until the bit clears; the sleeps are counted, never
// lived through.
TEST_P(ObjectReferenceTest, AConversionWaitsForTheLockBitYieldingThenSleeping) {
    constexpr std::size_t Yields = 10001;
    constexpr std::size_t LongSleeps = 2;
    for (bool argument : {true, false}) {
        SCOPED_TRACE(argument ? "a handle read for an argument" : "a second holder for a result");
        VmForgetCalls();
        const std::uint32_t count = argument ? 3 : 1;
        ScriptObject& object = MakeObject(&info, LockBit | count);
        FindBound(&object);
        Windows().ForgetSleeps();
        Windows().SetOnSleep([&](std::uint32_t) {
            if (Windows().SleepCount() == Yields + LongSleeps) {
                object.lockWord = count; // the holder is done
            }
        });

        if (argument) {
            EXPECT_EQ(Heard(ObjectValue(object)), "chest");
        } else {
            EXPECT_EQ(CallGet().datum, Word(&object));
            EXPECT_EQ(VmHandlePolicyRecorded()->acquires, 1u);
            EXPECT_EQ(VmHandlePolicyRecorded()->releases, 1u);
        }

        EXPECT_EQ(object.lockWord, count);
        Windows().SetOnSleep(nullptr);
        const std::vector<std::uint32_t> sleeps = Windows().Sleeps();
        ASSERT_EQ(sleeps.size(), Yields + LongSleeps);
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.begin() + Yields, 0u), std::ptrdiff_t(Yields));
        EXPECT_EQ(std::count(sleeps.begin() + Yields, sleeps.end(), 1u),
                  std::ptrdiff_t(LongSleeps));
    }
}

QV_ON_BOTH_BUILDS(ObjectReferenceTest);

// --- units of the test build -------------------------------------------------------
//
// What the host cannot reach one piece at a time: the type code alone; a
// single count change (the host sees them only in the pairs above); the wait
// loop of each lock-word routine called directly; many holders at once on
// one word; a class info's last count dropped by the plugin, which needs the
// host to drop its own at the same moment.

TEST(EffectiveType, SmallTagsStandForThemselvesAddressesForObjectsOrArrays) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 3},
        {11, 11},
        {15, 15},
        {16, 1},
        {0x00401000, 1},
        {17, 11},
        {0x00401001, 11},
        {0xFFFFFFFF, 11},
        // Class infos of a large-address-aware game lie above 2 GiB too.
        {0x80000000, 1},
        {0xC0000074, 1},
        {0xFFFFFFF0, 1},
        {0x80000001, 11},
        {0xC0000075, 11},
    };
    for (auto [tag, type] : cases) {
        EXPECT_EQ(quorvane::EffectiveType(tag), type) << std::hex << tag;
    }
}

struct TransitionCase {
    const char* name;
    bool add;
    std::uint32_t before;
    std::uint32_t after;
    unsigned acquires;
    unsigned releases;
};

class TransitionTest : public BindingTest, public testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, ThePolicyHearsOnlyOfOneToTwoAndTwoToOne) {
    const TransitionCase& c = GetParam();
    ScriptObject& object = MakeObject(nullptr, c.before);
    if (c.add) {
        AddScriptObjectReference(&object);
    } else {
        EXPECT_EQ(DropScriptObjectReference(&object), c.after);
    }
    EXPECT_EQ(object.lockWord, c.after);
    EXPECT_EQ(VmHandlePolicyRecorded()->acquires, c.acquires);
    EXPECT_EQ(VmHandlePolicyRecorded()->releases, c.releases);
    for (const VmPolicyCall& call : PolicyCalls()) {
        EXPECT_EQ(call.handle, Handle);
        EXPECT_EQ(call.policy, VmHandlePolicy());
    }
    EXPECT_TRUE(Windows().sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, TransitionTest,
                         testing::Values(TransitionCase{"AddFrom0", true, 0, 1, 0, 0},
                                         TransitionCase{"AddFrom1", true, 1, 2, 1, 0},
                                         TransitionCase{"AddFrom2", true, 2, 3, 0, 0},
                                         TransitionCase{"AddFrom7", true, 7, 8, 0, 0},
                                         TransitionCase{"DropFrom1", false, 1, 0, 0, 0},
                                         TransitionCase{"DropFrom2", false, 2, 1, 0, 1},
                                         TransitionCase{"DropFrom3", false, 3, 2, 0, 0},
                                         TransitionCase{"DropFrom8", false, 8, 7, 0, 0}),
                         [](const testing::TestParamInfo<TransitionCase>& info) {
                             return std::string(info.param.name);
                         });

struct WaitCase {
    const char* name;
    int routine; // 0 lock, 1 add, 2 drop
    std::uint32_t held;
    std::uint32_t after;
};

class LockWaitTest : public BindingTest, public testing::WithParamInterface<WaitCase> {};

// Another thread holds the lock bit through 10001 yields and three 1 ms
// sleeps; the sleeps are counted, never lived through.
TEST_P(LockWaitTest, YieldsUpToTheThresholdThenSleepsAMillisecond) {
    const WaitCase& c = GetParam();
    ScriptObject& object = MakeObject(nullptr, LockBit | c.held);
    constexpr std::size_t Yields = 10001;
    constexpr std::size_t LongSleeps = 3;
    Windows().onSleep = [&](std::uint32_t) {
        if (Windows().sleeps.size() == Yields + LongSleeps) {
            object.lockWord = c.held; // the holder is done
        }
    };

    switch (c.routine) {
    case 0: {
        const quorvane::lockword::LockBitHolder lockBit = HoldLockBit(&object);
        EXPECT_EQ(lockBit.Count(), c.held);
        EXPECT_EQ(object.lockWord, LockBit | c.held) << "the bit is held in the holder's scope";
        break;
    }
    case 1:
        AddScriptObjectReference(&object);
        break;
    default:
        DropScriptObjectReference(&object);
        break;
    }

    EXPECT_EQ(object.lockWord, c.after);
    const std::vector<std::uint32_t>& sleeps = Windows().sleeps;
    ASSERT_EQ(sleeps.size(), Yields + LongSleeps);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.begin() + Yields, 0u), std::ptrdiff_t(Yields));
    EXPECT_EQ(std::count(sleeps.begin() + Yields, sleeps.end(), 1u), std::ptrdiff_t(LongSleeps));
}

INSTANTIATE_TEST_SUITE_P(Routines, LockWaitTest,
                         testing::Values(WaitCase{"Lock", 0, 5, 5}, WaitCase{"Add", 1, 1, 2},
                                         WaitCase{"Drop", 2, 2, 1}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BindingTest, ConcurrentHoldersEndWithTheExactCountAndOnePolicyCallPerTransition) {
    ScriptObject& object = MakeObject(nullptr, 1); // the VM's own count
    VmHandlePolicyConfig()->watchedLockWord = &object.lockWord;
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    std::atomic<unsigned> destroyed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < Threads) {
            }
            for (int i = 0; i < Rounds; ++i) {
                AddScriptObjectReference(&object);
                if ((i + t) % 3 == 0) {
                    AddScriptObjectReference(&object);
                    DropScriptObjectReference(&object);
                }
                if (DropScriptObjectReference(&object) == 0) {
                    ++destroyed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const VmPolicyLog* log = VmHandlePolicyRecorded();
    EXPECT_EQ(object.lockWord, 1u);
    EXPECT_EQ(destroyed.load(), 0u);
    EXPECT_GT(log->acquires, 0u);
    EXPECT_EQ(log->acquires, log->releases);
    EXPECT_EQ(log->transitionFaults, 0u);
}

TEST_F(BindingTest, AClassInfoCountDroppedToZeroDestroysAndFreesIt) {
    ScriptClassInfo& info = game::InGameHeap(ScriptClassInfo{1, {"Gone"}});
    quorvane::DropClassInfoReference(&info);
    EXPECT_EQ(VmHandlePolicyRecorded()->lastDestroyedClassInfoCount, 0u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 1u);
    EXPECT_EQ(VmHandlePolicyRecorded()->lastDestroyedClassInfo, &info);
    ASSERT_EQ(VmHeap()->frees, 1u);
    EXPECT_EQ(VmHeap()->freed[0], &info);

    ScriptClassInfo& shared = game::InGameHeap(ScriptClassInfo{2, {"Kept"}});
    quorvane::DropClassInfoReference(&shared);
    EXPECT_EQ(shared.referenceCount, 1u);
    EXPECT_EQ(VmHandlePolicyRecorded()->destroyedClassInfos, 1u);
}

} // namespace
} // namespace bindingtest
