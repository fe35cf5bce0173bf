// The shipped DLL in a Windows process: loaded by the system's own loader
// (LoadLibrary), never at its preferred base, with its imports of time,
// sleeps, threads, file opens and the C runtime's heap taken over (see
// windows_shims.h) and everything else left to the system.
#pragma once

#include "loaded_dll.h"

#include <cstdint>
#include <string>

namespace game {

struct LoadedDll {
    std::string path;
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
    std::uint32_t preferredBase = 0;
    bool relocated = false;
    void* module = nullptr; // the system's handle
};

// LoadDll (loaded_dll.h) always takes the preferred base first, so the
// system's loader applies every relocation: the game gives the DLL whatever
// address is free. Placement::PreferredBase is the system's choice then, and
// Placement::Above2GiB somewhere above 2 GiB where the system chooses (the
// process is large-address-aware).

// The DLL's import address table entry for library!name now leads to
// replacement; false when the DLL does not import it.
bool ReplaceImport(void* module, const char* library, const char* name, const void* replacement);
// Takes over the imports that the tests control (windows_shims.h).
void TakeOverImports(void* module);

} // namespace game
