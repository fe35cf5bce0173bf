// KERNEL32's threads: real threads that start at once, wait for the test or
// fail as the control says, the notices their start and end give the loaded
// DLLs, and the process's exit, after which only the exiting thread runs.
#include "kernel32.h"
#include "thread_block.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace game::kernel32 {

// Set by BeginProcessExit and never cleared here. Lock calls read it so that they stop the process
// instead of waiting.
std::atomic<bool> processExiting{false};

[[noreturn]] void HangAtProcessExit(const char* what) {
    std::fprintf(stderr,
                 "simulated system: at the process's exit the detach waits for %s that a thread "
                 "which has ended holds; Windows would wait for ever\n",
                 what);
    std::fflush(stderr);
    // std::_Exit runs no atexit handlers or destructors and does not flush stdio, hence the flush.
    // Each exit code tells the test which end was reached.
    std::_Exit(ExitHungAtProcessExit);
}

[[noreturn]] void EndAtProcessExit(const char* what) {
    std::fprintf(stderr,
                 "simulated system: at the process's exit the detach enters %s that a thread "
                 "which has ended owns; Windows ends the process there\n",
                 what);
    std::fflush(stderr);
    std::_Exit(ExitEndedAtProcessExit);
}

namespace {

// Every thread StartThread made, deferred or not, in creation order. The position in this list is
// the index RunDeferredThread and JoinStartedThread take. It keeps each object alive after its
// handle is closed.
std::vector<ObjectPtr> startedThreads;

// Set by the loader before it loads a DLL; until then no thread is heard.
std::atomic<void (*)()> attachNotice{nullptr};
// Both stay null until RegisterThreadNotices sets them.
std::atomic<void (*)()> detachNotice{nullptr};

void NotifyThreadAttach() {
    if (void (*notice)() = attachNotice.load()) {
        notice();
    }
}

void NotifyThreadDetach() {
    if (void (*notice)() = detachNotice.load()) {
        notice();
    }
}

void RunOnThisThread(const ObjectPtr& object) {
    // The id and the object go into the block before the attach notice, so DLL code run by the
    // notice sees this thread's id. The exit code and finished flag are set under kernelMutex
    // before waiters are woken.
    ThreadInformationBlock* block = AttachThreadBlock();
    block->threadId = object->threadId;
    block->kernelThread = new ObjectPtr(object);
    NotifyThreadAttach();
    DWORD exitCode = object->routine(object->parameter);
    NotifyThreadDetach();
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        object->exitCode = exitCode;
        object->finished = true;
    }
    kernelChanged.notify_all();
    ReleaseCurrentThreadObject();
    DetachThreadBlock();
}

void* ThreadMain(void* argument) {
    // Takes ownership of the heap ObjectPtr passed through pthread_create.
    std::unique_ptr<ObjectPtr> object(static_cast<ObjectPtr*>(argument));
    RunOnThisThread(*object);
    return nullptr;
}

void JoinLocked(std::unique_lock<std::mutex>& lock, const ObjectPtr& object) {
    // Joins each thread at most once, and returns at once for a thread that was never started.
    // kernelMutex is dropped during the join because the ending thread takes it to record its
    // finish.
    if (!object->started || object->joined) {
        return;
    }
    object->joined = true;
    pthread_t thread = object->thread;
    lock.unlock();
    pthread_join(thread, nullptr);
    lock.lock();
}

} // namespace

// Called with kernelMutex held.
void StartRealThreadLocked(const ObjectPtr& object) {
    // The thread gets a fixed 1 MiB stack whatever the caller asked for. The new ObjectPtr is
    // passed to ThreadMain, which frees it.
    object->deferred = false;
    object->started = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20); // the Windows default
    if (pthread_create(&object->thread, &attributes, ThreadMain, new ObjectPtr(object)) != 0) {
        std::fprintf(stderr, "simulated game: pthread_create failed\n");
        std::abort();
    }
    pthread_attr_destroy(&attributes);
}

HANDLE StartThread(ThreadRoutine routine, void* parameter, DWORD flags, DWORD* threadId) {
    ThreadCreation mode = Windows().HowThreadsAreCreated();
    // A null routine is reported as ErrorInvalidParameter even in Fail mode.
    if (mode == ThreadCreation::Fail || routine == nullptr) {
        SetThreadError(routine == nullptr ? ErrorInvalidParameter : ErrorNotEnoughMemory);
        return nullptr;
    }
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Thread;
    object->routine = routine;
    object->parameter = parameter;
    // The id is given to the caller before any thread runs.
    object->threadId = NewThreadId();
    if (threadId != nullptr) {
        *threadId = object->threadId;
    }
    std::lock_guard<std::mutex> lock(kernelMutex);
    startedThreads.push_back(object);
    HANDLE handle = NewHandleLocked(object);
    // The thread starts now only in RunAtOnce mode without CreateSuspended. Otherwise it waits for
    // ResumeThread or RunDeferredThread.
    if (mode == ThreadCreation::RunAtOnce && (flags & CreateSuspended) == 0) {
        StartRealThreadLocked(object);
    } else {
        object->deferred = true;
    }
    return handle;
}

