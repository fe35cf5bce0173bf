// The script functions of the class "Ulvaric" as the game meets them: each
// one's name, in the order in which the plugin registers them, and its
// signature as the VM is told it (parameter count, types). The tests, the
// session runner and their expectations read them from here; written from
// what the game must see, never taken from the plugin's own list, which one
// test holds against this table and the shipped script source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace game {

// A script type as a native function's type descriptor gives it.
enum class ScriptType { None, String, Integer, Reference };

struct ScriptFunction {
    const char* name;
    std::uint32_t parameterCount;
    ScriptType parameter; // of parameter 0, None when there is none
    ScriptType result;
};

inline constexpr ScriptFunction ScriptFunctions[] = {
    {"PrintMessage", 1, ScriptType::String, ScriptType::None},
    {"ExecuteCommand", 1, ScriptType::String, ScriptType::None},
    {"SetSelectedReference", 1, ScriptType::Reference, ScriptType::None},
    {"GetSelectedReference", 0, ScriptType::None, ScriptType::Reference},
    {"GetVersion", 0, ScriptType::None, ScriptType::Integer},
};
inline constexpr std::size_t ScriptFunctionCount = std::size(ScriptFunctions);

// The function of that name, or null.
inline const ScriptFunction* FindScriptFunction(std::string_view name) {
    for (const ScriptFunction& function : ScriptFunctions) {
        if (name == function.name) {
            return &function;
        }
    }
    return nullptr;
}

// Whether building the function looks up the class of object references: it
// takes or gives one.
inline bool UsesReference(const ScriptFunction& function) {
    return function.parameter == ScriptType::Reference || function.result == ScriptType::Reference;
}

} // namespace game
