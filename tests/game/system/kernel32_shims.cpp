// KERNEL32.dll as the DLL's runtime uses it: kernel objects (events,
// semaphores, threads) behind handles, critical sections on pthread mutexes,
// TLS slots in the thread block, and time and sleeps on the virtual clock.
// Its parts live beside this file (kernel32.h lists them); here are its table
// of shims and the small calls that belong to no part.
#include "kernel32.h"
#include "thread_block.h"
#include "virtual_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace game {
namespace kernel32 {
namespace {

// Returns the fixed process pseudo-handle; it is never in the handle table.
QV_WINAPI HANDLE GetCurrentProcess() {
    return CurrentProcessHandle;
}
QV_WINAPI DWORD GetCurrentProcessId() {
    // The host's own process id.
    return static_cast<DWORD>(getpid());
}

QV_WINAPI DWORD GetLastError() {
    // Reads the error from the calling thread's block, creating the block if the thread has none.
    return AttachThreadBlock()->lastError;
}
QV_WINAPI void SetLastError(DWORD error) {
    SetThreadError(error);
}

// No message tables here: callers fall back to their own text.
QV_WINAPI DWORD FormatMessageA(DWORD, const void*, DWORD, DWORD, char*, DWORD, void*) {
    // Always reports zero characters written.
    SetThreadError(ErrorMessageNotFound);
    return 0;
}
// Only FormatMessageA hands out local memory, and it never does here.
QV_WINAPI void* LocalFree(void* block) {
    // Freeing nullptr returns nullptr as success; any other block stops the process.
    if (block != nullptr) {
        ReportUnimplemented("KERNEL32.dll", "LocalFree (of memory this process never gave)");
    }
    return nullptr;
}

QV_WINAPI BOOL GetProcessAffinityMask(HANDLE, std::uintptr_t* process, std::uintptr_t* system) {
    // Reports a single processor for both the process and the system.
    if (process != nullptr) {
        *process = 1;
    }
    if (system != nullptr) {
        *system = 1;
    }
    return True;
}
QV_WINAPI BOOL SetProcessAffinityMask(HANDLE, std::uintptr_t) {
    // Accepted and ignored.
    return True;
}

QV_WINAPI void GetSystemTimeAsFileTime(std::uint32_t* fileTime) {
    // The virtual clock is in milliseconds; each millisecond is 10000 units, and the constant is
    // the offset from 1601 to 1970. A clock of 1 ms therefore gives 116444736000010000.
    std::int64_t milliseconds = Windows().Clock();
    // 100-nanosecond units since 1601.
    std::uint64_t value = static_cast<std::uint64_t>(milliseconds) * 10000 + 116444736000000000ull;
    // Low word first, then high, in the order of the two-word FILETIME.
    fileTime[0] = static_cast<std::uint32_t>(value);
    fileTime[1] = static_cast<std::uint32_t>(value >> 32);
}

QV_WINAPI std::uint64_t GetTickCount64() {
    // Same virtual clock, in milliseconds.
    return static_cast<std::uint64_t>(Windows().Clock());
}

QV_WINAPI BOOL IsDBCSLeadByteEx(std::uint32_t, std::uint8_t) {
    // No byte is ever a lead byte, which matches the conversions below treating each byte on its
    // own.
    return False;
}
QV_WINAPI BOOL IsDebuggerPresent() {
    return False;
}

// Code page conversions for the byte range: each byte is the code unit of
// the same value (Latin-1), which is all the plugin's ASCII texts need.
QV_WINAPI int MultiByteToWideChar(std::uint32_t, DWORD, const char* source, int sourceLength,
                                  WideChar* target, int targetLength) {
    // A source length of 0 is rejected. A target length of 0 is not rejected: it asks for the
    // size.
    if (source == nullptr || sourceLength == 0 || targetLength < 0) {
        SetThreadError(ErrorInvalidParameter);
        return 0;
    }
    // A negative length means NUL-terminated, and the count includes the terminator, so "abc"
    // gives 4.
    int length = sourceLength < 0 ? static_cast<int>(std::strlen(source)) + 1 : sourceLength;
    // In a size query nothing is written.
    if (targetLength == 0) {
        return length;
    }
    // A buffer that is too small gets nothing written, not a partial copy.
    if (targetLength < length) {
        SetThreadError(ErrorInsufficientBuffer);
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        // Casting through uint8_t makes bytes 0x80 to 0xFF become code units 0x0080 to 0x00FF
        // rather than sign-extended values.
        target[i] = static_cast<std::uint8_t>(source[i]);
    }
    return length;
}

QV_WINAPI int WideCharToMultiByte(std::uint32_t, DWORD, const WideChar* source, int sourceLength,
                                  char* target, int targetLength, const char* defaultChar,
                                  BOOL* usedDefault) {
    if (source == nullptr || sourceLength == 0 || targetLength < 0) {
        SetThreadError(ErrorInvalidParameter);
        return 0;
    }
    int length = sourceLength;
    // Counts up to and including the terminator, so L"ab" gives 3.
    if (length < 0) {
        length = 1;
        while (source[length - 1] != 0) {
            ++length;
        }
    }
    if (targetLength == 0) {
        return length;
    }
    if (targetLength < length) {
        SetThreadError(ErrorInsufficientBuffer);
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        // A code unit above 0xFF has no single-byte form. It becomes defaultChar, or '?' when none
        // is given. usedDefault is only ever set to True here, never cleared.
        if (source[i] > 0xFF) {
            target[i] = defaultChar != nullptr ? *defaultChar : '?';
            if (usedDefault != nullptr) {
                *usedDefault = True;
            }
        } else {
            target[i] = static_cast<char>(source[i]);
        }
    }
    return length;
}

QV_WINAPI void OutputDebugStringA(const char* text) {
    // The text is handed to Windows() to record.
    Windows().NoteDebugOutput(text);
}

// Real protections on the images that this process mapped (virtual_memory.h).
QV_WINAPI BOOL VirtualProtect(void* address, std::size_t size, DWORD protection,
                              DWORD* oldProtection) {
    DWORD error = 0;
    // Addresses and sizes are cut to 32 bits for the mapped images. On failure, the error that
    // ProtectPages fills in becomes the thread's last error.
    if (!ProtectPages(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)),
                      static_cast<std::uint32_t>(size), protection, oldProtection, &error)) {
        SetThreadError(error);
        return False;
    }
    return True;
}

