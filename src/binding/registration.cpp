#include "binding/registration.h"

#include "binding/native_function.h"
#include "binding/script_functions.h"
#include "host/host_entries.h"
#include "host/host_heap.h"
#include "host/storage.h"
#include "host/vm_operations.h"

#include <new>

namespace quorvane {
namespace {

// One storage for each text: the registry gets the same pointers for the
// construction and for the flags.
constexpr char ClassName[] = "Ulvaric";
#define QV_FUNCTION_NAME(name, callback, signature) constexpr char name##Name[] = #name;
QV_SCRIPT_FUNCTIONS(QV_FUNCTION_NAME)
#undef QV_FUNCTION_NAME

constexpr std::uint32_t FunctionFlagValue = 1;

// A signature as the list writes it, in parentheses so that its commas stay
// inside one macro argument.
template <typename T> struct Signature;
template <typename T> struct Signature<void(T)> { using Type = T; };

// Allocates, builds and registers one function. Without a block from the
// host heap nothing is built and the registry hears nothing of the function:
// it is never given a null object.
template <typename Callback>
void RegisterFunction(ScriptClassRegistry* registry, const char* functionName, Callback callback) {
    using Function = NativeFunctionOf<Callback>;
    static_assert(sizeof(Function) == NativeFunctionSize);
    void* block = host::AllocateFromHostHeap(NativeFunctionSize);
    if (block == nullptr) {
        return;
    }
    host::ZeroFillStorage(block, NativeFunctionSize);
    Function* function = new (block) Function(functionName, ClassName, callback, registry);
    vm::AddNativeFunction(registry, function);
    vm::SetNativeFunctionFlags(registry, ClassName, functionName, FunctionFlagValue);
}

} // namespace

bool QV_CDECL RegisterScriptFunctions(ScriptClassRegistry* registry) {
#define QV_REGISTER_FUNCTION(name, callback, signature)                                            \
    RegisterFunction<Signature<void signature>::Type>(registry, name##Name, callback);
    QV_SCRIPT_FUNCTIONS(QV_REGISTER_FUNCTION)
#undef QV_REGISTER_FUNCTION
    return true;
}

} // namespace quorvane
