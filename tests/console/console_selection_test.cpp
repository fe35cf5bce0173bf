// SetSelectedReference and GetSelectedReference as scripts call them, on
// both builds: the console's selection set, read and cleared, with the
// console menu looked up only to clear it.
#include "console_fixture.h"
#include "vm_host.h"

#include <cstdio>
#include <vector>

namespace {
using game::MenuReferences;
using game::ReferenceCount;
namespace host = quorvane::host;

class SelectionTest : public console_test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NO_FATAL_FAILURE(StartWithConsole());
        }
    }
    static void RemoveConsoleMenu() { game::SetMenuTable(16, true); }
    static void SetSelectionGlobal(host::ReferenceHandle handle) {
        game::Set(host::ConsoleSelectionGlobal, handle);
    }
    static const game::WorldReference* Named(const char* name) {
        return game::FindWorldReference(name);
    }
    static host::TESObjectREFR* HostReference(const game::WorldReference* reference) {
        return static_cast<host::TESObjectREFR*>(reference->reference);
    }

    // A reference of the game's that has no handle, with the VM's object
    // bound to it.
    game::WorldScriptObject& unnamedObject =
        game::InGameHeap(game::WorldScriptObject{0, nullptr, {0, 0}, 0x00000099, 0x0000FFFF, 10});
    game::WorldReference unnamed{"unnamed", nullptr, 0, &unnamedObject};
    void MakeUnnamedReference() {
        unnamedObject.classInfo = game::ReferenceClassInfo();
        unnamed.reference = game::SimulatedReference(5, 0);
    }
};

// The console selects by handle; the menu is not needed, so a missing one
// is not missed.
TEST_P(SelectionTest, AReferenceWithAHandleIsSelectedWithoutTheMenu) {
    game::CreateLog();
    RemoveConsoleMenu();
    Select("chest");
    EXPECT_EQ(console->selectedHandles, std::vector<std::uint32_t>{Named("chest")->refHandle});
    EXPECT_TRUE(console->menuSelectionCalls.empty());
    EXPECT_EQ(console->Counts().initStringCalls, 0u);
    EXPECT_EQ(console->Counts().hashCalls, 0u);
    EXPECT_EQ(game::LogContent(), "");
    EXPECT_EQ(Selected(), Named("chest"));
}

struct ClearCase {
    const char* name;
    bool withReference; // one without a handle; otherwise None
};
const ClearCase ClearCases[] = {{"None", false}, {"a reference without a handle", true}};

// None, and a reference that has no handle, clear the selection through the
// console menu, which is held only for that call.
TEST_P(SelectionTest, NoneAndAReferenceWithoutAHandleClearTheSelection) {
    game::CreateLog();
    MakeUnnamedReference();
    for (const ClearCase& c : ClearCases) {
        SCOPED_TRACE(c.name);
        console->selectedHandles.clear();
        console->menuSelectionCalls.clear();
        Select("guard");
        const unsigned handleCallsBefore = console->Counts().getHandleCalls;

        ExpectNone(Call("SetSelectedReference",
                        game::ReferenceArgument(c.withReference ? &unnamed : nullptr)));
        ASSERT_EQ(console->menuSelectionCalls.size(), 1u);
        EXPECT_EQ(console->menuSelectionCalls[0].menu, console->consoleMenu);
        EXPECT_EQ(console->menuSelectionCalls[0].argument, 0u);
        EXPECT_EQ(console->menuSelectionCalls[0].menuReferences, 1)
            << "the menu is held while its selection is cleared";
        EXPECT_EQ(console->selectedHandles.size(), 1u) << "only the guard was selected";
        EXPECT_EQ(console->Counts().getHandleCalls - handleCallsBefore, c.withReference ? 1u : 0u);
        EXPECT_EQ(MenuReferences(console->consoleMenu), 0);
        EXPECT_EQ(Selected(), nullptr);
    }
    EXPECT_EQ(console->Counts().menuUnderflows, 0u);
    EXPECT_EQ(game::LogContent(), "");
}

TEST_P(SelectionTest, ClearingWithoutTheConsoleMenuLogsOnce) {
    MakeUnnamedReference();
    RemoveConsoleMenu();
    for (const ClearCase& c : ClearCases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        game::CreateLog();
        ExpectNone(Call("SetSelectedReference",
                        game::ReferenceArgument(c.withReference ? &unnamed : nullptr)));
        EXPECT_TRUE(console->menuSelectionCalls.empty());
        EXPECT_TRUE(console->selectedHandles.empty());
        EXPECT_EQ(game::LogContent(),
                  "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n");
    }
}

TEST_P(SelectionTest, NoSelectionReadsAsNoneWithoutAskingTheGame) {
    for (host::ReferenceHandle handle : {game::InvalidHandle, host::ReferenceHandle{0}}) {
        SetSelectionGlobal(handle);
        EXPECT_EQ(Selected(), nullptr) << handle;
    }
    EXPECT_EQ(console->Counts().lookUpCalls, 0u);
}

TEST_P(SelectionTest, AHandleOfNoLiveReferenceReadsAsNoneWithoutARelease) {
    const game::WorldReference* player = Named("player");
    game::SimulatedReference(0, player->refHandle, false); // the player's reference is gone
    SetSelectionGlobal(player->refHandle);
    EXPECT_EQ(Selected(), nullptr);
    EXPECT_EQ(console->Counts().lookUpCalls, 1u);
    EXPECT_EQ(console->Counts().releasePointerCalls, 0u);
}

// The count that the look-up takes is dropped again before the result goes
// to the script.
TEST_P(SelectionTest, ALiveSelectionIsReturnedWithItsCountUnchanged) {
    Select("chest");
    EXPECT_EQ(Selected(), Named("chest"));
    for (const game::WorldReference& reference : game::World()) {
        EXPECT_EQ(ReferenceCount(HostReference(&reference)), 0) << reference.name;
    }
    EXPECT_EQ(console->Counts().lookUpCalls, 1u);
    EXPECT_EQ(console->Counts().releasePointerCalls, 1u);
    EXPECT_EQ(console->Counts().releasesOfNull, 0u);
}

QV_ON_BOTH_BUILDS(SelectionTest);

} // namespace
