/*
 * Loads the shipped DLL through LoadLibraryA while its preferred base is already reserved, so the
 * system's loader must relocate it, and for Placement::Above2GiB while every free region below 2
 * GiB is reserved too. LoadDll reads the preferred base from the file, reserves it, loads,
 * releases any temporary reservations, records base, size and relocation in a new LoadedDll and
 * then patches import slots through TakeOverImports. ReplaceImport walks the loaded image's import
 * directory and rewrites one slot in place. The caller owns each LoadedDll until UnloadDll, which
 * joins the DLL's threads before FreeLibrary and deletes the record.
 */
#include "system_loader.h"

#include "windows_shims.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace game {
namespace {

// The image base that the file asks for, read from its headers.
std::uint32_t PreferredBaseOf(const std::string& path) {
    // Zero means the file could not be opened, could not be read far enough, or lacked the DOS or
    // NT signature; LoadDll treats zero as failure.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    std::uint32_t base = 0;
    if (std::fread(&dos, sizeof dos, 1, file) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
        std::fseek(file, dos.e_lfanew, SEEK_SET) == 0 && std::fread(&nt, sizeof nt, 1, file) == 1 &&
        nt.Signature == IMAGE_NT_SIGNATURE) {
        base = nt.OptionalHeader.ImageBase;
    }
    std::fclose(file);
    return base;
}

} // namespace

namespace {

// Reserves every free region below 2 GiB, so that the system's loader can
// only place an image above; the regions go back once it has.
std::vector<void*> TakeTheLowerHalf() {
    std::vector<void*> taken;
    // Scanning starts at 64 KiB because the system never hands out the lowest 64 KiB.
    std::uintptr_t at = 0x10000;
    MEMORY_BASIC_INFORMATION region{};
    while (at < 0x80000000u && VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region)) {
        const std::uintptr_t end =
            reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (region.State == MEM_FREE) {
            // Reservations start on the allocation granularity.
            const std::uintptr_t begin = (at + 0xFFFF) & ~std::uintptr_t{0xFFFF};
            // The clamp keeps the reservation from reaching past 2 GiB, where the image is meant
            // to go.
            const std::uintptr_t last = std::min<std::uintptr_t>(end, 0x80000000u);
            if (begin < last) {
                if (void* block = VirtualAlloc(reinterpret_cast<void*>(begin), last - begin,
                                               MEM_RESERVE, PAGE_NOACCESS)) {
                    taken.push_back(block);
                }
            }
        }
        // Stops if VirtualQuery reports a region that does not advance the cursor, so the scan
        // cannot loop forever.
        if (end <= at) {
            break;
        }
        at = end;
    }
    return taken;
}

} // namespace

LoadedDll* LoadDll(const std::string& path, Placement placement, std::string* error) {
    auto* dll = new LoadedDll;
    dll->path = path;
    dll->preferredBase = PreferredBaseOf(path);
    if (dll->preferredBase == 0) {
        *error = path + " is not a PE32 file that can be read";
        delete dll;
        return nullptr;
    }
    // Held for the life of the process: a later load must move too.
    static void* taken = VirtualAlloc(reinterpret_cast<void*>(dll->preferredBase), 0x10000,
                                      MEM_RESERVE, PAGE_NOACCESS);
    if (taken == nullptr) {
        *error = "the DLL's preferred base could not be taken first";
        delete dll;
        return nullptr;
    }
    std::vector<void*> lowerHalf;
    if (placement == Placement::Above2GiB) {
        lowerHalf = TakeTheLowerHalf();
    }
    HMODULE module = LoadLibraryA(path.c_str());
    // The lower half is released whether or not LoadLibraryA succeeded, so nothing stays reserved
    // after this call.
    for (void* block : lowerHalf) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
    // Only a loaded module can be checked for placement; the error text for a null module is set
    // below.
    if (module != nullptr && placement == Placement::Above2GiB &&
        reinterpret_cast<std::uintptr_t>(module) < 0x80000000u) {
        *error = "the system placed the DLL below 2 GiB with the lower half taken";
        FreeLibrary(module);
        delete dll;
        return nullptr;
    }
    if (module == nullptr) {
        *error = "LoadLibrary refused " + path + " (error " + std::to_string(GetLastError()) + ")";
        delete dll;
        return nullptr;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    // The headers are read from the mapped image, so size is the in-memory SizeOfImage rather than
    // anything taken from the file.
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    dll->module = module;
    dll->base = base;
    dll->size = nt->OptionalHeader.SizeOfImage;
    // Because the preferred base is held, a successful load cannot land there, so this is true for
    // every placement.
    dll->relocated = reinterpret_cast<std::uintptr_t>(base) != dll->preferredBase;
    // The DLL's entry point has already run inside LoadLibraryA with its original imports; only
    // calls made after this line reach the replacements.
    TakeOverImports(module);
    return dll;
}

const void* FindExport(const LoadedDll& dll, const std::string& name) {
    return reinterpret_cast<const void*>(
        GetProcAddress(static_cast<HMODULE>(dll.module), name.c_str()));
}

bool InImage(const LoadedDll& dll, const void* address) {
    auto* byte = static_cast<const std::uint8_t*>(address);
    // Half-open range: base + size itself is outside the image.
    return byte >= dll.base && byte < dll.base + dll.size;
}

bool Relocated(const LoadedDll& dll) {
    return dll.relocated;
}

void UnloadDll(LoadedDll* dll) {
    // Threads are joined first so that none is still running code from the image after FreeLibrary
    // unmaps it.
    JoinAllStartedThreads();
    FreeLibrary(static_cast<HMODULE>(dll->module));
    delete dll;
}

bool ReplaceImport(void* module, const char* library, const char* name, const void* replacement) {
    auto* base = static_cast<std::uint8_t*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return false;
    }
    for (auto* descriptor =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        // Library names are compared without case, as Windows treats module names; function names
        // below are compared exactly.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), library) != 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
            base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                        : descriptor->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imports by ordinal carry no name, so they can never match.
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), name) != 0) {
                continue;
            }
            DWORD old = 0;
            // The import slot may be read-only after loading, so it is made writable for the
            // single write and its old protection is restored.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<DWORD>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            // Only the first matching slot is rewritten.
            return true;
        }
    }
    return false;
}

} // namespace game
