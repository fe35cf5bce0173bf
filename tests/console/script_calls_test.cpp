// The whole way, on both builds: the extender queries and loads the plugin,
// the VM registers its functions, the console comes up and the start-up thread
// initialises it, and a script calls all five functions through the objects'
// run operations, with the simulated console showing what they did.
#include "console_fixture.h"

#include <vector>

namespace {
using game::Windows;

class ScriptCallsTest : public console_test::ConsoleTest {};

TEST_P(ScriptCallsTest, FromLoadToEveryScriptFunction) {
    game::CreateLog();
    ExtenderPluginInfo info{};
    ASSERT_TRUE(CallQuery(game::AcceptedRuntime, 0, &info));
    Windows().threadCreation = game::ThreadCreation::Defer;
    ASSERT_TRUE(CallLoad(true));
    ASSERT_TRUE(CallRegistration());

    // The console comes up; the start-up thread runs the two routines.
    game::MarkConsoleUp();
    ASSERT_EQ(game::StartedThreadCount(), 1u);
    EXPECT_EQ(game::RunDeferredThread(0), 0u);
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));

    Print("Health at 100% (%d)");
    EXPECT_EQ(console->ShownText(), "Health at 100% (%d)");

    Command("player.placeatme 7 1");
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "player.placeatme 7 1");
    EXPECT_EQ(console->commands[0].Word(16), game::Word(console->consoleMenu));

    // A reference goes in as the script object bound to it, and comes back
    // out as that object.
    const game::WorldReference* chest = game::FindWorldReference("chest");
    Select("chest");
    EXPECT_EQ(console->selectedHandles, std::vector<std::uint32_t>{chest->refHandle});
    EXPECT_EQ(quorvane::host::ConsoleSelectionGlobal.Read(), chest->refHandle);
    EXPECT_EQ(Selected(), chest);

    Select(nullptr);
    ASSERT_EQ(console->menuSelectionCalls.size(), 1u);
    EXPECT_EQ(console->menuSelectionCalls[0].menu, console->consoleMenu);
    EXPECT_EQ(Selected(), nullptr);

    VmValue version = Call("GetVersion");
    EXPECT_EQ(version.typeTag, 3u);
    EXPECT_EQ(version.datum, 2u);

    EXPECT_EQ(game::MenuReferences(console->consoleMenu), 0);
    EXPECT_EQ(game::LogContent(), "");
}

QV_ON_BOTH_BUILDS(ScriptCallsTest);

} // namespace
