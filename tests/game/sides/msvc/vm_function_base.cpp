// The game's native-function base: the host routines that initialise and
// destroy a native function object and the slots it forwards to them.
#include "string_cache_side.h"
#include "vm_parts.h"

namespace {

VmFunctionBaseLog functionLog;
// Two parameter entries for each logged init.
ParameterEntry parameterPool[VmFunctionLogCapacity][2];

class HostFunctionBase {
  public:
    FunctionData* Data() { return reinterpret_cast<FunctionData*>(this); }

    void Init(const char* name, const char* className, unsigned staticFlag, unsigned count) {
        FunctionData* data = Data();
        // Count returns the value before the increment, so the first init is index 0.
        unsigned index = Count(functionLog.initCount);
        if (index < VmFunctionLogCapacity) {
            VmInitCall& call = functionLog.inits[index];
            call = VmInitCall{this, name, className, staticFlag, count, data->table, {}};
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
            for (unsigned i = 0; i < sizeof call.bytesAtCall; ++i) {
                // Snapshots the bytes after the table pointer before this routine overwrites them,
                // so the log shows what the caller left there.
                call.bytesAtCall[i] = bytes[sizeof data->table + i];
            }
        }
        data->hostWord = VmInitHostWord;
        // The game keeps copies in its string cache, never the texts it was given.
        data->functionName.text = StringCacheSideIntern(name);
        data->className.text = StringCacheSideIntern(className);
        // Past the log's capacity the pool row is reused modulo the capacity; only the first two
        // entries are ever filled, while parameterCount keeps the full count.
        data->parameters = count > 0 ? parameterPool[index % VmFunctionLogCapacity] : nullptr;
        for (unsigned i = 0; i < count && i < 2; ++i) {
            data->parameters[i] = ParameterEntry{{nullptr}, 0xEEEEEEEEu};
        }
        data->parameterWord = VmInitParameterWord;
        // Truncated to 16 bits.
        data->parameterCount = static_cast<unsigned short>(count);
        data->flagA = VmInitFlagA;
        data->flagB = VmInitFlagB;
        data->hostValue = VmInitHostValue;
    }

    void Destroy() {
        unsigned index = Count(functionLog.destroyCount);
        if (index < VmFunctionLogCapacity) {
            functionLog.destroyed[index] = this;
            // Records the table pointer still in place when the host destroys the object.
            functionLog.tableAtDestroy[index] = Data()->table;
        }
        Data()->parameters = nullptr;
    }

    void Forwarded(unsigned slot, unsigned a, unsigned b, unsigned c) {
        unsigned index = Count(functionLog.forwardCount);
        if (index < VmFunctionLogCapacity) {
            functionLog.forwards[index] = VmForwardCall{slot, this, {a, b, c}};
        }
    }

    unsigned Op6(unsigned a, unsigned b, unsigned c) {
        Forwarded(6, a, b, c);
        // For example, Op6(1, 2, 3) returns 3 + 10 + 21 = 34 plus the object's address, so a wrong
        // object or argument changes the result.
        return a * 3 + b * 5 + c * 7 + Word(this);
    }
    unsigned long long Op15(unsigned a, unsigned b) {
        Forwarded(15, a, b, 0);
        // The high half mixes a with the object's address and the low half is b, so both words of
        // a 64-bit return can be checked.
        return (static_cast<unsigned long long>(a ^ Word(this)) << 32) | b;
    }
    bool Op16(unsigned a) {
        Forwarded(16, a, 0, 0);
        return a == 0x16161616u;
    }
    void* Op18(unsigned a, unsigned b, unsigned c) {
        Forwarded(18, a, b, c);
        // Returns the object's address offset by a ^ b ^ c.
        return reinterpret_cast<char*>(this) + (a ^ b ^ c);
    }
};

} // namespace

extern "C" const void* VmFunctionBaseRoutineAddress(VmRoutine routine) {
    switch (routine) {
    case VmRoutineInitNativeFunctionBase:
        return CodeAddress(&HostFunctionBase::Init);
    case VmRoutineDestroyNativeFunctionBase:
        return CodeAddress(&HostFunctionBase::Destroy);
    case VmRoutineNativeFunctionBaseOp6:
        return CodeAddress(&HostFunctionBase::Op6);
    case VmRoutineNativeFunctionBaseOp15:
        return CodeAddress(&HostFunctionBase::Op15);
    case VmRoutineNativeFunctionBaseOp16:
        return CodeAddress(&HostFunctionBase::Op16);
    case VmRoutineNativeFunctionBaseOp18:
        return CodeAddress(&HostFunctionBase::Op18);
    default:
        return nullptr;
    }
}

// With recordsOnly the parameter pool keeps its entries.
extern "C" void VmFunctionBaseReset(bool recordsOnly) {
    Zero(functionLog);
    if (!recordsOnly) {
        Zero(parameterPool);
    }
}

extern "C" const VmFunctionBaseLog* VmFunctionBaseRecorded() {
    return &functionLog;
}
