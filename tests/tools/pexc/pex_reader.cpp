/*
 * Parses a compiled script file that declares a single object of function signatures, and prints
 * that object back as source text. ReadPex walks the bytes once with a Cursor, reading big-endian
 * numbers and length-prefixed strings and resolving names through the string table it has just
 * read. It throws PexReadError, with the byte offset, at the first field that is truncated or
 * holds something this reader does not accept. ToText renders a ScriptDecl as a Scriptname line
 * and Function lines, and the PrintTo overloads show ScriptDecl and FunctionDecl values through
 * ToText.
 */
#include "pex_reader.h"

#include "pex_format.h"

#include <set>
#include <sstream>

namespace pexreader {

namespace {

namespace format = pexc::format;

// Where the reader stands in the file.
struct Cursor {
    const std::vector<std::uint8_t>& bytes;
    std::size_t offset = 0;
};

[[noreturn]] void Fail(const Cursor& in, const std::string& message) {
    throw PexReadError("at byte " + std::to_string(in.offset) + ": " + message);
}

std::uint64_t ReadNumber(Cursor& in, int size, const char* what) {
    // offset only advances after this check, so it never passes bytes.size() and the subtraction
    // cannot wrap.
    if (in.bytes.size() - in.offset < static_cast<std::size_t>(size)) {
        Fail(in, std::string("file ends inside ") + what);
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        // The most significant byte comes first: 0x01 0x02 read as a u16 gives 0x0102, which is
        // 258.
        value = (value << 8) | in.bytes[in.offset++];
    }
    return value;
}

std::uint8_t ReadU8(Cursor& in, const char* what) {
    return static_cast<std::uint8_t>(ReadNumber(in, 1, what));
}
std::uint16_t ReadU16(Cursor& in, const char* what) {
    return static_cast<std::uint16_t>(ReadNumber(in, 2, what));
}
std::uint32_t ReadU32(Cursor& in, const char* what) {
    return static_cast<std::uint32_t>(ReadNumber(in, 4, what));
}

std::string ReadString(Cursor& in, const char* what) {
    // A string is a u16 length followed by that many raw bytes with no terminator, so it holds at
    // most 65535 bytes.
    std::size_t length = ReadU16(in, what);
    if (in.bytes.size() - in.offset < length) {
        Fail(in, std::string("file ends inside ") + what);
    }
    auto first = in.bytes.begin() + static_cast<std::ptrdiff_t>(in.offset);
    in.offset += length;
    return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

// A u16 index into the string table, and the string it names.
std::string ReadName(Cursor& in, const std::vector<std::string>& strings, const char* what) {
    std::uint16_t index = ReadU16(in, what);
    // The index is checked only against the strings read so far, so every name has to be read
    // after the string table.
    if (index >= strings.size()) {
        Fail(in, "string index " + std::to_string(index) + " out of range in " + what);
    }
    return strings[index];
}

} // namespace

PexFile ReadPex(const std::vector<std::uint8_t>& bytes) {
    Cursor in{bytes};
    PexFile file;
    // Errors report where the cursor stands after the field, so a wrong magic is reported at byte
    // 4.
    if (ReadU32(in, "the magic") != format::Magic) {
        Fail(in, "wrong magic");
    }
    file.majorVersion = ReadU8(in, "the major version");
    file.minorVersion = ReadU8(in, "the minor version");
    file.gameId = ReadU16(in, "the game id");
    if (file.majorVersion != format::MajorVersion || file.minorVersion != format::MinorVersion ||
        file.gameId != format::GameId) {
        Fail(in, "unexpected version or game id");
    }
    file.compilationTime = ReadNumber(in, 8, "the compilation time");
    file.sourceFileName = ReadString(in, "the source file name");
    file.userName = ReadString(in, "the user name");
    file.machineName = ReadString(in, "the machine name");

    std::uint16_t stringCount = ReadU16(in, "the string count");
    std::set<std::string> seen;
    for (std::uint16_t i = 0; i < stringCount; ++i) {
        file.strings.push_back(ReadString(in, "a string of the string table"));
        // A string that appears twice is rejected, so each string has exactly one index.
        if (!seen.insert(file.strings.back()).second) {
            Fail(in, "the string table holds '" + file.strings.back() + "' twice");
        }
    }

    if (ReadU8(in, "the debug flag") != format::NoDebugInfo) {
        Fail(in, "debug information present");
    }

    std::uint16_t flagCount = ReadU16(in, "the user-flag count");
    for (std::uint16_t i = 0; i < flagCount; ++i) {
        std::string flagName = ReadName(in, file.strings, "a user flag's name");
        std::uint8_t bit = ReadU8(in, "a user flag's bit");
        // The object's flags are a u32, and a shift by 32 or more would be undefined, so larger
        // bits are refused here.
        if (bit > 31) {
            Fail(in, "user flag bit out of range");
        }
        file.userFlags.emplace_back(flagName, bit);
    }

    if (ReadU16(in, "the object count") != 1) {
        Fail(in, "expected exactly one object");
    }
    ScriptDecl& script = file.script;
    script.name = ReadName(in, file.strings, "the object name");
    // sizeAt is taken before the size field, so the checked length includes the field's own four
    // bytes.
    std::size_t sizeAt = in.offset;
    std::uint32_t objectSize = ReadU32(in, "the object size");
    script.parent = ReadName(in, file.strings, "the parent name");
    script.doc = ReadName(in, file.strings, "the object's documentation");
    std::uint32_t userFlags = ReadU32(in, "the object's user flags");
    // Each table entry copies its bit into hidden or conditional when the name matches, then
    // clears that bit. Any bit left over is named by no entry. Example: with bit 0 named hidden
    // and bit 2 named conditional, flags 0b101 set both and leave 0, while 0b1001 leaves 0b1000
    // and fails.
    for (const auto& [flagName, bit] : file.userFlags) {
        bool set = (userFlags >> bit) & 1u;
        if (flagName == format::HiddenFlagName) {
            script.hidden = set;
        } else if (flagName == format::ConditionalFlagName) {
            script.conditional = set;
        }
        userFlags &= ~(1u << bit);
    }
    if (userFlags != 0) {
        Fail(in, "object user flags set that the user-flag table does not name");
    }
    if (!ReadName(in, file.strings, "the auto-state name").empty()) {
        Fail(in, "expected no auto state");
    }
    // The property count is read only when the variable count is zero; a nonzero value in either
    // fails.
    if (ReadU16(in, "the variable count") != 0 || ReadU16(in, "the property count") != 0) {
        Fail(in, "expected no variables and no properties");
    }
    if (ReadU16(in, "the state count") != 1) {
        Fail(in, "expected exactly one state");
    }
    if (!ReadName(in, file.strings, "the state name").empty()) {
        Fail(in, "expected the state with the empty name");
    }
    // The function count follows the state name directly. Each function is read as name, return
    // type, doc, user flags, flags and parameters, then two counts that must both be zero.
    std::uint16_t functionCount = ReadU16(in, "the function count");
    for (std::uint16_t i = 0; i < functionCount; ++i) {
        FunctionDecl function;
        function.name = ReadName(in, file.strings, "a function name");
        function.returnType = ReadName(in, file.strings, "a return type");
        function.doc = ReadName(in, file.strings, "a function's documentation");
        if (ReadU32(in, "a function's user flags") != 0) {
            Fail(in, "function user flags set");
        }
        std::uint8_t flags = ReadU8(in, "a function's flags");
        // Only the global and native bits may be set in a function's flags.
        if ((flags & ~(format::FunctionGlobal | format::FunctionNative)) != 0) {
            Fail(in, "unknown function flags");
        }
        function.isGlobal = (flags & format::FunctionGlobal) != 0;
        function.isNative = (flags & format::FunctionNative) != 0;
        std::uint16_t paramCount = ReadU16(in, "a parameter count");
        for (std::uint16_t p = 0; p < paramCount; ++p) {
            ParamDecl param;
            param.name = ReadName(in, file.strings, "a parameter name");
            param.type = ReadName(in, file.strings, "a parameter type");
            function.params.push_back(std::move(param));
        }
        if (ReadU16(in, "a local variable count") != 0 ||
            ReadU16(in, "an instruction count") != 0) {
            Fail(in, "expected a function without locals and instructions");
        }
        script.functions.push_back(std::move(function));
    }
    // From the size field onward, an object with no functions takes 24 bytes: 4 for the size, 4
    // for the flags and eight u16 fields. Each function adds 17 bytes plus 4 for each parameter.
    if (in.offset - sizeAt != objectSize) {
        Fail(in, "the object size says " + std::to_string(objectSize) + " but the object takes " +
                     std::to_string(in.offset - sizeAt) + " bytes with its size field");
    }
    // The file has to end exactly where the object does.
    if (in.offset != bytes.size()) {
        Fail(in, "bytes after the object");
    }
    return file;
}

std::string ToText(const ScriptDecl& script) {
    std::ostringstream out;
    out << "Scriptname " << script.name;
    // An empty parent name means no extends clause.
    if (!script.parent.empty()) {
        out << " extends " << script.parent;
    }
    if (script.hidden) {
        out << " Hidden";
    }
    if (script.conditional) {
        out << " Conditional";
    }
    out << "\n";
    if (!script.doc.empty()) {
        out << "{" << script.doc << "}\n";
    }
    for (const FunctionDecl& function : script.functions) {
        // A return type equal to NoneTypeName is left out, as in a declaration without a return
        // type.
        if (function.returnType != format::NoneTypeName) {
            out << function.returnType << " ";
        }
        out << "Function " << function.name << "(";
        for (std::size_t i = 0; i < function.params.size(); ++i) {
            // Parameters print as type then name, separated by ", ".
            out << (i ? ", " : "") << function.params[i].type << " " << function.params[i].name;
        }
        out << ")";
        if (function.isGlobal) {
            out << " Global";
        }
        if (function.isNative) {
            out << " Native";
        }
        out << "\n";
        if (!function.doc.empty()) {
            out << "{" << function.doc << "}\n";
        }
    }
    return out.str();
}

// gtest finds these overloads by argument-dependent lookup to print values in failure messages;
// the leading newline starts the multi-line text on a line of its own.
void PrintTo(const ScriptDecl& script, std::ostream* out) {
    *out << "\n" << ToText(script);
}

void PrintTo(const FunctionDecl& function, std::ostream* out) {
    ScriptDecl one;
    one.functions.push_back(function);
    // The wrapper has an empty name and no doc, so its first line is just the Scriptname header;
    // cutting through the first newline leaves only the function's lines.
    std::string text = ToText(one);
    *out << text.substr(text.find('\n') + 1);
}

} // namespace pexreader
