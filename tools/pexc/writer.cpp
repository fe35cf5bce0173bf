/*
 * Turns a parsed Script into the bytes of a compiled .pex file, with every integer big-endian.
 * WritePex first serialises the script's single object into its own buffer and interns each name,
 * type name and documentation comment through AddString, so the string table is complete before
 * the header is laid out. It then writes the header, the string table, the debug flag, the
 * user-flag table and the object with its size. Each length or count that the format stores as u16
 * or u32 is checked first and reported as a CompileError at the line of the declaration concerned.
 */
#include "writer.h"

#include "error.h"
#include "pex_format.h"

#include <limits>
#include <string_view>
#include <unordered_map>

namespace pexc {

namespace {

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t value) {
    out.push_back(value);
}

// Most significant byte first: 0x1234 goes out as 0x12 then 0x34.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    PutU8(out, static_cast<std::uint8_t>(value >> 8));
    PutU8(out, static_cast<std::uint8_t>(value));
}

// Built from two u16 halves, so 0x01020304 is written as 01 02 03 04.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
    PutU16(out, static_cast<std::uint16_t>(value));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
    PutU32(out, static_cast<std::uint32_t>(value));
}

// A u16 byte length and the bytes; the caller has checked the length.
void PutString(std::vector<std::uint8_t>& out, std::string_view text) {
    PutU16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Each distinct string once, in the order of first use.
struct StringTable {
    // strings keeps the order the file writes them in; index maps each string back to its
    // position, so a repeated string reuses one entry.
    std::vector<std::string> strings;
    std::unordered_map<std::string, std::uint16_t> index;
};

// The string's index, adding it to the table when it is new. line and what name the declaration
// and the kind of string in an error.
std::uint16_t AddString(StringTable& table, const std::string& text, int line,
                        std::string_view what) {
    // Checked before the lookup, so an over-long string is never added and the error names the
    // first declaration that brings it.
    if (text.size() > format::MaxStringBytes) {
        throw CompileError(line, "expected " + std::string(what) + " of at most " +
                                     std::to_string(format::MaxStringBytes) + " bytes, found " +
                                     std::to_string(text.size()) + " bytes");
    }
    if (auto it = table.index.find(text); it != table.index.end()) {
        return it->second;
    }
    // Indices run from 0 to 65534, so the table never holds more than 65535 strings and both each
    // index and the table count written later fit in a u16.
    if (table.strings.size() == format::MaxStrings) {
        throw CompileError(line, "expected at most " + std::to_string(format::MaxStrings) +
                                     " distinct strings in the compiled script, found more (this "
                                     "declaration brings string number " +
                                     std::to_string(format::MaxStrings + 1) + ")");
    }
    auto index = static_cast<std::uint16_t>(table.strings.size());
    table.strings.push_back(text);
    table.index.emplace(text, index);
    return index;
}

// Guards counts that WritePex writes as u16: 65535 passes, 65536 throws.
void CheckCount(std::size_t count, int line, std::string_view what) {
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        throw CompileError(line, "expected at most 65535 " + std::string(what) + ", found " +
                                     std::to_string(count));
    }
}

} // namespace

