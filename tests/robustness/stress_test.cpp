// Many script threads of the VM calling all five functions at once, while
// the start-up thread waits for the console and initialises it: a short run
// on both builds that makes the threads barge in on each other inside the
// console's routines, and a long soak. At the end no output is lost or
// interleaved, every count is back where it was, and the heaps have not
// grown.
#include "rendezvous.h"
#include "robustness_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using game::ConsoleEvent;
using game::Windows;
namespace host = quorvane::host;

struct RunSize {
    int threads;
    int rounds;             // calls per thread
    int longMessageEvery;   // every n-th message of a thread is three chunks long
    bool yieldInTheConsole; // give way inside the console's routines
};

// What each round of a thread does: each thread starts at another operation,
// so that at any moment the threads are at different functions.
enum class Operation { Print, Execute, Select, Get, Clear, Version, Count };

Operation OperationOf(int thread, int round) {
    return static_cast<Operation>((thread + round) % static_cast<int>(Operation::Count));
}

constexpr int ChunksPerLongMessage = 3;

// Every chunk opens with a tag naming its thread, round and place; short
// messages carry a "%" to be doubled, long ones only letters after the tag
// so that their chunks start where the tags are.
std::string Message(int thread, int round, bool isLong) {
    auto tag = [&](int chunk) {
        return "[" + std::to_string(thread) + "." + std::to_string(round) + "." +
               std::to_string(chunk) + "]";
    };
    if (!isLong) {
        return tag(0) + " done 100% of round " + std::to_string(round);
    }
    std::string text;
    for (int chunk = 0; chunk < ChunksPerLongMessage; ++chunk) {
        std::string part = tag(chunk);
        part.resize(chunk + 1 < ChunksPerLongMessage ? 1023 : 100,
                    static_cast<char>('a' + thread % 26));
        text += part;
    }
    return text;
}

std::string Command(int thread, int round) {
    return "cmd " + std::to_string(thread) + "." + std::to_string(round);
}

struct Tag {
    int thread = -1;
    int round = -1;
    int chunk = -1;
};
Tag TagOf(const std::string& chunk) {
    Tag tag;
    if (std::sscanf(chunk.c_str(), "[%d.%d.%d]", &tag.thread, &tag.round, &tag.chunk) != 3) {
        return Tag{};
    }
    return tag;
}

std::string Unescaped(const std::string& chunk) {
    std::string text;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        text += chunk[i];
        if (chunk[i] == '%' && i + 1 < chunk.size() && chunk[i + 1] == '%') {
            ++i;
        }
    }
    return text;
}

// Opens once; until then every waiter waits.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }

  private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

class ScriptThreadsTest : public robustness::PluginTest {
  protected:
    void RunScriptThreads(const RunSize& size);
};

