// The game's script VM as it meets the native function binding, compiled as
// the game's own code: the VM's view of a native function object (slot 0 its
// deleting destructor, slot 4 returning a class), its registry and policies
// with their operations at the game's slot numbers, and the host routines
// that the binding calls, as member functions of the host's classes.
//
// The parts by subject are beside this file (vm_parts.h); here are the VM's
// calls of a native function object and what spans the parts.
#include "vm_parts.h"

extern "C" const void* VmRoutineAddress(VmRoutine routine) {
    switch (routine) {
    case VmRoutineHostHeapAllocate:
    case VmRoutineHostHeapFree:
        return VmHeapRoutineAddress(routine);
    case VmRoutineSetStringCacheRef:
    case VmRoutineReleaseValueData:
    case VmRoutineAssignValue:
    case VmRoutineGetFirstArgumentOffset:
    case VmRoutineGetArgument:
        return VmValueRoutineAddress(routine);
    case VmRoutineInitNativeFunctionBase:
    case VmRoutineDestroyNativeFunctionBase:
    case VmRoutineNativeFunctionBaseOp6:
    case VmRoutineNativeFunctionBaseOp15:
    case VmRoutineNativeFunctionBaseOp16:
    case VmRoutineNativeFunctionBaseOp18:
        return VmFunctionBaseRoutineAddress(routine);
    case VmRoutineDestroyClassInfo:
    case VmRoutineDestroyScriptObject:
    case VmRoutineBindScriptObject:
        return VmPolicyRoutineAddress(routine);
    case VmRoutineCount:
        break;
    }
    return nullptr;
}

extern "C" void VmReset() {
    VmHeapReset(false);
    VmValuesReset(false);
    VmFunctionBaseReset(false);
    VmPoliciesReset(false);
    VmRegistryReset(false);
}

extern "C" void VmForgetCalls() {
    VmHeapReset(true);
    VmValuesReset(true);
    VmFunctionBaseReset(true);
    VmPoliciesReset(true);
    VmRegistryReset(true);
}

extern "C" bool VmCallSlot22(void* function, void* registryObject, VmValue* result,
                             VmStack* stack) {
    return static_cast<IFunction*>(function)->CallNative(0x11111111u, registryObject, 0x33333333u,
                                                         reinterpret_cast<Value*>(result), stack);
}

extern "C" void VmDeleteFunction(void* function) {
    delete static_cast<IFunction*>(function);
}

extern "C" void VmDestroyFunctionInPlace(void* function) {
    static_cast<IFunction*>(function)->~IFunction();
}

extern "C" unsigned VmCopyReturnType(void* function) {
    TypeDescriptor type = static_cast<IFunction*>(function)->CopyReturnType();
    return type.tag;
}

extern "C" unsigned long long VmCallFunctionSlot(void* object, unsigned slot, unsigned a,
                                                 unsigned b, unsigned c) {
    IFunction* function = static_cast<IFunction*>(object);
    switch (slot) {
    case 1:
        return Word(function->GetFunctionNameRef());
    case 2:
        return Word(function->GetClassNameRef());
    case 3:
        return Word(function->GetExtraFieldARef());
    case 4:
        return VmCopyReturnType(object);
    case 5:
        return function->GetParameterCountA();
    case 6:
        return function->Op6(a, b, c);
    case 7:
        return function->GetParameterCountB();
    case 8:
        return function->AlwaysTrue();
    case 9:
        return function->GetFlagA();
    case 10:
        return function->AlwaysFalse();
    case 11:
        return function->AlwaysZero();
    case 12:
        return function->GetHostValue();
    case 13:
        return Word(function->GetExtraFieldBRef());
    case 14:
        function->IgnoreArgument(a);
        return 0;
    case 15:
        return function->Op15(a, b);
    case 16:
        return function->Op16(a);
    case 17:
        return function->ClearOutputAndFail(a, reinterpret_cast<unsigned*>(b));
    case 18:
        return Word(function->Op18(a, b, c));
    case 19:
        return function->GetFlagB();
    case 20:
        function->SetFlagB(static_cast<unsigned char>(a));
        return 0;
    case 21:
        return function->CallbackPresent();
    }
    return 0xFFFFFFFFFFFFFFFFull;
}
