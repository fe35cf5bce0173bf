// What the binding's tests share. Most run on both builds: the plugin is
// started as the extender starts it, and the tests meet its native function
// objects only as the VM does, through what registration handed to the
// registry. The unit tests of routines that the host cannot reach build
// objects of the test build directly.
#pragma once

#include "address_space.h"
#include "binding/native_function.h"
#include "host/host_entries.h"
#include "host/host_heap.h"
#include "plugin_under_test.h"
#include "vm_host.h"
#include "vm_side.h"
#include "world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace bindingtest {

namespace host = quorvane::host;

using game::ScriptFunctionCount;
using game::ScriptFunctions;
using host::Word; // the one that argument lookup finds for the host's records too

// --- the objects as the host sees them -----------------------------------------

using SlotTable = const void* const*;
inline SlotTable TableOf(const void* object) {
    return *static_cast<const SlotTable*>(object);
}
inline const void* SlotAddress(const void* object, unsigned slot) {
    return TableOf(object)[slot];
}

// A field of an object or record, read or written by its offset, as the
// host's code does.
template <typename T = std::uint32_t> T At(const void* object, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
    return value;
}
template <typename T> void Put(void* object, std::size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(object) + offset, &value, sizeof value);
}

// The 48 bytes of a native function object.
struct ObjectBytes {
    unsigned char bytes[48];
    bool operator==(const ObjectBytes&) const = default;
};
inline ObjectBytes BytesOf(const void* object) {
    ObjectBytes copy;
    std::memcpy(copy.bytes, object, sizeof copy.bytes);
    return copy;
}

// The reference class info of the simulated world, as the registry hands it out.
inline void* WorldClassInfo() {
    return const_cast<void*>(game::ReferenceClassInfo());
}

// The registry's and the policies' calls recorded since VmForgetCalls.
inline std::vector<unsigned> RegistrySlots() {
    std::vector<unsigned> slots;
    const VmRegistryLog* log = VmRegistryRecorded();
    for (unsigned i = 0; i < log->count && i < VmRegistryLogCapacity; ++i) {
        slots.push_back(log->calls[i].slot);
    }
    return slots;
}
inline std::vector<VmPolicyCall> PolicyCalls() {
    const VmPolicyLog* log = VmHandlePolicyRecorded();
    return {log->calls, log->calls + std::min(log->count, VmPolicyLogCapacity)};
}
inline std::vector<unsigned> PolicySlots() {
    std::vector<unsigned> slots;
    for (const VmPolicyCall& call : PolicyCalls()) {
        slots.push_back(call.slot);
    }
    return slots;
}

// --- the plugin under test, on either build --------------------------------------

// The plugin with its five functions registered, the console up, and the
// records of start-up forgotten.
class RegisteredPlugin : public game::PluginTest {
  protected:
    // The VM keeps the DLL's objects, slot tables, names and routines.
    RegisteredPlugin() { placement = game::Placement::Above2GiB; }
    void SetUp() override {
        game::PluginTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(StartPlugin());
        VmForgetCalls();
    }

    // The object that registration handed to the registry for name.
    static void* Function(const char* name) {
        void* function = VmRegisteredFunction(name);
        EXPECT_NE(function, nullptr) << name << " is not registered";
        return function;
    }

    // A script call whose result slot held an integer before (3, 99), as the
    // VM's result slots do when they are reused.
    static VmValue CallOver(const char* name, VmValue argument, VmStack* stack = nullptr) {
        VmStack own{};
        stack = stack != nullptr ? stack : &own;
        VmMakeStack(stack, argument);
        VmValue result{3, 99};
        EXPECT_TRUE(VmCallSlot22(Function(name), VmRegistry(), &result, stack)) << name;
        return result;
    }

    // The result was none, after one release of what it held before.
    static void ExpectNoneAfterOneRelease(const VmValue& result) {
        EXPECT_EQ(result.typeTag, 0u);
        EXPECT_EQ(result.datum, 0u);
        const VmValueLog* values = VmValuesRecorded();
        ASSERT_EQ(values->releaseCount, 1u);
        EXPECT_EQ(values->released[0].typeTag, 3u);
        EXPECT_EQ(values->released[0].datum, 99u);
    }
};

// Query and Load as the extender makes them, with the registration callback
// not yet called: tests of registration call it themselves.
class LoadedPlugin : public game::PluginTest {
  protected:
    LoadedPlugin() { placement = game::Placement::Above2GiB; }
    void SetUp() override {
        game::PluginTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ExtenderPluginInfo info{};
        ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
        game::Windows().threadCreation = game::ThreadCreation::Defer;
        ASSERT_TRUE(CallLoad(true));
        ASSERT_EQ(ExtenderRecorded()->callbackCount, 1u);
    }

    // A VM with nothing recorded and nothing registered, before the next call
    // of the registration callback; its registry hands out classInfo from
    // slot 10 with the answer given.
    static void FreshVm(bool classInfoFound = true, void* classInfo = WorldClassInfo()) {
        VmReset();
        VmRegistryConfig()->classInfoResult = classInfoFound;
        VmRegistryConfig()->classInfo = classInfo;
    }
};

// --- unit tests of the test build --------------------------------------------------

using StringFunction =
    quorvane::NativeFunction1<host::StaticFunctionTag, void, host::StringCacheRef>;
using ReferenceArgumentFunction =
    quorvane::NativeFunction1<host::StaticFunctionTag, void, host::TESObjectREFR*>;
using ReferenceResultFunction =
    quorvane::NativeFunction0<host::StaticFunctionTag, host::TESObjectREFR*>;
using IntegerResultFunction = quorvane::NativeFunction0<host::StaticFunctionTag, unsigned long>;

inline void* HostBlock() {
    return host::AllocateFromHostHeap(quorvane::NativeFunctionSize);
}

// Builds F in a zero-filled block of the host heap, as registration does.
template <typename F, typename... Arguments> F* Build(Arguments... arguments) {
    void* block = HostBlock();
    std::memset(block, 0, quorvane::NativeFunctionSize);
    return new (block) F(arguments...);
}

class BindingTest : public testing::Test {
  protected:
    void SetUp() override { game::InstallVmHost(); }
};

} // namespace bindingtest
