// The test build's platform layer: the plugin's operating-system calls made
// as the DLL makes them, to the simulated KERNEL32 and msvcrt that the DLL
// imports. Both builds thus meet one system under one control
// (windows_shims.h): one clock, one record of sleeps, threads and opens, one
// set of faults.
#include "platform/platform.h"
#include "windows_shims.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quorvane::platform {
namespace {

// An import of the simulated system, found as the loader finds the DLL's.
template <typename Fn> Fn Import(const char* library, const char* name) {
    const void* address = game::FindShim(library, name);
    if (address == nullptr) {
        std::fprintf(stderr, "simulated system: no %s!%s\n", library, name);
        std::abort();
    }
    return reinterpret_cast<Fn>(const_cast<void*>(address));
}
template <typename Fn> Fn Kernel32(const char* name) {
    return Import<Fn>("KERNEL32.dll", name);
}
template <typename Fn> Fn Msvcrt(const char* name) {
    return Import<Fn>("msvcrt.dll", name);
}

using Handle = void*;
constexpr int ShareDenyNone = game::ShareDenyNone;

// msvcrt's struct tm: the nine standard ints.
struct MsvcTm {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};

} // namespace

bool StartThread(ThreadRoutine routine) {
    static auto createThread = Kernel32<Handle(QV_STDCALL*)(
        void*, std::size_t, ThreadRoutine, void*, std::uint32_t, std::uint32_t*)>("CreateThread");
    static auto closeHandle = Kernel32<int(QV_STDCALL*)(Handle)>("CloseHandle");
    std::uint32_t threadId = 0;
    Handle thread = createThread(nullptr, 0, routine, nullptr, 0, &threadId);
    if (thread == nullptr) {
        return false;
    }
    closeHandle(thread);
    return true;
}

void Sleep(std::uint32_t milliseconds) {
    static auto sleep = Kernel32<void(QV_STDCALL*)(std::uint32_t)>("Sleep");
    sleep(milliseconds);
}

std::FILE* OpenForReading(const char* name) {
    static auto open = Msvcrt<std::FILE* (*)(const char*, const char*, int)>("_fsopen");
    return open(name, "rb", ShareDenyNone);
}

std::FILE* OpenForAppending(const char* name) {
    static auto open = Msvcrt<std::FILE* (*)(const char*, const char*, int)>("_fsopen");
    return open(name, "ab", ShareDenyNone);
}

bool CurrentLocalTime(std::tm* out) {
    static auto time = Msvcrt<std::int64_t (*)(std::int64_t*)>("_time64");
    static auto localtime = Msvcrt<const MsvcTm* (*)(const std::int64_t*)>("_localtime64");
    std::int64_t now = time(nullptr);
    const MsvcTm* local = localtime(&now);
    if (local == nullptr) {
        return false;
    }
    *out = std::tm{};
    out->tm_sec = local->tm_sec;
    out->tm_min = local->tm_min;
    out->tm_hour = local->tm_hour;
    out->tm_mday = local->tm_mday;
    out->tm_mon = local->tm_mon;
    out->tm_year = local->tm_year;
    out->tm_wday = local->tm_wday;
    out->tm_yday = local->tm_yday;
    out->tm_isdst = local->tm_isdst;
    return true;
}

void* AllocateZeroed(std::size_t size) {
    static auto calloc = Msvcrt<void* (*)(std::size_t, std::size_t)>("calloc");
    return calloc(1, size);
}

void* Allocate(std::size_t size) {
    static auto malloc = Msvcrt<void* (*)(std::size_t)>("malloc");
    return malloc(size);
}

void CreateRecursiveLock(RecursiveLock& lock) {
    static auto initialize = Kernel32<void(QV_STDCALL*)(void*)>("InitializeCriticalSection");
    initialize(lock.storage);
}

void DestroyRecursiveLock(RecursiveLock& lock) {
    static auto destroy = Kernel32<void(QV_STDCALL*)(void*)>("DeleteCriticalSection");
    destroy(lock.storage);
}

void Enter(RecursiveLock& lock) {
    static auto enter = Kernel32<void(QV_STDCALL*)(void*)>("EnterCriticalSection");
    enter(lock.storage);
}

void Leave(RecursiveLock& lock) {
    static auto leave = Kernel32<void(QV_STDCALL*)(void*)>("LeaveCriticalSection");
    leave(lock.storage);
}

void Free(void* block) {
    static auto free = Msvcrt<void (*)(void*)>("free");
    free(block);
}

// The slim lock of the simulated KERNEL32, as the DLL takes it. The shims are
// found once, at the first use, before any lock is taken; that lookup throws
// nothing and allocates nothing.
void Acquire(StaticLock& lock) noexcept {
    static auto acquire = Kernel32<void(QV_STDCALL*)(void*)>("AcquireSRWLockExclusive");
    acquire(&lock.state);
}

void Release(StaticLock& lock) noexcept {
    static auto release = Kernel32<void(QV_STDCALL*)(void*)>("ReleaseSRWLockExclusive");
    release(&lock.state);
}

} // namespace quorvane::platform