QV_WINAPI HANDLE CreateThread(void* securityAttributes, std::size_t stackSize,
                              ThreadRoutine routine, void* parameter, DWORD flags,
                              DWORD* threadId) {
    // The request is recorded with all its arguments before the thread is made; the stack size
    // takes no other part.
    Windows().RequestThread(ThreadRequest{securityAttributes, stackSize,
                                          reinterpret_cast<const void*>(routine), parameter, flags,
                                          threadId});
    return StartThread(routine, parameter, flags, threadId);
}

QV_WINAPI HANDLE GetCurrentThread() {
    return CurrentThreadHandle;
}
QV_WINAPI DWORD GetCurrentThreadId() {
    return AttachThreadBlock()->threadId;
}

QV_WINAPI int GetThreadPriority(HANDLE) {
    return 0; // normal
}
QV_WINAPI BOOL SetThreadPriority(HANDLE, int) {
    return True;
}

QV_WINAPI DWORD ResumeThread(HANDLE handle) {
    ObjectPtr object = Lookup(handle);
    if (object == nullptr || object->kind != KernelObject::Kind::Thread) {
        SetThreadError(ErrorInvalidHandle);
        return 0xFFFFFFFF;
    }
    std::lock_guard<std::mutex> lock(kernelMutex);
    // Returns 1 when this call started a deferred thread, and 0 when the thread was already
    // running. A bad handle gives 0xFFFFFFFF.
    if (!object->deferred) {
        return 0;
    }
    StartRealThreadLocked(object);
    return 1;
}

QV_WINAPI void Sleep(DWORD milliseconds) {
    // The time goes to Windows(); the yield gives other threads a turn.
    Windows().Sleep(milliseconds);
    sched_yield(); // lets other emulated threads run; never waits
}

} // namespace game::kernel32

namespace game {
using namespace kernel32;

void* StartDllThread(void* routine, void* parameter, std::uint32_t flags, std::uint32_t* threadId) {
    // The same path as CreateThread, but without recording a request.
    return StartThread(reinterpret_cast<ThreadRoutine>(routine), parameter, flags, threadId);
}

void RegisterThreadNotices(ThreadNotices notices) {
    attachNotice = notices.attach;
    detachNotice = notices.detach;
}

void ResetWindows() {
    // Threads are joined first, so none touches the handle table or the list after they are
    // cleared.
    JoinAllStartedThreads();
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        startedThreads.clear();
        ForgetHandlesLocked();
    }
    Windows().Reset();
}

std::size_t StartedThreadCount() {
    std::lock_guard<std::mutex> lock(kernelMutex);
    return startedThreads.size();
}

unsigned long RunDeferredThread(std::size_t index) {
    std::unique_lock<std::mutex> lock(kernelMutex);
    // at() throws std::out_of_range for an index past the list. A deferred thread is started and
    // then waited for.
    ObjectPtr object = startedThreads.at(index);
    if (object->deferred) {
        StartRealThreadLocked(object);
    }
    JoinLocked(lock, object);
    return object->exitCode;
}

unsigned long JoinStartedThread(std::size_t index) {
    std::unique_lock<std::mutex> lock(kernelMutex);
    ObjectPtr object = startedThreads.at(index);
    JoinLocked(lock, object);
    return object->exitCode;
}

void JoinAllStartedThreads() {
    if (processExiting) {
        return; // the other threads have ended where they were
    }
    std::unique_lock<std::mutex> lock(kernelMutex);
    // A copy, because the list may grow while kernelMutex is dropped during a join; threads added
    // meanwhile are not joined.
    std::vector<ObjectPtr> threads = startedThreads;
    for (const ObjectPtr& object : threads) {
        JoinLocked(lock, object);
    }
}

void BeginProcessExit() {
    processExiting = true;
}

bool ProcessExiting() {
    return processExiting;
}

void EnterDllThread() {
    // The attach notice goes only to a thread that had no block yet, so re-entering the same
    // thread does not repeat it.
    bool fresh = CurrentThreadBlock() == nullptr;
    CurrentThreadObject();
    if (fresh) {
        NotifyThreadAttach();
    }
}

void LeaveDllThread() {
    // Notices the DLL first, then frees the thread object and block, in the same order as a
    // started thread's end.
    NotifyThreadDetach();
    ReleaseCurrentThreadObject();
    DetachThreadBlock();
}

} // namespace game