void ScriptThreadsTest::RunScriptThreads(const RunSize& size) {
    game::CreateLog();
    const game::WorldReference& guard = *game::FindWorldReference("guard");
    auto* reference = static_cast<host::TESObjectREFR*>(guard.reference);
    // The VM holds the bound object once: a script's result takes it from one
    // holder to two and back, which the handle policy hears of under the lock
    // bit, in strict alternation.
    guard.bound->lockWord = 1;
    VmHandlePolicyConfig()->objectForHandle = reference;
    VmHandlePolicyConfig()->objectHandle =
        (std::uint64_t{guard.bound->handleHigh} << 32) | guard.bound->handleLow;
    VmHandlePolicyConfig()->watchedLockWord = &guard.bound->lockWord;
    VmRegistryConfig()->foundObject = guard.bound;
    VmRegistryConfig()->findResult = true;
    const VmValue guardArgument = game::ReferenceArgument(&guard);
    const std::uint32_t classTag = game::Word(game::ReferenceClassInfo());
    const auto classCount = [] {
        return *static_cast<const std::uint32_t*>(game::ReferenceClassInfo());
    };

    // The start-up thread runs at once; at its second poll it waits until
    // every script thread is calling, and then the console comes up.
    Gate callsUnderway;
    std::atomic<int> polls{0};
    // Also on an early way out: the start-up thread must not outlive what its
    // hook uses.
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() {
            gate.Open();
            game::JoinAllStartedThreads();
        }
    } openOnExit{callsUnderway};
    Windows().threadCreation = game::ThreadCreation::RunAtOnce;
    Windows().onSleep = [&](std::uint32_t milliseconds) {
        if (milliseconds == 50 && ++polls == 2) {
            callsUnderway.Wait();
            game::MarkConsoleUp();
        }
    };
    ExtenderPluginInfo info{};
    ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
    ASSERT_TRUE(CallLoad(true));
    ASSERT_TRUE(CallRegistration());
    ASSERT_EQ(game::StartedThreadCount(), 1u);

    // What first calls make once and keep (the console menu name) is made
    // before the counts are taken.
    Call("SetSelectedReference", game::None());
    Call("ExecuteCommand", game::String("warm up"));
    console->printed.clear();
    console->commands.clear();
    console->events.clear();
    if (size.yieldInTheConsole) {
        console->onPrint = [](const game::PrintedChunk&) { std::this_thread::yield(); };
        console->onCommand = [](const game::CommandRun&) { std::this_thread::yield(); };
    }

    // The arguments, cached before the run.
    const int threads = size.threads;
    const int rounds = size.rounds;
    std::vector<std::vector<VmValue>> arguments(threads, std::vector<VmValue>(rounds));
    std::vector<std::vector<std::string>> messages(threads, std::vector<std::string>(rounds));
    int expectedPrints = 0;
    int expectedChunks = 0;
    int expectedCommands = 0;
    for (int t = 0; t < threads; ++t) {
        int messagesOfThread = 0;
        for (int r = 0; r < rounds; ++r) {
            if (OperationOf(t, r) == Operation::Print) {
                const bool isLong = ++messagesOfThread % size.longMessageEvery == 0;
                messages[t][r] = Message(t, r, isLong);
                arguments[t][r] = game::String(messages[t][r]);
                ++expectedPrints;
                expectedChunks += isLong ? ChunksPerLongMessage : 1;
            } else if (OperationOf(t, r) == Operation::Execute) {
                arguments[t][r] = game::String(Command(t, r));
                ++expectedCommands;
            }
        }
    }

    const int menuReferences = game::MenuReferences(console->consoleMenu);
    const int referenceCount = game::ReferenceCount(reference);
    const std::uint32_t classCountBefore = classCount();
    const unsigned hostAllocations = VmHeap()->allocations;
    const unsigned hostFrees = VmHeap()->frees;
    const unsigned zeroedBefore = Windows().zeroedAllocations;
    const unsigned classLookUps = VmRegistryRecorded()->slotCalls[VmGetClassInfoForFormType];
    const unsigned objectLookUps = VmRegistryRecorded()->slotCalls[VmFindBoundScriptObject];
    const game::WindowsControl::HeapBalance heapBefore = Windows().OutstandingHeap();
    const std::int64_t blocksBefore = heapBefore.blocks;
    const std::int64_t bytesBefore = heapBefore.bytes;

    std::atomic<unsigned> badResults{0};
    std::atomic<unsigned> objectResults{0};
    std::atomic<int> calling{0};
    game::Rendezvous start(threads);
    std::map<std::thread::id, int> threadIndex;
    const auto started = std::chrono::steady_clock::now();
    robustness::WithWatchdog("the script threads and the start-up thread", [&] {
        std::vector<std::thread> vmThreads;
        std::mutex indexMutex;
        for (int t = 0; t < threads; ++t) {
            vmThreads.push_back(StartVmThread([&, t] {
                start.ArriveAndWait();
                for (int r = 0; r < rounds; ++r) {
                    VmValue result{};
                    switch (OperationOf(t, r)) {
                    case Operation::Print:
                    case Operation::Execute:
                        result = Call(OperationOf(t, r) == Operation::Print ? "PrintMessage"
                                                                            : "ExecuteCommand",
                                      arguments[t][r]);
                        badResults += result.typeTag != 0 || result.datum != 0 ? 1 : 0;
                        break;
                    case Operation::Select:
                    case Operation::Clear:
                        result = Call("SetSelectedReference", OperationOf(t, r) == Operation::Select
                                                                  ? guardArgument
                                                                  : game::None());
                        badResults += result.typeTag != 0 || result.datum != 0 ? 1 : 0;
                        break;
                    case Operation::Get: {
                        // Another thread may just have cleared the selection.
                        result = Call("GetSelectedReference");
                        const bool object =
                            result.typeTag == classTag && result.datum == game::Word(guard.bound);
                        const bool none = result.typeTag == 0 && result.datum == 0;
                        objectResults += object ? 1 : 0;
                        badResults += object || none ? 0 : 1;
                        break;
                    }
                    case Operation::Version:
                        result = Call("GetVersion");
                        badResults += result.typeTag == 3 && result.datum == 2 ? 0 : 1;
                        break;
                    case Operation::Count:
                        break;
                    }
                    if (r == 0 && ++calling == threads) {
                        callsUnderway.Open();
                    }
                }
            }));
            std::lock_guard<std::mutex> lock(indexMutex);
            threadIndex[vmThreads.back().get_id()] = t;
        }
        for (std::thread& thread : vmThreads) {
            thread.join();
        }
        EXPECT_EQ(game::JoinStartedThread(0), 0u);
    });
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::size_t switches = 0;
    for (std::size_t i = 1; i < console->events.size(); ++i) {
        switches += console->events[i].thread != console->events[i - 1].thread ? 1 : 0;
    }
    std::printf("%d script threads x %d calls: %.1f s, the console's output changed threads "
                "%zu times\n",
                threads, rounds, seconds, switches);

    EXPECT_EQ(badResults.load(), 0u);
    // The start-up thread ran beside the calls: six polls, then both steps.
    EXPECT_EQ(polls.load(), 6);
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));

    // Counts: menu, reference, script object, class info, handle policy.
    EXPECT_EQ(game::MenuReferences(console->consoleMenu), menuReferences);
    EXPECT_EQ(console->Counts().menuUnderflows, 0u);
    EXPECT_EQ(game::ReferenceCount(reference), referenceCount);
    EXPECT_EQ(console->Counts().releasesOfNull, 0u);
    EXPECT_EQ(guard.bound->lockWord, 1u);
    const VmPolicyLog* policy = VmHandlePolicyRecorded();
    EXPECT_EQ(policy->acquires, policy->releases);
    EXPECT_LE(policy->acquires, objectResults.load());
    EXPECT_EQ(policy->transitionFaults, 0u);
    EXPECT_EQ(policy->destroyedScriptObjects, 0u);
    EXPECT_EQ(policy->destroyedClassInfos, 0u);
    EXPECT_EQ(classCount(), classCountBefore);
    // Every result that found the object looked up its class and its object.
    const VmRegistryLog* registry = VmRegistryRecorded();
    EXPECT_EQ(registry->unexpectedSlots, 0u);
    EXPECT_EQ(registry->slotCalls[VmGetClassInfoForFormType] - classLookUps, objectResults.load());
    EXPECT_EQ(registry->slotCalls[VmFindBoundScriptObject] - objectLookUps, objectResults.load());
    // Heaps: the host's untouched by script calls; one zeroed record per
    // command, and the C runtime's heap back where it was.
    EXPECT_EQ(VmHeap()->allocations, hostAllocations);
    EXPECT_EQ(VmHeap()->frees, hostFrees);
    EXPECT_EQ(Windows().zeroedAllocations - zeroedBefore, unsigned(expectedCommands));
    {
        const game::WindowsControl::HeapBalance heap = Windows().OutstandingHeap();
        EXPECT_EQ(heap.blocks, blocksBefore) << "blocks never given back";
        EXPECT_EQ(heap.bytes, bytesBefore) << "bytes never given back";
    }
    EXPECT_EQ(game::LogContent(), "");

    // The console's output: every message whole, its chunks in a row, every
    // command once, each thread's output in the order the thread made it.
    std::lock_guard<std::mutex> lock(console->mutex);
    EXPECT_EQ(console->chunksWithLonePercent, 0u);
    ASSERT_EQ(console->printed.size(), std::size_t(expectedChunks));
    ASSERT_EQ(console->commands.size(), std::size_t(expectedCommands));
    std::vector<int> lastRound(threads, -1);
    int messagesShown = 0;
    const std::vector<ConsoleEvent>& events = console->events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ConsoleEvent& event = events[i];
        ASSERT_EQ(threadIndex.count(event.thread), 1u) << "output from no script thread";
        const int t = threadIndex[event.thread];
        int round = -1;
        if (event.kind == ConsoleEvent::Kind::Command) {
            const std::string& text = console->commands[event.index].text;
            ASSERT_EQ(text.rfind("cmd " + std::to_string(t) + ".", 0), 0u) << text;
            round = std::stoi(text.substr(text.find('.') + 1));
            ASSERT_LT(round, rounds);
            EXPECT_EQ(text, Command(t, round));
        } else {
            const Tag first = TagOf(console->printed[event.index].text);
            ASSERT_EQ(first.thread, t) << "event " << i;
            ASSERT_EQ(first.chunk, 0) << "a message that does not start at its beginning";
            ASSERT_GE(first.round, 0);
            ASSERT_LT(first.round, rounds);
            round = first.round;
            const std::string& message = messages[t][round];
            std::string shown;
            const int chunks = message.size() > 1023 ? ChunksPerLongMessage : 1;
            for (int c = 0; c < chunks; ++c) {
                ASSERT_LT(i + c, events.size());
                const ConsoleEvent& part = events[i + c];
                ASSERT_EQ(part.kind, ConsoleEvent::Kind::Print) << "a command inside a message";
                const std::string& chunk = console->printed[part.index].text;
                const Tag tag = TagOf(chunk);
                ASSERT_TRUE(tag.thread == t && tag.round == round && tag.chunk == c)
                    << "chunks of two messages interleaved at event " << i + c;
                shown += Unescaped(chunk);
            }
            EXPECT_EQ(shown, message);
            ++messagesShown;
            i += chunks - 1;
        }
        EXPECT_GT(round, lastRound[t]) << "thread " << t << " out of order at event " << i;
        lastRound[t] = round;
    }
    EXPECT_EQ(messagesShown, expectedPrints);
}

class StressTest : public ScriptThreadsTest {};

TEST_P(StressTest, AllFiveFunctionsFromManyThreadsWithTheStartUpThreadRunning) {
    RunScriptThreads({4, 600, 2, true});
}

QV_ON_BOTH_BUILDS(StressTest);

class SoakTest : public ScriptThreadsTest {};

TEST_P(SoakTest, ThousandsOfCallsFromManyThreadsLoseNothingAndLeaveNothingBehind) {
    RunScriptThreads({8, 50000, 16, true});
}

QV_ON_BOTH_BUILDS(SoakTest);

} // namespace
