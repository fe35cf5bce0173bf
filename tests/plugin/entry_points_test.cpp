// The two exports as the script extender calls them, on both builds: the
// records they fill, what Load hands over and starts, and the log lines of
// its failures, byte for byte on disk.
#include "host_call.h"
#include "plugin_under_test.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
using game::CreateLog;
using game::LogContent;
using game::Windows;
using game::Word;

struct QueryCase {
    const char* name;
    unsigned gameVersionCode;
    unsigned editorFlag;
    bool accepted;
};

// The extender keeps the name in the DLL that the info record points to.
class QueryTest : public game::PluginTest {
  protected:
    QueryTest() { placement = game::Placement::Above2GiB; }
};

// The info record is filled before any test, so a refusal fills it too;
// Query neither logs nor asks the extender for anything.
TEST_P(QueryTest, FillsTheInfoRecordAndAcceptsOnlyTheOneRuntimeOutsideTheEditor) {
    const QueryCase cases[] = {
        {"accepted", 0x09200000, 0, true},
        {"editor", 0x09200000, 1, false},
        {"editor, high bit", 0x09200000, 0x80000000, false},
        {"next version", 0x09200001, 0, false},
        {"previous version", 0x091FFFFF, 0, false},
        {"no version", 0, 0, false},
    };
    CreateLog();
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int call = 0; call < 2; ++call) { // the same answer every time
            ExtenderPluginInfo info{0xDDDDDDDD, reinterpret_cast<const char*>(0xDDDDDDDD),
                                    0xDDDDDDDD};
            EXPECT_EQ(CallQuery(c.gameVersionCode, c.editorFlag, &info), c.accepted);
            EXPECT_EQ(info.recordVersion, 1u);
            EXPECT_EQ(info.pluginVersion, 1u);
            ASSERT_NE(info.pluginName, nullptr);
            EXPECT_STREQ(info.pluginName, "quorvane");
            EXPECT_TRUE(InPlugin(info.pluginName)) << "the name must live as long as the plugin";
        }
    }
    EXPECT_EQ(ExtenderRecorded()->askedCount, 0u);
    EXPECT_EQ(LogContent(), "");
}

// The extender calls both exports as plain cdecl functions: the caller pops
// the arguments, and the answer is the byte in AL.
TEST_P(QueryTest, ExportsKeepTheCdeclStackAndAnswerInAl) {
    struct Record {
        std::uint32_t unread0, gameVersionCode, unread8, editorFlag;
        void* (*lookUpInterface)(std::uint32_t);
    };
    Record extender{0, game::AcceptedRuntime, 0, 0, [](std::uint32_t) -> void* { return nullptr; }};
    std::uint32_t info[3] = {};
    std::uint32_t queryArguments[2] = {Word(&extender), Word(info)};
    std::uint32_t registers[2] = {};
    EXPECT_EQ(HostCall(reinterpret_cast<const void*>(Query()), HostCdecl, nullptr, queryArguments,
                       2, registers),
              0);
    EXPECT_EQ(registers[0] & 0xFF, 1u);

    Windows().threadCreation = game::ThreadCreation::Defer;
    EXPECT_EQ(HostCall(reinterpret_cast<const void*>(Load()), HostCdecl, nullptr, queryArguments, 1,
                       registers),
              0);
    EXPECT_EQ(registers[0] & 0xFF, 1u);
}

QV_ON_BOTH_BUILDS(QueryTest);

// The extender keeps the registration callback, a routine of the DLL.
class LoadTest : public game::PluginTest {
  protected:
    LoadTest() { placement = game::Placement::Above2GiB; }
};

