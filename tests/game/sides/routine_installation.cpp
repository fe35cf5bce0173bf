/*
 * Installs the game's routines at the addresses of the host's table, with GAME_ROUTINES naming
 * each routine, the side whose code serves it and whether it keeps its registers. A routine that
 * keeps them is installed as its side's code itself; one that does not is installed as one of
 * sixteen assembly entrances, whose jump target is set to the side's code first. ListedRoutines
 * builds a list from the same macro, and EntryRegisters reads the four words that an entrance
 * stored when it was entered.
 */
#include "routine_installation.h"

#include "address_space.h"
#include "console_side.h"
#include "host/host_entries.h"
#include "vm_side.h"

extern "C" {
// console_trashing_stubs.S: sixteen entrances and where each jumps on to.
extern const void* game_console_trashing_targets[16];
// Holds four words (EBX, ESI, EDI, EBP) for each of the 16 entrances, which makes 64 words.
extern std::uint32_t game_console_entry_registers[64];
void game_console_trashing_stub_0();
void game_console_trashing_stub_1();
void game_console_trashing_stub_2();
void game_console_trashing_stub_3();
void game_console_trashing_stub_4();
void game_console_trashing_stub_5();
void game_console_trashing_stub_6();
void game_console_trashing_stub_7();
void game_console_trashing_stub_8();
void game_console_trashing_stub_9();
void game_console_trashing_stub_10();
void game_console_trashing_stub_11();
void game_console_trashing_stub_12();
void game_console_trashing_stub_13();
void game_console_trashing_stub_14();
void game_console_trashing_stub_15();
}

namespace game {
namespace host = quorvane::host;

namespace {

// Indexed by the PreservedEntrance value. The static_assert below ensures there is an entrance for
// every such routine.
void (*const Entrances[])() = {
    game_console_trashing_stub_0,  game_console_trashing_stub_1,  game_console_trashing_stub_2,
    game_console_trashing_stub_3,  game_console_trashing_stub_4,  game_console_trashing_stub_5,
    game_console_trashing_stub_6,  game_console_trashing_stub_7,  game_console_trashing_stub_8,
    game_console_trashing_stub_9,  game_console_trashing_stub_10, game_console_trashing_stub_11,
    game_console_trashing_stub_12, game_console_trashing_stub_13, game_console_trashing_stub_14,
    game_console_trashing_stub_15,
};
static_assert(static_cast<unsigned>(PreservedEntrance::Count) <= std::size(Entrances),
              "one entrance for each routine that keeps no registers");

// host::name is either a plain address or an entry with an address field; the two overloads give
// the table address for either.
std::uintptr_t AddressOf(std::uintptr_t body) {
    return body;
}
template <typename Entry> std::uintptr_t AddressOf(const Entry& entry) {
    return entry.address;
}

void InstallKeepsRegisters(PreservedEntrance, std::uintptr_t address, const void* code) {
    InstallRoutine(address, code);
}

// The target is written before the address is installed, so the entrance already knows where to
// jump once it can be reached.
void InstallKeepsNoRegisters(PreservedEntrance entrance, std::uintptr_t address, const void* code) {
    auto index = static_cast<unsigned>(entrance);
    game_console_trashing_targets[index] = code;
    InstallRoutine(address, reinterpret_cast<const void*>(Entrances[index]));
}

// A routine that keeps its registers has no entrance; Count stands in.
#define GAME_ENTRANCE_KeepsRegisters(name) PreservedEntrance::Count
// A routine that keeps no registers maps to its own enumerator. GAME_CODE_ pastes the side's name
// in, so GAME_CODE_Vm(GetArgument) becomes VmRoutineAddress(VmRoutineGetArgument).
#define GAME_ENTRANCE_KeepsNoRegisters(name) PreservedEntrance::name
#define GAME_CODE_Vm(name) VmRoutineAddress(VmRoutine##name)
#define GAME_CODE_Console(name) ConsoleSideRoutineAddress(ConsoleRoutine##name)

} // namespace

// Each listed routine expands to one test of its side. A call installs only that side's routines,
// so both sides need a call.
void InstallRoutinesOf(RoutineSide which) {
#define GAME_INSTALL(name, side, registers)                                                        \
    if (which == RoutineSide::side) {                                                              \
        Install##registers(GAME_ENTRANCE_##registers(name), AddressOf(host::name),                 \
                           GAME_CODE_##side(name));                                                \
    }
    GAME_ROUTINES(GAME_INSTALL)
#undef GAME_INSTALL
}

const std::vector<ListedRoutine>& ListedRoutines() {
    // Built once, on the first call. keepsRegisters is true exactly when the entrance macro gave
    // Count.
    static const std::vector<ListedRoutine> routines{
#define GAME_LISTED(name, side, registers)                                                         \
    ListedRoutine{#name, AddressOf(host::name),                                                    \
                  GAME_ENTRANCE_##registers(name) == PreservedEntrance::Count},
        GAME_ROUTINES(GAME_LISTED)
#undef GAME_LISTED
    };
    return routines;
}

CalleeSavedRegisters EntryRegisters(PreservedEntrance entrance) {
    // Entrance 2, for example, reads words 8 to 11.
    const std::uint32_t* saved = &game_console_entry_registers[4 * static_cast<unsigned>(entrance)];
    return {saved[0], saved[1], saved[2], saved[3]};
}

} // namespace game
