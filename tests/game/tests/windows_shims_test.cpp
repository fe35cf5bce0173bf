// The simulated process's own KERNEL32 and msvcrt, called as the DLL calls
// them: through the shim table, stdcall and cdecl.
#include "thread_block.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using game::Windows;

// The shims follow the Windows API's stdcall convention, where the called function pops its own
// arguments; every pointer through which a KERNEL32 shim is called must carry it, or the stack is
// left unbalanced after each call.
#define QV_STDCALL __attribute__((stdcall))
using Handle = void*;

// A missing shim fails the test but still hands back a null pointer cast to Fn, which the caller
// must not call.
template <typename Fn> Fn Kernel32(const char* name) {
    const void* shim = game::FindShim("kernel32.DLL", name); // names compare without case
    EXPECT_NE(shim, nullptr) << name;
    return reinterpret_cast<Fn>(const_cast<void*>(shim));
}

// Windows' wait results: the object was signalled, or the time ran out first.
constexpr std::uint32_t WaitObject0 = 0;
constexpr std::uint32_t WaitTimeout = 0x102;

// SetUp gives the test's own thread a thread block before any shim is called, as every thread that
// runs the DLL's code has one; TearDown resets again so that threads, hooks and records of one
// test do not reach the next.
class Kernel32Shims : public testing::Test {
  protected:
    void SetUp() override {
        game::ResetWindows();
        game::AttachThreadBlock();
    }
    void TearDown() override { game::ResetWindows(); }

    // These pointers are looked up when the fixture is built, before SetUp runs.
    Handle(QV_STDCALL* createEvent)(void*, int, int, const char*) =
        Kernel32<Handle(QV_STDCALL*)(void*, int, int, const char*)>("CreateEventA");
    std::uint32_t(QV_STDCALL* wait)(Handle, std::uint32_t) =
        Kernel32<std::uint32_t(QV_STDCALL*)(Handle, std::uint32_t)>("WaitForSingleObject");
    int(QV_STDCALL* setEvent)(Handle) = Kernel32<int(QV_STDCALL*)(Handle)>("SetEvent");
    std::uint32_t(QV_STDCALL* lastError)() = Kernel32<std::uint32_t(QV_STDCALL*)()>("GetLastError");
};

// The arguments are (attributes, manual reset, initially signalled, name). The automatic event's
// first wait takes its signal, so the second waits out its 250 ms of virtual time, moving the
// clock from 1000 to 1250; the manual event stays signalled through both waits, and after SetEvent
// even an endless wait returns at once.
TEST_F(Kernel32Shims, EventsAutoResetOrStaySignalledAndTimedWaitsPassVirtualTime) {
    Handle automatic = createEvent(nullptr, 0, 1, nullptr);
    Handle manual = createEvent(nullptr, 1, 1, nullptr);
    Windows().clockMilliseconds = 1000;
    EXPECT_EQ(wait(automatic, 0), WaitObject0);
    EXPECT_EQ(wait(automatic, 250), WaitTimeout);
    EXPECT_EQ(Windows().clockMilliseconds, 1250);
    EXPECT_EQ(wait(manual, 0), WaitObject0);
    EXPECT_EQ(wait(manual, 0), WaitObject0);
    EXPECT_EQ(setEvent(automatic), 1);
    EXPECT_EQ(wait(automatic, 0xFFFFFFFF), WaitObject0);
    EXPECT_TRUE(Windows().sleeps.empty()) << "a wait is no sleep";
}

