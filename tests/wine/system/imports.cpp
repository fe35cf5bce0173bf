// The control of windows_shims.h in a Windows process. The DLL's imports of
// time, sleeps, threads, waits, file opens and the C runtime's heap lead to
// the functions below (system_loader.cpp patches its import address table);
// each does what the test asks and otherwise calls the system's own
// function. Everything the DLL imports beyond them is the system's alone,
// but for one call that msvcrt makes on the DLL's behalf: its WriteFile,
// where a test holds an append between its move to the end and its write.
#include "system_loader.h"
#include "windows_shims.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <io.h>
#include <malloc.h>
#include <mutex>
#include <share.h>
#include <string>
#include <string_view>
#include <vector>

namespace game {
namespace {

// A deferred thread is a real thread from the start, but it waits at a gate
// of ours until the test runs it, rather than being created suspended: Wine
// crashes its own process now and then when the process ends while a thread
// is still there, suspended or waiting (a program that made six such threads
// and then called ExitProcess died of SIGSEGV in about one run in ten, and
// never once its threads had ended). So a thread that the test never runs
// passes the gate without calling the routine, and is joined before the test
// ends.
struct DeferredStart {
    LPTHREAD_START_ROUTINE routine;
    void* parameter;
    HANDLE gate; // a manual-reset event, set once
    bool run;    // written before the gate opens: whether the routine is called
};

DWORD WINAPI DeferredEntry(void* record) {
    auto* start = static_cast<DeferredStart*>(record);
    WaitForSingleObject(start->gate, INFINITE);
    const DWORD code = start->run ? start->routine(start->parameter) : 0;
    CloseHandle(start->gate);
    delete start;
    return code;
}

struct StartedThread {
    HANDLE handle;           // our own duplicate: the DLL may close its handle
    DeferredStart* deferred; // not yet run; null once run or given up
};

// Opens a deferred thread's gate, with or without its routine.
void OpenGate(StartedThread& thread, bool run) {
    if (thread.deferred != nullptr) {
        thread.deferred->run = run;
        SetEvent(thread.deferred->gate);
        thread.deferred = nullptr;
    }
}

std::vector<StartedThread>& Started() {
    static auto* threads = new std::vector<StartedThread>; // threads may outlive main
    return *threads;
}
std::mutex& startedMutex = *new std::mutex; // guards Started(), as long as it lives

// The system's own functions, as the DLL would have reached them.
template <typename Fn> Fn Original(const char* library, const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), name)));
}

struct Msvcrt {
    void*(__cdecl* malloc)(std::size_t) = Original<decltype(malloc)>("msvcrt.dll", "malloc");
    void*(__cdecl* calloc)(std::size_t, std::size_t) = Original<decltype(calloc)>("msvcrt.dll",
                                                                                  "calloc");
    void*(__cdecl* realloc)(void*, std::size_t) = Original<decltype(realloc)>("msvcrt.dll",
                                                                              "realloc");
    void(__cdecl* free)(void*) = Original<decltype(free)>("msvcrt.dll", "free");
    char*(__cdecl* strdup)(const char*) = Original<decltype(strdup)>("msvcrt.dll", "_strdup");
    std::size_t(__cdecl* msize)(void*) = Original<decltype(msize)>("msvcrt.dll", "_msize");
    std::FILE*(__cdecl* fsopen)(const char*, const char*,
                                int) = Original<decltype(fsopen)>("msvcrt.dll", "_fsopen");
    std::tm*(__cdecl* localtime64)(const std::int64_t*) =
        Original<decltype(localtime64)>("msvcrt.dll", "_localtime64");
    std::uintptr_t(__cdecl* beginthreadex)(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                           unsigned, unsigned*) =
        Original<decltype(beginthreadex)>("msvcrt.dll", "_beginthreadex");
    int*(__cdecl* errnoLocation)() = Original<decltype(errnoLocation)>("msvcrt.dll", "_errno");
    int(__cdecl* fclose)(std::FILE*) = Original<decltype(fclose)>("msvcrt.dll", "fclose");
    int(__cdecl* fflush)(std::FILE*) = Original<decltype(fflush)>("msvcrt.dll", "fflush");
    BOOL(WINAPI* writeFile)
    (HANDLE, const void*, DWORD, DWORD*,
     OVERLAPPED*) = Original<decltype(writeFile)>("kernel32.dll", "WriteFile");
};

