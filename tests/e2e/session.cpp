// quorvane_session: runs Quorvane.dll in the simulated game and shows what a
// player would see: the console and the log after a list of script calls.
//
//   quorvane_session [--dll PATH] [CALLS_FILE]
//
// Without a file it runs a short default list. The file format is described
// in session_script.h and in the README.
#include "address_space.h"
#include "console_sim.h"
#include "dll_path.h"
#include "emulation.h"
#include "msvc_side.h"
#include "pe_loader.h"
#include "session_script.h"
#include "vm_side.h"
#include "windows_shims.h"
#include "world.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {
namespace fs = std::filesystem;

// Exit status when the DLL cannot be loaded or started, the working directory cannot be made, or
// any script call failed or was skipped.
constexpr int ExitFailed = 1;
// Exit status for an argument main cannot place, an unreadable or invalid calls file, or no DLL at
// the given path; -h and --help print the usage and return 0 instead.
constexpr int ExitUsage = 2;

// Printed to stdout for -h or --help, and to stderr with ExitUsage for any argument main rejects.
const char Usage[] = "usage: quorvane_session [--dll PATH] [CALLS_FILE]\n"
                     "Runs Quorvane.dll in a simulated game and prints the console and the log.\n"
                     "CALLS_FILE holds one script call per line, for example:\n"
                     "  PrintMessage Hello 100%\n"
                     "  ExecuteCommand player.additem f 100\n"
                     "  SetSelectedReference chest        (player, guard, chest or none)\n"
                     "  GetSelectedReference\n"
                     "  GetVersion\n"
                     "  # comments and blank lines are skipped\n";

// Quotes text for the transcript and cuts anything past 60 characters: a 1564-character message
// shows as its first 60 characters, then ...", then (1564 characters).
std::string Shown(const std::string& text) {
    constexpr std::size_t Limit = 60;
    if (text.size() <= Limit) {
        return "\"" + text + "\"";
    }
    return "\"" + text.substr(0, Limit) + "...\" (" + std::to_string(text.size()) + " characters)";
}

// Linear search of the simulated world by handle; a handle that matches no reference shows as
// "nothing".
std::string ReferenceName(std::uint32_t refHandle) {
    for (const game::WorldReference& reference : game::World()) {
        if (reference.refHandle == refHandle) {
            return reference.name;
        }
    }
    return "nothing";
}

// Tag 0 shows as None and tag 3 as its datum in decimal; any other value is named by its world
// reference if ReferenceInResult finds one, else by its tag in hex.
std::string ResultText(const VmValue& result) {
    if (result.typeTag == 0) {
        return "None";
    }
    if (result.typeTag == 3) {
        return std::to_string(result.datum);
    }
    if (const game::WorldReference* reference = game::ReferenceInResult(result)) {
        return reference->name;
    }
    std::ostringstream other;
    other << "a value of type " << std::hex << result.typeTag;
    return other.str();
}

// Each counter records how far ReportConsole has read one of the console's record lists, so each
// call reports only what it added; console gathers the shown lines for the final Console section.
struct Transcript {
    std::size_t printed = 0;
    std::size_t commands = 0;
    std::size_t selections = 0;
    std::size_t menuSelections = 0;
    std::string console; // every line the console showed, in order
};

