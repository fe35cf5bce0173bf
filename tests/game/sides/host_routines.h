/* The game's routines that the plugin calls, as the game has them: which side
   of the simulated game offers each one, and whether it keeps the registers
   that its calling convention promises. Written from what the game does,
   never taken from the plugin's entry table (tests/host holds the two
   together). Installation, the scrambling entrances and the traps of the
   address space all follow from this list; each side's enum of its routines
   is expanded from it, so a side's switch over that enum must cover every
   routine it offers. Plain preprocessor only: included by both compilers. */
#pragma once

/* clang-format off */
#define TESTHOST_ROUTINES(X) \
    X(HostHeapAllocate, Vm, KeepsRegisters) \
    X(HostHeapFree, Vm, KeepsRegisters) \
    X(InitStringCacheRef, Console, KeepsRegisters) \
    X(SetStringCacheRef, Vm, KeepsRegisters) \
    X(InitNativeFunctionBase, Vm, KeepsRegisters) \
    X(DestroyNativeFunctionBase, Vm, KeepsRegisters) \
    X(NativeFunctionBaseOp6, Vm, KeepsRegisters) \
    X(NativeFunctionBaseOp15, Vm, KeepsRegisters) \
    X(NativeFunctionBaseOp16, Vm, KeepsRegisters) \
    X(NativeFunctionBaseOp18, Vm, KeepsRegisters) \
    X(ReleaseValueData, Vm, KeepsRegisters) \
    X(AssignValue, Vm, KeepsRegisters) \
    X(GetFirstArgumentOffset, Vm, KeepsRegisters) \
    X(GetArgument, Vm, KeepsRegisters) \
    X(DestroyClassInfo, Vm, KeepsRegisters) \
    X(DestroyScriptObject, Vm, KeepsRegisters) \
    X(BindScriptObject, Vm, KeepsRegisters) \
    X(HashStringKey, Console, KeepsRegisters) \
    X(MenuAddReference, Console, KeepsNoRegisters) \
    X(MenuReleaseReference, Console, KeepsNoRegisters) \
    X(RunConsoleCommand, Console, KeepsNoRegisters) \
    X(ConsoleManagerPrint, Console, KeepsRegisters) \
    X(GetReferenceHandle, Console, KeepsNoRegisters) \
    X(SelectConsoleReference, Console, KeepsNoRegisters) \
    X(SetConsoleMenuReference, Console, KeepsNoRegisters) \
    X(LookUpReferenceByHandle, Console, KeepsNoRegisters) \
    X(ReleaseReferencePointer, Console, KeepsNoRegisters) \
    X(InitializeConsoleStep1, Console, KeepsNoRegisters) \
    X(InitializeConsoleStep2, Console, KeepsNoRegisters)
/* clang-format on */

/* TESTHOST_ON_<side>(...) and TESTHOST_IF_<registers>(...) keep their
   arguments for that side or kind and drop them otherwise. */
#define TESTHOST_ON_Vm_Vm(...) __VA_ARGS__
#define TESTHOST_ON_Vm_Console(...)
#define TESTHOST_ON_Console_Vm(...)
#define TESTHOST_ON_Console_Console(...) __VA_ARGS__
#define TESTHOST_IF_KeepsNoRegisters(...) __VA_ARGS__
#define TESTHOST_IF_KeepsRegisters(...)
