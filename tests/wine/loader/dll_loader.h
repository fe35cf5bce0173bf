// The shipped DLL in a Windows process: loaded by the system's own loader
// (LoadLibrary), never at its preferred base, with its imports of time,
// sleeps, threads, file opens and the C runtime's heap taken over (see
// windows_shims.h) and everything else left to the system.
#pragma once

#include <cstdint>
#include <string>

namespace game {

enum class Placement {
    PreferredBase, // the system's choice; the preferred base is taken first all the same
    Elsewhere,     // never at the image base: every relocation is applied
    Above2GiB,     // somewhere above 2 GiB, where the system chooses (the process is
                   // large-address-aware): a DLL address read as signed is negative
};

struct LoadedDll {
    std::string path;
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
    std::uint32_t preferredBase = 0;
    bool relocated = false;
    void* module = nullptr; // the system's handle
};

// Null on failure, with the reason in *error. The preferred base is always
// taken first, so the system's loader applies every relocation: the game
// gives the DLL whatever address is free.
LoadedDll* LoadDll(const std::string& path, Placement placement, std::string* error);
// The address of an export, or null.
const void* FindExport(const LoadedDll& dll, const std::string& name);
// Joins the threads the DLL started and unloads it.
void UnloadDll(LoadedDll* dll);

// The DLL's import address table entry for library!name now leads to
// replacement; false when the DLL does not import it.
bool ReplaceImport(void* module, const char* library, const char* name, const void* replacement);
// Takes over the imports that the tests control (windows_shims.h).
void TakeOverImports(void* module);

} // namespace game
