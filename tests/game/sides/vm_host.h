// Puts the script VM's side (vm_side.h) into the game's address range.
#pragma once

#include "vm_side.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <type_traits>

namespace game {

// One of the game's own objects (a script object, a class info) as the game
// makes it: in a block of the game's heap, above 2 GiB, where the plugin may
// give it back when it drops the last count. Lives until the process ends.
template <typename T> T& InGameHeap(const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 48);
    void* block = VmGameAllocate(sizeof(T));
    if (block == nullptr) {
        ADD_FAILURE() << "the game's heap is full";
        static T spare;
        block = &spare;
    }
    return *new (block) T(value);
}

// Installs every host routine that the VM side implements at its entry of
// the table, and sets HandlePolicyGlobal to the VM's handle policy. Call it
// after the per-test reset of the address range.
void InstallVmHost();

// The offsets (4 to 47) at which the block that the initialiser received was
// not zero, with their bytes, as "offset=byte ..."; empty when all were zero.
std::string NonZeroBytesAtInit(const VmInitCall& init);

} // namespace game
