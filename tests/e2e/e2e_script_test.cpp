// Script calls of the real DLL's five functions, made by the script VM's
// side (MSVC-ABI code) through the objects that the DLL registered: the
// results as the VM reads them, the console's view, the stack after every
// slot, and the log file's bytes.
#include "console_sim.h"
#include "dll_loader.h"
#include "dll_path.h"
#include "host_call.h"
#include "msvc_side.h"
#include "scratch_directory.h"
#include "vm_host.h"
#include "vm_side.h"
#include "windows_shims.h"
#include "world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {
using e2e::CallScriptFunction;
using e2e::Windows;
using testhost::ReadFile;

std::uint32_t Word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

class RegisteredDll : public testing::Test {
  protected:
    void SetUp() override {
        e2e::ResetWindows();
        Windows().clockMilliseconds =
            static_cast<std::int64_t>(testhost::NinthOfDecember2026()) * 1000;
        e2e::InstallGame();
        console = &testhost::Console();
        testhost::MarkConsoleUp();
        std::string error;
        dll = e2e::LoadDll(e2e::ShippedDllPath(), e2e::Placement::PreferredBase, &error);
        ASSERT_NE(dll, nullptr) << error;
        ASSERT_TRUE(e2e::StartPlugin(*dll, &error)) << error;
        ASSERT_EQ(e2e::JoinStartedThread(0), 0u);
        std::fclose(std::fopen("Quorvane.txt", "wb"));
    }
    void TearDown() override {
        e2e::UnloadDll(dll);
        e2e::ResetWindows();
    }

    e2e::LoadedDll* dll = nullptr;
    testhost::SimulatedConsole* console = nullptr;
};

TEST_F(RegisteredDll, PrintMessageShowsTheTextExactlyInPiecesTheConsoleTakes) {
    bool returned = false;
    VmValue result =
        CallScriptFunction("PrintMessage", e2e::StringArgument("Hello 100%"), &returned);
    EXPECT_TRUE(returned);
    EXPECT_EQ(result.typeTag, 0u);
    EXPECT_EQ(result.datum, 0u);
    ASSERT_EQ(console->printed.size(), 1u);
    EXPECT_EQ(console->printed[0].text, "Hello 100%%");

    std::string longText(2500, 'x');
    CallScriptFunction("PrintMessage", e2e::StringArgument(longText));
    ASSERT_EQ(console->printed.size(), 4u);
    EXPECT_EQ(console->printed[1].text.size(), 1023u);
    EXPECT_EQ(console->printed[2].text.size(), 1023u);
    EXPECT_EQ(console->printed[3].text.size(), 454u);
    EXPECT_EQ(console->chunksWithLonePercent, 0u);
    EXPECT_EQ(console->ShownText(), "Hello 100%" + longText);

    // A value that is no string prints nothing.
    CallScriptFunction("PrintMessage", VmValue{3, 42});
    EXPECT_EQ(console->printed.size(), 4u);
    EXPECT_EQ(ReadFile("Quorvane.txt"), "");
}

TEST_F(RegisteredDll, ExecuteCommandHandsTheConsoleItsRecord) {
    int referencesBefore = testhost::MenuReferences(console->consoleMenu);
    VmValue result =
        CallScriptFunction("ExecuteCommand", e2e::StringArgument("player.additem f 100%"));
    EXPECT_EQ(result.typeTag, 0u);
    EXPECT_EQ(result.datum, 0u);
    ASSERT_EQ(console->commands.size(), 1u);
    const testhost::CommandRun& run = console->commands[0];
    EXPECT_EQ(run.text, "player.additem f 100%");
    EXPECT_EQ(run.Word(16), Word(console->consoleMenu));
    EXPECT_EQ(run.Word(24), run.recordAddress + 28);
    for (std::size_t offset = 0; offset < 64; offset += 4) {
        if (offset != 16 && offset != 24 && offset != 36) {
            EXPECT_EQ(run.Word(offset), 0u) << "offset " << offset;
        }
    }
    EXPECT_EQ(run.consoleMenuReferences, referencesBefore + 1);
    EXPECT_EQ(testhost::MenuReferences(console->consoleMenu), referencesBefore);
    EXPECT_EQ(ReadFile("Quorvane.txt"), "");
}

TEST_F(RegisteredDll, SelectionIsSetReadAndCleared) {
    const e2e::WorldReference* chest = e2e::FindWorldReference("chest");
    CallScriptFunction("SetSelectedReference", e2e::ReferenceArgument(chest));
    EXPECT_EQ(console->selectedHandles, (std::vector<std::uint32_t>{chest->refHandle}));

    e2e::PrepareReferenceResult();
    bool returned = false;
    VmValue result = CallScriptFunction("GetSelectedReference", VmValue{0, 0}, &returned);
    EXPECT_TRUE(returned);
    EXPECT_EQ(result.typeTag, Word(e2e::ReferenceClassInfo()));
    EXPECT_EQ(e2e::ReferenceInResult(result), chest);
    EXPECT_EQ(
        testhost::ReferenceCount(static_cast<quorvane::host::TESObjectREFR*>(chest->reference)), 0);

    CallScriptFunction("SetSelectedReference", e2e::ReferenceArgument(nullptr));
    ASSERT_EQ(console->menuSelectionCalls.size(), 1u);
    EXPECT_EQ(console->menuSelectionCalls[0].argument, 0u);
    e2e::PrepareReferenceResult();
    result = CallScriptFunction("GetSelectedReference", VmValue{0, 0});
    EXPECT_EQ(result.typeTag, 0u);
    EXPECT_EQ(result.datum, 0u);
    EXPECT_EQ(ReadFile("Quorvane.txt"), "");
}

TEST_F(RegisteredDll, MissingConsoleMenuIsLoggedByteForByte) {
    testhost::SetMenuTable(16, true); // a table without the console
    CallScriptFunction("ExecuteCommand", e2e::StringArgument("coc riverwood"));
    CallScriptFunction("SetSelectedReference", e2e::ReferenceArgument(nullptr));
    EXPECT_TRUE(console->commands.empty());
    EXPECT_EQ(ReadFile("Quorvane.txt"),
              "09 Dec 17:06:05 Failed to get console pointer!\r\n"
              "09 Dec 17:06:05 Failed to get console pointer in set reference!\r\n");
}

} // namespace
