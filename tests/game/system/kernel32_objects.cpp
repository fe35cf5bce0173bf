// KERNEL32's kernel objects: events, semaphores and threads behind handles,
// and the vectored exception handlers that the runtime registers.
#include "kernel32.h"
#include "thread_block.h"

#include <map>

namespace game::kernel32 {

// Maps each handle value to its shared object; DuplicateHandle can make several handles point at
// one object. The table, the objects' state and the lists below are changed only under
// kernelMutex.
std::map<std::uintptr_t, ObjectPtr> handles;
// Handles are handed out from 0x100 upwards in steps of 4 (0x100, 0x104, 0x108, ...). Clearing the
// table does not rewind this counter, so handles issued after a reset carry on from where they
// stopped.
std::uintptr_t nextHandle = 0x100;

// kernelChanged is notified after any change that can satisfy a wait: SetEvent, ReleaseSemaphore
// and a thread's finish.
std::mutex kernelMutex;
std::condition_variable kernelChanged;

// The caller must hold kernelMutex. The table takes its own reference to the object.
HANDLE NewHandleLocked(ObjectPtr object) {
    std::uintptr_t value = nextHandle;
    nextHandle += 4;
    handles[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

// Drops only the table's references; an object lives on while a running thread or a caller still
// holds an ObjectPtr to it.
void ForgetHandlesLocked() {
    handles.clear();
}

// Builds a thread object on first use for a thread that StartThread did not create. It keeps it as
// a heap ObjectPtr in the thread block, so later calls on that thread return the same object.
ObjectPtr CurrentThreadObject() {
    ThreadInformationBlock* block = AttachThreadBlock();
    if (block->kernelThread == nullptr) {
        auto object = std::make_shared<KernelObject>();
        object->kind = KernelObject::Kind::Thread;
        object->threadId = block->threadId;
        object->started = true;
        block->kernelThread = new ObjectPtr(object);
    }
    return *static_cast<ObjectPtr*>(block->kernelThread);
}

// Uses CurrentThreadBlock rather than AttachThreadBlock, so a thread without a block gets none
// made just to be emptied.
void ReleaseCurrentThreadObject() {
    ThreadInformationBlock* block = CurrentThreadBlock();
    if (block != nullptr && block->kernelThread != nullptr) {
        delete static_cast<ObjectPtr*>(block->kernelThread);
        block->kernelThread = nullptr;
    }
}

// The current-thread pseudo-handle resolves without the table or kernelMutex. An unknown or closed
// handle gives nullptr.
ObjectPtr Lookup(HANDLE handle) {
    if (handle == CurrentThreadHandle) {
        return CurrentThreadObject();
    }
    std::lock_guard<std::mutex> lock(kernelMutex);
    auto found = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles.end() ? nullptr : found->second;
}

// An event counts as signalled by its flag, a semaphore while its count is above zero, and a
// thread once it has finished.
bool IsSignalled(const KernelObject& object) {
    switch (object.kind) {
    case KernelObject::Kind::Event:
        return object.signalled;
    case KernelObject::Kind::Semaphore:
        return object.count > 0;
    case KernelObject::Kind::Thread:
        return object.finished;
    }
    return false;
}

// Takes what a satisfied wait takes: an auto-reset event is cleared and a semaphore loses one
// count. A manual-reset event or a thread is left as it was.
void Consume(KernelObject& object) {
    if (object.kind == KernelObject::Kind::Event && !object.manualReset) {
        object.signalled = false;
    } else if (object.kind == KernelObject::Kind::Semaphore) {
        --object.count;
    }
}

struct VectoredHandler {
    std::uint32_t first;
    void* handler;
};
// Held by unique_ptr so each entry keeps a fixed address when the vector grows; that address is
// the token returned to the caller.
std::vector<std::unique_ptr<VectoredHandler>> vectoredHandlers;

QV_WINAPI void* AddVectoredExceptionHandler(std::uint32_t first, void* handler) {
    std::lock_guard<std::mutex> lock(kernelMutex);
    vectoredHandlers.push_back(std::make_unique<VectoredHandler>(VectoredHandler{first, handler}));
    return vectoredHandlers.back().get();
}

// Returns 1 when the token was found and removed, and 0 for an unknown token or one already
// removed.
QV_WINAPI std::uint32_t RemoveVectoredExceptionHandler(void* token) {
    std::lock_guard<std::mutex> lock(kernelMutex);
    for (auto it = vectoredHandlers.begin(); it != vectoredHandlers.end(); ++it) {
        if (it->get() == token) {
            vectoredHandlers.erase(it);
            return 1;
        }
    }
    return 0;
}

// Pseudo-handles are never in the table, so closing them always succeeds. Erasing a real handle
// drops only the table's reference.
QV_WINAPI BOOL CloseHandle(HANDLE handle) {
    if (handle == CurrentThreadHandle || handle == CurrentProcessHandle) {
        return True;
    }
    std::lock_guard<std::mutex> lock(kernelMutex);
    if (handles.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    return True;
}

// The security attributes and the name are ignored; any nonzero BOOL counts as true.
QV_WINAPI HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Event;
    object->manualReset = manualReset != 0;
    object->signalled = initialState != 0;
    std::lock_guard<std::mutex> lock(kernelMutex);
    return NewHandleLocked(object);
}

QV_WINAPI HANDLE CreateSemaphoreA(void*, long initialCount, long maximumCount, const char*) {
    // Rejects, for example, an initial count of 3 with a maximum of 2, or any maximum of 0.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetThreadError(ErrorInvalidParameter);
        return nullptr;
    }
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Semaphore;
    object->count = initialCount;
    object->maximum = maximumCount;
    std::lock_guard<std::mutex> lock(kernelMutex);
    return NewHandleLocked(object);
}

// The process handles and the access and inherit arguments are ignored. The new handle shares the
// source's object, so a SetEvent through either handle is seen through both.
QV_WINAPI BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL,
                               DWORD options) {
    ObjectPtr object = Lookup(source);
    if (object == nullptr || target == nullptr) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        *target = NewHandleLocked(object);
    }
    // The source is closed only after the copy exists, so the object keeps a reference throughout.
    if ((options & DuplicateCloseSource) != 0) {
        CloseHandle(source);
    }
    return True;
}

