// The encoding of a ScriptValue's type tag, which a native function's type
// descriptors share: a type code up to LargestTypeCode, or the address of the
// ScriptClassInfo of an object's class.
#pragma once

#include <cstdint>

namespace quorvane::host {

inline constexpr std::uint32_t TypeNone = 0;
inline constexpr std::uint32_t TypeObject = 1;
inline constexpr std::uint32_t TypeString = 2;
inline constexpr std::uint32_t TypeInteger = 3;

// Every larger tag is a class-info address.
inline constexpr std::uint32_t LargestTypeCode = 15;

// What the VM makes of a larger tag with its lowest bit set: a type other
// than an object, so the value holds no script object.
inline constexpr std::uint32_t TypeOfOddTag = 11;

} // namespace quorvane::host
