// The operations of the script VM's registry and policy objects that the
// binding calls, by their slot numbers, typed as the host declares them.
#pragma once

#include "host/entry_points.h"
#include "host/native_function_base.h"
#include "host/records.h"
#include "host/vm_slots.h"

#include <cstdint>

namespace quorvane::vm {

using host::CallSlot;
using host::HandlePolicy;
using host::ObjectHandle;
using host::ScriptClassInfo;
using host::ScriptClassRegistry;
using host::ScriptObject;
using host::StringCacheRef;
namespace RegistrySlot = host::RegistrySlot;
namespace HandlePolicySlot = host::HandlePolicySlot;

// --- ScriptClassRegistry ---

inline bool GetClassInfoForFormType(ScriptClassRegistry* registry, std::uint32_t formType,
                                    ScriptClassInfo** info) {
    // Forwards the form type and the out-pointer unchanged to the registry's
    // GetClassInfoForFormType slot; the bool is the slot's own result, passed through as is.
    return CallSlot<bool>(registry, RegistrySlot::GetClassInfoForFormType, formType, info);
}
inline bool GetFormTypeForClassName(ScriptClassRegistry* registry, const StringCacheRef* className,
                                    std::uint32_t* formType) {
    // Takes a cached name and an out form type, the reverse of the pair of types in the wrapper
    // above; the name goes by pointer.
    return CallSlot<bool>(registry, RegistrySlot::GetFormTypeForClassName, className, formType);
}
inline bool CreateScriptObject(ScriptClassRegistry* registry, const StringCacheRef* className,
                               ScriptObject** object) {
    // Nothing checks registry or className here; a null goes straight to the slot.
    return CallSlot<bool>(registry, RegistrySlot::CreateScriptObject, className, object);
}
inline void AddNativeFunction(ScriptClassRegistry* registry, host::IFunction* function) {
    // The slot is typed void, so the caller learns nothing about whether the function was taken.
    CallSlot<void>(registry, RegistrySlot::AddNativeFunction, function);
}
inline void SetNativeFunctionFlags(ScriptClassRegistry* registry, const char* className,
                                   const char* functionName, std::uint32_t flags) {
    // Class and function are plain C strings here, not cached names, and they come before flags.
    CallSlot<void>(registry, RegistrySlot::SetNativeFunctionFlags, className, functionName, flags);
}
inline bool FindBoundScriptObject(ScriptClassRegistry* registry, ObjectHandle handle,
                                  StringCacheRef className, ScriptObject** object) {
    // Unlike the other wrappers that take a cached name, this one passes the name as a value
    // rather than through a pointer.
    return CallSlot<bool>(registry, RegistrySlot::FindBoundScriptObject, handle, className, object);
}
inline HandlePolicy* ObtainHandlePolicy(ScriptClassRegistry* registry) {
    // The policy objects used by the functions below come from this registry slot; the pointer
    // returned is passed on unchecked.
    return CallSlot<HandlePolicy*>(registry, RegistrySlot::ObtainHandlePolicy);
}
inline host::BindingPolicy* ObtainBindingPolicy(ScriptClassRegistry* registry) {
    return CallSlot<host::BindingPolicy*>(registry, RegistrySlot::ObtainBindingPolicy);
}

// --- HandlePolicy ---

inline bool HandleHasType(HandlePolicy* policy, std::uint32_t formType, ObjectHandle handle) {
    return CallSlot<bool>(policy, HandlePolicySlot::HandleHasType, formType, handle);
}
inline bool CheckHandle(HandlePolicy* policy, ObjectHandle handle) {
    // Each handle wrapper takes the policy first and passes the form type, where a slot needs one,
    // ahead of the handle or object.
    return CallSlot<bool>(policy, HandlePolicySlot::CheckHandle, handle);
}
inline ObjectHandle GetDefaultHandle(HandlePolicy* policy) {
    return CallSlot<ObjectHandle>(policy, HandlePolicySlot::GetDefaultHandle);
}
inline ObjectHandle GetHandleForObject(HandlePolicy* policy, std::uint32_t formType,
                                       const void* object) {
    return CallSlot<ObjectHandle>(policy, HandlePolicySlot::GetHandleForObject, formType, object);
}
inline void* GetObjectForHandle(HandlePolicy* policy, std::uint32_t formType, ObjectHandle handle) {
    return CallSlot<void*>(policy, HandlePolicySlot::GetObjectForHandle, formType, handle);
}
inline void AcquireHandle(HandlePolicy* policy, ObjectHandle handle) {
    // Acquire and release go to two separate slots; these wrappers keep no count of their own, so
    // any pairing is the caller's.
    CallSlot<void>(policy, HandlePolicySlot::AcquireHandle, handle);
}
inline void ReleaseHandle(HandlePolicy* policy, ObjectHandle handle) {
    CallSlot<void>(policy, HandlePolicySlot::ReleaseHandle, handle);
}

} // namespace quorvane::vm
