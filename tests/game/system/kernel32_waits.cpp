// KERNEL32's waits for kernel objects: a wait that would block is noted for
// the test, a timed one lets virtual time pass instead of waiting.
#include "kernel32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace game::kernel32 {

namespace {

// A timed wait that would have to wait: virtual time passes instead.
void PassTime(DWORD milliseconds) {
    Windows().AdvanceClock(milliseconds);
}

DWORD WaitFor(const std::vector<ObjectPtr>& objects, bool all, DWORD milliseconds) {
    std::optional<UnnotedWaits> bookkeeping(std::in_place);
    std::unique_lock<std::mutex> lock(kernelMutex);
    bool noted = false;
    for (;;) {
        std::size_t ready = objects.size();
        bool allReady = true;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (IsSignalled(*objects[i])) {
                ready = std::min(ready, i);
            } else {
                allReady = false;
            }
        }
        if (all && allReady) {
            for (const ObjectPtr& object : objects) {
                Consume(*object);
            }
            return WaitObject0;
        }
        if (!all && ready < objects.size()) {
            Consume(*objects[ready]);
            return WaitObject0 + static_cast<DWORD>(ready);
        }
        if (milliseconds != Infinite) {
            lock.unlock();
            PassTime(milliseconds);
            return WaitTimeout;
        }
        if (processExiting) {
            HangAtProcessExit("a kernel object");
        }
        for (const ObjectPtr& object : objects) {
            if (object->kind == KernelObject::Kind::Thread && object->deferred) {
                // The test holds this thread back: the wait would never end.
                std::fprintf(stderr, "simulated game: the DLL waits without end for a thread "
                                     "that the test has deferred\n");
                std::abort();
            }
        }
        if (!noted) {
            // Outside the kernel's lock: the hook may call into the system.
            noted = true;
            lock.unlock();
            bookkeeping.reset();
            NoteBlockedWait("kernel object");
            bookkeeping.emplace();
            lock.lock();
            continue; // the objects may have changed meanwhile
        }
        kernelChanged.wait(lock);
    }
}

} // namespace

QV_WINAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    ObjectPtr object = Lookup(handle);
    if (object == nullptr) {
        SetThreadError(ErrorInvalidHandle);
        return WaitFailed;
    }
    return WaitFor({object}, false, milliseconds);
}

QV_WINAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* list, BOOL waitAll,
                                       DWORD milliseconds) {
    if (count == 0 || count > 64 || list == nullptr) {
        SetThreadError(ErrorInvalidParameter);
        return WaitFailed;
    }
    std::vector<ObjectPtr> objects;
    for (DWORD i = 0; i < count; ++i) {
        objects.push_back(Lookup(list[i]));
        if (objects.back() == nullptr) {
            SetThreadError(ErrorInvalidHandle);
            return WaitFailed;
        }
    }
    return WaitFor(objects, waitAll != 0, milliseconds);
}

} // namespace game::kernel32

namespace game {

namespace {
thread_local unsigned unnotedDepth = 0;
} // namespace

UnnotedWaits::UnnotedWaits() {
    ++unnotedDepth;
}
UnnotedWaits::~UnnotedWaits() {
    --unnotedDepth;
}

void NoteBlockedWait(const char* primitive) {
    if (unnotedDepth != 0) {
        return;
    }
    UnnotedWaits noting; // the count's own lock, and whatever the hook locks
    Windows().NoteBlockedWait(primitive);
}

} // namespace game