// What one call made the console do, since the last call.
void ReportConsole(game::SimulatedConsole& console, Transcript& transcript) {
    // The console's lists are read under its own mutex, so none of them changes during the read.
    std::lock_guard<std::mutex> lock(console.mutex);
    for (; transcript.printed < console.printed.size(); ++transcript.printed) {
        std::string shown;
        const std::string& chunk = console.printed[transcript.printed].text;
        // The doubled-percent rule, traced: "100%%" shows as "100%", and "%%%" shows as "%%",
        // because a final "%" with no partner is kept.
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            shown += chunk[i];
            if (chunk[i] == '%' && i + 1 < chunk.size() && chunk[i + 1] == '%') {
                ++i; // the console's formatting shows a doubled "%" as one
            }
        }
        std::cout << "      console prints: " << Shown(shown) << "\n";
        transcript.console += shown + "\n";
    }
    for (; transcript.commands < console.commands.size(); ++transcript.commands) {
        const std::string& text = console.commands[transcript.commands].text;
        std::cout << "      console runs:   " << text << "\n";
        transcript.console += "> " + text + "\n";
    }
    // Selections are shown by reference name; calls that clear the menu selection are only
    // counted, one line each.
    for (; transcript.selections < console.selectedHandles.size(); ++transcript.selections) {
        std::cout << "      console selects: "
                  << ReferenceName(console.selectedHandles[transcript.selections]) << "\n";
    }
    for (; transcript.menuSelections < console.menuSelectionCalls.size();
         ++transcript.menuSelections) {
        std::cout << "      console selection cleared\n";
    }
}

