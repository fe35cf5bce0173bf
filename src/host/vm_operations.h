// The operations of the script VM's registry and policy objects that the
// plugin calls: the object, the operation's name, its slot (4-byte entries of
// the object's table, counted from 0) and its type as the host declares it,
// each written once. Call one as vm::Name(object, arguments...).
#pragma once

#include "host/abi.h"
#include "host/native_function_base.h"
#include "host/records.h"

#include <cstdint>

namespace quorvane::vm {

// A virtual operation of a host object, by its slot in the object's table,
// called as the host calls its members.
template <typename Object, unsigned Slot, typename Signature> struct SlotOperation;
template <typename Object, unsigned Slot, typename Result, typename... Arguments>
struct SlotOperation<Object, Slot, Result (*)(Arguments...)> {
    static constexpr unsigned slot = Slot;

    Result operator()(Object* object, Arguments... arguments) const {
        using Operation = Result(QV_THISCALL*)(Object*, Arguments...);
        Operation const* table = *reinterpret_cast<Operation* const*>(object);
        return table[Slot](object, arguments...);
    }
};

// clang-format off
#define QV_VM_OPERATIONS(X) \
    X(host::ScriptClassRegistry, GetClassInfoForFormType, 10, (bool(std::uint32_t formType, host::ScriptClassInfo** info))) \
    X(host::ScriptClassRegistry, GetFormTypeForClassName, 13, (bool(const host::StringCacheRef* className, std::uint32_t* formType))) \
    X(host::ScriptClassRegistry, CreateScriptObject, 20, (bool(const host::StringCacheRef* className, host::ScriptObject** object))) \
    X(host::ScriptClassRegistry, AddNativeFunction, 23, (void(host::IFunction* function))) \
    X(host::ScriptClassRegistry, SetNativeFunctionFlags, 25, (void(const char* className, const char* functionName, std::uint32_t flags))) \
    X(host::ScriptClassRegistry, FindBoundScriptObject, 27, (bool(host::ObjectHandle handle, host::StringCacheRef className, host::ScriptObject** object))) \
    X(host::ScriptClassRegistry, ObtainHandlePolicy, 44, (host::HandlePolicy*())) \
    X(host::ScriptClassRegistry, ObtainBindingPolicy, 46, (host::BindingPolicy*())) \
    X(host::HandlePolicy, HandleHasType, 1, (bool(std::uint32_t formType, host::ObjectHandle handle))) \
    X(host::HandlePolicy, CheckHandle, 2, (bool(host::ObjectHandle handle))) \
    X(host::HandlePolicy, GetDefaultHandle, 3, (host::ObjectHandle())) \
    X(host::HandlePolicy, GetHandleForObject, 4, (host::ObjectHandle(std::uint32_t formType, const void* object))) \
    X(host::HandlePolicy, GetObjectForHandle, 8, (void*(std::uint32_t formType, host::ObjectHandle handle))) \
    X(host::HandlePolicy, AcquireHandle, 9, (void(host::ObjectHandle handle))) \
    X(host::HandlePolicy, ReleaseHandle, 10, (void(host::ObjectHandle handle)))

// The type as the list writes it, in parentheses so that its commas stay
// inside one macro argument (a function type there reads as its pointer).
template <typename T> struct OperationType;
template <typename T> struct OperationType<void(T)> {
    using Type = T;
};
#define QV_DEFINE_VM_OPERATION(object, name, slot, type) \
    inline constexpr SlotOperation<object, slot, OperationType<void type>::Type> name{};
QV_VM_OPERATIONS(QV_DEFINE_VM_OPERATION)
#undef QV_DEFINE_VM_OPERATION
// clang-format on

} // namespace quorvane::vm
