// The game's script VM as the native function binding meets it, compiled as
// the game's own code (MSVC ABI; msvc/vm_side.cpp). Included by both
// compilers: plain C types only. Every entry point takes plain pointers and
// knows nothing of the plugin, so it drives the plugin's objects whether they
// come from the test build or from the loaded DLL.
//
// Use:
//   VmReset() before each test (the test programs' main does it), then
//   testhost::InstallVmHost() (vm_host.h) to put the VM's routines at their
//   entries: host heap, string cache, native-function base, values, the
//   argument list, class-info and script-object teardown, BindScriptObject
//   (InitStringCacheRef belongs to the console's side); it also sets
//   HandlePolicyGlobal to VmHandlePolicy().
//
//   Calling an object as the VM does:
//     VmMakeStack(&stack, argument)         a stack whose argument 0 is argument
//     VmCallSlot22(fn, VmRegistry(), &result, &stack)   the run operation
//     VmCallFunctionSlot(fn, slot, a, b, c) slots 1 to 21 with their host types
//     VmCopyReturnType(fn)                  slot 4, result through caller storage
//     VmDeleteFunction(fn)                  `delete fn`: slot 0 with flags 1
//     VmDestroyFunctionInPlace(fn)          `fn->~IFunction()`: slot 0, flags 0
//
//   The registry (VmRegistry()): slots 10, 13, 20, 23, 25, 27, 44 and 46 act
//   as VmRegistryConfig() says and are logged in VmRegistryRecorded(); every
//   other slot records itself in unexpectedSlots. VmRegisteredFunction(name)
//   gives the object that AddNativeFunction received under that name (read
//   from the object's functionName when it was added, which the fake
//   InitNativeFunctionBase sets to its cached copy of the name it was given).
//
//   The handle policy (VmHandlePolicy(), slots 1 to 4 and 8 to 10) and the
//   binding policy (VmBindingPolicy(), BindScriptObject) act as
//   VmHandlePolicyConfig() says and log to VmHandlePolicyRecorded().
#pragma once

#include "host_routines.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VmValue {
    unsigned typeTag;
    unsigned datum;
};

// The VM's stack of one call: the argument list object at offset 0; the
// fake argument list finds argument i at values[firstOffset + i].
struct VmStack {
    void* argumentList;
    struct VmValue values[4];
};

// The routines of the host's table that this side offers (host_routines.h).
#define VM_SIDE_ROUTINE(name, side, registers) TESTHOST_ON_Vm_##side(VmRoutine##name, )
enum VmRoutine { TESTHOST_ROUTINES(VM_SIDE_ROUTINE) VmRoutineCount };
#undef VM_SIDE_ROUTINE

// Code address of the VM side's implementation of a host routine.
const void* VmRoutineAddress(enum VmRoutine routine);

void VmReset(void);

// --- calling native function objects ---------------------------------------

void VmMakeStack(struct VmStack* stack, struct VmValue argument0);
bool VmCallSlot22(void* function, void* registry, struct VmValue* result, struct VmStack* stack);
void VmDeleteFunction(void* function);
void VmDestroyFunctionInPlace(void* function);
unsigned VmCopyReturnType(void* function);
// Slots 1 to 21 as the VM declares them. The forwarding slots take:
// 6 (a, b, c) -> unsigned; 15 (a, b) -> 64-bit; 16 (a) -> bool;
// 18 (a, b, c) -> pointer. Slot 17 takes (a, output address b); slot 20 the
// byte a.
unsigned long long VmCallFunctionSlot(void* function, unsigned slot, unsigned a, unsigned b,
                                      unsigned c);

// --- the host heap ---------------------------------------------------------

// Blocks of up to 48 bytes, at most VmHeapCapacity at a time; a freed block
// is handed out again. Every block comes filled with 0xAB, never zeroed.
#define VmHeapCapacity 64u

struct VmHeapLog {
    unsigned allocations;      // calls of HostHeapAllocate
    unsigned failAllocationAt; // set by tests: this call (from 1) gives null
    unsigned lastSize;         // arguments of the last HostHeapAllocate
    unsigned lastExtra[2];
    const void* lastHeap; // receiver of the last call (either routine)
    unsigned frees;       // calls of HostHeapFree
    void* freed[VmHeapCapacity];
    // The first word of each freed block at its free (an object's slot
    // table): the block holds the heap's fill afterwards.
    const void* firstWordAtFree[VmHeapCapacity];
    unsigned lastFreeExtra;
    // Frees of blocks that this heap did not hand out, or that it already had
    // back: they are recorded above but never handed out again.
    unsigned strayFrees;
};
struct VmHeapLog* VmHeap(void);

