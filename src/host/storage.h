// Filling storage that the host keeps before an object is built in it.
#pragma once

#include <cstddef>
#include <cstring>

namespace quorvane::host {

// Zero-fills storage in which no object lives yet. To the compiler a store
// into such storage is dead once a constructor begins there, and it drops a
// plain fill; the host's initialiser, which runs inside our constructor,
// reads the storage all the same. The empty statement that may read all
// memory through `storage` keeps the fill whatever the optimiser sees.
inline void ZeroFillStorage(void* storage, std::size_t size) {
    std::memset(storage, 0, size);
    asm volatile("" : : "r"(storage) : "memory");
}

} // namespace quorvane::host
