// PrintMessage as scripts call it, on both builds: what the console's print
// routine is handed, piece by piece, and what a player reads.
#include "console_fixture.h"

#include <string>
#include <vector>

namespace {
using console_test::ConsoleLockHeldElsewhere;
using console_test::VmCalls;
using game::Set;
namespace host = quorvane::host;

class PrintMessageTest : public console_test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_NO_FATAL_FAILURE(StartWithConsole());
        }
    }
    std::vector<std::size_t> ChunkSizes() {
        std::vector<std::size_t> sizes;
        for (const game::PrintedChunk& chunk : console->printed) {
            sizes.push_back(chunk.text.size());
        }
        return sizes;
    }
};

// The console formats what it prints: every "%" doubled shows it as given.
// The argument list goes along as the print routine expects one, and a
// routine that reads it anyway finds zeros.
TEST_P(PrintMessageTest, HandsTheConsoleTheEscapedText) {
    Print("Health at 100% (%d)");
    ASSERT_EQ(console->printed.size(), 1u);
    const game::PrintedChunk& chunk = console->printed[0];
    EXPECT_EQ(chunk.text, "Health at 100%% (%%d)");
    EXPECT_EQ(chunk.console, console->consoleManager);
    EXPECT_FALSE(chunk.argumentListNull);
    EXPECT_EQ(chunk.argumentWords, (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(console->ShownText(), "Health at 100% (%d)");
}

TEST_P(PrintMessageTest, ArgumentsWithoutTextPrintNothing) {
    game::CreateLog();
    for (VmValue argument : {game::None(), game::String(""), game::Integer(42)}) {
        ExpectNone(Call("PrintMessage", argument));
    }
    EXPECT_TRUE(console->printed.empty());
    EXPECT_EQ(game::LogContent(), "");
}

struct ChunkCase {
    const char* name;
    std::string text;
    std::vector<std::size_t> chunks; // sizes of the escaped pieces
};

// At most 1023 characters of the escaped text per call, never a "%" pair cut
// in two, nothing added.
TEST_P(PrintMessageTest, LongTextsArriveInPiecesThatShowThemExactly) {
    std::string mixed;
    for (int i = 0; mixed.size() < 5000; ++i) {
        mixed += "line " + std::to_string(i) + ": 50% %d %s %n\n";
    }
    const ChunkCase cases[] = {
        {"exactly the limit", std::string(1023, 'a'), {1023}},
        {"one past the limit", std::string(1024, 'b'), {1023, 1}},
        {"three pieces", std::string(2500, 'c'), {1023, 1023, 454}},
        {"the limit counts escaped characters",
         std::string(30, '%') + std::string(970, 'd'),
         {1023, 7}},
        {"a pair at the limit stays whole", std::string(1022, 'e') + "%", {1022, 2}},
        {"formats of every kind", mixed, {}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        console->printed.clear();
        Print(c.text);
        if (!c.chunks.empty()) {
            EXPECT_EQ(ChunkSizes(), c.chunks);
        }
        for (std::size_t size : ChunkSizes()) {
            EXPECT_LE(size, 1023u);
        }
        EXPECT_EQ(console->chunksWithLonePercent, 0u);
        EXPECT_EQ(console->ShownText(), c.text);
    }
}

TEST_P(PrintMessageTest, AMegabyteOfPercentIsPrintedWhole) {
    std::string text(1 << 20, '%');
    Print(text);
    // 2 MiB escaped, in pieces of 1022 (1023 would split a pair).
    EXPECT_EQ(console->printed.size(), (2u << 20) / 1022 + 1);
    EXPECT_EQ(console->chunksWithLonePercent, 0u);
    EXPECT_EQ(console->ShownText(), text);
}

// The script's string belongs to the game's string cache, which other
// scripts share: printing must not change it.
TEST_P(PrintMessageTest, LeavesTheScriptsTextAlone) {
    VmValue argument = game::String("a%b%%c");
    ExpectNone(Call("PrintMessage", argument));
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(argument.datum)),
                 "a%b%%c");
    ASSERT_EQ(console->printed.size(), 1u);
    EXPECT_EQ(console->printed[0].text, "a%%b%%%%c");
}

TEST_P(PrintMessageTest, WithoutAConsoleThePiecesAreDroppedSilently) {
    game::CreateLog();
    Set(host::ConsoleManagerGlobal, static_cast<host::ConsoleManager*>(nullptr));
    Print(std::string(3000, 'x'));
    EXPECT_TRUE(console->printed.empty());
    EXPECT_EQ(game::LogContent(), "");
}

// The console may go away and come back while a message is printed: every
// piece looks again.
TEST_P(PrintMessageTest, LooksForTheConsoleAgainForEveryPiece) {
    const std::string text = std::string(1023, 'a') + std::string(1023, 'b') + "c";
    int seen = 0;
    console->onPrint = [&](const game::PrintedChunk&) {
        if (++seen == 1) {
            Set(host::ConsoleManagerGlobal, static_cast<host::ConsoleManager*>(nullptr));
        }
    };
    // Gone after the first piece, so the second and third are dropped.
    Print(text);
    ASSERT_EQ(console->printed.size(), 1u);
    EXPECT_EQ(console->printed[0].text, std::string(1023, 'a'));

    // Back again: all three arrive.
    console->printed.clear();
    Set(host::ConsoleManagerGlobal, console->consoleManager);
    Print(text);
    EXPECT_EQ(ChunkSizes(), (std::vector<std::size_t>{1023, 1023, 1}));
}

TEST_P(PrintMessageTest, HoldsTheConsoleLockWhilePrintingAndNoLonger) {
    VmCalls calls;
    bool heldWhilePrinting = false;
    console->onPrint = [&](const game::PrintedChunk& chunk) {
        if (chunk.text == "held") {
            heldWhilePrinting = ConsoleLockHeldElsewhere(calls);
        }
    };
    Print("held");
    EXPECT_TRUE(heldWhilePrinting);
    calls.Join(0); // the probe, once the lock is free
    EXPECT_FALSE(ConsoleLockHeldElsewhere(calls));
    EXPECT_EQ(console->ShownText(),
              std::string("held") + console_test::ProbeText + console_test::ProbeText);
}

// The console may call back into scripts on the printing thread; their
// output goes ahead under the lock that thread already holds.
TEST_P(PrintMessageTest, PrintingAgainFromInsideThePrintGoesAhead) {
    console->onPrint = [&](const game::PrintedChunk& chunk) {
        if (chunk.text == "outer") {
            Print("inner");
            Command("player.additem f 1");
        }
    };
    Print("outer");
    ASSERT_EQ(console->printed.size(), 2u);
    EXPECT_EQ(console->printed[1].text, "inner");
    ASSERT_EQ(console->commands.size(), 1u);
    EXPECT_EQ(console->commands[0].text, "player.additem f 1");
}

QV_ON_BOTH_BUILDS(PrintMessageTest);

} // namespace