const Msvcrt& Crt() {
    static const Msvcrt crt;
    return crt;
}

// The DLL's errno, which is msvcrt's.
void SetCrtErrno(int value) {
    *Crt().errnoLocation() = value;
}

std::int64_t ClockMilliseconds() {
    return Windows().Clock();
}

void Remember(HANDLE thread, DeferredStart* deferred) {
    HANDLE own = nullptr;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::lock_guard<std::mutex> lock(startedMutex);
    Started().push_back(StartedThread{own, deferred});
}

// The gate of a thread the test defers, or null when it runs at once (or was
// already asked to start suspended, which the DLL never does).
DeferredStart* GateFor(ThreadCreation creation, DWORD flags, LPTHREAD_START_ROUTINE routine,
                       void* parameter) {
    if (creation != ThreadCreation::Defer || (flags & CREATE_SUSPENDED) != 0) {
        return nullptr;
    }
    return new DeferredStart{routine, parameter, CreateEventA(nullptr, TRUE, FALSE, nullptr),
                             false};
}

thread_local unsigned unnotedDepth = 0;

void NoteBlockedWait(const char* primitive) {
    if (unnotedDepth != 0) {
        return;
    }
    ++unnotedDepth; // the count's own lock, and whatever the hook locks
    Windows().NoteBlockedWait(primitive);
    --unnotedDepth;
}

void NoteBlock(std::size_t usable) {
    Windows().BookBlock(+1, usable);
}

// The DLL's open appends by the system's handle, with their names as opened.
// msvcrt moves an append's position to the end of the file before each
// write and then calls WriteFile: a WriteFile on one of these handles is the
// moment between the two steps.
struct AppendOpen {
    HANDLE handle;
    std::string name;
};

// A slim lock, which needs no destruction: msvcrt writes out what its streams
// hold at the process's end, after this DLL's own objects are gone.
SRWLOCK appendOpensLock = SRWLOCK_INIT; // never held while anything else is called

struct AppendOpensHolder {
    AppendOpensHolder() { AcquireSRWLockExclusive(&appendOpensLock); }
    ~AppendOpensHolder() { ReleaseSRWLockExclusive(&appendOpensLock); }
    AppendOpensHolder(const AppendOpensHolder&) = delete;
    AppendOpensHolder& operator=(const AppendOpensHolder&) = delete;
};

std::vector<AppendOpen>& AppendOpens() {
    static auto* opens = new std::vector<AppendOpen>; // threads may outlive main
    return *opens;
}

HANDLE SystemHandleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

void ForgetAppend(HANDLE handle) {
    AppendOpensHolder holder;
    std::vector<AppendOpen>& opens = AppendOpens();
    std::erase_if(opens, [handle](const AppendOpen& open) { return open.handle == handle; });
}

void NoteRelease(std::size_t usable) {
    Windows().BookBlock(-1, usable);
}

// --- KERNEL32 ----------------------------------------------------------------

HANDLE WINAPI TakenCreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize,
                                LPTHREAD_START_ROUTINE routine, void* parameter, DWORD flags,
                                DWORD* threadId) {
    const ThreadCreation creation = Windows().RequestThread(ThreadRequest{
        attributes, stackSize, reinterpret_cast<const void*>(routine), parameter, flags, threadId});
    if (creation == ThreadCreation::Fail) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DeferredStart* deferred = GateFor(creation, flags, routine, parameter);
    HANDLE thread =
        deferred != nullptr
            ? CreateThread(attributes, stackSize, DeferredEntry, deferred, flags, threadId)
            : CreateThread(attributes, stackSize, routine, parameter, flags, threadId);
    if (thread != nullptr) {
        Remember(thread, deferred);
    } else if (deferred != nullptr) {
        CloseHandle(deferred->gate);
        delete deferred;
    }
    return thread;
}

void WINAPI TakenSleep(DWORD milliseconds) {
    Windows().Sleep(milliseconds);
    Sleep(0); // lets other threads run; never waits
}