// A block of this heap (filled with 0xAB) for one of the game's own objects
// that the plugin may free, as the game's code would allocate it: not
// counted in allocations and never failing by failAllocationAt. Null when the
// heap is full or size is over 48.
void* VmGameAllocate(unsigned size);

// What corrupts the game's heap on Windows: a free of a block that the heap
// did not hand out, or that it already had back, and a write into a block
// after it was freed (a freed block is filled with 0xDD, which is checked
// when the block is handed out again and by VmHeapCheckFreedBlocks). The
// hook hears of each on the thread that finds it; InstallVmHost sets one that
// fails the test. It survives VmReset.
enum VmHeapFault { VmHeapStrayFree, VmHeapDoubleFree, VmHeapWriteAfterFree };
typedef void (*VmHeapFaultHook)(const void* block, enum VmHeapFault fault);
void VmSetHeapFaultHook(VmHeapFaultHook hook);
void VmHeapCheckFreedBlocks(void);

// --- the native-function base (InitNativeFunctionBase and friends) ---------

#define VmFunctionLogCapacity 16u

struct VmInitCall {
    void* object;
    const char* functionName;
    const char* className;
    unsigned staticFlag;
    unsigned parameterCount;
    const void* tableAtCall; // the object's slot table while the initialiser ran
    // Every byte after the table pointer (offsets 4 to 47) as the initialiser
    // found it: the host reads its own fields and expects them zero.
    unsigned char bytesAtCall[44];
};

struct VmForwardCall {
    unsigned slot;
    void* object;
    unsigned arguments[3];
};

struct VmFunctionBaseLog {
    struct VmInitCall inits[VmFunctionLogCapacity];
    unsigned initCount;
    void* destroyed[VmFunctionLogCapacity];
    const void* tableAtDestroy[VmFunctionLogCapacity];
    unsigned destroyCount;
    struct VmForwardCall forwards[VmFunctionLogCapacity];
    unsigned forwardCount;
};
const struct VmFunctionBaseLog* VmFunctionBaseRecorded(void);

// What the fake initialiser writes into the host's fields of each object.
#define VmInitHostWord 0x0BADF00Du
#define VmInitParameterWord 0x1234u
#define VmInitFlagA 0x5Au
#define VmInitFlagB 0xA5u
#define VmInitHostValue 0xC0FFEE01u

// --- values, strings and the argument list ---------------------------------

#define VmValueLogCapacity 16u
#define VmReleasedDatumPoison 0xDDDDDDDDu

struct VmValueCall {
    const void* value;
    unsigned typeTag;
    unsigned datum;
};

struct VmValueLog {
    struct VmValueCall released[VmValueLogCapacity]; // ReleaseValueData: value before
    unsigned releaseCount;
    struct VmValueCall assigned[VmValueLogCapacity]; // AssignValue: destination, source value
    unsigned assignCount;
    const char* setTexts[VmValueLogCapacity]; // SetStringCacheRef's text argument
    const void* setRefs[VmValueLogCapacity];
    unsigned setCount;
    unsigned argumentOffsetCalls; // GetFirstArgumentOffset
    unsigned argumentCalls;       // GetArgument
    const void* argumentList;     // receiver of the last one
    const void* argumentStack;    // stack given to the last one
    unsigned argumentIndex;
    unsigned argumentOffset;
};
const struct VmValueLog* VmValuesRecorded(void);
// The cached text that SetStringCacheRef makes of text (null: the empty text).
const char* VmCachedText(const char* text);
#define VmFirstArgumentOffset 1u

// --- the registry ----------------------------------------------------------

// The slots of the operations that the game's registry and handle policy
// offer, as the game numbers them (4-byte entries of the object's table,
// counted from 0), named here once: the simulated objects' tables put each
// operation there, and the logs record these numbers.
enum VmRegistrySlot {
    VmGetClassInfoForFormType = 10,
    VmGetFormTypeForClassName = 13,
    VmCreateScriptObject = 20,
    VmAddNativeFunction = 23,
    VmSetNativeFunctionFlags = 25,
    VmFindBoundScriptObject = 27,
    VmObtainHandlePolicy = 44,
    VmObtainBindingPolicy = 46,
};
enum VmHandlePolicySlot {
    VmHandleHasType = 1,
    VmCheckHandle = 2,
    VmGetDefaultHandle = 3,
    VmGetHandleForObject = 4,
    VmGetObjectForHandle = 8,
    VmAcquireHandle = 9,
    VmReleaseHandle = 10,
};

