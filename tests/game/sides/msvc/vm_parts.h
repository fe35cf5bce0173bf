// The simulated script VM in parts by subject: the host heap (vm_heap.cpp),
// values and the argument list (vm_values.cpp), the native-function base
// (vm_function_base.cpp), class infos, script objects and the policies
// (vm_policies.cpp) and the registry (vm_registry.cpp); vm_side.cpp holds
// the VM's view of a native function object and what spans the parts. Each
// part keeps its classes in an anonymous namespace (see README.md), so the
// parts meet only through the extern "C" functions below.
#pragma once

#include "vm_side.h"

namespace {

struct StringCacheRef {
    const char* text;
};

struct Value {
    unsigned typeTag;
    unsigned datum;
};

// A class with a constructor: the VM receives it from slot 4 through storage
// that it provides.
struct TypeDescriptor {
    TypeDescriptor() : tag(0xEEEEEEEEu) {}
    unsigned tag;
};

// The VM's native function interface. The forwarding slots are declared with
// arbitrary signatures: the object must pass any of them on untouched.
class IFunction {
  public:
    virtual ~IFunction() {}                                       // 0
    virtual StringCacheRef* GetFunctionNameRef() = 0;             // 1
    virtual StringCacheRef* GetClassNameRef() = 0;                // 2
    virtual void** GetExtraFieldARef() = 0;                       // 3
    virtual TypeDescriptor CopyReturnType() = 0;                  // 4
    virtual unsigned GetParameterCountA() = 0;                    // 5
    virtual unsigned Op6(unsigned a, unsigned b, unsigned c) = 0; // 6
    virtual unsigned GetParameterCountB() = 0;                    // 7
    virtual bool AlwaysTrue() = 0;                                // 8
    virtual unsigned char GetFlagA() = 0;                         // 9
    virtual bool AlwaysFalse() = 0;                               // 10
    virtual unsigned AlwaysZero() = 0;                            // 11
    virtual unsigned GetHostValue() = 0;                          // 12
    virtual void** GetExtraFieldBRef() = 0;                       // 13
    virtual void IgnoreArgument(unsigned value) = 0;              // 14
    virtual unsigned long long Op15(unsigned a, unsigned b) = 0;  // 15
    virtual bool Op16(unsigned a) = 0;                            // 16
    virtual bool ClearOutputAndFail(unsigned, unsigned* out) = 0; // 17
    virtual void* Op18(unsigned a, unsigned b, unsigned c) = 0;   // 18
    virtual unsigned char GetFlagB() = 0;                         // 19
    virtual void SetFlagB(unsigned char value) = 0;               // 20
    virtual bool CallbackPresent() = 0;                           // 21
    virtual bool CallNative(unsigned first, void* registry, unsigned third, Value* result,
                            VmStack* stack) = 0; // 22
};

struct ParameterEntry {
    StringCacheRef name;
    unsigned type;
};

// The object's data as the host's routines see it.
struct FunctionData {
    const void* table;
    unsigned hostWord;
    StringCacheRef functionName;
    StringCacheRef className;
    void* extraFieldA;
    unsigned returnType;
    ParameterEntry* parameters;
    unsigned short parameterWord;
    unsigned short parameterCount;
    unsigned char flagA;
    unsigned char flagB;
    unsigned short unused34;
    unsigned hostValue;
    void* extraFieldB;
    void* callback;
};
static_assert(sizeof(FunctionData) == 48);

template <typename T> void Zero(T& object) {
    __builtin_memset(&object, 0, sizeof object);
}

inline unsigned Word(const void* pointer) {
    return static_cast<unsigned>(reinterpret_cast<unsigned long>(pointer));
}

// Counters stay exact when the VM's threads call at once.
inline unsigned Count(unsigned& counter) {
    return __atomic_fetch_add(&counter, 1u, __ATOMIC_SEQ_CST);
}

template <typename Member> const void* CodeAddress(Member member) {
    static_assert(sizeof member == sizeof(void*), "single-inheritance member pointer");
    const void* address;
    __builtin_memcpy(&address, &member, sizeof address);
    return address;
}

} // namespace

// The addresses of the routines that a part offers; null for any other.
extern "C" const void* VmHeapRoutineAddress(VmRoutine routine);
extern "C" const void* VmValueRoutineAddress(VmRoutine routine);
extern "C" const void* VmFunctionBaseRoutineAddress(VmRoutine routine);
extern "C" const void* VmPolicyRoutineAddress(VmRoutine routine);

// Each part as at a test's start, or (recordsOnly) with only its records of
// calls forgotten.
extern "C" void VmHeapReset(bool recordsOnly);
extern "C" void VmValuesReset(bool recordsOnly);
extern "C" void VmFunctionBaseReset(bool recordsOnly);
extern "C" void VmPoliciesReset(bool recordsOnly);
extern "C" void VmRegistryReset(bool recordsOnly);
