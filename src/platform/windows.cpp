#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>
#include <share.h>
#include <time.h>

namespace quorvane::platform {

bool StartThread(ThreadRoutine routine) {
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, &threadId);
    if (thread == nullptr) {
        return false;
    }
    // Nobody waits for the thread; keeping the handle would only leak it.
    CloseHandle(thread);
    return true;
}

void Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

std::FILE* OpenForReading(const char* name) {
    return _fsopen(name, "rb", _SH_DENYNO);
}

std::FILE* OpenForAppending(const char* name) {
    return _fsopen(name, "ab", _SH_DENYNO);
}

bool CurrentLocalTime(std::tm* out) {
    // The 64-bit pair by name: the plain names are the 32-bit functions in
    // this runtime, whose seconds run out in January 2038.
    __time64_t now = _time64(nullptr);
    // The runtime keeps the result per thread; it fails (null) for a time
    // outside the range it converts, 1970 to the end of the year 3000.
    const std::tm* local = _localtime64(&now);
    if (local == nullptr) {
        return false;
    }
    *out = *local;
    return true;
}

void* AllocateZeroed(std::size_t size) {
    return std::calloc(1, size);
}

void* Allocate(std::size_t size) {
    return std::malloc(size);
}

void Free(void* block) {
    std::free(block);
}

// SRWLOCK_INIT is all zero bits, so a static StaticLock is a ready slim lock.
static_assert(sizeof(StaticLock) == sizeof(SRWLOCK));

void Acquire(StaticLock& lock) noexcept {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock.state));
}

void Release(StaticLock& lock) noexcept {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock.state));
}

static_assert(sizeof(RecursiveLock) == sizeof(CRITICAL_SECTION));
static_assert(alignof(RecursiveLock) >= alignof(CRITICAL_SECTION));

namespace {
CRITICAL_SECTION* Section(RecursiveLock& lock) {
    return reinterpret_cast<CRITICAL_SECTION*>(lock.storage);
}
} // namespace

void CreateRecursiveLock(RecursiveLock& lock) {
    InitializeCriticalSection(Section(lock));
}

void DestroyRecursiveLock(RecursiveLock& lock) {
    DeleteCriticalSection(Section(lock));
}

void Enter(RecursiveLock& lock) {
    EnterCriticalSection(Section(lock));
}

void Leave(RecursiveLock& lock) {
    LeaveCriticalSection(Section(lock));
}

} // namespace quorvane::platform