int Run(const std::string& dllPath, const std::vector<game::ScriptCall>& calls) {
    // Host range, VM, extender and Windows state are reset before the game is installed, so the
    // run starts from fresh simulated state; the simulated clock then follows the real wall clock
    // in milliseconds since the epoch.
    game::ResetHostRange();
    VmReset();
    ExtenderReset();
    game::ResetWindows();
    game::Windows().clockMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
    game::InstallGame();
    game::SimulatedConsole& console = game::Console();
    // The console is marked up before the DLL starts, so its initialisation thread finds it ready;
    // the number of sleeps it took is reported after the join.
    game::MarkConsoleUp();

    std::cout << "Quorvane session: " << dllPath << " (" << fs::file_size(dllPath)
              << " bytes) in the simulated game, runtime 0x09200000; this 32-bit program runs "
              << game::HowThisProgramRuns() << "\n";
    std::string error;
    // As in the game: the DLL is marked for address randomisation and lands
    // wherever the system gives room, every relocation applied.
    game::LoadedDll* dll = game::LoadDll(dllPath, game::Placement::Elsewhere, &error);
    // Nothing is loaded yet, so nothing needs unloading here; a failure in StartPlugin below must
    // unload the DLL before returning.
    if (dll == nullptr) {
        std::cerr << "quorvane_session: cannot load the DLL: " << error << "\n";
        return ExitFailed;
    }
    std::cout << "  loaded at 0x" << std::hex << reinterpret_cast<std::uintptr_t>(dll->base)
              << " (its preferred base 0x" << dll->preferredBase << ", relocations applied)"
              << std::dec << "\n";
    if (!game::StartPlugin(*dll, &error)) {
        std::cerr << "quorvane_session: " << error << "\n";
        game::UnloadDll(dll);
        return ExitFailed;
    }
    std::cout << "  query accepted, load done, registration callback ran\n";
    // Waits for started thread 0 and takes its exit code; the console counts as initialised only
    // when exactly two initialisation steps were recorded.
    unsigned long exitCode = game::JoinStartedThread(0);
    std::cout << "  console initialisation thread: "
              << (console.initializeSteps.size() == 2 ? "ran both initialisation steps"
                                                      : "did not initialise the console")
              << " after " << game::Windows().sleeps.size() << " waits (exit code " << exitCode
              << ")\n\nScript calls\n";

    Transcript transcript;
    int failures = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const game::ScriptCall& call = calls[i];
        const char* name = call.function->name;
        // Stays {0, 0} for Integer and None parameters, and is passed to the function as it is.
        VmValue argument{0, 0};
        std::string shownArgument;
        switch (call.function->parameter) {
        case game::ScriptType::String:
            argument = game::StringArgument(call.argument);
            shownArgument = Shown(call.argument);
            break;
        case game::ScriptType::Reference:
            argument = game::ReferenceArgument(game::FindWorldReference(call.argument));
            shownArgument = call.argument == "none" ? "None" : call.argument;
            break;
        case game::ScriptType::Integer: // no function takes one yet
        case game::ScriptType::None:
            break;
        }
        if (call.function->result == game::ScriptType::Reference) {
            game::PrepareReferenceResult();
        }
        std::cout << "  " << (i + 1) << ". Ulvaric." << name << "(" << shownArgument << ")\n";
        // A string argument with tag 2 and datum 0 means the simulated string cache could not take
        // the text; the call is skipped and counted as a failure, and numbering goes on.
        if (argument.typeTag == 2 && argument.datum == 0) {
            std::cout << "      not called: the simulated game's string cache is full\n";
            ++failures;
            continue;
        }
        bool returned = false;
        // The console is reported right after each call, so its output appears under the call that
        // caused it; returned set to false means the call reported a failure to the VM.
        VmValue result = game::CallScriptFunction(name, argument, &returned);
        ReportConsole(console, transcript);
        if (!returned) {
            std::cout << "      the call reported a failure to the VM\n";
            ++failures;
        }
        std::cout << "      returns " << ResultText(result) << "\n";
    }

    std::cout << "\nConsole\n";
    std::cout << (transcript.console.empty() ? "  (nothing shown)\n" : transcript.console);
    std::cout << "\nLog (Quorvane.txt)\n";
    // Read from the current directory, which main made fresh; carriage returns are dropped so that
    // CRLF log lines print as plain lines.
    std::ifstream log("Quorvane.txt", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::string shownLog;
    for (char character : content) {
        if (character != '\r') {
            shownLog += character;
        }
    }
    std::cout << (shownLog.empty() ? "  (no lines: nothing failed)\n" : shownLog);
    game::UnloadDll(dll);
    // Every call still runs; a single skipped or failed call makes the whole session exit with
    // ExitFailed.
    return failures == 0 ? 0 : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    std::string dllPath = game::ShippedDllPath();
    std::string callsFile;
    // --dll takes the next argument and the first argument not starting with "-" is the calls
    // file; a second file, an empty argument, any other option, or --dll as the last argument
    // prints the usage and exits with ExitUsage.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--dll" && i + 1 < argc) {
            dllPath = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            std::cout << Usage;
            return 0;
        } else if (!argument.empty() && argument[0] != '-' && callsFile.empty()) {
            callsFile = argument;
        } else {
            std::cerr << Usage;
            return ExitUsage;
        }
    }

    // The default list is used unless a file is given; a file with any parse error is rejected as
    // a whole, after every error has been printed.
    std::vector<game::ScriptCall> calls = game::DefaultScriptCalls();
    if (!callsFile.empty()) {
        std::ifstream in(callsFile, std::ios::binary);
        if (!in) {
            std::cerr << "quorvane_session: cannot read " << callsFile << "\n";
            return ExitUsage;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        game::ScriptList list = game::ParseScriptList(text);
        for (const std::string& message : list.errors) {
            std::cerr << callsFile << ": " << message << "\n";
        }
        if (!list.errors.empty()) {
            return ExitUsage;
        }
        calls = list.calls;
    }

    std::error_code failure;
    // Made absolute before the chdir below, so that a relative path still names the same file from
    // inside the temporary directory.
    fs::path dll = fs::absolute(dllPath, failure);
    if (failure || !fs::is_regular_file(dll)) {
        std::cerr << "quorvane_session: no DLL at " << dllPath << "\n";
        return ExitUsage;
    }
    // The log file lives in the game's current directory: a fresh one, with
    // Quorvane.txt present so that the plugin logs.
    char directory[] = "/tmp/quorvane_session.XXXXXX";
    // mkdtemp replaces XXXXXX in the buffer itself, so directory then holds the real path used for
    // removal at the end.
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        std::perror("quorvane_session: working directory");
        return ExitFailed;
    }
    std::ofstream("Quorvane.txt", std::ios::binary).close();
    int result = Run(dll.string(), calls);
    std::cout.flush();
    // The error_code overload keeps a failed removal from throwing or changing the exit status.
    fs::remove_all(directory, failure);
    return result;
}