void WINAPI TakenGetSystemTimeAsFileTime(FILETIME* time) {
    // 100-nanosecond units since 1601.
    auto units = static_cast<std::uint64_t>(ClockMilliseconds() + 11644473600000LL) * 10000u;
    time->dwLowDateTime = static_cast<DWORD>(units);
    time->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

ULONGLONG WINAPI TakenGetTickCount64() {
    return static_cast<ULONGLONG>(ClockMilliseconds());
}

void WINAPI TakenOutputDebugStringA(const char* text) {
    Windows().NoteDebugOutput(text);
}

void WINAPI TakenEnterCriticalSection(CRITICAL_SECTION* section) {
    if (TryEnterCriticalSection(section)) {
        return;
    }
    NoteBlockedWait("critical section");
    EnterCriticalSection(section);
}

void WINAPI TakenAcquireSRWLockExclusive(SRWLOCK* lock) {
    if (TryAcquireSRWLockExclusive(lock)) {
        return;
    }
    NoteBlockedWait("slim lock");
    AcquireSRWLockExclusive(lock);
}

DWORD WINAPI TakenWaitForSingleObject(HANDLE object, DWORD milliseconds) {
    DWORD result = WaitForSingleObject(object, 0);
    if (result != WAIT_TIMEOUT || milliseconds == 0) {
        return result;
    }
    NoteBlockedWait("object");
    return WaitForSingleObject(object, milliseconds);
}

DWORD WINAPI TakenWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL all,
                                         DWORD milliseconds) {
    DWORD result = WaitForMultipleObjects(count, objects, all, 0);
    if (result != WAIT_TIMEOUT || milliseconds == 0) {
        return result;
    }
    NoteBlockedWait("objects");
    return WaitForMultipleObjects(count, objects, all, milliseconds);
}

// --- msvcrt -----------------------------------------------------------------

std::int64_t __cdecl TakenTime64(std::int64_t* out) {
    std::int64_t seconds = ClockMilliseconds() / 1000;
    if (out != nullptr) {
        *out = seconds;
    }
    return seconds;
}

std::tm* __cdecl TakenLocalTime64(const std::int64_t* seconds) {
    if (Windows().LocalTimeFails()) {
        SetCrtErrno(EINVAL);
        return nullptr;
    }
    return Crt().localtime64(seconds);
}

std::FILE* __cdecl TakenFsopen(const char* name, const char* mode, int shareFlag) {
    const bool allowed =
        Windows().AllowOpen(name != nullptr ? name : "", mode != nullptr ? mode : "");
    std::FILE* file = nullptr;
    if (allowed) {
        file = Crt().fsopen(name, mode, shareFlag);
    } else {
        SetCrtErrno(EACCES);
    }
    if (file != nullptr && mode != nullptr &&
        std::string_view(mode).find('a') != std::string_view::npos) {
        HANDLE handle = SystemHandleOf(file);
        ForgetAppend(handle);
        AppendOpensHolder holder;
        AppendOpens().push_back(AppendOpen{handle, name != nullptr ? name : ""});
    }
    Windows().NoteOpen(FileOpen{name != nullptr ? name : "", mode != nullptr ? mode : "", shareFlag,
                                file != nullptr});
    return file;
}

// The close writes what the open still holds: that write comes first, while
// the handle is known as an append's, and the handle is forgotten before the
// system can give its value to another open.
int __cdecl TakenFclose(std::FILE* file) {
    if (file != nullptr) {
        Crt().fflush(file);
        ForgetAppend(SystemHandleOf(file));
    }
    return Crt().fclose(file);
}

// msvcrt's WriteFile leads here while this DLL is loaded. At the process's
// end msvcrt writes out what its streams still hold after this DLL has been
// detached, so the import is the system's again before that.
struct MsvcrtWriteFileTaken {
    bool taken = false;
    ~MsvcrtWriteFileTaken() {
        if (taken) {
            ReplaceImport(GetModuleHandleA("msvcrt.dll"), "kernel32.dll", "WriteFile",
                          reinterpret_cast<const void*>(Crt().writeFile));
        }
    }
} msvcrtWriteFile;

// msvcrt's own WriteFile: for one of the DLL's appends, the test's hook runs
// between msvcrt's move to the end and the write.
BOOL WINAPI MsvcrtWriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                            OVERLAPPED* overlapped) {
    std::string name;
    bool appends = false;
    {
        AppendOpensHolder holder;
        for (const AppendOpen& open : AppendOpens()) {
            if (open.handle == file) {
                name = open.name;
                appends = true;
            }
        }
    }
    if (appends) {
        Windows().BetweenEndAndWrite(name);
    }
    return Crt().writeFile(file, data, size, written, overlapped);
}

