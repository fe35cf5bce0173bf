// ExecuteCommand as scripts call it, on both builds: the record the console's
// command routine is handed, the console menu found by name in the menu
// manager's table, and what a failure leaves behind.
#include "console_fixture.h"

#include <cstdio>
#include <functional>
#include <string>

namespace {
using console_test::ConsoleLockHeldElsewhere;
using console_test::VmCalls;
using game::AddMenuEntry;
using game::BucketOf;
using game::CachedString;
using game::MenuReferences;
using game::SimulatedMenu;
using game::Windows;
namespace host = quorvane::host;

constexpr std::uint32_t Buckets = 16;

class ExecuteCommandTest : public console_test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NO_FATAL_FAILURE(StartWithConsole());
        }
    }
    bool LockFree() {
        VmCalls calls;
        return !ConsoleLockHeldElsewhere(calls);
    }
};

// The menu, the record's link to itself and the script's own characters (not
// a copy, not escaped); every other byte zero. The record comes from the
// plugin's heap and goes back to it; the menu is held during the command only.
TEST_P(ExecuteCommandTest, HandsTheConsoleARecordWithMenuSelfLinkAndTextOnly) {
    game::CreateLog();
    Command("tgm"); // the menu name's first use, whenever it comes, is behind us
    const unsigned allocationsBefore = Windows().zeroedAllocations;
    const unsigned freesBefore = Windows().frees;

    VmValue argument = game::String("coc town 100%");
    ExpectNone(Call("ExecuteCommand", argument));

    ASSERT_EQ(console->commands.size(), 2u);
    const game::CommandRun& run = console->commands[1];
    EXPECT_EQ(run.Word(16), game::Word(console->consoleMenu));
    EXPECT_EQ(run.Word(24), run.recordAddress + 28);
    EXPECT_EQ(run.Word(36), argument.datum);
    EXPECT_EQ(run.text, "coc town 100%");
    for (std::size_t offset = 0; offset < 64; ++offset) {
        bool field = (offset >= 16 && offset < 20) || (offset >= 24 && offset < 28) ||
                     (offset >= 36 && offset < 40);
        if (!field) {
            EXPECT_EQ(run.bytes[offset], 0) << "byte " << offset;
        }
    }
    EXPECT_EQ(run.consoleMenuReferences, 1);
    EXPECT_EQ(MenuReferences(console->consoleMenu), 0);
    EXPECT_EQ(console->Counts().menuUnderflows, 0u);
    EXPECT_EQ(Windows().zeroedAllocations, allocationsBefore + 1);
    EXPECT_EQ(Windows().frees, freesBefore + 1);
    EXPECT_EQ(game::LogContent(), "");
}

TEST_P(ExecuteCommandTest, ArgumentsWithoutTextDoNothing) {
    game::CreateLog();
    const unsigned allocationsBefore = Windows().zeroedAllocations;
    for (VmValue argument : {game::None(), game::String(""), game::Integer(42)}) {
        ExpectNone(Call("ExecuteCommand", argument));
    }
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(console->Counts().initStringCalls, 0u);
    EXPECT_EQ(console->Counts().hashCalls, 0u);
    EXPECT_EQ(Windows().zeroedAllocations, allocationsBefore);
    EXPECT_EQ(game::LogContent(), "");
}

// Without the record's storage nothing is run, nothing is logged, and the
// menu and the lock are given back; the next command finds storage again.
TEST_P(ExecuteCommandTest, ARecordThatCannotBeAllocatedRunsNothingAndGivesEverythingBack) {
    game::CreateLog();
    Command("tgm");
    Windows().failZeroedAllocationAt = Windows().zeroedAllocations + 1;
    Command("tcl");
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(MenuReferences(console->consoleMenu), 0);
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(game::LogContent(), "");

    Command("tcl");
    ASSERT_EQ(console->commands.size(), 2u);
    EXPECT_EQ(console->commands[1].text, "tcl");
}

// --- the menu table ------------------------------------------------------------

