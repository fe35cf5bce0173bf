// KERNEL32.dll of the simulated game, in parts by subject (kernel objects,
// threads, waits, locks, TLS, modules, the shared runtime's emulation, the
// shim table in kernel32_shims.cpp): what the parts share among themselves.
// Nothing outside this folder's KERNEL32 includes it.
#pragma once

#include "shim_support.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace game::kernel32 {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using HANDLE = void*;
using WideChar = std::uint16_t;
using ThreadRoutine = DWORD(__attribute__((stdcall)) *)(void* parameter);

constexpr BOOL True = 1;
constexpr BOOL False = 0;
constexpr DWORD Infinite = 0xFFFFFFFF;
constexpr DWORD WaitObject0 = 0;
constexpr DWORD WaitTimeout = 0x102;
constexpr DWORD WaitFailed = 0xFFFFFFFF;
constexpr DWORD StillActive = 259;
constexpr DWORD CreateSuspended = 0x4;
constexpr DWORD DuplicateCloseSource = 0x1;
constexpr DWORD TlsOutOfIndexes = 0xFFFFFFFF;

constexpr DWORD ErrorNotEnoughMemory = 8;
constexpr DWORD ErrorInvalidHandle = 6;
constexpr DWORD ErrorInvalidParameter = 87;
constexpr DWORD ErrorInsufficientBuffer = 122;
constexpr DWORD ErrorModNotFound = 126;
constexpr DWORD ErrorProcNotFound = 127;
constexpr DWORD ErrorTooManyPosts = 298;
constexpr DWORD ErrorMessageNotFound = 317;

const auto CurrentProcessHandle = reinterpret_cast<HANDLE>(-1);
const auto CurrentThreadHandle = reinterpret_cast<HANDLE>(-2);

// --- kernel objects (kernel32_objects.cpp) -------------------------------------

struct KernelObject {
    enum class Kind { Event, Semaphore, Thread } kind;
    bool signalled = false;
    bool manualReset = false;
    long count = 0;
    long maximum = 0;

    ThreadRoutine routine = nullptr;
    void* parameter = nullptr;
    std::uint32_t threadId = 0;
    DWORD exitCode = StillActive;
    bool deferred = false; // waits for the test (or ResumeThread) to start it
    bool started = false;  // a real thread runs or ran it
    bool finished = false;
    bool joined = false;
    pthread_t thread{};
};
using ObjectPtr = std::shared_ptr<KernelObject>;

// One lock and one condition for every kernel object: waits are few and
// short, and a single condition cannot miss a wake-up between objects.
extern std::mutex kernelMutex;
extern std::condition_variable kernelChanged;

HANDLE NewHandleLocked(ObjectPtr object);
// Every handle closed, as at a fresh start of the process.
void ForgetHandlesLocked();
// The kernel object of the calling thread; threads that the DLL did not
// start get one on first use.
ObjectPtr CurrentThreadObject();
void ReleaseCurrentThreadObject();
ObjectPtr Lookup(HANDLE handle);
bool IsSignalled(const KernelObject& object);
void Consume(KernelObject& object);

QV_WINAPI void* AddVectoredExceptionHandler(std::uint32_t first, void* handler);
QV_WINAPI std::uint32_t RemoveVectoredExceptionHandler(void* token);
QV_WINAPI BOOL CloseHandle(HANDLE handle);
QV_WINAPI HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*);
QV_WINAPI HANDLE CreateSemaphoreA(void*, long initialCount, long maximumCount, const char*);
QV_WINAPI BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL,
                               DWORD options);
QV_WINAPI BOOL GetHandleInformation(HANDLE handle, DWORD* flags);
QV_WINAPI BOOL SetEvent(HANDLE handle);
QV_WINAPI BOOL ResetEvent(HANDLE handle);
QV_WINAPI BOOL ReleaseSemaphore(HANDLE handle, long releaseCount, long* previousCount);

// --- threads and the process's exit (kernel32_threads.cpp) -----------------------

// The process's exit (BeginProcessExit): the thread that exits, all others ended.
extern std::atomic<bool> processExiting;
[[noreturn]] void HangAtProcessExit(const char* what);
[[noreturn]] void EndAtProcessExit(const char* what);

HANDLE StartThread(ThreadRoutine routine, void* parameter, DWORD flags, DWORD* threadId);
// Called with kernelMutex held.
void StartRealThreadLocked(const ObjectPtr& object);

QV_WINAPI HANDLE CreateThread(void* securityAttributes, std::size_t stackSize,
                              ThreadRoutine routine, void* parameter, DWORD flags, DWORD* threadId);
QV_WINAPI HANDLE GetCurrentThread();
QV_WINAPI DWORD GetCurrentThreadId();
QV_WINAPI int GetThreadPriority(HANDLE);
QV_WINAPI BOOL SetThreadPriority(HANDLE, int);
QV_WINAPI DWORD ResumeThread(HANDLE handle);
QV_WINAPI void Sleep(DWORD milliseconds);

// --- waits (kernel32_waits.cpp) --------------------------------------------------

QV_WINAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QV_WINAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* list, BOOL waitAll,
                                       DWORD milliseconds);

// --- locks (kernel32_locks.cpp) --------------------------------------------------

QV_WINAPI void InitializeCriticalSection(void* section);
QV_WINAPI void DeleteCriticalSection(void* section);
QV_WINAPI void EnterCriticalSection(void* section);
QV_WINAPI void LeaveCriticalSection(void* section);
QV_WINAPI BOOL TryEnterCriticalSection(void* section);
QV_WINAPI void AcquireSRWLockExclusive(void* lock);
QV_WINAPI void ReleaseSRWLockExclusive(void* lock);

// --- TLS (kernel32_tls.cpp) ------------------------------------------------------

QV_WINAPI DWORD TlsAlloc();
QV_WINAPI void* TlsGetValue(DWORD index);
QV_WINAPI BOOL TlsSetValue(DWORD index, void* value);

// --- modules (kernel32_modules.cpp) ----------------------------------------------

QV_WINAPI BOOL FreeLibrary(void* module);
QV_WINAPI void* GetModuleHandleA(const char* name);
QV_WINAPI void* GetModuleHandleW(const WideChar*);
QV_WINAPI void* LoadLibraryA(const char* name);
QV_WINAPI void* LoadLibraryW(const WideChar*);
QV_WINAPI void* GetProcAddress(void* module, const char* name);

// --- the shared runtime's emulation (kernel32_shared_runtime.cpp) ----------------

// MinGW's shared DWARF runtime, present when the test says so.
bool SharedDwarfRuntimeLoaded();
bool NamesSharedDwarfRuntime(const char* name);
HANDLE SharedDwarfRuntimeModule();
void NoteSharedRuntimeCall(const char* call);
QV_CRTAPI void RegisterFrameInfo(const void* begin, void* object);
QV_CRTAPI void* DeregisterFrameInfo(const void* begin);

} // namespace game::kernel32
