// The shipped DLL as the common part of the test world meets it, whichever
// loader maps it: the simulated process's PE loader (pe_loader.h) or the
// system's own in a Windows process (system_loader.h). Each defines
// LoadedDll, its record of one loaded copy, and what is declared here.
#pragma once

#include <cstdint>
#include <string>

namespace game {

enum class Placement {
    PreferredBase, // at the image base when that range is free, else elsewhere
    Elsewhere,     // never at the image base: every relocation is applied
    Above2GiB,     // above 2 GiB (the game is large-address-aware), never at the image
                   // base: a DLL address read as a signed number is negative
};

struct LoadedDll;

// Null on failure, with the reason in *error.
LoadedDll* LoadDll(const std::string& path, Placement placement, std::string* error);
// The address of an export, or null.
const void* FindExport(const LoadedDll& dll, const std::string& name);
// Whether address lies in the DLL's image.
bool InImage(const LoadedDll& dll, const void* address);
// Whether the loader moved the DLL from its preferred base.
bool Relocated(const LoadedDll& dll);
// Joins the threads the DLL started and unloads it.
void UnloadDll(LoadedDll* dll);

} // namespace game