// Count 0, maximum 2: releasing 2 reports the previous count 0 and fills it, so one more release
// would pass the maximum and fails with 298. Two waits then take both counts and the third times
// out; a second close fails with 6 and a wait on the closed handle gives 0xFFFFFFFF.
TEST_F(Kernel32Shims, SemaphoresKeepTheirMaximumAndReportMisuse) {
    auto create = Kernel32<Handle(QV_STDCALL*)(void*, long, long, const char*)>("CreateSemaphoreA");
    auto release = Kernel32<int(QV_STDCALL*)(Handle, long, long*)>("ReleaseSemaphore");
    auto close = Kernel32<int(QV_STDCALL*)(Handle)>("CloseHandle");
    Handle semaphore = create(nullptr, 0, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    long previous = -1;
    EXPECT_EQ(release(semaphore, 2, &previous), 1);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(release(semaphore, 1, nullptr), 0);
    EXPECT_EQ(lastError(), 298u); // too many posts
    EXPECT_EQ(wait(semaphore, 0), WaitObject0);
    EXPECT_EQ(wait(semaphore, 0), WaitObject0);
    EXPECT_EQ(wait(semaphore, 0), WaitTimeout);
    EXPECT_EQ(close(semaphore), 1);
    EXPECT_EQ(close(semaphore), 0);
    EXPECT_EQ(lastError(), 6u); // invalid handle
    EXPECT_EQ(wait(semaphore, 0), 0xFFFFFFFFu);
}

// In a 32-bit thread block, offset 0x24 holds the thread id and 0x18 the block's own address; the
// exit code 7 is what RunDeferredThread reports.
std::uint32_t QV_STDCALL ThreadRoutine(void* parameter) {
    // The routine runs with a thread block of its own, whose id CreateThread gave.
    auto* seen = static_cast<std::uint32_t*>(parameter);
    seen[0] = game::ReadFsWord(0x24);
    seen[1] =
        game::ReadFsWord(0x18) ==
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(game::CurrentThreadBlock()));
    return 7;
}

// The first thread runs at once, so an endless wait on its handle returns once it has ended, and
// the id it read through FS is the one CreateThread wrote.
TEST_F(Kernel32Shims, ThreadsRunAtOnceOrWaitForTheTestOrFail) {
    using CreateThread =
        Handle(QV_STDCALL*)(void*, std::size_t, void*, void*, std::uint32_t, std::uint32_t*);
    auto create = Kernel32<CreateThread>("CreateThread");
    std::uint32_t seen[2] = {};
    std::uint32_t id = 0;
    Handle thread = create(nullptr, 0, reinterpret_cast<void*>(&ThreadRoutine), seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wait(thread, 0xFFFFFFFF), WaitObject0);
    EXPECT_EQ(seen[0], id);
    EXPECT_EQ(seen[1], 1u);

    // Index 1 because started threads are numbered in order across every mode and the first took
    // 0; until the test runs it, a wait on the deferred thread times out.
    Windows().threadCreation = game::ThreadCreation::Defer;
    std::uint32_t deferredSeen[2] = {};
    Handle deferred =
        create(nullptr, 0, reinterpret_cast<void*>(&ThreadRoutine), deferredSeen, 0, nullptr);
    EXPECT_EQ(wait(deferred, 0), WaitTimeout);
    EXPECT_EQ(game::RunDeferredThread(1), 7u);
    EXPECT_EQ(wait(deferred, 0), WaitObject0);

    // A refused thread fails with 8 and is not counted among the started ones, which stay at 2.
    Windows().threadCreation = game::ThreadCreation::Fail;
    EXPECT_EQ(create(nullptr, 0, reinterpret_cast<void*>(&ThreadRoutine), seen, 0, nullptr),
              nullptr);
    EXPECT_EQ(lastError(), 8u);
    EXPECT_EQ(game::StartedThreadCount(), 2u);
}

// 0xFFFFFFFF is TlsAlloc's failure result. A successful TlsGetValue sets the last error to 0, so
// the 5 set before is gone; an index never handed out gives null and 87.
TEST_F(Kernel32Shims, TlsSlotsAreThreadsOwnAndReadsClearTheLastError) {
    auto alloc = Kernel32<std::uint32_t(QV_STDCALL*)()>("TlsAlloc");
    auto get = Kernel32<void*(QV_STDCALL*)(std::uint32_t)>("TlsGetValue");
    auto set = Kernel32<int(QV_STDCALL*)(std::uint32_t, void*)>("TlsSetValue");
    auto setLastError = Kernel32<void(QV_STDCALL*)(std::uint32_t)>("SetLastError");
    std::uint32_t index = alloc();
    ASSERT_NE(index, 0xFFFFFFFFu);
    int value = 0;
    EXPECT_EQ(set(index, &value), 1);
    setLastError(5);
    EXPECT_EQ(get(index), &value);
    EXPECT_EQ(lastError(), 0u);
    EXPECT_EQ(get(5000), nullptr);
    EXPECT_EQ(lastError(), 87u);
}

// The clock starts at 0 after the reset and the hook runs after each advance: 50, then 50 again
// for Sleep(0), then 3600050.
TEST_F(Kernel32Shims, SleepRecordsAdvancesTheClockAndNeverWaits) {
    auto sleep = Kernel32<void(QV_STDCALL*)(std::uint32_t)>("Sleep");
    std::vector<std::int64_t> clockAtHook;
    Windows().onSleep = [&](std::uint32_t) { clockAtHook.push_back(Windows().clockMilliseconds); };
    sleep(50);
    sleep(0);
    sleep(3600000);
    EXPECT_EQ(Windows().sleeps, (std::vector<std::uint32_t>{50, 0, 3600000}));
    EXPECT_EQ(clockAtHook, (std::vector<std::int64_t>{50, 50, 3600050}));
}

