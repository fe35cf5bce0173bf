// A reader for the compiled script format (.pex), written for the tests on its own: it shares
// only the format's constants (pex_format.h) with the writer. It is strict: anything that a
// declaration-only script compiled by pexc would not hold is an error (PexReadError, with the
// byte offset).
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexreader {

struct ParamDecl {
    std::string name;
    std::string type;
    bool operator==(const ParamDecl&) const = default;
};

struct FunctionDecl {
    std::string name;
    std::string returnType; // "None" for no result
    std::string doc;
    bool isGlobal = true;
    bool isNative = true;
    std::vector<ParamDecl> params;
    bool operator==(const FunctionDecl&) const = default;
};

// The declarations of a script, as they come back out of a compiled file.
struct ScriptDecl {
    std::string name;
    std::string parent;
    std::string doc;
    bool hidden = false;
    bool conditional = false;
    std::vector<FunctionDecl> functions;
    bool operator==(const ScriptDecl&) const = default;
};

// Everything in a compiled file.
struct PexFile {
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::uint16_t gameId = 0;
    std::uint64_t compilationTime = 0;
    std::string sourceFileName;
    std::string userName;
    std::string machineName;
    std::vector<std::string> strings;
    std::vector<std::pair<std::string, std::uint8_t>> userFlags; // name, bit index
    ScriptDecl script;
};

struct PexReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

PexFile ReadPex(const std::vector<std::uint8_t>& bytes);

// The declarations in script-source form, one per line (also gtest's printer for them).
std::string ToText(const ScriptDecl& script);
void PrintTo(const ScriptDecl& script, std::ostream* out);
void PrintTo(const FunctionDecl& function, std::ostream* out);

} // namespace pexreader