struct VmRegistrySetup {
    bool classInfoResult; // slot 10
    void* classInfo;      // a true result hands out one count on it
    bool formTypeResult;  // slot 13
    unsigned formType;
    bool createResult; // slot 20
    void* createdObject;
    bool findResult; // slot 27
    void* foundObject;
    // Written into slot 27's output when it answers false and this is not
    // null: a registry that leaves a pointer behind on failure.
    void* leftByFailedFind;
    // Slot 23 takes the object over as the registry does and destroys it at
    // once (slot 0, flags 1: its storage goes back to the heap), so that any
    // later use of it by the plugin shows. It is still recorded as added.
    bool destroyAdded;
};
struct VmRegistrySetup* VmRegistryConfig(void);

#define VmRegistryLogCapacity 32u

struct VmRegistryCall {
    unsigned slot;
    unsigned words[5];      // the arguments as stack words
    unsigned outputAtEntry; // for slots with an output: its content on entry
};

#define VmRegistrySlotCount 48u

struct VmRegistryLog {
    struct VmRegistryCall calls[VmRegistryLogCapacity];
    unsigned count;
    unsigned unexpectedSlots;                // calls of any slot the plugin must not use
    unsigned slotCalls[VmRegistrySlotCount]; // calls of each slot, counted without limit
};
const struct VmRegistryLog* VmRegistryRecorded(void);
void* VmRegistry(void);
void* VmRegisteredFunction(const char* functionName);

// Forgets every call recorded so far (registry, policies, values and the
// argument list, the native-function base, the heap's counts) and keeps the
// rest: the setups, the registered functions, the blocks handed out. A test
// then reads the calls of one script call from index 0.
void VmForgetCalls(void);

// --- the handle and binding policies --------------------------------------

struct VmHandlePolicySetup {
    bool hasType;     // slot 1
    bool checkPasses; // slot 2
    // 8-byte alignment spelled out: MSVC aligns 64-bit members to 8, 32-bit
    // GCC only to 4, and the two sides must agree on every offset.
    alignas(8) unsigned long long defaultHandle; // slot 3
    alignas(8) unsigned long long objectHandle;  // slot 4
    void* objectForHandle;                       // slot 8
    // When set, slots 9 and 10 check that they run under the lock bit at the
    // right transition of this word, in strict alternation.
    const unsigned* watchedLockWord;
};
struct VmHandlePolicySetup* VmHandlePolicyConfig(void);

#define VmPolicyLogCapacity 32u

struct VmPolicyCall {
    unsigned slot; // handle policy slot, or 100 for BindScriptObject
    unsigned formType;
    alignas(8) unsigned long long handle;
    const void* object;      // slot 4: the object; bind: the object variable
    const void* boundObject; // bind: the object in the variable
    const void* policy;
};

struct VmPolicyLog {
    struct VmPolicyCall calls[VmPolicyLogCapacity];
    unsigned count;
    unsigned acquires;         // slot 9, counted without limit
    unsigned releases;         // slot 10
    unsigned transitionFaults; // watched calls out of order or not under the lock
    unsigned unexpectedSlots;
    unsigned destroyedClassInfos;
    const void* lastDestroyedClassInfo;
    unsigned destroyedScriptObjects;
    const void* lastDestroyedScriptObject;
    // What the last destroyed one held when it was destroyed: its storage is
    // the heap's again afterwards.
    unsigned lastDestroyedClassInfoCount;
    unsigned lastDestroyedScriptObjectLockWord;
};
#define VmBindCallSlot 100u

#ifdef __cplusplus
// Both compilers must see one layout.
static_assert(sizeof(struct VmPolicyCall) == 32, "VmPolicyCall layout");
static_assert(sizeof(struct VmHandlePolicySetup) == 32, "VmHandlePolicySetup layout");
#endif
const struct VmPolicyLog* VmHandlePolicyRecorded(void);
void* VmHandlePolicy(void);
void* VmBindingPolicy(void);

#ifdef __cplusplus
}
#endif
