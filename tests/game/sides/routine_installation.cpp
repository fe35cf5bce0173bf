#include "routine_installation.h"

#include "address_space.h"
#include "console_side.h"
#include "host/host_entries.h"
#include "vm_side.h"

extern "C" {
// console_trashing_stubs.S: sixteen entrances and where each jumps on to.
extern const void* testhost_console_trashing_targets[16];
extern std::uint32_t testhost_console_entry_registers[64];
void testhost_console_trashing_stub_0();
void testhost_console_trashing_stub_1();
void testhost_console_trashing_stub_2();
void testhost_console_trashing_stub_3();
void testhost_console_trashing_stub_4();
void testhost_console_trashing_stub_5();
void testhost_console_trashing_stub_6();
void testhost_console_trashing_stub_7();
void testhost_console_trashing_stub_8();
void testhost_console_trashing_stub_9();
void testhost_console_trashing_stub_10();
void testhost_console_trashing_stub_11();
void testhost_console_trashing_stub_12();
void testhost_console_trashing_stub_13();
void testhost_console_trashing_stub_14();
void testhost_console_trashing_stub_15();
}

namespace testhost {
namespace host = quorvane::host;

namespace {

void (*const Entrances[])() = {
    testhost_console_trashing_stub_0,  testhost_console_trashing_stub_1,
    testhost_console_trashing_stub_2,  testhost_console_trashing_stub_3,
    testhost_console_trashing_stub_4,  testhost_console_trashing_stub_5,
    testhost_console_trashing_stub_6,  testhost_console_trashing_stub_7,
    testhost_console_trashing_stub_8,  testhost_console_trashing_stub_9,
    testhost_console_trashing_stub_10, testhost_console_trashing_stub_11,
    testhost_console_trashing_stub_12, testhost_console_trashing_stub_13,
    testhost_console_trashing_stub_14, testhost_console_trashing_stub_15,
};
static_assert(static_cast<unsigned>(PreservedEntrance::Count) <= std::size(Entrances),
              "one entrance for each routine that keeps no registers");

std::uintptr_t AddressOf(std::uintptr_t body) {
    return body;
}
template <typename Entry> std::uintptr_t AddressOf(const Entry& entry) {
    return entry.address;
}

void InstallKeepsRegisters(PreservedEntrance, std::uintptr_t address, const void* code) {
    InstallRoutine(address, code);
}

void InstallKeepsNoRegisters(PreservedEntrance entrance, std::uintptr_t address, const void* code) {
    auto index = static_cast<unsigned>(entrance);
    testhost_console_trashing_targets[index] = code;
    InstallRoutine(address, reinterpret_cast<const void*>(Entrances[index]));
}

// A routine that keeps its registers has no entrance; Count stands in.
#define TESTHOST_ENTRANCE_KeepsRegisters(name) PreservedEntrance::Count
#define TESTHOST_ENTRANCE_KeepsNoRegisters(name) PreservedEntrance::name
#define TESTHOST_CODE_Vm(name) VmRoutineAddress(VmRoutine##name)
#define TESTHOST_CODE_Console(name) ConsoleSideRoutineAddress(ConsoleRoutine##name)

} // namespace

void InstallRoutinesOf(RoutineSide which) {
#define TESTHOST_INSTALL(name, side, registers)                                                    \
    if (which == RoutineSide::side) {                                                              \
        Install##registers(TESTHOST_ENTRANCE_##registers(name), AddressOf(host::name),             \
                           TESTHOST_CODE_##side(name));                                            \
    }
    TESTHOST_ROUTINES(TESTHOST_INSTALL)
#undef TESTHOST_INSTALL
}

const std::vector<ListedRoutine>& ListedRoutines() {
    static const std::vector<ListedRoutine> routines{
#define TESTHOST_LISTED(name, side, registers)                                                     \
    ListedRoutine{#name, AddressOf(host::name),                                                    \
                  TESTHOST_ENTRANCE_##registers(name) == PreservedEntrance::Count},
        TESTHOST_ROUTINES(TESTHOST_LISTED)
#undef TESTHOST_LISTED
    };
    return routines;
}

CalleeSavedRegisters EntryRegisters(PreservedEntrance entrance) {
    const std::uint32_t* saved =
        &testhost_console_entry_registers[4 * static_cast<unsigned>(entrance)];
    return {saved[0], saved[1], saved[2], saved[3]};
}

} // namespace testhost