std::vector<std::uint8_t> WritePex(const Script& script, const WriteOptions& options) {
    // PutString does not check lengths, so the header's source file name is checked here, before
    // anything is written.
    if (options.sourceFileName.size() > format::MaxStringBytes) {
        throw CompileError(script.line, "expected a source file name of at most 65535 bytes");
    }
    // Checked up front because the function count is later written through a truncating u16 cast.
    CheckCount(script.functions.size(), script.line, "functions in a script");

    // The object comes first so that the string table is complete when the file is laid out.
    // Strings are added in a fixed order, close to the order in which the file uses them.
    StringTable strings;
    const int line = script.line;
    // The table is empty here, so the two flag names always get indices 0 and 1; for a script
    // named Ulvaric with no parent and no doc, the script name then gets 2 and the empty string 3,
    // which the parent and doc reuse.
    std::uint16_t hiddenName =
        AddString(strings, std::string(format::HiddenFlagName), line, "a name");
    std::uint16_t conditionalName =
        AddString(strings, std::string(format::ConditionalFlagName), line, "a name");

    std::vector<std::uint8_t> object; // the object data, after its name and size
    std::uint16_t objectName = AddString(strings, script.name, line, "a name");
    std::uint16_t empty = AddString(strings, "", line, "a name");
    PutU16(object, AddString(strings, script.parent, line, "a name")); // "" when none
    // A docLine of 0 means there is no documentation comment, so a length error falls back to the
    // Scriptname line.
    PutU16(object, AddString(strings, script.doc, script.docLine ? script.docLine : line,
                             "a documentation comment"));
    std::uint32_t userFlags = 0;
    if (script.hidden) {
        userFlags |= 1u << format::HiddenFlagBit;
    }
    if (script.conditional) {
        userFlags |= 1u << format::ConditionalFlagBit;
    }
    PutU32(object, userFlags);
    PutU16(object, empty); // auto state: none
    PutU16(object, 0);     // variables
    PutU16(object, 0);     // properties
    PutU16(object, 1);     // states: the default state, whose name is empty
    PutU16(object, empty);
    PutU16(object, static_cast<std::uint16_t>(script.functions.size()));
    for (const Function& function : script.functions) {
        // Checked before the parameter count is written as a u16 below.
        CheckCount(function.parameters.size(), function.line, "parameters in a function");
        PutU16(object, AddString(strings, function.name, function.line, "a name"));
        PutU16(object,
               AddString(strings, TypeName(function.returnType), function.line, "a type name"));
        PutU16(object,
               AddString(strings, function.doc, function.docLine ? function.docLine : function.line,
                         "a documentation comment"));
        // Function user flags are always zero; only the global and native bits below come from the
        // declaration.
        PutU32(object, 0); // user flags
        std::uint8_t flags = 0;
        if (function.isGlobal) {
            flags |= format::FunctionGlobal;
        }
        if (function.isNative) {
            flags |= format::FunctionNative;
        }
        PutU8(object, flags);
        PutU16(object, static_cast<std::uint16_t>(function.parameters.size()));
        for (const Parameter& parameter : function.parameters) {
            PutU16(object, AddString(strings, parameter.name, parameter.line, "a name"));
            PutU16(object,
                   AddString(strings, TypeName(parameter.type), parameter.line, "a type name"));
        }
        PutU16(object, 0); // local variables
        PutU16(object, 0); // instructions
    }
    // For example, 100 bytes of object data give a size field of 104.
    const std::size_t objectSize = object.size() + 4; // the size field counts itself
    if (objectSize > std::numeric_limits<std::uint32_t>::max()) {
        throw CompileError(line, "expected a compiled script object of at most 4 GiB, found " +
                                     std::to_string(objectSize) + " bytes");
    }

    std::vector<std::uint8_t> out;
    PutU32(out, format::Magic);
    PutU8(out, format::MajorVersion);
    PutU8(out, format::MinorVersion);
    PutU16(out, format::GameId);
    PutU64(out, options.compilationTime);
    PutString(out, options.sourceFileName);
    PutString(out, UserName);
    PutString(out, MachineName);

    // AddString caps the table at 65535 entries, so this count fits the u16.
    PutU16(out, static_cast<std::uint16_t>(strings.strings.size()));
    for (const std::string& text : strings.strings) {
        PutString(out, text);
    }

    PutU8(out, format::NoDebugInfo);

    // Both flags are listed even when the script sets neither; the object's user-flag bits refer
    // to these entries by bit index.
    PutU16(out, 2); // user flags
    PutU16(out, hiddenName);
    PutU8(out, format::HiddenFlagBit);
    PutU16(out, conditionalName);
    PutU8(out, format::ConditionalFlagBit);

    // Exactly one object, named after the script.
    PutU16(out, 1); // objects
    PutU16(out, objectName);
    // The cast keeps the full value because objectSize was bounded to the u32 range above.
    PutU32(out, static_cast<std::uint32_t>(objectSize));
    out.insert(out.end(), object.begin(), object.end());
    return out;
}

} // namespace pexc
