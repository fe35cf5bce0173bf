// Blocks of the host heap: what the plugin builds there, the host keeps, and
// whoever tears an object down gives back.
#pragma once

#include "host/host_entries.h"

#include <cstdint>

namespace quorvane::host {

// Null when the heap has no block of that size.
inline void* AllocateFromHostHeap(std::uint32_t size) {
    return HostHeapAllocate(HostHeap.Pointer(), size, 0, 0);
}

inline void FreeToHostHeap(void* block) {
    HostHeapFree(HostHeap.Pointer(), block, 0);
}

} // namespace quorvane::host
