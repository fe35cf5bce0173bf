// KERNEL32's locks: critical sections on pthread mutexes, and slim locks
// that know their holder.
#include "kernel32.h"
#include "thread_block.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace game::kernel32 {

static_assert(sizeof(pthread_mutex_t) == 24, "CRITICAL_SECTION is 24 bytes");

QV_WINAPI void InitializeCriticalSection(void* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(section), &attributes);
    pthread_mutexattr_destroy(&attributes);
}
QV_WINAPI void DeleteCriticalSection(void* section) {
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(section));
}
QV_WINAPI void EnterCriticalSection(void* section) {
    auto* mutex = static_cast<pthread_mutex_t*>(section);
    if (pthread_mutex_trylock(mutex) == 0) {
        return;
    }
    if (processExiting) {
        EndAtProcessExit("a critical section");
    }
    NoteBlockedWait("critical section");
    UnnotedWaits noted; // the mutex underneath is this same wait
    pthread_mutex_lock(mutex);
}
QV_WINAPI void LeaveCriticalSection(void* section) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(section));
}
QV_WINAPI BOOL TryEnterCriticalSection(void* section) {
    return pthread_mutex_trylock(static_cast<pthread_mutex_t*>(section)) == 0 ? True : False;
}

namespace {

// Slim reader/writer locks, taken exclusively: the lock is the caller's
// pointer-sized word, all zero when free (SRWLOCK_INIT) and 1 while held, so
// a zero-filled static lock works without any call at load. Who holds which
// lock is kept beside it: Windows does not check, and a thread that takes a
// slim lock it holds, or frees one it does not hold, is an error that it
// would answer with a hang or worse; here the process stops and says so.
std::mutex slimMutex;
std::condition_variable slimChanged;
std::map<const void*, std::uint32_t> slimOwners; // lock word -> holding thread id

std::uint32_t& SlimWord(void* lock) {
    return *static_cast<std::uint32_t*>(lock);
}

} // namespace

QV_WINAPI void AcquireSRWLockExclusive(void* lock) {
    const std::uint32_t self = AttachThreadBlock()->threadId;
    std::unique_lock<std::mutex> guard(slimMutex);
    if (SlimWord(lock) != 0) {
        auto owner = slimOwners.find(lock);
        if (owner != slimOwners.end() && owner->second == self) {
            std::fprintf(stderr,
                         "simulated KERNEL32: thread %u takes the slim lock at %p that it "
                         "already holds; Windows would never return\n",
                         self, lock);
            std::abort();
        }
        if (processExiting) {
            HangAtProcessExit("a slim lock");
        }
        // Outside the lock's own bookkeeping: the hook may call into the system.
        guard.unlock();
        NoteBlockedWait("slim lock");
        UnnotedWaits noted;
        guard.lock();
        slimChanged.wait(guard, [lock] { return SlimWord(lock) == 0; });
    }
    SlimWord(lock) = 1;
    slimOwners[lock] = self;
}

QV_WINAPI void ReleaseSRWLockExclusive(void* lock) {
    const std::uint32_t self = AttachThreadBlock()->threadId;
    {
        std::lock_guard<std::mutex> guard(slimMutex);
        auto owner = slimOwners.find(lock);
        if (SlimWord(lock) != 1 || owner == slimOwners.end() || owner->second != self) {
            std::fprintf(stderr,
                         "simulated KERNEL32: thread %u releases the slim lock at %p, "
                         "which it does not hold\n",
                         self, lock);
            std::abort();
        }
        slimOwners.erase(owner);
        SlimWord(lock) = 0;
    }
    slimChanged.notify_all();
}

} // namespace game::kernel32
