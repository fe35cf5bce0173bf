// The start-up thread that Load starts, on both builds, entirely in virtual
// time: its sleeps are recorded and never slept, and the console's readiness
// globals change between its polls.
#include "console_fixture.h"
#include "host_call.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using game::MarkConsoleUp;
using game::Windows;

class InitializeThreadTest : public console_test::ConsoleTest {
  protected:
    // Load, as the extender makes it, with the thread held back until the
    // test runs it.
    void LoadWithThreadHeldBack() {
        Windows().threadCreation = game::ThreadCreation::Defer;
        ASSERT_TRUE(CallLoad(true));
        ASSERT_EQ(game::StartedThreadCount(), 1u);
    }
    // up(poll) says whether the console is up at that poll (counted from 1):
    // poll n comes after n - 1 sleeps.
    static void ConsoleUpAt(std::function<bool(unsigned poll)> up) {
        MarkConsoleUp(up(1));
        Windows().onSleep = [up](std::uint32_t) {
            MarkConsoleUp(up(static_cast<unsigned>(Windows().sleeps.size()) + 1));
        };
    }
    static bool AllSleepsArePollPeriods() {
        return std::all_of(Windows().sleeps.begin(), Windows().sleeps.end(),
                           [](std::uint32_t ms) { return ms == 50; });
    }
};

TEST_P(InitializeThreadTest, AConsoleUpFromTheStartIsInitialisedAtTheFifthPoll) {
    game::CreateLog();
    ASSERT_NO_FATAL_FAILURE(LoadWithThreadHeldBack());
    ConsoleUpAt([](unsigned) { return true; });
    EXPECT_EQ(game::RunDeferredThread(0), 0u);
    EXPECT_EQ(Windows().sleeps, (std::vector<std::uint32_t>{50, 50, 50, 50}));
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(game::LogContent(), "");
}

// The system starts the routine as stdcall with one null parameter, and the
// routine answers 0 in EAX.
TEST_P(InitializeThreadTest, TheRoutineIsAThreadStartOfTheSystems) {
    ASSERT_NO_FATAL_FAILURE(LoadWithThreadHeldBack());
    MarkConsoleUp();
    std::uint32_t parameter = 0;
    std::uint32_t eaxEdx[2] = {0xFFFFFFFF, 0};
    EXPECT_EQ(HostCall(Windows().threadRequests.at(0).routine, HostStdcall, nullptr, &parameter, 1,
                       eaxEdx),
              0);
    EXPECT_EQ(eaxEdx[0], 0u);
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));
}

TEST_P(InitializeThreadTest, BothRoutinesRunInOneStatePreservingBlock) {
    ASSERT_NO_FATAL_FAILURE(LoadWithThreadHeldBack());
    MarkConsoleUp();
    EXPECT_EQ(game::RunDeferredThread(0), 0u);
    ASSERT_EQ(console->initializeSteps.size(), 2u);
    // Nothing was restored between the two calls: the second is entered with
    // what the first left behind. (That the thread's registers come back
    // afterwards is what lets it end at all.)
    EXPECT_EQ(game::EntryRegisters(game::PreservedEntrance::InitializeConsoleStep2),
              game::ScrambledRegisters);
}

TEST_P(InitializeThreadTest, HitsNeedNotFollowEachOther) {
    ASSERT_NO_FATAL_FAILURE(LoadWithThreadHeldBack());
    ConsoleUpAt([](unsigned poll) { return poll % 2 == 1; }); // hits at 1, 3, 5, 7, 9
    EXPECT_EQ(game::RunDeferredThread(0), 0u);
    EXPECT_EQ(Windows().sleeps.size(), 8u);
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));
}

// The budget is the sum of the sleeps: polls at 0, 50, ... 59950 ms, and the
// sleep after the last one spends it. The line's stamp is taken after that
// minute of virtual time.
TEST_P(InitializeThreadTest, GivesUpAfterTheBudgetWithOneLogLine) {
    game::CreateLog();
    ASSERT_NO_FATAL_FAILURE(LoadWithThreadHeldBack());
    ConsoleUpAt([](unsigned) { return false; });
    EXPECT_EQ(game::RunDeferredThread(0), 0u);
    EXPECT_EQ(Windows().sleeps.size(), 1200u);
    EXPECT_TRUE(AllSleepsArePollPeriods());
    EXPECT_TRUE(console->initializeSteps.empty());
    EXPECT_EQ(game::LogContent(), "09 Dec 17:07:05 Console initialize timed out.\r\n");
}

TEST_P(InitializeThreadTest, OneGlobalMissingIsNoHit) {
    namespace host = quorvane::host;
    for (auto* missing : {&host::ConsoleReadinessGlobal1, &host::ConsoleReadinessGlobal2,
                          &host::ConsoleReadinessGlobal3}) {
        Windows().sleeps.clear();
        Windows().threadCreation = game::ThreadCreation::Defer;
        ASSERT_TRUE(CallLoad(true));
        MarkConsoleUp();
        game::Set(*missing, static_cast<const void*>(nullptr));
        EXPECT_EQ(game::RunDeferredThread(game::StartedThreadCount() - 1), 0u);
        EXPECT_EQ(Windows().sleeps.size(), 1200u);
    }
    EXPECT_TRUE(console->initializeSteps.empty());
}

struct LastPollsCase {
    const char* name;
    unsigned firstHit; // hits at every poll from here to the last (1200)
    bool initialised;
};

TEST_P(InitializeThreadTest, TheLastPollStillCounts) {
    const LastPollsCase cases[] = {
        {"fifth hit on the last poll", 1196, true},
        {"fourth hit on the last poll", 1197, false},
    };
    for (const LastPollsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        game::CreateLog();
        console->initializeSteps.clear();
        Windows().sleeps.clear();
        Windows().threadCreation = game::ThreadCreation::Defer;
        ASSERT_TRUE(CallLoad(true));
        unsigned firstHit = c.firstHit;
        ConsoleUpAt([firstHit](unsigned poll) { return poll >= firstHit; });
        EXPECT_EQ(game::RunDeferredThread(game::StartedThreadCount() - 1), 0u);
        if (c.initialised) {
            EXPECT_EQ(Windows().sleeps.size(), 1199u);
            EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));
            EXPECT_EQ(game::LogContent(), "");
        } else {
            EXPECT_EQ(Windows().sleeps.size(), 1200u);
            EXPECT_TRUE(console->initializeSteps.empty());
            EXPECT_EQ(LoggedMessages(), "Console initialize timed out.\n");
        }
    }
}

QV_ON_BOTH_BUILDS(InitializeThreadTest);

} // namespace
