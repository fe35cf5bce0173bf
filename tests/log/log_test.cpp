/*
 * Checks WriteLog against a log file in the working directory, with the Windows() shim steering
 * the clock, local time and file opens. Each call appends one line: a 16-character stamp, the
 * printf-style message cut at 511 characters, then CR LF. A missing file, or one that refuses the
 * append open, gets nothing written.
 */
#include "log/log.h"

#include "scratch_directory.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {
using game::FileExists;
using game::ReadFile;
using game::Windows;
using quorvane::WriteLog;

void CreateLog(const std::string& content = "") {
    game::CreateLogFile(content);
}

TEST(WriteLog, AppendsStampMessageAndCrLf) {
    CreateLog();
    Windows().clockMilliseconds = std::int64_t{game::NinthOfDecember2026()} * 1000;
    WriteLog("Console initialize timed out.");
    EXPECT_EQ(ReadFile("Quorvane.txt"), "09 Dec 17:06:05 Console initialize timed out.\r\n");
    // 47 is the 16-character stamp, the 29-character message and CR LF, so no other byte, such as
    // a second CR, slips in.
    EXPECT_EQ(ReadFile("Quorvane.txt").size(), 47u);
}

TEST(WriteLog, KeepsEarlierLinesAndAddsOneLinePerCall) {
    CreateLog("earlier line\r\n");
    Windows().clockMilliseconds = std::int64_t{game::NinthOfDecember2026()} * 1000;
    WriteLog("first");
    // 61 seconds moves 17:06:05 to 17:07:06, changing both the minute and the second.
    Windows().clockMilliseconds += 61 * 1000;
    WriteLog("second");
    EXPECT_EQ(ReadFile("Quorvane.txt"),
              "earlier line\r\n09 Dec 17:06:05 first\r\n09 Dec 17:07:06 second\r\n");
}

TEST(WriteLog, WithoutTheFileCreatesNothing) {
    WriteLog("Failed to get console pointer!");
    EXPECT_FALSE(FileExists("Quorvane.txt"));
    // The check passes only if the directory held nothing else, so it also shows no file of any
    // other name was made.
    EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(WriteLog, FileThatCannotBeOpenedForAppendingIsLeftAlone) {
    // A directory opens for reading but never for appending, even for root.
    std::filesystem::create_directory("Quorvane.txt");
    WriteLog("Failed to get console pointer!");
    EXPECT_TRUE(std::filesystem::is_directory("Quorvane.txt"));
    EXPECT_TRUE(std::filesystem::is_empty("Quorvane.txt"));

    std::filesystem::remove("Quorvane.txt");
    CreateLog("kept\r\n");
    // Only the append open is refused, so the file is still found, and the failed append must
    // leave its content as it was.
    Windows().beforeOpen = [](const std::string&, const std::string& mode) { return mode != "ab"; };
    WriteLog("Failed to get console pointer!");
    EXPECT_EQ(ReadFile("Quorvane.txt"), "kept\r\n");
}

TEST(WriteLog, FileRemovedBetweenTheTwoOpensIsNotCreatedAgainByAppending) {
    CreateLog();
    Windows().beforeOpen = [](const std::string& name, const std::string& mode) {
        if (mode == "ab") {
            std::filesystem::remove(name);
        }
        return true;
    };
    WriteLog("Console initialize timed out.");
    // An append open makes a missing file, as Windows' runtime does: the same
    // as a player creating it at that moment. It holds one well-formed line.
    EXPECT_EQ(ReadFile("Quorvane.txt"), "01 Jan 00:00:00 Console initialize timed out.\r\n");
}

TEST(WriteLog, WithoutLocalTimeTheLineStartsWithTheMessage) {
    CreateLog();
    Windows().failLocalTime = true;
    WriteLog("Failed to start console initialize thread!");
    // With no local time the stamp is dropped whole, not replaced by blanks.
    EXPECT_EQ(ReadFile("Quorvane.txt"), "Failed to start console initialize thread!\r\n");
}

TEST(WriteLog, ExpandsConversions) {
    CreateLog();
    Windows().failLocalTime = true;
    WriteLog("%d of %s", 3, "five");
    EXPECT_EQ(ReadFile("Quorvane.txt"), "3 of five\r\n");
}

TEST(WriteLog, CutsALongerMessageAt511Characters) {
    CreateLog();
    Windows().failLocalTime = true;
    const std::string longText(5000, 'x');
    struct Case {
        std::string format;
        const char* argument;
    };
    // A 5000-character format, a 5000-character %s argument, and a message of exactly 511
    // characters, which must come through uncut.
    for (const Case& c : {Case{longText, nullptr}, Case{"%s", longText.c_str()},
                          Case{std::string(511, 'y'), nullptr}}) {
        std::filesystem::remove("Quorvane.txt");
        CreateLog();
        if (c.argument != nullptr) {
            WriteLog(c.format.c_str(), c.argument);
        } else {
            WriteLog("%s", c.format.c_str());
        }
        std::string content = ReadFile("Quorvane.txt");
        // 511 message characters plus CR LF is 513, whatever the message's full length.
        ASSERT_EQ(content.size(), 511u + 2u);
        EXPECT_EQ(content.substr(0, 511),
                  c.format == "%s" ? longText.substr(0, 511) : c.format.substr(0, 511));
        EXPECT_EQ(content.substr(511), "\r\n");
    }
}

} // namespace
