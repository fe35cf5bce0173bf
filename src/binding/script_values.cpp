#include "binding/script_values.h"

#include "binding/lock_word.h"
#include "host/host_entries.h"
#include "host/host_heap.h"
#include "host/type_tags.h"
#include "host/vm_operations.h"
#include "platform/platform.h"

#include <atomic>

namespace quorvane {

using host::ObjectHandle;
using host::ScriptClassInfo;
using host::ScriptObject;
using host::ScriptValue;

namespace {

void SleepMilliseconds(std::uint32_t milliseconds) {
    platform::Sleep(milliseconds);
}

ObjectHandle HandleOf(const ScriptObject* object) {
    return ObjectHandle{object->handleHigh} << 32 | object->handleLow;
}

host::HandlePolicy* CurrentHandlePolicy() {
    return host::HandlePolicyGlobal.Read();
}

// The temporary value of packing, its data released on every way out. Not
// copied: a copy would release the data twice.
struct TemporaryValue {
    TemporaryValue() = default;
    ~TemporaryValue() { host::ReleaseValueData(&value); }
    TemporaryValue(const TemporaryValue&) = delete;
    TemporaryValue& operator=(const TemporaryValue&) = delete;

    ScriptValue value{host::TypeNone, 0};
};

// The count on a script object that finding or creating it handed over,
// dropped on every way out. Not copied: a copy would drop the count twice.
struct ScriptObjectCount {
    explicit ScriptObjectCount(ScriptObject* held) : object(held) {}
    ~ScriptObjectCount() { ReleaseScriptObject(object); }
    ScriptObjectCount(const ScriptObjectCount&) = delete;
    ScriptObjectCount& operator=(const ScriptObjectCount&) = delete;

