// The platform layer of the native (x86-64) builds of the layout-free
// sources, under the same control as the simulated game's system
// (windows_shims.h), so that a test reads the same whichever build runs it:
// a clock the test sets, local time that can fail, sleeps that are recorded
// and never slept, real files in the current directory with the same opens
// recorded and the same hook before each, and a plugin heap whose n-th
// allocation fails. Threads are not started here: these sources start none.
#include "platform/platform.h"
#include "windows_shims.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace game {

void ResetWindows() {
    Windows().Reset();
}

} // namespace game

namespace quorvane::platform {
using game::Windows;

namespace {

// Append mode as the DLL's C runtime has it, which is no atomic append: each
// write moves this open's position to the end of the file and then writes,
// in two steps, so that lines written at once can cover each other. The
// test's hook may hold a writer between the two steps.
struct AppendOpen {
    int descriptor;
    std::string name; // as opened, for the hook
};

ssize_t AppendWrite(void* cookie, const char* data, std::size_t size) {
    auto* open = static_cast<AppendOpen*>(cookie);
    if (lseek(open->descriptor, 0, SEEK_END) < 0) {
        return -1;
    }
    Windows().BetweenEndAndWrite(open->name);
    std::size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(open->descriptor, data + done, size - done);
        if (written <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

int AppendClose(void* cookie) {
    auto* open = static_cast<AppendOpen*>(cookie);
    int result = ::close(open->descriptor);
    delete open;
    return result;
}

std::FILE* OpenAppending(const char* name) {
    int descriptor = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    auto* open = new AppendOpen{descriptor, name};
    std::FILE* file =
        fopencookie(open, "w", cookie_io_functions_t{nullptr, AppendWrite, nullptr, AppendClose});
    if (file == nullptr) {
        ::close(descriptor);
        delete open;
    }
    return file;
}

std::FILE* Open(const char* name, const char* mode) {
    std::FILE* file = nullptr;
    if (Windows().AllowOpen(name, mode)) {
        file = std::string_view(mode) == "ab" ? OpenAppending(name) : std::fopen(name, mode);
    }
    Windows().NoteOpen(game::FileOpen{name, mode, game::ShareDenyNone, file != nullptr});
    return file;
}

} // namespace

bool StartThread(ThreadRoutine routine) {
    Windows().RequestThread(game::ThreadRequest{nullptr, 0, reinterpret_cast<const void*>(routine),
                                                nullptr, 0, nullptr});
    return false;
}

void Sleep(std::uint32_t milliseconds) {
    Windows().Sleep(milliseconds);
    sched_yield(); // never waits; lets a spinning thread give way
}

std::FILE* OpenForReading(const char* name) {
    return Open(name, "rb");
}

std::FILE* OpenForAppending(const char* name) {
    return Open(name, "ab");
}

bool CurrentLocalTime(std::tm* out) {
    if (Windows().LocalTimeFails()) {
        return false;
    }
    const auto now = static_cast<std::time_t>(Windows().Clock() / 1000);
    return gmtime_r(&now, out) != nullptr; // the simulated zone is UTC
}

void* AllocateZeroed(std::size_t size) {
    if (!Windows().AllowZeroedAllocation()) {
        return nullptr;
    }
    return std::calloc(1, size);
}

void* Allocate(std::size_t size) {
    if (!Windows().AllowPlainAllocation()) {
        return nullptr;
    }
    return std::malloc(size);
}

void Free(void* block) {
    if (block != nullptr) {
        Windows().NoteFree();
    }
    std::free(block);
}

namespace {

// A zero state is a lock not used yet: its first user installs a mutex, which
// the sanitizers know as a lock. It stays for the life of the process, as the
// lock does.
std::mutex& MutexOf(StaticLock& lock) {
    void* state = __atomic_load_n(&lock.state, __ATOMIC_ACQUIRE);
    if (state == nullptr) {
        auto* made = new std::mutex;
        if (__atomic_compare_exchange_n(&lock.state, &state, made, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return *made;
        }
        delete made;
    }
    return *static_cast<std::mutex*>(state);
}

} // namespace

void Acquire(StaticLock& lock) noexcept {
    std::mutex& mutex = MutexOf(lock);
    if (mutex.try_lock()) {
        return;
    }
    Windows().NoteBlockedWait("slim lock");
    mutex.lock();
}

void Release(StaticLock& lock) noexcept {
    MutexOf(lock).unlock();
}

} // namespace quorvane::platform
