// The simulated VM's registry: its operations at the game's slot numbers,
// every call recorded, and the native functions added to it.
#include "vm_parts.h"

namespace {

// Compares two C strings character by character; two nulls count as equal, but a null against any
// text does not. For "Get" against "GetVersion" the loop stops at index 3, where 0 meets 'V', and
// the result is false.
bool SameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The log is what VmRegistryRecorded hands to tests, and the setup is what VmRegistryConfig lets
// them write; the Registry's operations read the one and fill the other.
VmRegistryLog registryLog;
VmRegistrySetup registrySetup;
// The two arrays are parallel and indexed by addedCount. Only the first 8 additions are kept. Each
// name is read when its object is added, so VmRegisteredFunction never touches an object that
// destroyAdded may already have deleted.
IFunction* added[8];
const char* addedNames[8]; // as the objects held them when added
unsigned addedCount;

// Takes the record's index from Count on the log's count. The per-slot counter goes on past the
// log's 32 records, so a test can count calls that found no record. The output argument is logged
// as its content on entry, before the operation writes it.
VmRegistryCall& LogRegistryCall(unsigned slot, unsigned w0 = 0, unsigned w1 = 0, unsigned w2 = 0,
                                unsigned w3 = 0, unsigned w4 = 0, unsigned output = 0) {
    // Past the log's capacity the VM's threads may write here at once; it is
    // never read.
    static VmRegistryCall overflow;
    unsigned index = Count(registryLog.count);
    // Every real operation's slot (10 to 46) lies below VmRegistrySlotCount, 48.
    if (slot < VmRegistrySlotCount) {
        Count(registryLog.slotCalls[slot]);
    }
    VmRegistryCall& call = index < VmRegistryLogCapacity ? registryLog.calls[index] : overflow;
    call = VmRegistryCall{slot, {w0, w1, w2, w3, w4}, output};
    return call;
}

// Each expansion is a placeholder virtual that only counts. Declaring them in order fills the
// table, so each real operation lands at its slot: placeholders 0 to 9 put GetClassInfoForFormType
// at entry 10.
#define QV_REGISTRY_UNEXPECTED(n)                                                                  \
    virtual void unexpected##n() {                                                                 \
        Count(registryLog.unexpectedSlots);                                                        \
    }