    ScriptObject* object;
};

} // namespace

void SetNone(ScriptValue* value) {
    host::ReleaseValueData(value);
    value->typeTag = host::TypeNone;
    value->datum = 0;
}

std::uint32_t EffectiveType(std::uint32_t typeTag) {
    if (typeTag <= host::LargestTypeCode) {
        return typeTag;
    }
    return (typeTag & 1) == 0 ? host::TypeObject : host::TypeOfOddTag;
}

host::TESObjectREFR* UnpackObjectReference(const ScriptValue* value, std::uint32_t formType) {
    if (EffectiveType(value->typeTag) != host::TypeObject) {
        return nullptr;
    }
    ScriptObject* object = host::PointerFromWord<ScriptObject>(value->datum);
    if (object == nullptr) {
        return nullptr;
    }
    // The two halves of the handle are read under the lock bit so that they
    // belong together.
    ObjectHandle handle;
    {
        const lockword::LockBitHolder lockBit = HoldLockBit(object);
        handle = HandleOf(object);
    }

    host::HandlePolicy* policy = CurrentHandlePolicy();
    if (!vm::HandleHasType(policy, formType, handle)) {
        return nullptr;
    }
    if (!vm::CheckHandle(policy, handle)) {
        return nullptr;
    }
    return static_cast<host::TESObjectREFR*>(vm::GetObjectForHandle(policy, formType, handle));
}

void PackObjectReference(ScriptValue* result, host::TESObjectREFR* reference,
                         host::ScriptClassRegistry* registry) {
    SetNone(result);
    if (reference == nullptr) {
        return;
    }

    // Packing goes on with a class info that the registry left in the
    // pointer even while answering false; a type descriptor does not.
    ScriptClassInfo* info = LookUpReferenceClassInfo(registry, UnconfirmedClassInfo::Use);
    if (info == nullptr) {
        return;
    }

    host::HandlePolicy* policy = vm::ObtainHandlePolicy(registry);
    ObjectHandle handle = vm::GetHandleForObject(policy, host::ReferenceFormType, reference);

    ScriptObject* object = nullptr;
    if (!vm::FindBoundScriptObject(registry, handle, info->name, &object)) {
        // A failed creation hands out no count, whatever it left in object.
        object = nullptr;
        if (!vm::CreateScriptObject(registry, &info->name, &object) || object == nullptr) {
            return;
        }
        BindNewScriptObject(&object, reference, registry, policy);
    }
    if (object == nullptr) {
        return;
    }
    // Declared before the temporary, so the temporary goes first.
    ScriptObjectCount handedOver{object};

    TemporaryValue temporary;
    host::ReleaseValueData(&temporary.value);
    temporary.value.typeTag = host::Word(info);
    temporary.value.datum = 0;
    host::AssignValue(result, &temporary.value);

    if (EffectiveType(result->typeTag) == host::TypeObject) {
        host::ReleaseValueData(result);
        AddScriptObjectReference(object);
        result->datum = host::Word(object);
    } else {
        // A class info at an odd address would make the result a value of
        // another kind without its object: none is the honest answer.
        SetNone(result);
    }
}

ScriptClassInfo* LookUpReferenceClassInfo(host::ScriptClassRegistry* registry,
                                          UnconfirmedClassInfo unconfirmed) {
    ScriptClassInfo* info = nullptr;
    bool confirmed = vm::GetClassInfoForFormType(registry, host::ReferenceFormType, &info);
    if (info == nullptr) {
        return nullptr;
    }
    if (confirmed) {
        DropLookupClassInfoReference(info);
        return info;
    }
    // A false answer hands out no count: there is none to drop.
    return unconfirmed == UnconfirmedClassInfo::Use ? info : nullptr;
}

void BindNewScriptObject(ScriptObject** objectVariable, host::TESObjectREFR* reference,
                         host::ScriptClassRegistry* registry, host::HandlePolicy* handlePolicy) {
    ScriptClassInfo* info = (*objectVariable)->classInfo;
    if (info == nullptr) {
        // Without a class there is no form type to bind by.
        return;
    }
    std::atomic_ref<std::uint32_t>(info->referenceCount).fetch_add(1, std::memory_order_relaxed);

    std::uint32_t formType = 0;
    if (vm::GetFormTypeForClassName(registry, &info->name, &formType)) {
        ObjectHandle handle =
            vm::GetHandleForObject(handlePolicy, host::ReferenceFormType, reference);
        if (vm::HandleHasType(handlePolicy, formType, handle) ||
            handle == vm::GetDefaultHandle(handlePolicy)) {
            host::BindScriptObject(vm::ObtainBindingPolicy(registry), objectVariable, handle);
        }
    }

    DropClassInfoReference(info);
}

lockword::LockBitHolder HoldLockBit(ScriptObject* object) {
    return lockword::LockBitHolder(object->lockWord, SleepMilliseconds);
}

void AddScriptObjectReference(ScriptObject* object) {
    lockword::AddHolder(
        object->lockWord, [object] { vm::AcquireHandle(CurrentHandlePolicy(), HandleOf(object)); },
        SleepMilliseconds);
}

std::uint32_t DropScriptObjectReference(ScriptObject* object) {
    return lockword::DropHolder(
        object->lockWord, [object] { vm::ReleaseHandle(CurrentHandlePolicy(), HandleOf(object)); },
        SleepMilliseconds);
}

void ReleaseScriptObject(ScriptObject* object) {
    if (DropScriptObjectReference(object) == 0) {
        host::DestroyScriptObject(object);
        host::FreeToHostHeap(object);
    }
}

void DropClassInfoReference(ScriptClassInfo* info) {
    std::atomic_ref<std::uint32_t> count(info->referenceCount);
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        host::DestroyClassInfo(info);
        host::FreeToHostHeap(info);
    }
}

// The class info found by a lookup stays in use by its address after the
// lookup's count is dropped (as a type tag, and for its name), which is safe
// only while the registry holds a count of its own. If the lookup's count is
// the last one, dropping it would destroy what is still in use; it is kept
// instead, so the class info lives on with that one count.
void DropLookupClassInfoReference(ScriptClassInfo* info) {
    std::atomic_ref<std::uint32_t> count(info->referenceCount);
    std::uint32_t read = count.load(std::memory_order_relaxed);
    while (read > 1) {
        if (count.compare_exchange_weak(read, read - 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
            return;
        }
    }
}

} // namespace quorvane
