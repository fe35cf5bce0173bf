#include "address_space.h"
#include "routine_installation.h"

#include "virtual_memory.h"

#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace game {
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

bool mapped = false;

void ReportTrap(int signal, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    // int3 leaves EIP one past the trap.
    std::uintptr_t eip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    const char* name = signal == SIGTRAP ? RoutineName(eip - 1) : nullptr;
    char line[160];
    int length =
        name != nullptr
            ? std::snprintf(line, sizeof line,
                            "game: the plugin called %s, which this test does not provide\n", name)
            : std::snprintf(line, sizeof line, "game: signal %d at eip 0x%lx\n", signal,
                            static_cast<unsigned long>(eip));
    if (length > 0) {
        (void)!write(2, line, static_cast<std::size_t>(length));
    }
    std::_Exit(128 + signal);
}

void MapOnce() {
    if (mapped) {
        return;
    }
    void* base = mmap(reinterpret_cast<void*>(HostRangeBegin), HostRangeEnd - HostRangeBegin,
                      PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (base != reinterpret_cast<void*>(HostRangeBegin)) {
        std::fprintf(stderr, "game: cannot map the game's address range\n");
        std::abort();
    }
    struct sigaction action {};
    action.sa_sigaction = ReportTrap;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGILL, &action, nullptr);
    mapped = true;
}

std::uint32_t Protect(std::uintptr_t begin, std::uintptr_t end, std::uint32_t protection) {
    std::uint32_t old = 0;
    std::uint32_t error = 0;
    if (!game::ProtectPages(static_cast<std::uint32_t>(begin),
                            static_cast<std::uint32_t>(end - begin), protection, &old, &error)) {
        std::fprintf(stderr, "game: the game's range cannot be protected (error %u)\n", error);
        std::abort();
    }
    return old;
}

} // namespace

void ResetHostRange() {
    MapOnce();
    game::AddImage(HostRangeBegin, HostRangeEnd - HostRangeBegin, game::PageReadWrite);
    std::memset(reinterpret_cast<void*>(HostRangeBegin), 0, HostRangeEnd - HostRangeBegin);
    for (const NamedRoutine& routine : Routines) {
        *reinterpret_cast<std::uint8_t*>(routine.address) = 0xCC; // int3
    }
    Protect(HostRangeBegin, HostCodeBegin, game::PageReadOnly);
    Protect(HostCodeBegin, HostCodeEnd, game::PageExecuteRead);
}

void InstallRoutine(std::uintptr_t address, const void* target) {
    MapOnce();
    auto* code = reinterpret_cast<std::uint8_t*>(address);
    auto displacement =
        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(target) - (address + 5));
    std::uint32_t was = Protect(address, address + 5, game::PageExecuteReadWrite);
    code[0] = 0xE9; // jmp rel32
    std::memcpy(code + 1, &displacement, sizeof displacement);
    Protect(address, address + 5, was);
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
