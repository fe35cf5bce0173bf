// Pointers as the host's 32-bit words: the datum or type tag of a script
// value, a stack word of a state-preserving call.
#pragma once

#include <cstdint>

namespace quorvane::host {

inline std::uint32_t Word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

template <typename T> T* PointerFromWord(std::uint32_t word) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(word));
}

} // namespace quorvane::host
