/*
 * Keeps the game's address range in a known state: a reset zeroes it, places a trap byte at the
 * start of each listed routine and restores its protection. InstallRoutine overwrites such a
 * routine's first five bytes with a jump to a fake, and RoutineName maps an address back to its
 * listed name. A reset erases every jump installed before it.
 */
#include "address_space.h"
#include "process_backend.h"
#include "routine_installation.h"

#include <cstring>
#include <vector>

namespace game {

namespace {

struct NamedRoutine {
    const char* name;
    std::uintptr_t address;
};

// Every routine of the game that the plugin calls, as the tests' list has it.
std::vector<NamedRoutine> TableRoutines() {
    std::vector<NamedRoutine> routines;
    for (const ListedRoutine& routine : ListedRoutines()) {
        routines.push_back(NamedRoutine{routine.name, routine.address});
    }
    return routines;
}

// Copied once at start-up; every reset and name lookup reuses this list.
const std::vector<NamedRoutine> Routines = TableRoutines();

} // namespace

void ResetHostRange() {
    backend::PrepareHostRange();
    const std::uintptr_t begin = backend::OpenHostRangeForReset();
    // Zeroing starts at the address the backend returns and ends at HostRangeEnd.
    std::memset(reinterpret_cast<void*>(begin), 0, HostRangeEnd - begin);
    for (const NamedRoutine& routine : Routines) {
        *reinterpret_cast<std::uint8_t*>(routine.address) = 0xCC; // int3
    }
    backend::ProtectHostRange();
}

void InstallRoutine(std::uintptr_t address, const void* target) {
    backend::PrepareHostRange();
    auto* code = reinterpret_cast<std::uint8_t*>(address);
    // Relative to the end of the 5-byte jump: address 0x401000 and target 0x10000000 give
    // 0x10000000 - 0x401005 = 0x0FBFEFFB.
    auto displacement =
        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(target) - (address + 5));
    // The previous protection is kept and given back after the write.
    std::uint32_t was = backend::OpenRoutineForPatch(address);
    code[0] = 0xE9; // jmp rel32
    std::memcpy(code + 1, &displacement, sizeof displacement);
    backend::CloseRoutineAfterPatch(address, was);
}

const char* RoutineName(std::uintptr_t address) {
    for (const NamedRoutine& routine : Routines) {
        if (routine.address == address) {
            return routine.name;
        }
    }
    return nullptr;
}

} // namespace game
