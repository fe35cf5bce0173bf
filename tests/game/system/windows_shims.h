// What the simulated game process offers the DLL in place of KERNEL32.dll and
// msvcrt.dll: one table of shims per library, looked up by name, and the
// control through which a test owns time, sleeps and threads. Sleep never
// waits: it advances a virtual clock and records the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace game {

struct Shim {
    const char* name;
    const void* address; // a function, or data for data imports
};

struct ShimLibrary {
    const char* name;
    const Shim* shims;
    std::size_t count;
};

// The address that stands for library!name, or null when we do not offer it.
// Library names compare without regard to case, as on Windows.
const void* FindShim(const std::string& library, const std::string& name);

enum class ThreadCreation {
    RunAtOnce, // a real thread with a thread block of its own starts at once
    Defer,     // recorded; RunDeferredThread runs it when the test says so
    Fail,      // CreateThread gives no thread
};

// CreateThread's arguments as the DLL passed them.
struct ThreadRequest {
    const void* securityAttributes;
    std::size_t stackSize;
    const void* routine;
    const void* parameter;
    std::uint32_t creationFlags;
    const void* threadIdVariable;
};

// msvcrt's share flags (share.h).
inline constexpr int ShareDenyReadWrite = 0x10;
inline constexpr int ShareDenyWrite = 0x20;
inline constexpr int ShareDenyRead = 0x30;
inline constexpr int ShareDenyNone = 0x40;

// One open of a file through the C runtime, as the DLL asked for it.
struct FileOpen {
    std::string name;
    std::string mode;
    int shareFlag;
    bool opened; // false: refused (missing file, sharing violation, bad mode)
};

// Runs before each _fsopen with its name and mode, on the opening thread: the
// test changes the file's state between two opens, or refuses the open (false)
// as a file system that denies access would.
using OpenHook = std::function<bool(const std::string& name, const std::string& mode)>;

// The control's lock: it stays where it is when a fresh control is assigned,
// since the DLL's threads may be waiting on it.
struct ControlMutex : std::recursive_mutex {
    ControlMutex() = default;
    ControlMutex(const ControlMutex&) {}
    ControlMutex& operator=(const ControlMutex&) { return *this; }
};

struct WindowsControl {
    ThreadCreation threadCreation = ThreadCreation::RunAtOnce;
    std::vector<ThreadRequest> threadRequests; // every CreateThread, in order

    // The C runtime's heap: calloc calls (the plugin's own heap) counted since
    // the reset, the one numbered failZeroedAllocationAt (from 1; 0: none)
    // failing, and every free of a block.
    unsigned zeroedAllocations = 0;
    unsigned failZeroedAllocationAt = 0;
    unsigned frees = 0;
    // Every request for memory from the C runtime's heap (malloc, calloc and
    // realloc alike), counted since the reset.
    unsigned heapRequests = 0;

    // malloc calls since the reset (the plugin's working storage), the one
    // numbered failPlainAllocationAt (from 1; 0: none) failing.
    unsigned plainAllocations = 0;
    unsigned failPlainAllocationAt = 0;
    // The whole heap of the C runtime (malloc, calloc, realloc, _strdup and
    // free, whoever calls them): blocks handed out and not given back since
    // the reset, in number and in usable bytes. Negative when blocks from
    // before the reset went back.
    std::int64_t outstandingBlocks = 0;
    std::int64_t outstandingBytes = 0;

    // Every _fsopen, in order.
    std::vector<FileOpen> fileOpens;
    OpenHook beforeOpen;
    // Runs in every write of an append open (mode "a"), on the writing thread,
    // with the name as opened: after the open's position moved to the end of
    // the file and before the bytes go there. msvcrt takes these as two steps,
    // so a test that holds one writer here while another arrives makes them
    // meet where Windows lets them.
    std::function<void(const std::string& name)> betweenEndAndWrite;

    // Virtual time: milliseconds since 1970 UTC. _time64() reads its seconds
    // (time() cuts them to 32 bits); localtime and _localtime64 read them as
    // UTC, from 1970 to the end of the year 3000 as msvcrt does, or fail.
    std::int64_t clockMilliseconds = 0;
    bool failLocalTime = false;

    // Every Sleep request, in order, and a hook run at each one (on the
    // sleeping thread) so the test can change the world between polls.
    std::vector<std::uint32_t> sleeps;
    std::function<void(std::uint32_t milliseconds)> onSleep;

    std::vector<std::string> debugOutput; // OutputDebugStringA

    // The C runtime's locale, one for the whole process, as any module's
    // setlocale leaves it (an index into the simulated runtime's locales; 0
    // is "C"). strftime's month names follow it.
    int runtimeLocale = 0;

    // MinGW's shared DWARF runtime (libgcc_s_dw2-1.dll), already in the
    // process when the DLL loads if the test says so before: GetModuleHandleA
    // finds it, LoadLibraryA and FreeLibrary count its references (one is the
    // process's own), and GetProcAddress gives its __register_frame_info and
    // __deregister_frame_info, which only record the unwind tables they are
    // handed. Every one of these calls that concerns it is noted, by name, in
    // sharedRuntimeCalls: the toolchain's start-up code makes them when it
    // is linked in.
    bool sharedDwarfRuntimeLoaded = false;
    std::vector<std::string> sharedRuntimeCalls;
    struct FrameTables {
        const void* begin;  // the .eh_frame data handed over
        const void* object; // the registration record that came with it
        bool deregistered;
    };
    std::vector<FrameTables> sharedRuntimeTables;
    int sharedRuntimeReferences = 1;