// Has no data, only its table, which the plugin calls through. The slot numbers in the trailing
// comments must match VmRegistrySlot.
class Registry {
  public:
    QV_REGISTRY_UNEXPECTED(0)
    QV_REGISTRY_UNEXPECTED(1)
    QV_REGISTRY_UNEXPECTED(2)
    QV_REGISTRY_UNEXPECTED(3)
    QV_REGISTRY_UNEXPECTED(4)
    QV_REGISTRY_UNEXPECTED(5)
    QV_REGISTRY_UNEXPECTED(6)
    QV_REGISTRY_UNEXPECTED(7)
    QV_REGISTRY_UNEXPECTED(8)
    QV_REGISTRY_UNEXPECTED(9)
    virtual bool GetClassInfoForFormType(unsigned formType, void** info) { // 10
        // Dereferences info before writing it, to log what the caller left there, so info must not
        // be null.
        LogRegistryCall(VmGetClassInfoForFormType, formType, Word(info), 0, 0, 0, Word(*info));
        *info = registrySetup.classInfo;
        // A true answer with a class info raises the count in its first word atomically, for
        // example from 1 to 2. False, or a null classInfo, still writes classInfo into the output
        // but counts nothing.
        if (registrySetup.classInfoResult && *info != nullptr) {
            __atomic_add_fetch(static_cast<unsigned*>(*info), 1, __ATOMIC_SEQ_CST);
        }
        return registrySetup.classInfoResult;
    }
    QV_REGISTRY_UNEXPECTED(11)
    QV_REGISTRY_UNEXPECTED(12)
    virtual bool GetFormTypeForClassName(const StringCacheRef* name, unsigned* formType) { // 13
        // On failure the caller's formType is left as it was; only a true answer writes it.
        LogRegistryCall(VmGetFormTypeForClassName, Word(name), Word(formType), 0, 0, 0, *formType);
        if (registrySetup.formTypeResult) {
            *formType = registrySetup.formType;
        }
        return registrySetup.formTypeResult;
    }
    QV_REGISTRY_UNEXPECTED(14)
    QV_REGISTRY_UNEXPECTED(15)
    QV_REGISTRY_UNEXPECTED(16)
    QV_REGISTRY_UNEXPECTED(17)
    QV_REGISTRY_UNEXPECTED(18)
    QV_REGISTRY_UNEXPECTED(19)
    virtual bool CreateScriptObject(const StringCacheRef* name, void** object) { // 20
        // The output is written with createdObject whatever createResult says.
        LogRegistryCall(VmCreateScriptObject, Word(name), Word(object), 0, 0, 0, Word(*object));
        *object = registrySetup.createdObject;
        return registrySetup.createResult;
    }
    QV_REGISTRY_UNEXPECTED(21)
    QV_REGISTRY_UNEXPECTED(22)
    virtual void AddNativeFunction(IFunction* function) { // 23
        LogRegistryCall(VmAddNativeFunction, Word(function));
        // A ninth or later object is still logged but cannot be found by name.
        if (addedCount < 8) {
            addedNames[addedCount] =
                function != nullptr
                    ? reinterpret_cast<const FunctionData*>(function)->functionName.text
                    : nullptr;
            added[addedCount++] = function;
        }
        // Deletes the object after recording it, so VmRegisteredFunction keeps giving its address
        // and any later use by the plugin lands on freed storage.
        if (registrySetup.destroyAdded) {
            delete function; // the registry's to destroy from now on
        }
    }
    QV_REGISTRY_UNEXPECTED(24)
    virtual void SetNativeFunctionFlags(const char* className, const char* functionName,
                                        unsigned flags) { // 25
        LogRegistryCall(VmSetNativeFunctionFlags, Word(className), Word(functionName), flags);
    }
    QV_REGISTRY_UNEXPECTED(26)
    virtual bool FindBoundScriptObject(unsigned long long handle, StringCacheRef className,
                                       void** object) { // 27
        // The 64-bit handle is logged as two words, the low half first. className comes by value,
        // so its text pointer is what gets logged.
        LogRegistryCall(VmFindBoundScriptObject, static_cast<unsigned>(handle),
                        static_cast<unsigned>(handle >> 32), Word(className.text), Word(object), 0,
                        Word(*object));
        // Gives three outcomes: a true answer writes foundObject, a false one writes
        // leftByFailedFind when that is set, and otherwise the output keeps its content on entry.
        if (registrySetup.findResult) {
            *object = registrySetup.foundObject;
        } else if (registrySetup.leftByFailedFind != nullptr) {
            *object = registrySetup.leftByFailedFind;
        }
        return registrySetup.findResult;
    }
    QV_REGISTRY_UNEXPECTED(28)
    QV_REGISTRY_UNEXPECTED(29)
    QV_REGISTRY_UNEXPECTED(30)
    QV_REGISTRY_UNEXPECTED(31)
    QV_REGISTRY_UNEXPECTED(32)
    QV_REGISTRY_UNEXPECTED(33)
    QV_REGISTRY_UNEXPECTED(34)
    QV_REGISTRY_UNEXPECTED(35)
    QV_REGISTRY_UNEXPECTED(36)
    QV_REGISTRY_UNEXPECTED(37)
    QV_REGISTRY_UNEXPECTED(38)
    QV_REGISTRY_UNEXPECTED(39)
    QV_REGISTRY_UNEXPECTED(40)
    QV_REGISTRY_UNEXPECTED(41)
    QV_REGISTRY_UNEXPECTED(42)
    QV_REGISTRY_UNEXPECTED(43)
    virtual void* ObtainHandlePolicy() { // 44
        LogRegistryCall(VmObtainHandlePolicy);
        return VmHandlePolicy();
    }
    QV_REGISTRY_UNEXPECTED(45)
    virtual void* ObtainBindingPolicy() { // 46
        LogRegistryCall(VmObtainBindingPolicy);
        return VmBindingPolicy();
    }
};

// The one instance, whose address VmRegistry hands out.
Registry registry;

} // namespace

// With recordsOnly (from VmForgetCalls) only the log is cleared. The setup and the added functions
// stay, so a test can read one script call's records from index 0.
extern "C" void VmRegistryReset(bool recordsOnly) {
    Zero(registryLog);
    if (recordsOnly) {
        return;
    }
    Zero(registrySetup);
    Zero(added);
    Zero(addedNames);
    addedCount = 0;
}

extern "C" VmRegistrySetup* VmRegistryConfig() {
    return &registrySetup;
}
extern "C" const VmRegistryLog* VmRegistryRecorded() {
    return &registryLog;
}
extern "C" void* VmRegistry() {
    return &registry;
}
// Searches linearly and returns the first object added under that name. A null functionName
// matches nothing, because SameText treats a null against text as unequal.
extern "C" void* VmRegisteredFunction(const char* functionName) {
    for (unsigned i = 0; i < addedCount; ++i) {
        if (addedNames[i] != nullptr && SameText(addedNames[i], functionName)) {
            return added[i];
        }
    }
    return nullptr;
}