// A slim lock is a zero word; a second taker really waits, and its wait is
// noted before it blocks. Taking it again on the holding thread would never
// return on Windows: here the process stops instead of hanging.
TEST_F(Kernel32Shims, SlimLocksMakeASecondTakerWaitAndNoteTheWait) {
    auto acquire = Kernel32<void(QV_STDCALL*)(void*)>("AcquireSRWLockExclusive");
    auto release = Kernel32<void(QV_STDCALL*)(void*)>("ReleaseSRWLockExclusive");
    // Taking the lock makes the zero word non-zero; it returns to zero once free.
    static void* lock = nullptr;
    acquire(&lock);
    EXPECT_NE(lock, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool holds = false;
    // The hook runs on the taker's thread just before it blocks, so waiting turns true only once
    // the taker is about to wait.
    Windows().onBlockedWait = [&](const char* primitive) {
        EXPECT_STREQ(primitive, "slim lock");
        std::lock_guard<std::mutex> guard(mutex);
        waiting = true;
        changed.notify_all();
    };
    // The second thread calls shims too, so it gets a thread block of its own first and gives it
    // back before it ends.
    std::thread taker([&] {
        game::AttachThreadBlock();
        acquire(&lock);
        {
            std::lock_guard<std::mutex> guard(mutex);
            holds = true;
        }
        release(&lock);
        game::DetachThreadBlock();
    });
    {
        // Once the taker has announced its wait, holds being still false shows it is blocked
        // rather than holding the lock.
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return waiting; });
        EXPECT_FALSE(holds);
    }
    // Releasing lets the taker through; only its wait was a blocking one, so the count is 1.
    release(&lock);
    taker.join();
    EXPECT_TRUE(holds);
    EXPECT_EQ(Windows().blockedWaits, 1u);
    EXPECT_EQ(lock, nullptr) << "free again";

    acquire(&lock);
    // A death test runs the call in a child process, so here the parent still holds the lock and
    // can release it; a second release then finds it free and ends the process.
    EXPECT_DEATH(acquire(&lock), "already holds");
    release(&lock);
    EXPECT_DEATH(release(&lock), "does not hold");
}

// msvcrt's 64-bit time functions, called as the DLL calls them (cdecl).
struct MsvcTm {
    // The fields follow C's struct tm in its order, year counted from 1900 and month from 0; the
    // defaulted comparison checks all nine.
    int sec, min, hour, mday, mon, year, wday, yday, isdst;
    bool operator==(const MsvcTm&) const = default;
};

struct LocalTimeCase {
    std::int64_t seconds;
    bool converts;
    MsvcTm expected;
};

