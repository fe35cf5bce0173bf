// The simulated VM's class infos and script objects as the plugin destroys
// them, and its binding and handle policies with their slots in the game's
// order.
#include "vm_parts.h"

namespace {

VmPolicyLog policyLog;
VmHandlePolicySetup policySetup;
// Changed only by Transition, and back to 0 at every reset.
unsigned holderState; // 0: one holder, 1: two (when a lock word is watched)

// Calls past VmPolicyLogCapacity are counted but not stored.
void LogPolicyCall(unsigned slot, unsigned formType, unsigned long long handle, const void* object,
                   const void* bound, const void* policy) {
    unsigned index = Count(policyLog.count);
    if (index < VmPolicyLogCapacity) {
        policyLog.calls[index] = VmPolicyCall{slot, formType, handle, object, bound, policy};
    }
}

class ClassInfoOperations {
  public:
    void Destroy() {
        Count(policyLog.destroyedClassInfos);
        policyLog.lastDestroyedClassInfo = this;
        // Records the first 32-bit word of the class info as its count.
        policyLog.lastDestroyedClassInfoCount = *reinterpret_cast<unsigned*>(this);
    }
};

class ScriptObjectOperations {
  public:
    void Destroy() {
        Count(policyLog.destroyedScriptObjects);
        policyLog.lastDestroyedScriptObject = this;
        // Records the seventh 32-bit word, at byte offset 24, as the object's lock word.
        policyLog.lastDestroyedScriptObjectLockWord = reinterpret_cast<unsigned*>(this)[6];
    }
};

class BindingPolicy {
  public:
    bool Bind(void** objectVariable, unsigned long long handle) {
        // Logs the variable's address and its current contents; the variable is left unchanged and
        // binding always succeeds.
        LogPolicyCall(VmBindCallSlot, 0, handle, objectVariable, *objectVariable, this);
        return true;
    }
    unsigned unused;
};

BindingPolicy bindingPolicy;

// Fills a vtable slot that the plugin should not call, so that the named methods keep their slot
// numbers and any call to a filler is counted.
#define QV_UNEXPECTED(n)                                                                           \
    virtual void unexpected##n() {                                                                 \
        Count(policyLog.unexpectedSlots);                                                          \
    }

class HandlePolicy {
  public:
    QV_UNEXPECTED(0)
    virtual bool HandleHasType(unsigned formType, unsigned long long handle) { // 1
        LogPolicyCall(VmHandleHasType, formType, handle, nullptr, nullptr, this);
        return policySetup.hasType;
    }
    virtual bool CheckHandle(unsigned long long handle) { // 2
        LogPolicyCall(VmCheckHandle, 0, handle, nullptr, nullptr, this);
        return policySetup.checkPasses;
    }
    virtual unsigned long long GetDefaultHandle() { // 3
        LogPolicyCall(VmGetDefaultHandle, 0, 0, nullptr, nullptr, this);
        return policySetup.defaultHandle;
    }
    virtual unsigned long long GetHandleForObject(unsigned formType, const void* object) { // 4
        LogPolicyCall(VmGetHandleForObject, formType, 0, object, nullptr, this);
        return policySetup.objectHandle;
    }
    QV_UNEXPECTED(5)
    QV_UNEXPECTED(6)
    QV_UNEXPECTED(7)
    virtual void* GetObjectForHandle(unsigned formType, unsigned long long handle) { // 8
        LogPolicyCall(VmGetObjectForHandle, formType, handle, nullptr, nullptr, this);
        return policySetup.objectForHandle;
    }
    virtual void AcquireHandle(unsigned long long handle) { // 9
        __atomic_add_fetch(&policyLog.acquires, 1, __ATOMIC_SEQ_CST);
        // Expects the watched word to hold 0x80000001 while the holder goes from 0 to 1.
        Transition(0x80000001u, 0, 1);
        LogPolicyCall(VmAcquireHandle, 0, handle, nullptr, nullptr, this);
    }
    virtual void ReleaseHandle(unsigned long long handle) { // 10
        __atomic_add_fetch(&policyLog.releases, 1, __ATOMIC_SEQ_CST);
        // Expects 0x80000002 while the holder goes from 1 back to 0.
        Transition(0x80000002u, 1, 0);
        LogPolicyCall(VmReleaseHandle, 0, handle, nullptr, nullptr, this);
    }

  private:
    static void Transition(unsigned lockedWord, unsigned from, unsigned to) {
        // With no watched word the transition is not checked at all.
        if (policySetup.watchedLockWord == nullptr) {
            return;
        }
        // When the lock word does not match, the exchange is skipped, so holderState changes only
        // while the word holds the expected value; either mismatch counts one fault.
        if (__atomic_load_n(policySetup.watchedLockWord, __ATOMIC_SEQ_CST) != lockedWord ||
            __atomic_exchange_n(&holderState, to, __ATOMIC_SEQ_CST) != from) {
            __atomic_add_fetch(&policyLog.transitionFaults, 1, __ATOMIC_SEQ_CST);
        }
    }
};

HandlePolicy handlePolicy;

} // namespace

extern "C" const void* VmPolicyRoutineAddress(VmRoutine routine) {
    switch (routine) {
    case VmRoutineDestroyClassInfo:
        return CodeAddress(&ClassInfoOperations::Destroy);
    case VmRoutineDestroyScriptObject:
        return CodeAddress(&ScriptObjectOperations::Destroy);
    case VmRoutineBindScriptObject:
        return CodeAddress(&BindingPolicy::Bind);
    default:
        return nullptr;
    }
}

// With recordsOnly the test's setup survives; the holder state is reset either way.
extern "C" void VmPoliciesReset(bool recordsOnly) {
    Zero(policyLog);
    if (!recordsOnly) {
        Zero(policySetup);
    }
    holderState = 0;
}

extern "C" VmHandlePolicySetup* VmHandlePolicyConfig() {
    return &policySetup;
}
extern "C" const VmPolicyLog* VmHandlePolicyRecorded() {
    return &policyLog;
}
extern "C" void* VmHandlePolicy() {
    // The plugin calls this object through its vtable, so slot order matters.
    return &handlePolicy;
}
extern "C" void* VmBindingPolicy() {
    return &bindingPolicy;
}
