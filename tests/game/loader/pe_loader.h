// Loads a PE32 DLL into this 32-bit Linux process the way Windows does: maps
// its sections, applies its base relocations, fills its import address table
// from the shims, sets up its static TLS, and calls its entry point for the
// process and for every thread that runs its code.
#pragma once

#include "loaded_dll.h"
#include "pe_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace game {

// Where Placement::Above2GiB puts the DLL: a 64 KiB boundary above 2 GiB,
// away from its image base.
inline constexpr std::uint32_t DllBaseAbove2GiB = 0xA3C50000;

struct LoadedDll {
    std::string path;
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
    std::uint32_t preferredBase = 0;
    bool relocated = false;
    std::uint32_t entryPointRva = 0;
    std::vector<PeExport> exports;
    std::vector<std::uint32_t> tlsCallbacks; // addresses, after relocation
    unsigned tlsModuleIndex = 0;
    std::vector<std::uint8_t> tlsTemplate; // initial static TLS data and zero fill
};

// LoadDll (loaded_dll.h) fails, with the reason in *error, for a file that
// is not a PE32 DLL, an address range that cannot be had, a relocation of a
// kind we do not apply, an import that we do not provide (named), an entry
// point that refuses the process. UnloadDll also tells the DLL the process
// is leaving (its runtime runs its exit-time handlers) and unmaps it.

// The game's exit as Windows makes it (ExitProcess): every other thread has
// ended where it was and is never resumed, holding what it held; then the
// DLL hears process-detach with a non-null reserved argument, on this
// thread. A wait of the detach for what an ended thread holds never ends,
// except entering its critical section, which ends the process: the
// simulated system reports either and ends the test's process. The image
// stays mapped, as the process is ending, and the DLL is no longer loaded.
void DetachAtProcessExit(LoadedDll* dll);

} // namespace game
