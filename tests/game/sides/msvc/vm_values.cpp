// The simulated VM's values, their cached strings and the argument list of
// a script call.
#include "string_cache_side.h"
#include "vm_parts.h"

namespace {

// Shared by all three classes below, and cleared by VmValuesReset.
VmValueLog valueLog;

// Has no fields: `this` is the address of a StringCacheRef. Its Set is the code installed as
// SetStringCacheRef.
class CachedString {
  public:
    void Set(const char* text) {
        // Only the first 16 calls keep their text and reference, but the count goes on.
        unsigned index = Count(valueLog.setCount);
        if (index < VmValueLogCapacity) {
            valueLog.setTexts[index] = text;
            valueLog.setRefs[index] = this;
        }
        // At most 63 characters: a function that hears the VM's datum
        // rather than the cache's text shows it.
        char kept[64];
        unsigned n = 0;
        // The bound n + 1 < 64 leaves room for the terminator, so a 70-character text is interned
        // as its first 63 characters. A null text yields the empty string.
        for (; text != nullptr && n + 1 < sizeof kept && text[n] != 0; ++n) {
            kept[n] = text[n];
        }
        kept[n] = 0;
        // Overwrites the reference's text with the interned copy, which may be null when the
        // cache's store is full.
        reinterpret_cast<StringCacheRef*>(this)->text = StringCacheSideIntern(kept);
    }
};

class ValueOperations {
  public:
    void Release() {
        Value* value = reinterpret_cast<Value*>(this);
        unsigned index = Count(valueLog.releaseCount);
        if (index < VmValueLogCapacity) {
            // The value's tag and datum are logged before the poison replaces the datum.
            valueLog.released[index] = VmValueCall{this, value->typeTag, value->datum};
        }
        // The caller writes the datum afterwards; the poison shows it if not.
        value->datum = VmReleasedDatumPoison;
    }
    void Assign(const Value* source) {
        unsigned index = Count(valueLog.assignCount);
        if (index < VmValueLogCapacity) {
            // The source is logged before the whole value is copied over the destination.
            valueLog.assigned[index] = VmValueCall{this, source->typeTag, source->datum};
        }
        *reinterpret_cast<Value*>(this) = *source;
    }
};

class ArgumentList {
  public:
    unsigned GetFirstArgumentOffset(VmStack* stack) {
        Count(valueLog.argumentOffsetCalls);
        valueLog.argumentList = this;
        valueLog.argumentStack = stack;
        // Always answers 1, which is the index where VmMakeStack puts argument 0.
        return VmFirstArgumentOffset;
    }
    Value* GetArgument(VmStack* stack, unsigned index, unsigned offset) {
        Count(valueLog.argumentCalls);
        valueLog.argumentList = this;
        valueLog.argumentStack = stack;
        valueLog.argumentIndex = index;
        valueLog.argumentOffset = offset;
        // The stack holds 4 values: offset 1 with index 3 reaches 4 and gets null, while index 2
        // gives values[3].
        if (offset + index >= 4) {
            return nullptr;
        }
        return reinterpret_cast<Value*>(&stack->values[offset + index]);
    }
};

ArgumentList argumentList;

} // namespace

// Maps each value routine to the code address of its member function; VmRoutineAddress sends these
// five routines here. Any other routine gets null.
extern "C" const void* VmValueRoutineAddress(VmRoutine routine) {
    switch (routine) {
    case VmRoutineSetStringCacheRef:
        return CodeAddress(&CachedString::Set);
    case VmRoutineReleaseValueData:
        return CodeAddress(&ValueOperations::Release);
    case VmRoutineAssignValue:
        return CodeAddress(&ValueOperations::Assign);
    case VmRoutineGetFirstArgumentOffset:
        return CodeAddress(&ArgumentList::GetFirstArgumentOffset);
    case VmRoutineGetArgument:
        return CodeAddress(&ArgumentList::GetArgument);
    default:
        return nullptr;
    }
}

// Ignores the flag: VmReset and VmForgetCalls both clear the whole log.
extern "C" void VmValuesReset(bool) {
    Zero(valueLog);
}

extern "C" void VmMakeStack(VmStack* stack, VmValue argument0) {
    // GetArgument and GetFirstArgumentOffset run with this shared instance as their receiver.
    stack->argumentList = &argumentList;
    for (VmValue& value : stack->values) {
        // Every slot gets a filler pair first, so a read of any slot other than argument 0 shows.
        value = VmValue{0xBAD0BAD0u, 0xBAD0BAD0u};
    }
    stack->values[VmFirstArgumentOffset] = argument0;
}

extern "C" const VmValueLog* VmValuesRecorded() {
    return &valueLog;
}
