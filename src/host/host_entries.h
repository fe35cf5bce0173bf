// The game's routines and globals, at their fixed addresses in the one runtime
// that the plugin accepts (version code 0x09200000). This table is the only
// place where a host address is written; everything else names an entry.
#pragma once

#include "host/abi.h"
#include "host/preserved_call.h"
#include "host/records.h"
#include "host/word.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorvane::host {

// A host routine called the ordinary way for its convention (part of Fn):
// host::ReleaseValueData(value) calls the routine at the entry's address.
template <typename Fn> struct Routine {
    std::uintptr_t address;

    template <typename... Arguments> decltype(auto) operator()(Arguments&&... arguments) const {
        return reinterpret_cast<Fn>(address)(std::forward<Arguments>(arguments)...);
    }
};

// A host routine that is called only as a state-preserving call (see
// preserved_call.h): the caller's registers and flags survive it whatever it
// does with them. A member routine takes its receiver as the first parameter.
// Callers pass pointers and handles as they are; each becomes a 32-bit stack
// word inside the call.
enum class PreservedForm { Member, Plain };
template <PreservedForm Form, typename... Parameters> struct PreservedRoutine {
    std::uintptr_t address;

    [[gnu::always_inline]] void operator()(Parameters... arguments) const;
};
template <typename... Parameters>
using PreservedMember = PreservedRoutine<PreservedForm::Member, Parameters...>;
template <typename... Parameters>
using PreservedPlain = PreservedRoutine<PreservedForm::Plain, Parameters...>;

// A host global: a variable of type T that the game keeps at a fixed address.
// Reads are volatile because the game's threads change these values behind
// the compiler's back.
template <typename T> struct Global {
    std::uintptr_t address;
    T Read() const { return *reinterpret_cast<const volatile T*>(address); }
    T* Pointer() const { return reinterpret_cast<T*>(address); }
};

// A host object that lives at a fixed address (not a pointer to it).
template <typename T> struct Object {
    std::uintptr_t address;
    T* Pointer() const { return reinterpret_cast<T*>(address); }
};

struct HostHeapObject;
struct MenuManager;
struct ConsoleManager;