QV_WINAPI BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
    // The process pseudo-handle is accepted without a table entry. No flags are ever reported.
    if (handle != CurrentProcessHandle && Lookup(handle) == nullptr) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    if (flags != nullptr) {
        *flags = 0;
    }
    return True;
}

QV_WINAPI BOOL SetEvent(HANDLE handle) {
    ObjectPtr object = Lookup(handle);
    if (object == nullptr || object->kind != KernelObject::Kind::Event) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        object->signalled = true;
    }
    // Waiters are woken after kernelMutex is released, so they can take it at once.
    kernelChanged.notify_all();
    return True;
}

QV_WINAPI BOOL ResetEvent(HANDLE handle) {
    ObjectPtr object = Lookup(handle);
    if (object == nullptr || object->kind != KernelObject::Kind::Event) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    // No notify: nothing waits for an event to become unsignalled.
    std::lock_guard<std::mutex> lock(kernelMutex);
    object->signalled = false;
    return True;
}

QV_WINAPI BOOL ReleaseSemaphore(HANDLE handle, long releaseCount, long* previousCount) {
    ObjectPtr object = Lookup(handle);
    if (object == nullptr || object->kind != KernelObject::Kind::Semaphore) {
        SetThreadError(ErrorInvalidHandle);
        return False;
    }
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        // Comparing against maximum minus releaseCount avoids computing count plus releaseCount,
        // which could overflow. With maximum 5, count 4 and release 2: 4 > 3 gives
        // ErrorTooManyPosts and the count stays 4. previousCount is written only on success.
        if (releaseCount <= 0 || object->count > object->maximum - releaseCount) {
            SetThreadError(releaseCount <= 0 ? ErrorInvalidParameter : ErrorTooManyPosts);
            return False;
        }
        if (previousCount != nullptr) {
            *previousCount = object->count;
        }
        object->count += releaseCount;
    }
    kernelChanged.notify_all();
    return True;
}

} // namespace game::kernel32