    // Waits that block: a thread asked to wait for a kernel object that is
    // not signalled (WaitForSingleObject, WaitForMultipleObjects) or for a
    // critical section or slim lock that another thread holds. Counted, and the hook runs on the
    // waiting thread just before it blocks, so that a test knows which thread waits and where.
    // Waits that the simulation's own bookkeeping makes are not noted.
    unsigned blockedWaits = 0;
    std::function<void(const char* primitive)> onBlockedWait;

    // The control's methods: every change or reading made while the DLL's
    // threads may run goes through one of them, under the control's lock. A
    // hook runs after the lock is let go, on the calling thread: what it
    // holds may take the lock on another thread. The fields above are the
    // test's to set and read directly only while no thread of the DLL runs.

    // A fresh control in place of this one; the old hooks end after the lock
    // is let go.
    void Reset();

    // Threads: a CreateThread recorded, and how threads are given.
    ThreadCreation RequestThread(const ThreadRequest& request);
    ThreadCreation HowThreadsAreCreated();

    // Time: a Sleep recorded and the clock advanced, then onSleep; the clock
    // read or advanced (a timed wait that would have to wait); whether
    // local time fails.
    void Sleep(std::uint32_t milliseconds);
    std::int64_t Clock();
    void AdvanceClock(std::uint32_t milliseconds);
    bool LocalTimeFails();
    void NoteDebugOutput(const char* text);

    // The C runtime's heap. Each allocation counts as a request and in its
    // own count; false when it is the one that fails. Blocks handed out
    // (+1) or taken back (-1) are booked with their usable bytes.
    bool AllowZeroedAllocation();
    bool AllowPlainAllocation();
    void NoteHeapRequest();
    void NoteFree();
    void BookBlock(int sign, std::size_t usableBytes);
    struct HeapBalance {
        std::int64_t blocks;
        std::int64_t bytes;
    };
    HeapBalance OutstandingHeap();

    // Files: beforeOpen's answer (true without a hook), an open recorded,
    // and betweenEndAndWrite run for an append.
    bool AllowOpen(const std::string& name, const std::string& mode);
    void NoteOpen(FileOpen open);
    void BetweenEndAndWrite(const std::string& name);

    // A wait that blocks, counted, then onBlockedWait.
    void NoteBlockedWait(const char* primitive);

    // The runtime's shared locale.
    int RuntimeLocale();
    void SetRuntimeLocale(int locale);

    // MinGW's shared DWARF runtime: whether it is loaded, a call that
    // concerns it, its tables registered and deregistered (the registration
    // record, or null when begin was never registered), its references
    // taken and given back (false: one it never took).
    bool SharedDwarfRuntimeIsLoaded();
    void NoteSharedRuntimeCall(const char* call);
    void RegisterFrameTables(const void* begin, const void* object);
    const void* DeregisterFrameTables(const void* begin);
    void TakeSharedRuntimeReference();
    bool ReleaseSharedRuntimeReference();

    // The test's own changes while the DLL's threads may run.
    void SetOnSleep(std::function<void(std::uint32_t milliseconds)> hook);
    void SetOnBlockedWait(std::function<void(const char* primitive)> hook);
    void SetBetweenEndAndWrite(std::function<void(const std::string& name)> hook);
    void ForgetSleeps();
    std::vector<std::uint32_t> Sleeps();
    std::size_t SleepCount();

  private:
    ControlMutex mutex; // guards the fields above against the DLL's threads
};

WindowsControl& Windows();

// A file held open by another process of the simulated machine (a player's
// editor, a log viewer), under the same sharing rules as the DLL's opens:
// while it is held, an open that its share flag forbids fails, and so does
// an open whose own share flag forbids the access the holder has. Null when
// the hold itself is refused.
void* HoldFile(const std::string& name, const char* mode, int shareFlag);
void ReleaseHeldFile(void* held);

// Another module of the game's process sets the locale of the C runtime
// that every module shares (setlocale with LC_ALL): "German", "French",
// "Japanese_Japan.932", "Russian_Russia.1251" or "C". False when the runtime
// has no such locale.
bool SetRuntimeLocale(const char* name);

// Back to the defaults; joins every thread that the DLL started and forgets
// the deferred ones.
void ResetWindows();

// The process is ending (ExitProcess): from now on only the calling thread
// runs. The others are never resumed, so no join waits for them; a wait for
// what they hold would never end on Windows, and this system says so and
// ends the process instead of hanging, except for entering a critical section
// that one of them owns, after which Windows ends the process itself, as
// this system then does.
void BeginProcessExit();
bool ProcessExiting();

// Exit codes of a process that the simulated system ended at its exit.
inline constexpr int ExitHungAtProcessExit = 121;  // a wait that Windows never ends
inline constexpr int ExitEndedAtProcessExit = 122; // Windows ended the process there

// Threads that the DLL asked for through CreateThread or _beginthreadex.
std::size_t StartedThreadCount();
// Runs a deferred thread on a real thread of its own and returns its exit code.
unsigned long RunDeferredThread(std::size_t index);
// Waits until a thread that runs at once has ended; returns its exit code.
unsigned long JoinStartedThread(std::size_t index);
void JoinAllStartedThreads();

// Calls into the DLL from a thread that the DLL did not start (the script
// VM's threads): the thread gets its block and the DLL its attach notice.
void EnterDllThread();
void LeaveDllThread();

} // namespace game