struct TableCase {
    const char* name;
    std::function<void()> build; // on top of an empty table of 16 buckets
};

void* Decoy() {
    return SimulatedMenu(7);
}

// Each table holds the console menu's name only where the walk must not find
// it, next to a decoy menu that a wrong walk would pick up.
const TableCase MissingMenuTables[] = {
    {"not in the table",
     [] {
         const char* hud = CachedString("HUD Menu");
         AddMenuEntry(BucketOf(hud, Buckets), hud, SimulatedMenu(1));
     }},
    {"no bucket array", [] { game::SetMenuTable(Buckets, false); }},
    {"empty bucket with a stale entry",
     [] { game::SetStaleBucket(BucketOf("Console", Buckets), CachedString("Console"), Decoy()); }},
    {"chain reaches its end",
     [] {
         std::uint32_t bucket = BucketOf("Console", Buckets);
         AddMenuEntry(bucket, CachedString("HUD Menu"), SimulatedMenu(1));
         AddMenuEntry(bucket, CachedString("Journal Menu"), SimulatedMenu(2));
         game::SetChainEnd(CachedString("Console"), Decoy());
     }},
    // A table that the game is changing may hold a null link: the walk
    // stops there instead of reading the entry at address 0.
    {"null link inside the chain",
     [] {
         std::uint32_t bucket = BucketOf("Console", Buckets);
         AddMenuEntry(bucket, CachedString("HUD Menu"), SimulatedMenu(1));
         AddMenuEntry(bucket, CachedString("Journal Menu"), SimulatedMenu(2));
         AddMenuEntry(bucket, CachedString("Console"), Decoy());
         game::CutChain(bucket, 2);
     }},
    {"entry without a menu",
     [] { AddMenuEntry(BucketOf("Console", Buckets), CachedString("Console"), nullptr); }},
    // Equal names share one pointer: other text that reads "Console" is not it.
    {"same text, other pointer",
     [] {
         static const char otherConsole[] = "Console";
         AddMenuEntry(BucketOf("Console", Buckets), otherConsole, Decoy());
     }},
    {"no menu manager",
     [] {
         AddMenuEntry(BucketOf("Console", Buckets), CachedString("Console"), Decoy());
         game::Set(host::MenuManagerGlobal, static_cast<host::MenuManager*>(nullptr));
     }},
    {"no bucket count",
     [] {
         AddMenuEntry(BucketOf("Console", Buckets), CachedString("Console"), Decoy());
         game::SetMenuTable(0, true);
     }},
};

class MenuTableTest : public ExecuteCommandTest {
  protected:
    void BuildTable(const TableCase& table) {
        game::Set(host::MenuManagerGlobal, console->menuManager);
        game::SetMenuTable(Buckets, true);
        game::SetChainEnd(nullptr, nullptr);
        table.build();
    }
};

// The one line of the log, byte for byte; nothing run, no menu left counted,
// the lock given back.
TEST_P(MenuTableTest, WithoutTheConsoleMenuACommandLogsOnceAndRunsNothing) {
    for (const TableCase& table : MissingMenuTables) {
        SCOPED_TRACE(table.name);
        std::remove("Quorvane.txt");
        game::CreateLog();
        BuildTable(table);
        Command("tgm");
        EXPECT_TRUE(console->commands.empty());
        EXPECT_EQ(game::LogContent(), "09 Dec 17:06:05 Failed to get console pointer!\r\n");
        for (unsigned menu = 0; menu < ConsoleSideMenuCapacity; ++menu) {
            EXPECT_EQ(MenuReferences(SimulatedMenu(menu)), 0) << "menu " << menu;
        }
        EXPECT_TRUE(LockFree());
    }
}