void* __cdecl TakenCalloc(std::size_t count, std::size_t size) {
    if (!Windows().AllowZeroedAllocation()) {
        SetCrtErrno(ENOMEM);
        return nullptr;
    }
    void* block = Crt().calloc(count, size);
    if (block != nullptr) {
        NoteBlock(Crt().msize(block));
    }
    return block;
}

void* __cdecl TakenMalloc(std::size_t size) {
    if (!Windows().AllowPlainAllocation()) {
        SetCrtErrno(ENOMEM);
        return nullptr;
    }
    void* block = Crt().malloc(size);
    if (block != nullptr) {
        NoteBlock(Crt().msize(block));
    }
    return block;
}

void* __cdecl TakenRealloc(void* block, std::size_t size) {
    Windows().NoteHeapRequest();
    std::size_t before = block != nullptr ? Crt().msize(block) : 0;
    void* moved = Crt().realloc(block, size);
    if (block == nullptr) {
        if (moved != nullptr) {
            NoteBlock(Crt().msize(moved));
        }
    } else if (size == 0) {
        NoteRelease(before);
    } else if (moved != nullptr) {
        NoteRelease(before);
        NoteBlock(Crt().msize(moved));
    }
    return moved;
}

void __cdecl TakenFree(void* block) {
    if (block == nullptr) {
        return;
    }
    Windows().NoteFree();
    NoteRelease(Crt().msize(block));
    Crt().free(block);
}

char* __cdecl TakenStrdup(const char* text) {
    char* copy = Crt().strdup(text);
    if (copy != nullptr) {
        NoteBlock(Crt().msize(copy));
    }
    return copy;
}

std::uintptr_t __cdecl TakenBeginThreadEx(void* security, unsigned stackSize,
                                          unsigned(__stdcall* routine)(void*), void* parameter,
                                          unsigned flags, unsigned* threadId) {
    const ThreadCreation creation = Windows().HowThreadsAreCreated();
    if (creation == ThreadCreation::Fail) {
        SetCrtErrno(EAGAIN);
        return 0;
    }
    // The two routines' signatures are one at the machine level: stdcall, one
    // word in, one word out.
    DeferredStart* deferred = GateFor(
        creation, flags, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
        parameter);
    std::uintptr_t thread =
        deferred != nullptr
            ? Crt().beginthreadex(security, stackSize,
                                  reinterpret_cast<unsigned(__stdcall*)(void*)>(
                                      reinterpret_cast<void*>(&DeferredEntry)),
                                  deferred, flags, threadId)
            : Crt().beginthreadex(security, stackSize, routine, parameter, flags, threadId);
    if (thread != 0) {
        Remember(reinterpret_cast<HANDLE>(thread), deferred);
    } else if (deferred != nullptr) {
        CloseHandle(deferred->gate);
        delete deferred;
    }
    return thread;
}

// Ending the game process is never the DLL's business: even exit(0) is a failure here.
[[noreturn]] void __cdecl TakenExit(int code) {
    std::fprintf(stderr, "game: the DLL called exit(%d)\n", code);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 125);
    std::abort();
}

struct Taken {
    const char* library;
    const char* name;
    const void* replacement;
};

