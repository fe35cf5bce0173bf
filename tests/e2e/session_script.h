// The session runner's list of script calls: one call per line, as a script
// author would write them, for the functions of game::ScriptFunctions.
//
//   # a comment; blank lines are skipped
//   PrintMessage Hello 100%          the rest of the line, exactly, is the text
//   ExecuteCommand player.additem f 100
//   SetSelectedReference chest       a reference of the simulated world, or none
//   GetSelectedReference
//   GetVersion
#pragma once

#include "script_functions.h"

#include <string>
#include <vector>

namespace e2e {

struct ScriptCall {
    const game::ScriptFunction* function; // an entry of game::ScriptFunctions
    std::string argument;                 // the text, or the reference's name ("none" for None)
    int line = 0;
};

struct ScriptList {
    std::vector<ScriptCall> calls;
    std::vector<std::string> errors; // "line N: ..."; a list with errors is not run
};

// The references that a reference argument can name besides none.
const std::vector<std::string>& WorldReferenceNames();

ScriptList ParseScriptList(const std::string& text);

// The calls run when no list is given: a message with "%", a long message, a
// command, setting and reading the selection, and the version.
std::vector<ScriptCall> DefaultScriptCalls();

} // namespace e2e