TEST(MsvcrtTime, LocalTime64ConvertsFrom1970ToTheEndOf3000AsUtc) {
    game::ResetWindows();
    using Time64 = std::int64_t (*)(std::int64_t*);
    using LocalTime64 = const MsvcTm* (*)(const std::int64_t*);
    auto time64 =
        reinterpret_cast<Time64>(const_cast<void*>(game::FindShim("msvcrt.dll", "_time64")));
    auto localTime64 = reinterpret_cast<LocalTime64>(
        const_cast<void*>(game::FindShim("msvcrt.dll", "_localtime64")));
    ASSERT_NE(time64, nullptr);
    ASSERT_NE(localTime64, nullptr);

    // Traced: second 0 is Thursday 1 Jan 1970 (weekday 4); 2147483648 is 19 Jan 2038 03:14:08
    // (year 138); 32535215999 is 31 Dec 3000 23:59:59 (year 1100, day 364). One second later, or
    // one before 1970, fails.
    const LocalTimeCase cases[] = {
        {0, true, {0, 0, 0, 1, 0, 70, 4, 0, 0}},
        {2147483648, true, {8, 14, 3, 19, 0, 138, 2, 18, 0}},       // 32 bits' first second past
        {2214131696, true, {56, 34, 12, 29, 1, 140, 3, 59, 0}},     // 29 Feb 2040
        {32535215999, true, {59, 59, 23, 31, 11, 1100, 3, 364, 0}}, // the last one
        {32535216000, false, {}},
        {-1, false, {}},
    };
    for (const LocalTimeCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The extra 999 ms checks that _time64 drops the part of a second rather than rounding it
        // up.
        Windows().clockMilliseconds = c.seconds * 1000 + 999;
        std::int64_t stored = 0;
        EXPECT_EQ(time64(&stored), c.seconds);
        EXPECT_EQ(stored, c.seconds);
        // Cleared so that an EINVAL seen below comes from this conversion.
        errno = 0;
        const MsvcTm* converted = localTime64(&stored);
        if (c.converts) {
            ASSERT_NE(converted, nullptr);
            EXPECT_EQ(*converted, c.expected);
        } else {
            EXPECT_EQ(converted, nullptr);
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(localTime64(nullptr), nullptr);
    game::ResetWindows();
}

// ExitProcess is not in the KERNEL32 table, no shim is offered under a library the table lacks,
// and msvcrt's data import _iob is found under an upper-case library name.
TEST(ShimTable, OffersNothingUnderOtherNames) {
    EXPECT_EQ(game::FindShim("KERNEL32.dll", "ExitProcess"), nullptr);
    EXPECT_EQ(game::FindShim("user32.dll", "Sleep"), nullptr);
    EXPECT_NE(game::FindShim("MSVCRT.DLL", "_iob"), nullptr);
}

// --- msvcrt: memory and files as Windows' runtime has them ---------------------

template <typename Fn> Fn Msvcrt(const char* name) {
    const void* shim = game::FindShim("msvcrt.dll", name);
    EXPECT_NE(shim, nullptr) << name;
    return reinterpret_cast<Fn>(const_cast<void*>(shim));
}

// Read in binary so that line ends come back exactly as the shims wrote them.
std::string FileBytes(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class MsvcrtShims : public testing::Test {
  protected:
    void SetUp() override { game::ResetWindows(); }
    void TearDown() override { game::ResetWindows(); }

    void* (*open)(const char*, const char*,
                  int) = Msvcrt<void* (*)(const char*, const char*, int)>("_fsopen");
    int (*close)(void*) = Msvcrt<int (*)(void*)>("fclose");
    int (*puts)(const char*, void*) = Msvcrt<int (*)(const char*, void*)>("fputs");
};

// malloc's block has no zero byte among its 64; after realloc the 64 bytes set to zero are kept
// and none of the 4032 grown bytes is zero, while calloc's 16 times 4 bytes are all zero.
TEST_F(MsvcrtShims, OnlyCallocHandsOutZeroedMemory) {
    auto allocate = Msvcrt<unsigned char* (*)(std::size_t)>("malloc");
    auto reallocate = Msvcrt<unsigned char* (*)(void*, std::size_t)>("realloc");
    auto allocateZeroed = Msvcrt<unsigned char* (*)(std::size_t, std::size_t)>("calloc");
    auto release = Msvcrt<void (*)(void*)>("free");
    auto zeros = [](const unsigned char* bytes, std::size_t from, std::size_t to) {
        std::size_t count = 0;
        for (std::size_t i = from; i < to; ++i) {
            count += bytes[i] == 0 ? 1 : 0;
        }
        return count;
    };
    unsigned char* block = allocate(64);
    EXPECT_EQ(zeros(block, 0, 64), 0u);
    std::memset(block, 0, 64);
    block = reallocate(block, 4096);
    EXPECT_EQ(zeros(block, 0, 64), 64u) << "the kept part is kept";
    EXPECT_EQ(zeros(block, 64, 4096), 0u) << "the grown part is stale";
    release(block);
    unsigned char* zeroed = allocateZeroed(16, 4);
    EXPECT_EQ(zeros(zeroed, 0, 64), 64u);
    release(zeroed);
}

// Without "b" a file is in text mode and each "\n" is written as "\r\n".
TEST_F(MsvcrtShims, TextModeWritesLineEndsAsCrLfAndBinaryModeWritesBytes) {
    // Each mode starts from a removed file, so "a" and "ab" begin empty too; in text mode the "\r"
    // already written stays and its "\n" gains another, giving "\r\r\n".
    for (const char* mode : {"w", "wt", "wb", "ab", "a"}) {
        SCOPED_TRACE(mode);
        std::remove("modes.txt");
        void* file = open("modes.txt", mode, game::ShareDenyNone);
        ASSERT_NE(file, nullptr);
        EXPECT_GE(puts("one\ntwo\r\n", file), 0);
        EXPECT_EQ(close(file), 0);
        bool binary = std::strchr(mode, 'b') != nullptr;
        EXPECT_EQ(FileBytes("modes.txt"), binary ? "one\ntwo\r\n" : "one\r\ntwo\r\r\n");
    }
}

// Append mode moves the open's position to the end before each write, then
// writes: an open that wrote meanwhile does not make another overwrite it,
// but two writes that find the same end land on it both.
TEST_F(MsvcrtShims, AppendsMoveToTheEndThenWriteInTwoSteps) {
    // The file starts as "0"; each append writes at the end found at its flush, so the writes land
    // in order, giving "012".
    std::ofstream("appended.txt") << "0";
    void* first = open("appended.txt", "ab", game::ShareDenyNone);
    void* second = open("appended.txt", "ab", game::ShareDenyNone);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto flush = Msvcrt<int (*)(void*)>("fflush");
    puts("1", first);
    flush(first);
    puts("2", second);
    flush(second);
    EXPECT_EQ(FileBytes("appended.txt"), "012");

    std::vector<std::string> names;
    // The hook runs when the first writer's flush has found the end at offset 3: the second writer
    // then writes "bb" there, also passing through the hook, and the first writer's "aa" then goes
    // to the same offset 3, covering "bb".
    Windows().betweenEndAndWrite = [&](const std::string& name) {
        names.push_back(name);
        if (names.size() == 1) { // the first writer found the end; the second comes now
            puts("bb", second);
            flush(second);
        }
    };
    puts("aa", first);
    flush(first);
    EXPECT_EQ(FileBytes("appended.txt"), "012aa") << "both wrote at the same end";
    EXPECT_EQ(names, (std::vector<std::string>{"appended.txt", "appended.txt"}));
    close(first);
    close(second);
}

// An open fails when a holder's share flag forbids its access, or when its
// own share flag forbids what a holder already does.
TEST_F(MsvcrtShims, ShareFlagsAreEnforcedBetweenOpensAndRecorded) {
    std::ofstream("shared.txt") << "x";
    struct Case {
        const char* heldMode;
        int heldShare;
        const char* mode;
        int share;
        bool opens;
    };
    // For example, a holder reading under ShareDenyWrite refuses an open for appending, and an
    // open that itself denies writing is refused while a holder appends; an open that denies
    // writing beside a holder that only reads is allowed.
    const Case cases[] = {
        {"rb", game::ShareDenyNone, "ab", game::ShareDenyNone, true},
        {"ab", game::ShareDenyNone, "rb", game::ShareDenyNone, true},
        {"rb", game::ShareDenyWrite, "rb", game::ShareDenyNone, true},
        {"rb", game::ShareDenyWrite, "ab", game::ShareDenyNone, false},
        {"ab", game::ShareDenyRead, "rb", game::ShareDenyNone, false},
        {"rb", game::ShareDenyReadWrite, "rb", game::ShareDenyNone, false},
        {"ab", game::ShareDenyNone, "ab", game::ShareDenyWrite, false},
        {"rb", game::ShareDenyNone, "ab", game::ShareDenyRead, false},
        {"rb", game::ShareDenyNone, "rb", game::ShareDenyWrite, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.heldMode) + " held, " + c.mode + " wanted, flags " +
                     std::to_string(c.heldShare) + "/" + std::to_string(c.share));
        void* held = game::HoldFile("shared.txt", c.heldMode, c.heldShare);
        ASSERT_NE(held, nullptr);
        void* file = open("shared.txt", c.mode, c.share);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file != nullptr) {
            close(file);
        }
        game::ReleaseHeldFile(held);
        // Each case is checked again with the hold given back, where the same open must succeed.
        void* after = open("shared.txt", c.mode, c.share);
        EXPECT_NE(after, nullptr) << "the holder's mode ends with its hold";
        close(after);
    }
    // 0x50 is none of the four share flags, so the open is refused yet still recorded, with opened
    // false.
    EXPECT_EQ(open("shared.txt", "rb", 0x50), nullptr) << "no such share flag";
    ASSERT_FALSE(Windows().fileOpens.empty());
    const game::FileOpen& last = Windows().fileOpens.back();
    EXPECT_EQ(last.name, "shared.txt");
    EXPECT_EQ(last.mode, "rb");
    EXPECT_EQ(last.shareFlag, 0x50);
    EXPECT_FALSE(last.opened);
}

} // namespace
