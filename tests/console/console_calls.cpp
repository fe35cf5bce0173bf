/*
 * Runs script calls for the console tests and watches them from outside. ConsoleTest's helpers
 * make single calls on the test's thread. VmCalls starts each call on a thread of its own and
 * keeps its result in a State that the threads share. It also learns, through the system's
 * blocked-wait hook, when a call's thread waits for a held lock, so Await can tell an ended call
 * from a blocked one. ParkedConsoleCall uses the console's hooks to hold a call inside the print
 * or command routine until released, and ConsoleLockHeldElsewhere probes the lock with a print
 * that either ends or blocks.
 */
#include "console_calls.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace console_test {
namespace {

using game::Windows;

// Set while this thread is inside a script call that VmCalls follows.
thread_local bool inCall = false;

// How long the test waits for a call to end or block before it fails; only a
// call that is stuck ever takes that long.
constexpr auto FailureBound = std::chrono::minutes(1);

} // namespace

void ConsoleTest::StartWithConsole() {
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    {
        // Start-up's initialize steps and sleeps are dropped, each under its own owner's lock, so
        // tests see only what their own calls leave.
        std::lock_guard<std::mutex> lock(console->mutex);
        console->initializeSteps.clear();
    }
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    Windows().sleeps.clear();
}

void ConsoleTest::Select(const char* reference) {
    const game::WorldReference* found = nullptr;
    // A null name selects None; a name that is not found fails the test, and ASSERT returns before
    // any call is made.
    if (reference != nullptr) {
        found = game::FindWorldReference(reference);
        ASSERT_NE(found, nullptr) << reference;
    }
    ExpectNone(Call("SetSelectedReference", game::ReferenceArgument(found)));
}

const game::WorldReference* ConsoleTest::Selected() {
    game::PrepareReferenceResult();
    VmValue result = Call("GetSelectedReference");
    // A zero type tag is None, and then the datum must be zero too.
    if (result.typeTag == 0) {
        EXPECT_EQ(result.datum, 0u);
        return nullptr;
    }
    EXPECT_EQ(result.typeTag, game::Word(game::ReferenceClassInfo()));
    const game::WorldReference* reference = game::ReferenceInResult(result);
    EXPECT_NE(reference, nullptr) << "a result that is no reference of the world";
    return reference;
}

std::string ConsoleTest::LoggedMessages() {
    std::string log = game::LogContent();
    std::string messages;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos) {
            end = log.size();
        }
        // Each line opens with a 16-character stamp such as "09 Dec 17:06:05 "; a line shorter
        // than 16 gives an empty message instead of reading past its end.
        std::size_t stamp = std::min<std::size_t>(16, end - start);
        messages += log.substr(start + stamp, end - start - stamp) + "\n";
        // Skips the "\r\n"; after a last line without one, start is size + 2 and the loop ends.
        start = end + 2;
    }
    return messages;
}

// --- script calls on threads of their own ---------------------------------------

struct VmCalls::State {
    // Each Record sits behind a unique_ptr, so it stays put when calls grows; the call's thread
    // holds a raw pointer to it.
    struct Record {
        std::thread thread;
        std::thread::id id;
        bool ended = false;
        bool joinable = true;
        VmValue result{};
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Record>> calls;
    // Ids are only added, never removed: once a call has blocked, it stays counted as blocked.
    std::vector<std::thread::id> blocked;

    bool Blocked(const Record& record) const {
        return std::find(blocked.begin(), blocked.end(), record.id) != blocked.end();
    }
};

VmCalls::VmCalls() : state(std::make_shared<State>()) {
    std::shared_ptr<State> shared = state;
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    // Both builds take their locks from the system: a script call that waits
    // for one is noted there.
    Windows().onBlockedWait = [shared](const char*) {
        // Only waits made inside a followed call count; other threads' waits are ignored.
        if (!inCall) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->blocked.push_back(std::this_thread::get_id());
        }
        shared->changed.notify_all();
    };
}

VmCalls::~VmCalls() {
    {
        std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
        Windows().onBlockedWait = nullptr;
    }
    // Calls may still start calls (a probe from a hook): take them one by one.
    for (std::size_t i = 0;; ++i) {
        std::thread thread;
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (i == state->calls.size()) {
                break;
            }
            State::Record& record = *state->calls[i];
            // A call that Join already gave up on is not waited for a second time.
            ended = record.joinable &&
                    state->changed.wait_for(lock, FailureBound, [&] { return record.ended; });
            if (record.joinable && !ended) {
                ADD_FAILURE() << "script call " << i << " never ended";
            }
            thread = std::move(record.thread);
        }
        if (ended) {
            // Joined outside the state lock, since threads that are still running take that lock.
            thread.join();
        } else {
            thread.detach(); // blocked for good: the process ends with it
        }
    }
}