const Taken TakenImports[] = {
    {"KERNEL32.dll", "CreateThread", reinterpret_cast<const void*>(&TakenCreateThread)},
    {"KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&TakenSleep)},
    {"KERNEL32.dll", "GetSystemTimeAsFileTime",
     reinterpret_cast<const void*>(&TakenGetSystemTimeAsFileTime)},
    {"KERNEL32.dll", "GetTickCount64", reinterpret_cast<const void*>(&TakenGetTickCount64)},
    {"KERNEL32.dll", "OutputDebugStringA", reinterpret_cast<const void*>(&TakenOutputDebugStringA)},
    {"KERNEL32.dll", "EnterCriticalSection",
     reinterpret_cast<const void*>(&TakenEnterCriticalSection)},
    {"KERNEL32.dll", "AcquireSRWLockExclusive",
     reinterpret_cast<const void*>(&TakenAcquireSRWLockExclusive)},
    {"KERNEL32.dll", "WaitForSingleObject",
     reinterpret_cast<const void*>(&TakenWaitForSingleObject)},
    {"KERNEL32.dll", "WaitForMultipleObjects",
     reinterpret_cast<const void*>(&TakenWaitForMultipleObjects)},
    {"msvcrt.dll", "_time64", reinterpret_cast<const void*>(&TakenTime64)},
    {"msvcrt.dll", "_localtime64", reinterpret_cast<const void*>(&TakenLocalTime64)},
    {"msvcrt.dll", "_fsopen", reinterpret_cast<const void*>(&TakenFsopen)},
    {"msvcrt.dll", "fclose", reinterpret_cast<const void*>(&TakenFclose)},
    {"msvcrt.dll", "calloc", reinterpret_cast<const void*>(&TakenCalloc)},
    {"msvcrt.dll", "malloc", reinterpret_cast<const void*>(&TakenMalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<const void*>(&TakenRealloc)},
    {"msvcrt.dll", "free", reinterpret_cast<const void*>(&TakenFree)},
    {"msvcrt.dll", "_strdup", reinterpret_cast<const void*>(&TakenStrdup)},
    {"msvcrt.dll", "_beginthreadex", reinterpret_cast<const void*>(&TakenBeginThreadEx)},
    {"msvcrt.dll", "exit", reinterpret_cast<const void*>(&TakenExit)},
};

} // namespace

void TakeOverImports(void* module) {
    Crt(); // the originals, before any of them is replaced
    for (const Taken& taken : TakenImports) {
        ReplaceImport(module, taken.library, taken.name, taken.replacement);
    }
    msvcrtWriteFile.taken =
        ReplaceImport(GetModuleHandleA("msvcrt.dll"), "kernel32.dll", "WriteFile",
                      reinterpret_cast<const void*>(&MsvcrtWriteFile));
}

// The functions that stand for library!name here are the ones the DLL's
// imports lead to: ours where the tests take an import over.
const void* FindShim(const std::string& library, const std::string& name) {
    for (const Taken& taken : TakenImports) {
        if (lstrcmpiA(taken.library, library.c_str()) == 0 && name == taken.name) {
            return taken.replacement;
        }
    }
    return nullptr;
}

void* HoldFile(const std::string& name, const char* mode, int shareFlag) {
    return Crt().fsopen(name.c_str(), mode, shareFlag);
}

void ReleaseHeldFile(void* held) {
    std::fclose(static_cast<std::FILE*>(held));
}

bool SetRuntimeLocale(const char* name) {
    // msvcrt.dll's own, which every module of the process shares; LC_ALL is 0
    // there.
    auto setlocale = Original<char*(__cdecl*)(int, const char*)>("msvcrt.dll", "setlocale");
    return setlocale != nullptr && setlocale(0, name) != nullptr;
}

void ResetWindows() {
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        for (StartedThread& thread : Started()) {
            OpenGate(thread, false);
        }
    }
    JoinAllStartedThreads();
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        Started().clear();
    }
    Windows().Reset();
}

std::size_t StartedThreadCount() {
    std::lock_guard<std::mutex> lock(startedMutex);
    return Started().size();
}

namespace {
unsigned long Join(HANDLE thread) {
    ++unnotedDepth; // the test's own wait
    WaitForSingleObject(thread, INFINITE);
    --unnotedDepth;
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code;
}
} // namespace

unsigned long RunDeferredThread(std::size_t index) {
    HANDLE thread;
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        StartedThread& started = Started().at(index);
        OpenGate(started, true);
        thread = started.handle;
    }
    return Join(thread);
}

unsigned long JoinStartedThread(std::size_t index) {
    HANDLE thread;
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        thread = Started().at(index).handle;
    }
    return Join(thread);
}

void JoinAllStartedThreads() {
    std::vector<StartedThread> threads;
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        threads = Started();
    }
    for (const StartedThread& thread : threads) {
        if (thread.deferred == nullptr) {
            Join(thread.handle);
        }
    }
}

// The system gives every thread its block and tells the DLL of it.
void EnterDllThread() {}
void LeaveDllThread() {}

bool RoutesMutexWaits() {
    return false;
}

} // namespace game
