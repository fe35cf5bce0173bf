// The game's address range in a Windows process: the launcher's image holds
// it (see launcher.c), from a little above the image base to past the
// highest host address. Resetting clears that part; the launcher's own
// headers and code below it hold no host address.
#include "address_space.h"
#include "game_range.h"
#include "routine_installation.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace testhost {
namespace host = quorvane::host;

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

const std::vector<NamedRoutine> Routines = TableRoutines();

GameRange range;
bool prepared = false;

void Say(const char* line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written,
              nullptr);
}

// A routine that the test did not provide, or a fault anywhere: named, and
// the process ends as the game's would.
LONG CALLBACK ReportTrap(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    const auto at = reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    char line[200];
    const char* name = code == EXCEPTION_BREAKPOINT ? RoutineName(at) : nullptr;
    if (name != nullptr) {
        std::snprintf(line, sizeof line,
                      "game: the plugin called %s, which this test does not provide\n", name);
    } else if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
               code == EXCEPTION_BREAKPOINT || code == EXCEPTION_STACK_OVERFLOW ||
               code == EXCEPTION_PRIV_INSTRUCTION) {
        std::snprintf(line, sizeof line, "game: exception 0x%08lx at eip 0x%08lx\n",
                      static_cast<unsigned long>(code), static_cast<unsigned long>(at));
    } else {
        return EXCEPTION_CONTINUE_SEARCH; // the runtimes' own (C++ throws, thread names)
    }
    Say(line);
    // Not 128 plus a signal's number: the runner tells a crash of Wine's own
    // process by that.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

void PrepareOnce() {
    if (prepared) {
        return;
    }
    if (range.begin == 0) {
        Say("game: no game range: the tests run only from the launcher\n");
        std::abort();
    }
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(range.begin), range.end - range.begin,
                        PAGE_EXECUTE_READWRITE, &old)) {
        Say("game: the game's range cannot be made executable\n");
        std::abort();
    }
    AddVectoredExceptionHandler(1, ReportTrap);
    prepared = true;
}

} // namespace

void SetGameRange(GameRange given) {
    range = given;
}

GameRange TheGameRange() {
    return range;
}

void ResetHostRange() {
    PrepareOnce();
    std::memset(reinterpret_cast<void*>(range.begin), 0, HostRangeEnd - range.begin);
    for (const NamedRoutine& routine : Routines) {
        *reinterpret_cast<std::uint8_t*>(routine.address) = 0xCC; // int3
    }
}

void InstallRoutine(std::uintptr_t address, const void* target) {
    PrepareOnce();
    auto* code = reinterpret_cast<std::uint8_t*>(address);
    auto displacement =
        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(target) - (address + 5));
    code[0] = 0xE9; // jmp rel32
    std::memcpy(code + 1, &displacement, sizeof displacement);
}

const char* RoutineName(std::uintptr_t address) {
    for (const NamedRoutine& routine : Routines) {
        if (routine.address == address) {
            return routine.name;
        }
    }
    return nullptr;
}

} // namespace testhost