// The table of entries: name, address and type of each, written once. Every
// use expands the list for its own purpose: the plugin defines an entry from
// each line below, and whatever must know every entry (the tests' address
// space, which traps a call of a routine that a test did not provide) expands
// it again, so that no second copy can drift.
// clang-format off
#define QV_HOST_ENTRIES(X) \
    /* Host heap: everything that the host keeps. */ \
    X(HostHeap, 0x1B418B0, (Object<HostHeapObject>)) \
    X(HostHeapAllocate, 0xA48D60, (Routine<void* (QV_THISCALL*)(HostHeapObject* heap, std::uint32_t size, std::uint32_t, std::uint32_t)>)) \
    X(HostHeapFree, 0xA487B0, (Routine<void (QV_THISCALL*)(HostHeapObject* heap, void* block, std::uint32_t)>)) \
    /* Cached strings. */ \
    X(InitStringCacheRef, 0xA511C0, (Routine<void (QV_THISCALL*)(StringCacheRef* fresh, const char* text)>)) \
    X(SetStringCacheRef, 0xA51210, (Routine<void (QV_THISCALL*)(StringCacheRef* ref, const char* text)>)) \
    /* Native function objects: the host-defined part and the slots the host implements. */ \
    X(InitNativeFunctionBase, 0xC46C00, (Routine<void (QV_THISCALL*)(void* object, const char* name, const char* className, std::uint32_t staticFlag, std::uint32_t parameterCount)>)) \
    X(DestroyNativeFunctionBase, 0xC46AD0, (Routine<void (QV_THISCALL*)(void* object)>)) \
    X(NativeFunctionBaseOp6, 0xC46F50, (std::uintptr_t)) \
    X(NativeFunctionBaseOp15, 0xC46CB0, (std::uintptr_t)) \
    X(NativeFunctionBaseOp16, 0xC46B10, (std::uintptr_t)) \
    X(NativeFunctionBaseOp18, 0xC46F60, (std::uintptr_t)) \
    /* Script values, the VM's stack, script objects and class infos. */ \
    X(ReleaseValueData, 0xC328E0, (Routine<void (QV_THISCALL*)(ScriptValue* value)>)) \
    X(AssignValue, 0xC329E0, (Routine<void (QV_THISCALL*)(ScriptValue* destination, const ScriptValue* source)>)) \
    X(GetFirstArgumentOffset, 0xC3A620, (Routine<std::uint32_t (QV_THISCALL*)(ArgumentList* list, ScriptStack* stack)>)) \
    X(GetArgument, 0xC3AC40, (Routine<ScriptValue* (QV_THISCALL*)(ArgumentList* list, ScriptStack* stack, std::uint32_t index, std::uint32_t offset)>)) \
    X(DestroyClassInfo, 0xC34ED0, (Routine<void (QV_THISCALL*)(ScriptClassInfo* info)>)) \
    X(DestroyScriptObject, 0xC30E90, (Routine<void (QV_THISCALL*)(ScriptObject* object)>)) \
    X(BindScriptObject, 0xC2BCD0, (Routine<bool (QV_THISCALL*)(BindingPolicy* policy, ScriptObject** objectVariable, ObjectHandle handle)>)) \
    X(HandlePolicyGlobal, 0x1BA7008, (Global<HandlePolicy*>)) \
    /* Menus and the console. */ \
    X(MenuManagerGlobal, 0x12E3548, (Global<MenuManager*>)) \
    X(HashStringKey, 0xA4A570, (Routine<void (QV_CDECL*)(std::uint32_t* result, const char* key)>)) \
    X(MenuAddReference, 0x93F050, (PreservedMember<void*>)) \
    X(MenuReleaseReference, 0x9241A0, (PreservedMember<void*>)) \
    X(RunConsoleCommand, 0x847080, (PreservedPlain<ConsoleCommandRecord*>)) \
    X(ConsoleManagerGlobal, 0x1B10B58, (Global<ConsoleManager*>)) \
    X(ConsoleManagerPrint, 0x8486F0, (Routine<void (QV_THISCALL*)(ConsoleManager* console, const char* format, void* arguments)>)) \
    /* The console's selected reference. */ \
    X(GetReferenceHandle, 0x6BD6C0, (PreservedMember<TESObjectREFR*, ReferenceHandle*>)) \
    X(SelectConsoleReference, 0x848680, (PreservedPlain<ReferenceHandle>)) \
    /* The argument 0 clears the selection. */ \
    X(SetConsoleMenuReference, 0x847CA0, (PreservedMember<void*, std::uint32_t>)) \
    X(ConsoleSelectionGlobal, 0x1B3E6EC, (Global<ReferenceHandle>)) \
    X(InvalidReferenceHandleGlobal, 0x1310630, (Global<ReferenceHandle>)) \
    X(LookUpReferenceByHandle, 0x4951F0, (PreservedPlain<const ReferenceHandle*, TESObjectREFR**>)) \
    X(ReleaseReferencePointer, 0x40B110, (PreservedMember<TESObjectREFR**>)) \
    /* Console start-up. */ \
    X(ConsoleReadinessGlobal1, 0x12E35E4, (Global<const void*>)) \
    X(ConsoleReadinessGlobal2, 0x12E35E0, (Global<const void*>)) \
    X(ConsoleReadinessGlobal3, 0x1B2E8E4, (Global<const void*>)) \
    X(InitializeConsoleStep1, 0x847210, (PreservedPlain<>)) \
    X(InitializeConsoleStep2, 0x847130, (PreservedPlain<>))

// An entry's type, written in parentheses in the table so that its commas stay
// inside one macro argument.
template <typename T> struct EntryType;
template <typename T> struct EntryType<void(T)> {
    using Type = T;
};
#define QV_DEFINE_HOST_ENTRY(name, address, type) \
    inline constexpr EntryType<void type>::Type name{address};
QV_HOST_ENTRIES(QV_DEFINE_HOST_ENTRY)
#undef QV_DEFINE_HOST_ENTRY
// clang-format on

// An argument of a state-preserving call as the stack word that carries it.
template <typename T> std::uint32_t StackWord(T argument) {
    if constexpr (std::is_pointer_v<T>) {
        return Word(argument);
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) == sizeof(std::uint32_t),
                      "a state-preserving call passes 32-bit words only");
        return argument;
    }
}

template <PreservedForm Form, typename... Parameters>
[[gnu::always_inline]] inline void
PreservedRoutine<Form, Parameters...>::operator()(Parameters... arguments) const {
    if constexpr (Form == PreservedForm::Member) {
        static_assert(sizeof...(Parameters) == 1 || sizeof...(Parameters) == 2,
                      "a receiver and at most one argument");
        PreservedMemberCall(address, StackWord(arguments)...);
    } else {
        static_assert(sizeof...(Parameters) == 1 || sizeof...(Parameters) == 2,
                      "one or two arguments; routines without any run in pairs");
        PreservedPlainCall(address, StackWord(arguments)...);
    }
}

// Both routines inside one save and restore.
[[gnu::always_inline]] inline void CallInOneBlock(PreservedPlain<> first, PreservedPlain<> second) {
    PreservedPlainCallPair(first.address, second.address);
}

} // namespace quorvane::host
