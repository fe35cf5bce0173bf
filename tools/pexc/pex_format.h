// Constants of the compiled script format (.pex) of this game generation, as publicly
// documented. All integers in the file are big-endian.
//
// This header holds only the format's constants: the writer (writer.cpp) and the test reader
// (tests/tools/pexc) both use it, and share nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pexc::format {

inline constexpr std::uint32_t Magic = 0xFA57C0DE;
inline constexpr std::uint8_t MajorVersion = 3;
inline constexpr std::uint8_t MinorVersion = 2;
inline constexpr std::uint16_t GameId = 1;

// Strings are a u16 byte length and the bytes; names are u16 indices into the string table.
inline constexpr std::size_t MaxStringBytes = 0xFFFF;
inline constexpr std::size_t MaxStrings = 0xFFFF;

// The debug-information flag: 0 means none, and nothing follows it.
inline constexpr std::uint8_t NoDebugInfo = 0;

// User flags: their names in the user-flag table and their bit indices.
inline constexpr std::string_view HiddenFlagName = "hidden";
inline constexpr std::uint8_t HiddenFlagBit = 0;
inline constexpr std::string_view ConditionalFlagName = "conditional";
inline constexpr std::uint8_t ConditionalFlagBit = 1;

// Function flags (the u8 after a function's user flags).
inline constexpr std::uint8_t FunctionGlobal = 0x01;
inline constexpr std::uint8_t FunctionNative = 0x02;

// The return type name of a function without a result.
inline constexpr std::string_view NoneTypeName = "None";

} // namespace pexc::format