std::size_t VmCalls::Start(const char* function, VmValue argument) {
    return Start([function, argument] {
        bool returned = false;
        VmValue result = game::CallScriptFunction(function, argument, &returned);
        // A false answer gives 0xEEEEEEEE in both words, the same value that Join returns for a
        // call that never ended.
        return returned ? result : VmValue{0xEEEEEEEE, 0xEEEEEEEE};
    });
}

std::size_t VmCalls::Start(std::function<VmValue()> body) {
    State::Record* record = nullptr;
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The record exists before its thread does, so the index is fixed; the id and the thread
        // are filled in afterwards under the lock.
        state->calls.push_back(std::make_unique<State::Record>());
        record = state->calls.back().get();
        index = state->calls.size() - 1;
    }
    std::shared_ptr<State> shared = state;
    // The thread keeps its own share of State, so a detached thread never outlives it.
    std::thread thread([shared, record, body = std::move(body)] {
        game::EnterDllThread();
        // The flag is set only around the body, so waits in EnterDllThread and LeaveDllThread do
        // not count as the call's.
        inCall = true;
        VmValue result = body();
        inCall = false;
        game::LeaveDllThread();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            record->result = result;
            record->ended = true;
        }
        shared->changed.notify_all();
    });
    // Await reads id only under this lock, and Start returns with id already set, so an early
    // block is still matched.
    std::lock_guard<std::mutex> lock(state->mutex);
    record->id = thread.get_id();
    record->thread = std::move(thread);
    return index;
}

VmCalls::Outcome VmCalls::Await(std::size_t call) {
    std::unique_lock<std::mutex> lock(state->mutex);
    State::Record& record = *state->calls.at(call);
    if (!state->changed.wait_for(lock, FailureBound,
                                 [&] { return record.ended || state->Blocked(record); })) {
        ADD_FAILURE() << "script call " << call << " neither ended nor blocked";
        return Outcome::Blocked;
    }
    // A call that blocked and then ended counts as ended.
    return record.ended ? Outcome::Ended : Outcome::Blocked;
}

VmValue VmCalls::Join(std::size_t call) {
    std::unique_lock<std::mutex> lock(state->mutex);
    State::Record& record = *state->calls.at(call);
    if (!state->changed.wait_for(lock, FailureBound, [&] { return record.ended; })) {
        ADD_FAILURE() << "script call " << call << " never ended";
        // Marks the call so the destructor detaches it instead of waiting again.
        record.joinable = false;
        return VmValue{0xEEEEEEEE, 0xEEEEEEEE};
    }
    return record.result;
}

// The earlier flag is saved and restored, so scopes can nest.
TestCodeOnThisThread::TestCodeOnThisThread() : wasInCall(inCall) {
    inCall = false;
}

TestCodeOnThisThread::~TestCodeOnThisThread() {
    inCall = wasInCall;
}

// --- holding the console lock -----------------------------------------------------

ParkedConsoleCall::ParkedConsoleCall(game::SimulatedConsole& console, VmCalls& calls,
                                     Routine routine)
    : console(console), calls(calls), routine(routine) {
    // Runs on the call's thread inside a console hook; clearing the in-call flag keeps any wait
    // noted there from counting as the call's.
    auto park = [this] {
        TestCodeOnThisThread test;
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return letGo; });
    };
    {
        std::lock_guard<std::mutex> lock(console.mutex);
        if (routine == Routine::Print) {
            console.onPrint = [park](const game::PrintedChunk& chunk) {
                // Only the text equal to Text parks; probes and other prints pass through.
                if (chunk.text == Text) {
                    park();
                }
            };
        } else {
            console.onCommand = [park](const game::CommandRun& run) {
                if (run.text == Text) {
                    park();
                }
            };
        }
    }
    call = calls.Start(routine == Routine::Print ? "PrintMessage" : "ExecuteCommand",
                       game::String(Text));
    std::unique_lock<std::mutex> lock(mutex);
    // inside stays false when the call never reaches the hook within the bound.
    inside = changed.wait_for(lock, FailureBound, [this] { return entered; });
    EXPECT_TRUE(inside) << "the call never reached the console";
}

ParkedConsoleCall::~ParkedConsoleCall() {
    // Released before the hooks are cleared, so the parked thread can end.
    Release();
    std::lock_guard<std::mutex> lock(console.mutex);
    console.onPrint = nullptr;
    console.onCommand = nullptr;
}

void ParkedConsoleCall::Release() {
    if (released) {
        return;
    }
    // Marked first, so that later calls, including the destructor's, return at once.
    released = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    // After Release, the parked call has ended and no longer holds the console lock.
    calls.Join(call);
}

bool ConsoleLockHeldElsewhere(VmCalls& calls) {
    TestCodeOnThisThread test; // the caller may be a hook on a plugin's thread
    std::size_t probe = calls.Start("PrintMessage", game::String(ProbeText));
    // A probe that blocked stays behind and prints once the lock is free; Join or the VmCalls
    // destructor ends it.
    return calls.Await(probe) == VmCalls::Outcome::Blocked;
}

} // namespace console_test