// The 32-bit layout: seven 4-byte fields, checked below as 28 bytes.
struct MemoryBasicInformation {
    std::uint32_t baseAddress;
    std::uint32_t allocationBase;
    DWORD allocationProtect;
    std::uint32_t regionSize;
    DWORD state;
    DWORD protect;
    DWORD type;
};
static_assert(sizeof(MemoryBasicInformation) == 28);

QV_WINAPI std::size_t VirtualQuery(const void* address, MemoryBasicInformation* information,
                                   std::size_t length) {
    // A null or too-short buffer returns 0 with ErrorInsufficientBuffer.
    if (information == nullptr || length < sizeof(MemoryBasicInformation)) {
        SetThreadError(ErrorInsufficientBuffer);
        return 0;
    }
    // DescribePages gives the run of pages containing the address. The return value is the number
    // of bytes filled in.
    PageRun run =
        DescribePages(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
    *information = MemoryBasicInformation{run.base, run.allocationBase, run.allocationProtection,
                                          run.size, run.state,          run.protection,
                                          run.type};
    return sizeof(MemoryBasicInformation);
}

// Imported by the runtime for paths this process never takes (thread
// suspension for debugging, raising structured exceptions).
[[noreturn]] void GetThreadContext() {
    // Each of these stops the process with a message naming the call; they take no arguments
    // because none is ever read.
    ReportUnimplemented("KERNEL32.dll", "GetThreadContext");
}
[[noreturn]] void SetThreadContext() {
    ReportUnimplemented("KERNEL32.dll", "SetThreadContext");
}
[[noreturn]] void SuspendThread() {
    ReportUnimplemented("KERNEL32.dll", "SuspendThread");
}
[[noreturn]] void OpenProcess() {
    ReportUnimplemented("KERNEL32.dll", "OpenProcess");
}
[[noreturn]] void RaiseException() {
    ReportUnimplemented("KERNEL32.dll", "RaiseException");
}

// Pairs the function's name, as a string, with its address.
#define QV_SHIM(name)                                                                              \
    Shim {                                                                                         \
#name, reinterpret_cast < const void*>(&name)                                              \
    }
// FindShim scans this table from start to end with an exact name match, so its order is not relied
// on.
const Shim kernel32Shims[] = {
    QV_SHIM(AcquireSRWLockExclusive),
    QV_SHIM(AddVectoredExceptionHandler),
    QV_SHIM(CloseHandle),
    QV_SHIM(CreateEventA),
    QV_SHIM(CreateSemaphoreA),
    QV_SHIM(CreateThread),
    QV_SHIM(DeleteCriticalSection),
    QV_SHIM(DuplicateHandle),
    QV_SHIM(EnterCriticalSection),
    QV_SHIM(FormatMessageA),
    QV_SHIM(FreeLibrary),
    QV_SHIM(GetCurrentProcess),
    QV_SHIM(GetCurrentProcessId),
    QV_SHIM(GetCurrentThread),
    QV_SHIM(GetCurrentThreadId),
    QV_SHIM(GetHandleInformation),
    QV_SHIM(GetLastError),
    QV_SHIM(GetModuleHandleA),
    QV_SHIM(GetModuleHandleW),
    QV_SHIM(GetProcAddress),
    QV_SHIM(GetProcessAffinityMask),
    QV_SHIM(GetSystemTimeAsFileTime),
    QV_SHIM(GetThreadContext),
    QV_SHIM(GetThreadPriority),
    QV_SHIM(GetTickCount64),
    QV_SHIM(InitializeCriticalSection),
    QV_SHIM(IsDBCSLeadByteEx),
    QV_SHIM(IsDebuggerPresent),
    QV_SHIM(LeaveCriticalSection),
    QV_SHIM(LoadLibraryA),
    QV_SHIM(LoadLibraryW),
    QV_SHIM(LocalFree),
    QV_SHIM(MultiByteToWideChar),
    QV_SHIM(OpenProcess),
    QV_SHIM(OutputDebugStringA),
    QV_SHIM(RaiseException),
    QV_SHIM(ReleaseSRWLockExclusive),
    QV_SHIM(ReleaseSemaphore),
    QV_SHIM(RemoveVectoredExceptionHandler),
    QV_SHIM(ResetEvent),
    QV_SHIM(ResumeThread),
    QV_SHIM(SetEvent),
    QV_SHIM(SetLastError),
    QV_SHIM(SetProcessAffinityMask),
    QV_SHIM(SetThreadContext),
    QV_SHIM(SetThreadPriority),
    QV_SHIM(Sleep),
    QV_SHIM(SuspendThread),
    QV_SHIM(TlsAlloc),
    QV_SHIM(TlsGetValue),
    QV_SHIM(TlsSetValue),
    QV_SHIM(TryEnterCriticalSection),
    QV_SHIM(VirtualProtect),
    QV_SHIM(VirtualQuery),
    QV_SHIM(WaitForMultipleObjects),
    QV_SHIM(WaitForSingleObject),
    QV_SHIM(WideCharToMultiByte),
};
#undef QV_SHIM

} // namespace
} // namespace kernel32

using namespace kernel32;

// Published under the name the DLL imports from.
const ShimLibrary Kernel32Library{"KERNEL32.dll", kernel32Shims, std::size(kernel32Shims)};

void SetThreadError(std::uint32_t error) {
    // Creates the thread block if the calling thread has none.
    AttachThreadBlock()->lastError = error;
}

[[noreturn]] void ReportUnimplemented(const char* library, const char* name) {
    std::fprintf(stderr,
                 "simulated game: the DLL called %s!%s, which the simulated game does not "
                 "implement\n",
                 library, name);
    // Flushed before abort, so the message reaches stderr before the process stops.
    std::fflush(stderr);
    std::abort();
}

// Library names match without regard to case; function names must match exactly. Returns nullptr
// when neither library has the name.
const void* FindShim(const std::string& library, const std::string& name) {
    for (const ShimLibrary* offered : {&Kernel32Library, &MsvcrtLibrary}) {
        if (strcasecmp(offered->name, library.c_str()) != 0) {
            continue;
        }
        for (std::size_t i = 0; i < offered->count; ++i) {
            if (name == offered->shims[i].name) {
                return offered->shims[i].address;
            }
        }
    }
    return nullptr;
}

} // namespace game