// Load asks for the Papyrus interface (id 2) only, hands over one callback,
// and starts one thread with default security, default stack, no parameter,
// no creation flags (it runs at once) and a variable for its id.
TEST_P(LoadTest, HandsOverTheCallbackAndStartsTheThreadAsWindowsDefaults) {
    CreateLog();
    game::MarkConsoleUp();
    EXPECT_TRUE(CallLoad(true));

    const ExtenderLog* log = ExtenderRecorded();
    ASSERT_EQ(log->askedCount, 1u);
    EXPECT_EQ(log->askedIds[0], 2u);
    ASSERT_EQ(log->callbackCount, 1u);
    EXPECT_TRUE(InPlugin(reinterpret_cast<const void*>(log->callbacks[0])));

    ASSERT_EQ(Windows().threadRequests.size(), 1u);
    const game::ThreadRequest& request = Windows().threadRequests[0];
    EXPECT_EQ(request.securityAttributes, nullptr);
    EXPECT_EQ(request.stackSize, 0u);
    EXPECT_TRUE(InPlugin(request.routine));
    EXPECT_EQ(request.parameter, nullptr);
    EXPECT_EQ(request.creationFlags, 0u);
    EXPECT_NE(request.threadIdVariable, nullptr);

    ASSERT_EQ(game::StartedThreadCount(), 1u);
    EXPECT_EQ(game::JoinStartedThread(0), 0u);
    EXPECT_EQ(console->initializeSteps, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(Windows().sleeps, (std::vector<std::uint32_t>{50, 50, 50, 50}));
    EXPECT_EQ(LogContent(), "");
}

struct LoadCase {
    const char* name;
    bool offerPapyrus;
    bool failThread;
    const char* log;
};

// Each failure costs its line, in order; the thread is started even when
// the interface is missing, and Load answers true whatever failed.
TEST_P(LoadTest, LogsEachFailureInOrderAndStillAnswersTrue) {
    const LoadCase cases[] = {
        {"no interface", false, false, "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"},
        {"no thread", true, true, "09 Dec 17:06:05 Failed to start console initialize thread!\r\n"},
        {"neither", false, true,
         "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
         "09 Dec 17:06:05 Failed to start console initialize thread!\r\n"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        CreateLog();
        ExtenderReset();
        Windows().threadCreation =
            c.failThread ? game::ThreadCreation::Fail : game::ThreadCreation::Defer;
        std::size_t threadsBefore = game::StartedThreadCount();

        EXPECT_TRUE(CallLoad(c.offerPapyrus));

        EXPECT_EQ(LogContent(), c.log);
        EXPECT_EQ(ExtenderRecorded()->askedCount, 1u);
        EXPECT_EQ(ExtenderRecorded()->callbackCount, c.offerPapyrus ? 1u : 0u);
        EXPECT_EQ(game::StartedThreadCount() - threadsBefore, c.failThread ? 0u : 1u);
    }
}

TEST_P(LoadTest, WithoutTheLogFileNothingIsWritten) {
    Windows().threadCreation = game::ThreadCreation::Fail;
    EXPECT_TRUE(CallLoad(false));
    EXPECT_FALSE(game::FileExists("Quorvane.txt"));
    EXPECT_EQ(Windows().fileOpens.size(), 2u) << "one existence test per line";
}

QV_ON_BOTH_BUILDS(LoadTest);

// --- the log file, seen on disk and in the system's records -------------------

class LogFileTest : public game::PluginTest {
  protected:
    // Two failure lines: no interface, no thread.
    void LogTwoLines() {
        Windows().threadCreation = game::ThreadCreation::Fail;
        EXPECT_TRUE(CallLoad(false));
    }
};

// The C runtime translates "\n" in text mode and enforces share modes
// between processes: each line opens the log for reading and then for
// appending, both in binary, both denying nothing, so that its bytes are
// exactly the line's and a player's log viewer never stops it.
TEST_P(LogFileTest, EachLineOpensForReadingThenAppendingInBinaryDenyingNothing) {
    CreateLog("earlier line\r\n");
    LogTwoLines();

    std::vector<std::string> opens;
    for (const game::FileOpen& open : Windows().fileOpens) {
        char share[8];
        std::snprintf(share, sizeof share, "%#x", static_cast<unsigned>(open.shareFlag));
        opens.push_back(open.name + " " + open.mode + " " + share +
                        (open.opened ? "" : " refused"));
    }
    const std::string probe = "Quorvane.txt rb 0x40", append = "Quorvane.txt ab 0x40";
    EXPECT_EQ(opens, (std::vector<std::string>{probe, append, probe, append}));
    EXPECT_EQ(LogContent(), "earlier line\r\n"
                            "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
                            "09 Dec 17:06:05 Failed to start console initialize thread!\r\n");
}

TEST_P(LogFileTest, WithoutLocalTimeTheLineStartsWithTheMessage) {
    CreateLog();
    Windows().failLocalTime = true;
    LogTwoLines();
    EXPECT_EQ(LogContent(), "Failed to register papyrus functions!\r\n"
                            "Failed to start console initialize thread!\r\n");
}

struct HolderCase {
    const char* name;
    const char* mode;
    int shareFlag;
    bool linesWritten;
};

// Another process holds the log open while the plugin writes: its lines go
// beside holders that allow it, and nothing is written past one that does not.
TEST_P(LogFileTest, WritesBesideHoldersThatAllowItAndLeavesTheFileAloneOtherwise) {
    const HolderCase cases[] = {
        {"a reader denying nothing", "rb", game::ShareDenyNone, true},
        {"a writer denying nothing", "ab", game::ShareDenyNone, true},
        {"a reader denying writes", "rb", game::ShareDenyWrite, false},
        {"a reader denying everything", "rb", game::ShareDenyReadWrite, false},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        CreateLog();
        void* held = game::HoldFile("Quorvane.txt", c.mode, c.shareFlag);
        ASSERT_NE(held, nullptr);
        LogTwoLines();
        game::ReleaseHeldFile(held);
        EXPECT_EQ(LogContent(),
                  c.linesWritten ? "09 Dec 17:06:05 Failed to register papyrus functions!\r\n"
                                   "09 Dec 17:06:05 Failed to start console initialize thread!\r\n"
                                 : "");
    }
}

// The stamp comes from the runtime's 64-bit time functions: it goes on past
// January 2038, and a time the runtime cannot convert leaves the line without it.
TEST_P(LogFileTest, TheStampFollowsTheClockWhereverTheRuntimeConvertsIt) {
    struct StampCase {
        const char* name;
        std::int64_t seconds;
        const char* line;
    };
    // Windows documents the last second of 3000 (UTC) as the end of what the
    // 64-bit functions convert, and the simulated msvcrt stops there. Wine's
    // msvcrt converts eight hours more (up to 3001-01-01 07:59:59 UTC): there
    // the first refused time is later.
    const std::int64_t firstRefused = GetParam() == game::Build::Wine ? 32535244800 : 32535216000;
    const StampCase cases[] = {
        {"in 2040", 2214131696, "29 Feb 12:34:56 Failed to register papyrus functions!\r\n"},
        {"the last second of 3000", 32535215999,
         "31 Dec 23:59:59 Failed to register papyrus functions!\r\n"},
        {"after 3000", firstRefused, "Failed to register papyrus functions!\r\n"},
        {"before 1970", -86400, "Failed to register papyrus functions!\r\n"},
    };
    Windows().threadCreation = game::ThreadCreation::Defer;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        CreateLog();
        Windows().clockMilliseconds = c.seconds * 1000;
        EXPECT_TRUE(CallLoad(false));
        EXPECT_EQ(LogContent(), c.line);
    }
}

QV_ON_BOTH_BUILDS(LogFileTest);

} // namespace
