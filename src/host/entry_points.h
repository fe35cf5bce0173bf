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

// clang-format off
// Host heap: everything that the host keeps.
inline constexpr Object<HostHeapObject> HostHeap{0x1B418B0};
inline constexpr Routine<void* (QV_THISCALL*)(HostHeapObject* heap, std::uint32_t size, std::uint32_t, std::uint32_t)>
    HostHeapAllocate{0xA48D60};
inline constexpr Routine<void (QV_THISCALL*)(HostHeapObject* heap, void* block, std::uint32_t)>
    HostHeapFree{0xA487B0};

// Cached strings.
inline constexpr Routine<void (QV_THISCALL*)(StringCacheRef* fresh, const char* text)>
    InitStringCacheRef{0xA511C0};
inline constexpr Routine<void (QV_THISCALL*)(StringCacheRef* ref, const char* text)>
    SetStringCacheRef{0xA51210};

// Native function objects: the host-defined part and the slots the host implements.
inline constexpr Routine<void (QV_THISCALL*)(void* object, const char* name, const char* className, std::uint32_t staticFlag, std::uint32_t parameterCount)>
    InitNativeFunctionBase{0xC46C00};
inline constexpr Routine<void (QV_THISCALL*)(void* object)>
    DestroyNativeFunctionBase{0xC46AD0};
inline constexpr std::uintptr_t NativeFunctionBaseOp6 = 0xC46F50;
inline constexpr std::uintptr_t NativeFunctionBaseOp15 = 0xC46CB0;
inline constexpr std::uintptr_t NativeFunctionBaseOp16 = 0xC46B10;
inline constexpr std::uintptr_t NativeFunctionBaseOp18 = 0xC46F60;

// Script values, the VM's stack, script objects and class infos.
inline constexpr Routine<void (QV_THISCALL*)(ScriptValue* value)>
    ReleaseValueData{0xC328E0};
inline constexpr Routine<void (QV_THISCALL*)(ScriptValue* destination, const ScriptValue* source)>
    AssignValue{0xC329E0};
inline constexpr Routine<std::uint32_t (QV_THISCALL*)(ArgumentList* list, ScriptStack* stack)>
    GetFirstArgumentOffset{0xC3A620};
inline constexpr Routine<ScriptValue* (QV_THISCALL*)(ArgumentList* list, ScriptStack* stack, std::uint32_t index, std::uint32_t offset)>
    GetArgument{0xC3AC40};
inline constexpr Routine<void (QV_THISCALL*)(ScriptClassInfo* info)>
    DestroyClassInfo{0xC34ED0};
inline constexpr Routine<void (QV_THISCALL*)(ScriptObject* object)>
    DestroyScriptObject{0xC30E90};
inline constexpr Routine<bool (QV_THISCALL*)(BindingPolicy* policy, ScriptObject** objectVariable, ObjectHandle handle)>
    BindScriptObject{0xC2BCD0};
inline constexpr Global<HandlePolicy*> HandlePolicyGlobal{0x1BA7008};

// Menus and the console.
inline constexpr Global<MenuManager*> MenuManagerGlobal{0x12E3548};
inline constexpr Routine<void (QV_CDECL*)(std::uint32_t* result, const char* key)>
    HashStringKey{0xA4A570};
inline constexpr PreservedMember<void*> MenuAddReference{0x93F050};
inline constexpr PreservedMember<void*> MenuReleaseReference{0x9241A0};
inline constexpr PreservedPlain<ConsoleCommandRecord*> RunConsoleCommand{0x847080};
inline constexpr Global<ConsoleManager*> ConsoleManagerGlobal{0x1B10B58};
inline constexpr Routine<void (QV_THISCALL*)(ConsoleManager* console, const char* format, void* arguments)>
    ConsoleManagerPrint{0x8486F0};

// The console's selected reference.
inline constexpr PreservedMember<TESObjectREFR*, ReferenceHandle*> GetReferenceHandle{0x6BD6C0};
inline constexpr PreservedPlain<ReferenceHandle> SelectConsoleReference{0x848680};
// The argument 0 clears the selection.
inline constexpr PreservedMember<void*, std::uint32_t> SetConsoleMenuReference{0x847CA0};
inline constexpr Global<ReferenceHandle> ConsoleSelectionGlobal{0x1B3E6EC};
inline constexpr Global<ReferenceHandle> InvalidReferenceHandleGlobal{0x1310630};
inline constexpr PreservedPlain<const ReferenceHandle*, TESObjectREFR**> LookUpReferenceByHandle{0x4951F0};
inline constexpr PreservedMember<TESObjectREFR**> ReleaseReferencePointer{0x40B110};

// Console start-up.
inline constexpr Global<const void*> ConsoleReadinessGlobal1{0x12E35E4};
inline constexpr Global<const void*> ConsoleReadinessGlobal2{0x12E35E0};
inline constexpr Global<const void*> ConsoleReadinessGlobal3{0x1B2E8E4};
inline constexpr PreservedPlain<> InitializeConsoleStep1{0x847210};
inline constexpr PreservedPlain<> InitializeConsoleStep2{0x847130};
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

// A virtual operation of a host object, by its slot in the object's table
// (4-byte entries counted from 0), called as the host calls its members.
template <typename Result, typename... Arguments>
Result CallSlot(void* object, unsigned slot, Arguments... arguments) {
    using Operation = Result(QV_THISCALL*)(void*, Arguments...);
    Operation const* table = *static_cast<Operation* const*>(object);
    return table[slot](object, arguments...);
}

} // namespace quorvane::host
