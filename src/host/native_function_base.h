// The native function object as the script VM sees it: the object through
// which the VM calls a native script function. The VM treats it as an
// instance of its own native-function base class, so the layout, the order of
// the 23 slots and their calling forms are the host's, to the byte. Every slot
// is thiscall. Slot 0 is an ordinary virtual member taking the flags word: a
// C++ virtual destructor would take two slots in our compiler's ABI and one in
// the host's.
#pragma once

#include "host/abi.h"
#include "host/records.h"

#include <cstddef>
#include <cstdint>

namespace quorvane::host {

// The bit of slot 0's flags that asks for the object's storage to be given
// back to the host heap once the object is torn down.
inline constexpr std::uint32_t FreeStorageFlag = 1;

// A parameter or result type in the encoding of a type tag
// (host/type_tags.h). It has
// constructors of its own, as the host's type has, because the host returns
// it from slot 4 through storage that the caller provides.
struct TypeDescriptor {
    TypeDescriptor() = default;
    constexpr explicit TypeDescriptor(std::uint32_t tag) noexcept : tag(tag) {}
    std::uint32_t tag; // +0
};
static_assert(offsetof(TypeDescriptor, tag) == 0);
static_assert(sizeof(TypeDescriptor) == 4);

// One entry of the parameter array that the host builds; the plugin writes
// the type of every entry, one per parameter of the function.
struct ParameterEntry {
    std::uint32_t hostWord; // +0
    TypeDescriptor type;    // +4
};
static_assert(offsetof(ParameterEntry, type) == 4);

class IFunction {
  public:
    virtual void* QV_THISCALL Destroy(std::uint32_t flags);                             // slot 0
    virtual StringCacheRef* QV_THISCALL GetFunctionNameRef() = 0;                       // slot 1
    virtual StringCacheRef* QV_THISCALL GetClassNameRef() = 0;                          // slot 2
    virtual void** QV_THISCALL GetExtraFieldARef() = 0;                                 // slot 3
    virtual TypeDescriptor* QV_THISCALL CopyReturnType(TypeDescriptor* out) = 0;        // slot 4
    virtual std::uint32_t QV_THISCALL GetParameterCountA() = 0;                         // slot 5
    virtual void QV_THISCALL ForwardOp6() = 0;                                          // slot 6
    virtual std::uint32_t QV_THISCALL GetParameterCountB() = 0;                         // slot 7
    virtual bool QV_THISCALL AlwaysTrue() = 0;                                          // slot 8
    virtual std::uint8_t QV_THISCALL GetFlagA() = 0;                                    // slot 9
    virtual bool QV_THISCALL AlwaysFalse() = 0;                                         // slot 10
    virtual std::uint32_t QV_THISCALL AlwaysZero() = 0;                                 // slot 11
    virtual std::uint32_t QV_THISCALL GetHostValue() = 0;                               // slot 12
    virtual void** QV_THISCALL GetExtraFieldBRef() = 0;                                 // slot 13
    virtual void QV_THISCALL IgnoreArgument(std::uint32_t value) = 0;                   // slot 14
    virtual void QV_THISCALL ForwardOp15() = 0;                                         // slot 15
    virtual void QV_THISCALL ForwardOp16() = 0;                                         // slot 16
    virtual bool QV_THISCALL ClearOutputAndFail(std::uint32_t, std::uint32_t* out) = 0; // slot 17
    virtual void QV_THISCALL ForwardOp18() = 0;                                         // slot 18
    virtual std::uint8_t QV_THISCALL GetFlagB() = 0;                                    // slot 19
    virtual void QV_THISCALL SetFlagB(std::uint8_t value) = 0;                          // slot 20
    virtual bool QV_THISCALL CallbackPresent() = 0;                                     // slot 21
    virtual bool QV_THISCALL CallNative(std::uint32_t first, ScriptClassRegistry* registry,
                                        std::uint32_t third, ScriptValue* result,
                                        ScriptStack* stack) = 0; // slot 22

  protected:
    IFunction() = default;
    // Not virtual: the host destroys through slot 0 only. User-written, so
    // that destroying an object installs this class's slot table, as the
    // host's own destructor does.
    ~IFunction() {}
};

// The data of the host's native-function base class. Its construction and
// destruction are host routines (InitNativeFunctionBase,
// DestroyNativeFunctionBase); it has no code of its own here.
class NativeFunctionBase : public IFunction {
  public:
    std::uint32_t hostWord;       // +4
    StringCacheRef functionName;  // +8
    StringCacheRef className;     // +12
    void* extraFieldA;            // +16
    TypeDescriptor returnType;    // +20
    ParameterEntry* parameters;   // +24
    std::uint16_t parameterWord;  // +28
    std::uint16_t parameterCount; // +30
    std::uint8_t flagA;           // +32
    std::uint8_t flagB;           // +33
    std::uint16_t unused34;       // +34
    std::uint32_t hostValue;      // +36
    void* extraFieldB;            // +40

  protected:
    NativeFunctionBase() = default;
    ~NativeFunctionBase() = default;
};

// offsetof on a class with virtual members is conditionally supported; both
// of our compilers give the single-inheritance layout, which these pin down.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(NativeFunctionBase, hostWord) == 4);
static_assert(offsetof(NativeFunctionBase, functionName) == 8);
static_assert(offsetof(NativeFunctionBase, className) == 12);
static_assert(offsetof(NativeFunctionBase, extraFieldA) == 16);
static_assert(offsetof(NativeFunctionBase, returnType) == 20);
static_assert(offsetof(NativeFunctionBase, parameters) == 24);
static_assert(offsetof(NativeFunctionBase, parameterWord) == 28);
static_assert(offsetof(NativeFunctionBase, parameterCount) == 30);
static_assert(offsetof(NativeFunctionBase, flagA) == 32);
static_assert(offsetof(NativeFunctionBase, flagB) == 33);
static_assert(offsetof(NativeFunctionBase, hostValue) == 36);
static_assert(offsetof(NativeFunctionBase, extraFieldB) == 40);
#pragma GCC diagnostic pop
static_assert(sizeof(IFunction) == 4);
static_assert(sizeof(NativeFunctionBase) == 44);

} // namespace quorvane::host