const TableCase FoundMenuTables[] = {
    // In the bucket itself, with a decoy further along that a walk skipping
    // the bucket would take.
    {"in the bucket",
     [] {
         std::uint32_t bucket = BucketOf("Console", Buckets);
         AddMenuEntry(bucket, CachedString("Console"), SimulatedMenu(0));
         AddMenuEntry(bucket, CachedString("Console"), Decoy());
     }},
    {"further along the chain",
     [] {
         std::uint32_t bucket = BucketOf("Console", Buckets);
         AddMenuEntry(bucket, CachedString("HUD Menu"), SimulatedMenu(1));
         AddMenuEntry(bucket, CachedString("Journal Menu"), SimulatedMenu(2));
         AddMenuEntry(bucket, CachedString("Console"), SimulatedMenu(0));
     }},
    {"before a null link",
     [] {
         std::uint32_t bucket = BucketOf("Console", Buckets);
         AddMenuEntry(bucket, CachedString("HUD Menu"), SimulatedMenu(1));
         AddMenuEntry(bucket, CachedString("Console"), SimulatedMenu(0));
         game::CutChain(bucket, 2);
     }},
    {"one bucket",
     [] {
         game::SetMenuTable(1, true);
         AddMenuEntry(0, CachedString("HUD Menu"), SimulatedMenu(1));
         AddMenuEntry(0, CachedString("Console"), SimulatedMenu(0));
     }},
};

TEST_P(MenuTableTest, TheConsoleMenuFoundByItsKeyRunsTheCommand) {
    game::CreateLog();
    for (const TableCase& table : FoundMenuTables) {
        SCOPED_TRACE(table.name);
        BuildTable(table);
        console->commands.clear();
        const unsigned hashesBefore = console->Counts().hashCalls;
        Command("tgm");
        ASSERT_EQ(console->commands.size(), 1u);
        EXPECT_EQ(console->commands[0].Word(16), game::Word(SimulatedMenu(0)));
        EXPECT_EQ(console->commands[0].consoleMenuReferences, 1);
        EXPECT_EQ(MenuReferences(SimulatedMenu(0)), 0);
        EXPECT_EQ(MenuReferences(Decoy()), 0);
        EXPECT_EQ(console->Counts().hashCalls, hashesBefore + 1);
    }
    EXPECT_EQ(game::LogContent(), "");
}

QV_ON_BOTH_BUILDS(ExecuteCommandTest);
QV_ON_BOTH_BUILDS(MenuTableTest);

// --- the console menu name's first use ------------------------------------------

class MenuNameFirstUseTest : public ExecuteCommandTest {};

// Whichever needs it first creates it, from the plugin's heap; commands and
// the selection then share it.
TEST_P(MenuNameFirstUseTest, TheNameIsCreatedOnceAndShared) {
    const unsigned allocationsBefore = game::Windows().zeroedAllocations;
    Select(nullptr);
    EXPECT_EQ(console->Counts().initStringCalls, 1u);
    EXPECT_EQ(game::Windows().zeroedAllocations, allocationsBefore + 1);
    Command("tgm");
    Command("tcl");
    Select(nullptr);
    EXPECT_EQ(console->Counts().initStringCalls, 1u);
    EXPECT_EQ(console->commands.size(), 2u);
    EXPECT_EQ(console->menuSelectionCalls.size(), 2u);
    // One block for the name, one per command's record.
    EXPECT_EQ(game::Windows().zeroedAllocations, allocationsBefore + 3);
}

// Without storage for the name there is no menu to be found this time; the
// next command tries again.
TEST_P(MenuNameFirstUseTest, ANameThatCannotBeAllocatedIsTriedAgainNextTime) {
    game::CreateLog();
    game::Windows().failZeroedAllocationAt = game::Windows().zeroedAllocations + 1;
    Command("tgm");
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(console->Counts().initStringCalls, 0u);
    EXPECT_EQ(LoggedMessages(), "Failed to get console pointer!\n");
    EXPECT_TRUE(LockFree());

    Command("tgm");
    EXPECT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->Counts().initStringCalls, 1u);
}

// The name's first use is the plugin's first use: each test runs in a
// process of its own, with the DLL loaded afresh.
QV_ON_BOTH_BUILDS(MenuNameFirstUseTest);

} // namespace
