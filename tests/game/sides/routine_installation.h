// The game's routines installed as host_routines.h lists them: at the
// addresses of the host's table, each pointing at the side that offers it,
// those that keep no registers through an entrance that scrambles them.
#pragma once

#include "host_routines.h"

#include <cstdint>
#include <vector>

namespace testhost {

enum class RoutineSide { Vm, Console };

// Installs every routine that side offers.
void InstallRoutinesOf(RoutineSide side);

// Every routine of the list: its name, its address in the host's table, and
// whether it keeps the registers of its convention.
struct ListedRoutine {
    const char* name;
    std::uintptr_t address;
    bool keepsRegisters;
};
const std::vector<ListedRoutine>& ListedRoutines();

// The routines that keep no registers, in the order of their entrances.
#define TESTHOST_ENTRANCE(name, side, registers) TESTHOST_IF_##registers(name, )
enum class PreservedEntrance : unsigned { TESTHOST_ROUTINES(TESTHOST_ENTRANCE) Count };
#undef TESTHOST_ENTRANCE

struct CalleeSavedRegisters {
    std::uint32_t ebx, esi, edi, ebp;
    bool operator==(const CalleeSavedRegisters&) const = default;
};
inline constexpr CalleeSavedRegisters ScrambledRegisters{0xB0B0B0B0, 0x51515151, 0xD1D1D1D1,
                                                         0xBEBEBEBE};
// What the routine's entrance last found in EBX, ESI, EDI and EBP.
CalleeSavedRegisters EntryRegisters(PreservedEntrance entrance);

} // namespace testhost
