/*
 * Parses a calls file into script calls, one per line, and supplies the default list that is used
 * when no file is given. Each line that is neither blank nor a comment is checked against
 * FindScriptFunction, then against the function's parameter count, and, for a reference parameter,
 * against the world's names or "none". A bad line adds a "line N: ..." message to the list's
 * errors and parsing goes on, so a single pass reports every bad line.
 */
#include "session_script.h"

#include <algorithm>
#include <sstream>

namespace e2e {
namespace {

// Strips spaces and tabs from both ends, so "  ab \t" becomes "ab"; text made only of blanks gives
// "".
std::string Trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

// The names a reference argument may take besides "none"; the vector is built once, on first use.
const std::vector<std::string>& WorldReferenceNames() {
    static const std::vector<std::string> names{"player", "guard", "chest"};
    return names;
}

ScriptList ParseScriptList(const std::string& text) {
    ScriptList list;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A trailing carriage return is dropped, so files with CRLF endings parse like files with
        // LF endings.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        auto error = [&](const std::string& message) {
            list.errors.push_back("line " + std::to_string(number) + ": " + message);
        };
        // The name ends at the first blank; a text argument is everything
        // after that one blank, kept exactly (inner and trailing blanks too).
        std::string afterIndent = line.substr(line.find_first_not_of(" \t"));
        // The untrimmed line is used here, and trimmed is not empty, so find_first_not_of finds a
        // character; "PrintMessage  Hi " gives the argument " Hi ".
        std::size_t blank = afterIndent.find_first_of(" \t");
        std::string name = afterIndent.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : afterIndent.substr(blank + 1);
        const game::ScriptFunction* known = game::FindScriptFunction(name);
        if (known == nullptr) {
            std::string names;
            for (const game::ScriptFunction& function : game::ScriptFunctions) {
                names += (names.empty() ? "" : ", ") + std::string(function.name);
            }
            error("unknown function \"" + name + "\" (" + names + ")");
            continue;
        }
        const bool takesArgument = known->parameterCount > 0;
        // An argument made only of blanks counts as no argument for a function without parameters.
        if (!takesArgument && !Trimmed(argument).empty()) {
            error(std::string(known->name) + " takes no argument");
            continue;
        }
        if (known->parameter == game::ScriptType::Reference) {
            // Unlike text, a reference argument is trimmed, so "chest " is accepted as chest.
            argument = Trimmed(argument);
            const auto& names = WorldReferenceNames();
            if (argument != "none" &&
                std::find(names.begin(), names.end(), argument) == names.end()) {
                std::string choices;
                for (const std::string& choice : names) {
                    choices += choice + ", ";
                }
                error("no reference \"" + argument + "\" (" + choices + "none)");
                continue;
            }
        }
        // The line number is kept for later messages; a function without parameters gets an empty
        // argument, so trailing blanks are dropped.
        list.calls.push_back(ScriptCall{known, takesArgument ? argument : "", number});
    }
    return list;
}

std::vector<ScriptCall> DefaultScriptCalls() {
    std::string longMessage;
    // The 68-character sentence is repeated whole until the text reaches 1500 characters: 22
    // copies make 1496, so 23 copies make 1564.
    while (longMessage.size() < 1500) {
        longMessage += "The console shows long messages whole, in pieces the game can take. ";
    }
    auto function = [](const char* name) { return game::FindScriptFunction(name); };
    // Entries carry line number 0, since they come from no file.
    return {
        {function("PrintMessage"), "Hello from Quorvane: 100% of the calls arrive.", 0},
        {function("PrintMessage"), longMessage, 0},
        {function("ExecuteCommand"), "player.additem f 100", 0},
        {function("SetSelectedReference"), "chest", 0},
        {function("GetSelectedReference"), "", 0},
        {function("SetSelectedReference"), "none", 0},
        {function("GetSelectedReference"), "", 0},
        {function("GetVersion"), "", 0},
    };
}

} // namespace e2e
