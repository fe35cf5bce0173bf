// The native function objects that the script VM calls: NativeFunction with
// the slots that every function shares, and the template over a callback's
// type that adds the run operation (slot 22) its signature needs.
#pragma once

#include "binding/script_types.h"
#include "host/host_entries.h"
#include "host/native_function_base.h"
#include "host/records.h"
#include "host/type_tags.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorvane {

using host::ScriptClassRegistry;
using host::ScriptStack;
using host::ScriptValue;
using host::StringCacheRef;
using host::TypeDescriptor;

// What the host's initialiser is told of every function of the plugin: it is
// static, a global of its script class.
inline constexpr std::uint32_t IsStaticFunction = 1;

// The size of every native function object, as the host heap block that holds it.
inline constexpr std::uint32_t NativeFunctionSize = 48;

class NativeFunction : public host::NativeFunctionBase {
  public:
    // Any callback, stored untyped; each class template knows its real type.
    using Callback = void (*)();

    void* QV_THISCALL Destroy(std::uint32_t flags) override;                         // slot 0
    StringCacheRef* QV_THISCALL GetFunctionNameRef() override;                       // slot 1
    StringCacheRef* QV_THISCALL GetClassNameRef() override;                          // slot 2
    void** QV_THISCALL GetExtraFieldARef() override;                                 // slot 3
    TypeDescriptor* QV_THISCALL CopyReturnType(TypeDescriptor* out) override;        // slot 4
    std::uint32_t QV_THISCALL GetParameterCountA() override;                         // slot 5
    [[gnu::naked]] void QV_THISCALL ForwardOp6() override;                           // slot 6
    std::uint32_t QV_THISCALL GetParameterCountB() override;                         // slot 7
    bool QV_THISCALL AlwaysTrue() override;                                          // slot 8
    std::uint8_t QV_THISCALL GetFlagA() override;                                    // slot 9
    bool QV_THISCALL AlwaysFalse() override;                                         // slot 10
    std::uint32_t QV_THISCALL AlwaysZero() override;                                 // slot 11
    std::uint32_t QV_THISCALL GetHostValue() override;                               // slot 12
    void** QV_THISCALL GetExtraFieldBRef() override;                                 // slot 13
    void QV_THISCALL IgnoreArgument(std::uint32_t value) override;                   // slot 14
    [[gnu::naked]] void QV_THISCALL ForwardOp15() override;                          // slot 15
    [[gnu::naked]] void QV_THISCALL ForwardOp16() override;                          // slot 16
    bool QV_THISCALL ClearOutputAndFail(std::uint32_t, std::uint32_t* out) override; // slot 17
    [[gnu::naked]] void QV_THISCALL ForwardOp18() override;                          // slot 18
    std::uint8_t QV_THISCALL GetFlagB() override;                                    // slot 19
    void QV_THISCALL SetFlagB(std::uint8_t value) override;                          // slot 20
    bool QV_THISCALL CallbackPresent() override;                                     // slot 21
    // slot 22, CallNative, stays pure: each signature has its own.

  protected:
    NativeFunction(const char* functionName, const char* className, std::uint32_t parameterCount);
    ~NativeFunction();

    // The class info of TESObjectREFR as a type; 0 when the registry has none.
    static TypeDescriptor ReferenceType(ScriptClassRegistry* registry);

    // The offset of the call's arguments on stack, and the argument at index
    // there: the host's own two steps of reading an argument.
    static std::uint32_t ArgumentOffset(ScriptStack* stack);
    static const ScriptValue* ArgumentAt(ScriptStack* stack, std::uint32_t index,
                                         std::uint32_t offset);

  public:
    Callback callback; // +44
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(NativeFunction, callback) == 44);
#pragma GCC diagnostic pop
static_assert(sizeof(NativeFunction) == NativeFunctionSize);

// The native function of one callback type, Result (*)(Base*, Parameters...),
// whose script types are described by ScriptType (script_types.h).
// Construction and the run operation follow the order in which the host
// builds and calls its own: the reference class looked up once, before any
// type is written; each argument read and unpacked in order, then the call,
// then its result packed.
template <typename CallbackType> class NativeFunctionOf;

template <typename Base, typename Result, typename... Parameters>
class NativeFunctionOf<Result (*)(Base*, Parameters...)> final : public NativeFunction {
  public:
    using Function = Result (*)(Base*, Parameters...);

    NativeFunctionOf(const char* functionName, const char* className, Function function,
                     ScriptClassRegistry* registry)
        : NativeFunction(functionName, className, sizeof...(Parameters)) {
        callback = reinterpret_cast<Callback>(function);
        TypeDescriptor reference(host::TypeNone);
        if constexpr ((ScriptType<Result>::NeedsReferenceType || ... ||
                       ScriptType<Parameters>::NeedsReferenceType)) {
            reference = ReferenceType(registry);
        }
        if constexpr (sizeof...(Parameters) > 0) {
            if (parameters != nullptr) {
                std::size_t index = 0;
                ((parameters[index++].type = ScriptType<Parameters>::Descriptor(reference)), ...);
            }
        }
        returnType = ScriptType<Result>::Descriptor(reference);
    }

    bool QV_THISCALL CallNative(std::uint32_t, ScriptClassRegistry* registry, std::uint32_t,
                                ScriptValue* result, ScriptStack* stack) override {
        auto function = reinterpret_cast<Function>(callback);
        if constexpr (std::is_void_v<Result>) {
            Run(function, stack, std::index_sequence_for<Parameters...>{});
            ScriptType<void>::Pack(result, registry);
        } else {
            ScriptType<Result>::Pack(
                result, Run(function, stack, std::index_sequence_for<Parameters...>{}), registry);
        }
        return true;
    }

  private:
    using Arguments = std::tuple<Parameters...>;

    // Unpacks the arguments in order (a braced list is evaluated left to
    // right) and calls the callback with them.
    template <std::size_t... Index>
    static Result Run(Function function, ScriptStack* stack, std::index_sequence<Index...>) {
        if constexpr (sizeof...(Parameters) == 0) {
            return function(nullptr);
        } else {
            const std::uint32_t offset = ArgumentOffset(stack);
            const Arguments arguments{
                ScriptType<Parameters>::Unpack(ArgumentAt(stack, Index, offset))...};
            return function(nullptr, std::get<Index>(arguments)...);
        }
    }
};

// The two arities that the plugin's functions have.
template <typename Base, typename Result>
using NativeFunction0 = NativeFunctionOf<Result (*)(Base*)>;
template <typename Base, typename Result, typename Parameter>
using NativeFunction1 = NativeFunctionOf<Result (*)(Base*, Parameter)>;

} // namespace quorvane
