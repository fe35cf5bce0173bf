// The control's methods (windows_shims.h): the one place that takes its lock.
// Each system layer (the simulated KERNEL32 and msvcrt, the imports taken over
// in the Windows process, the native builds' platform layer) records and
// reads through them, so their bookkeeping is written once.
#include "windows_shims.h"

#include <utility>

namespace game {

using Lock = std::lock_guard<std::recursive_mutex>;

WindowsControl& Windows() {
    // Allocated once and never deleted, so a thread still running during static destruction finds
    // it alive.
    static auto* control = new WindowsControl; // threads may outlive main
    return *control;
}

void WindowsControl::Reset() {
    // previous is declared before the lock, so it is destroyed after the lock is released. The old
    // hooks and records are thus torn down without the mutex held.
    WindowsControl previous;
    Lock lock(mutex);
    previous = std::move(*this);
    *this = WindowsControl{};
}

ThreadCreation WindowsControl::RequestThread(const ThreadRequest& request) {
    Lock lock(mutex);
    // The request is recorded and the current creation mode read under one lock, so the answer
    // matches the moment of the request.
    threadRequests.push_back(request);
    return threadCreation;
}

ThreadCreation WindowsControl::HowThreadsAreCreated() {
    Lock lock(mutex);
    return threadCreation;
}

void WindowsControl::Sleep(std::uint32_t milliseconds) {
    std::function<void(std::uint32_t)> hook;
    {
        Lock lock(mutex);
        // The sleep is recorded and the virtual clock advanced under the lock. The hook is copied
        // and run after the lock is released, so it may call back into the control or block
        // without holding up other threads.
        sleeps.push_back(milliseconds);
        clockMilliseconds += milliseconds;
        hook = onSleep;
    }
    if (hook) {
        hook(milliseconds);
    }
}

// Virtual milliseconds, moved only by Sleep and AdvanceClock.
std::int64_t WindowsControl::Clock() {
    Lock lock(mutex);
    return clockMilliseconds;
}

void WindowsControl::AdvanceClock(std::uint32_t milliseconds) {
    Lock lock(mutex);
    clockMilliseconds += milliseconds;
}

bool WindowsControl::LocalTimeFails() {
    Lock lock(mutex);
    return failLocalTime;
}

void WindowsControl::NoteDebugOutput(const char* text) {
    Lock lock(mutex);
    debugOutput.emplace_back(text != nullptr ? text : "");
}

bool WindowsControl::AllowZeroedAllocation() {
    Lock lock(mutex);
    ++heapRequests;
    // Counts from 1, so setting failZeroedAllocationAt to 3 refuses only the third zeroed
    // allocation. A value of 0 matches none until the counter wraps. heapRequests counts refused
    // requests too.
    return ++zeroedAllocations != failZeroedAllocationAt;
}

bool WindowsControl::AllowPlainAllocation() {
    Lock lock(mutex);
    ++heapRequests;
    return ++plainAllocations != failPlainAllocationAt;
}

void WindowsControl::NoteHeapRequest() {
    Lock lock(mutex);
    ++heapRequests;
}

void WindowsControl::NoteFree() {
    Lock lock(mutex);
    ++frees;
}

// sign is +1 for a new block and -1 for a freed one. Booking (+1, 24) then (-1, 24) returns both
// totals to where they were.
void WindowsControl::BookBlock(int sign, std::size_t usableBytes) {
    Lock lock(mutex);
    outstandingBlocks += sign;
    outstandingBytes += sign * static_cast<std::int64_t>(usableBytes);
}

WindowsControl::HeapBalance WindowsControl::OutstandingHeap() {
    Lock lock(mutex);
    return {outstandingBlocks, outstandingBytes};
}

bool WindowsControl::AllowOpen(const std::string& name, const std::string& mode) {
    OpenHook hook;
    {
        Lock lock(mutex);
        hook = beforeOpen;
    }
    // With no hook every open is allowed; the hook runs outside the lock.
    return !hook || hook(name, mode);
}

void WindowsControl::NoteOpen(FileOpen open) {
    Lock lock(mutex);
    fileOpens.push_back(std::move(open));
}

void WindowsControl::BetweenEndAndWrite(const std::string& name) {
    std::function<void(const std::string&)> hook;
    {
        Lock lock(mutex);
        hook = betweenEndAndWrite;
    }
    if (hook) {
        hook(name);
    }
}

void WindowsControl::NoteBlockedWait(const char* primitive) {
    std::function<void(const char*)> hook;
    {
        Lock lock(mutex);
        // Counted under the lock; the hook is copied and run after release, as in Sleep.
        ++blockedWaits;
        hook = onBlockedWait;
    }
    if (hook) {
        hook(primitive);
    }
}

int WindowsControl::RuntimeLocale() {
    Lock lock(mutex);
    return runtimeLocale;
}

void WindowsControl::SetRuntimeLocale(int locale) {
    Lock lock(mutex);
    runtimeLocale = locale;
}

bool WindowsControl::SharedDwarfRuntimeIsLoaded() {
    Lock lock(mutex);
    return sharedDwarfRuntimeLoaded;
}

void WindowsControl::NoteSharedRuntimeCall(const char* call) {
    Lock lock(mutex);
    sharedRuntimeCalls.push_back(call);
}

void WindowsControl::RegisterFrameTables(const void* begin, const void* object) {
    Lock lock(mutex);
    sharedRuntimeTables.push_back({begin, object, false});
}

const void* WindowsControl::DeregisterFrameTables(const void* begin) {
    Lock lock(mutex);
    // The first registration of begin not yet deregistered is marked and its object returned.
    // Entries are kept, so a second call for the same begin moves on to a later registration or
    // gets null.
    for (FrameTables& tables : sharedRuntimeTables) {
        if (tables.begin == begin && !tables.deregistered) {
            tables.deregistered = true;
            return tables.object;
        }
    }
    return nullptr;
}

void WindowsControl::TakeSharedRuntimeReference() {
    Lock lock(mutex);
    ++sharedRuntimeReferences;
}

bool WindowsControl::ReleaseSharedRuntimeReference() {
    Lock lock(mutex);
    // The last reference is never dropped here. From 3 the count goes to 2 and then to 1, both
    // returning true. At 1, or at 0, the call returns false and the count stays as it was.
    if (sharedRuntimeReferences <= 1) {
        return false;
    }
    --sharedRuntimeReferences;
    return true;
}

void WindowsControl::SetOnSleep(std::function<void(std::uint32_t)> hook) {
    Lock lock(mutex);
    onSleep = std::move(hook);
}

void WindowsControl::SetOnBlockedWait(std::function<void(const char*)> hook) {
    Lock lock(mutex);
    onBlockedWait = std::move(hook);
}

void WindowsControl::SetBetweenEndAndWrite(std::function<void(const std::string&)> hook) {
    Lock lock(mutex);
    betweenEndAndWrite = std::move(hook);
}

void WindowsControl::ForgetSleeps() {
    Lock lock(mutex);
    sleeps.clear();
}

std::vector<std::uint32_t> WindowsControl::Sleeps() {
    Lock lock(mutex);
    // A copy, so the caller can read it while other threads go on sleeping.
    return sleeps;
}

std::size_t WindowsControl::SleepCount() {
    Lock lock(mutex);
    return sleeps.size();
}

} // namespace game
