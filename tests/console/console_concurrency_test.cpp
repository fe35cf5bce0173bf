// Several script threads at once, under emulation with real threads and a
// bounded amount of work: every test ends.
#include "console_fixture.h"
#include "dll_path.h"
#include "msvc_side.h"
#include "own_process.h"
#include "rendezvous.h"

#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {
using game::ConsoleEvent;
using game::MenuReferences;

constexpr int Threads = 4;
constexpr int Rounds = 12;

// Three pieces, each starting with a tag that names its thread, round and
// piece, so that the record shows which message every piece belongs to.
std::string Message(int thread, int round) {
    std::string text;
    for (int chunk = 0; chunk < 3; ++chunk) {
        std::string tag = "<" + std::to_string(thread) + "." + std::to_string(round) + "." +
                          std::to_string(chunk) + "%>";
        std::string body = tag + std::string(chunk < 2 ? 1023 : 100, 'a' + thread);
        // "%" is doubled in the escaped text; a piece holds 1023 escaped characters.
        body.resize(chunk < 2 ? 1022 : 100);
        text += body;
    }
    return text;
}

class ConsoleConcurrencyTest : public console_test::ConsoleTest {};

TEST_P(ConsoleConcurrencyTest, MessagesAndCommandsFromManyThreadsNeverInterleave) {
    ASSERT_NO_FATAL_FAILURE(StartWithConsole());
    std::vector<VmValue> messages(Threads * Rounds);
    std::vector<VmValue> commands(Threads * Rounds);
    for (int t = 0; t < Threads; ++t) {
        for (int r = 0; r < Rounds; ++r) {
            messages[t * Rounds + r] = game::String(Message(t, r));
            commands[t * Rounds + r] =
                game::String("command " + std::to_string(t) + "." + std::to_string(r));
        }
    }
    // Give way inside every console routine so that the other threads get
    // their chance to barge in.
    console->onPrint = [](const game::PrintedChunk&) { sched_yield(); };
    console->onCommand = [](const game::CommandRun&) { sched_yield(); };

    game::Rendezvous start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.push_back(StartVmThread([&, t] {
            start.ArriveAndWait();
            for (int r = 0; r < Rounds; ++r) {
                ExpectNone(Call("PrintMessage", messages[t * Rounds + r]));
                ExpectNone(Call("ExecuteCommand", commands[t * Rounds + r]));
            }
        }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    ASSERT_EQ(console->commands.size(), std::size_t{Threads * Rounds});
    ASSERT_EQ(console->printed.size(), std::size_t{Threads * Rounds * 3});
    // Every message's three pieces come one after the other.
    const std::vector<ConsoleEvent>& events = console->events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != ConsoleEvent::Kind::Print) {
            continue;
        }
        const std::string& first = console->printed[events[i].index].text;
        std::size_t tagEnd = first.find("%%>");
        ASSERT_NE(tagEnd, std::string::npos);
        ASSERT_EQ(first[tagEnd - 1], '0') << "a message starts with its first piece: " << i;
        std::string message = first.substr(0, tagEnd - 1);
        for (std::size_t next = 1; next < 3; ++next) {
            ASSERT_LT(i + next, events.size());
            ASSERT_EQ(events[i + next].kind, ConsoleEvent::Kind::Print) << "event " << i + next;
            const std::string& chunk = console->printed[events[i + next].index].text;
            ASSERT_EQ(chunk.substr(0, message.size() + 1), message + std::to_string(next))
                << "event " << i + next;
        }
        i += 2;
    }
    EXPECT_EQ(console->chunksWithLonePercent, 0u);
    EXPECT_EQ(MenuReferences(console->consoleMenu), 0);
}

QV_ON_BOTH_BUILDS(ConsoleConcurrencyTest);

// The console menu name's first use: a command (under the console lock) and
// two selections being cleared (under no lock) reach it at once. Each round
// needs a plugin that has never used the name: a fresh load of the DLL, or a
// process of its own for the test build.
class MenuNameRaceTest : public console_test::ConsoleTest {
  protected:
    // The game as at start-up, and the plugin in it afresh, registered.
    void FreshPlugin() {
        game::JoinAllStartedThreads();
        if (dll != nullptr) {
            game::UnloadDll(dll);
            dll = nullptr;
        }
        game::ResetWindows();
        VmReset();
        ExtenderReset();
        ASSERT_NO_FATAL_FAILURE(game::PluginTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartPlugin());
    }

    void Round() {
        ASSERT_NO_FATAL_FAILURE(FreshPlugin());
        // Creation is made slow, so that an unguarded first use would be
        // caught creating the name twice.
        console->onStringCached = [](const char*) {
            for (int i = 0; i < 20; ++i) {
                sched_yield();
            }
        };
        VmValue command = game::String("tgm");
        game::Rendezvous start(3);
        std::vector<std::thread> threads;
        threads.push_back(StartVmThread([&] {
            start.ArriveAndWait();
            ExpectNone(Call("ExecuteCommand", command));
        }));
        for (int i = 0; i < 2; ++i) {
            threads.push_back(StartVmThread([&] {
                start.ArriveAndWait();
                ExpectNone(Call("SetSelectedReference", game::None()));
            }));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(console->Counts().initStringCalls, 1u);
        EXPECT_EQ(console->commands.size(), 1u);
        EXPECT_EQ(console->menuSelectionCalls.size(), 2u);
        EXPECT_EQ(MenuReferences(console->consoleMenu), 0);
    }
};

TEST_P(MenuNameRaceTest, TheNameIsCreatedOnceWhenACommandAndSelectionsRace) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (OnDll()) {
            ASSERT_NO_FATAL_FAILURE(Round());
        } else {
            EXPECT_TRUE(game::InOwnProcess([this] { Round(); }));
        }
    }
}

QV_ON_BOTH_BUILDS(MenuNameRaceTest);

} // namespace
