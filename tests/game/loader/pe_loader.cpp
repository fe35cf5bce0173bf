/*
 * Maps a PE32 DLL into this process as the Windows loader would, and keeps the list of loaded DLLs
 * for per-thread notices. LoadDll reads and checks the file and maps it writable at the placement
 * asked. It then applies base relocations for the distance moved, fills the import address table
 * from the shims, sets up static TLS and sets page protections. Last, it gives the loading thread
 * its TLS copy, adds the DLL to the list and calls it with process attach. Loading, notices and
 * detaching run under a recursive loader lock, so an entry point may reach back into the loader.
 * UnloadDll unmaps a DLL after detaching it; DetachAtProcessExit detaches it and leaves it mapped.
 */
#include "pe_loader.h"

#include "shim_support.h"
#include "thread_block.h"
#include "virtual_memory.h"
#include "windows_shims.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace game {
namespace {

using EntryPoint = std::int32_t(__attribute__((stdcall)) *)(void* instance, std::uint32_t reason,
                                                            void* reserved);
using TlsCallback = void(__attribute__((stdcall)) *)(void* instance, std::uint32_t reason,
                                                     void* reserved);

// The reason codes passed to entry points and TLS callbacks.
constexpr std::uint32_t ProcessDetach = 0;
constexpr std::uint32_t ProcessAttach = 1;
constexpr std::uint32_t ThreadAttach = 2;
constexpr std::uint32_t ThreadDetach = 3;

// Type 0 is padding; type 3 adds the load delta to a 32-bit word.
constexpr std::uint16_t RelocationAbsolute = 0;
constexpr std::uint16_t RelocationHighLow = 3;

// The loader lock: entry points run under it, as on Windows.
std::recursive_mutex loaderMutex;
// A DLL joins this list just before its process attach and leaves it at detach; the thread notices
// walk it.
std::vector<LoadedDll*> loaded;
// One flag per static TLS module slot; a DLL takes the lowest free one.
bool moduleIndexUsed[ModuleTlsCount];

std::uint32_t Address(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// memcpy because the word may be unaligned.
std::uint32_t Word(const std::uint8_t* image, std::uint32_t offset) {
    std::uint32_t value;
    std::memcpy(&value, image + offset, sizeof value);
    return value;
}

// --- the image mapper --------------------------------------------------------

// Mapped writable and not executable; ProtectImage gives each part its own
// protection once the loader has written what it writes.
std::uint8_t* MapImage(const PeFile& file, Placement placement, std::string* error) {
    const int protection = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* at = MAP_FAILED;
    // The fixed base above 2 GiB is refused when it equals the image's own base, since nothing
    // would then be relocated.
    if (placement == Placement::Above2GiB) {
        const std::uint32_t base = DllBaseAbove2GiB;
        if (base == file.imageBase) {
            *error = "the image's own base is where it was to be moved to";
            return nullptr;
        }
        at = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(base)), file.sizeOfImage,
                  protection, flags | MAP_FIXED_NOREPLACE, -1, 0);
        // A kernel that treats the address as a hint may map elsewhere; that result is given back
        // and refused.
        if (at != MAP_FAILED && Address(at) != base) {
            munmap(at, file.sizeOfImage);
            at = MAP_FAILED;
        }
        if (at == MAP_FAILED) {
            *error = "the range at the base asked for is taken";
            return nullptr;
        }
    }
    if (placement == Placement::PreferredBase) {
        at = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(file.imageBase)),
                  file.sizeOfImage, protection, flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (at != MAP_FAILED && Address(at) != file.imageBase) { // an old kernel's hint
            munmap(at, file.sizeOfImage);
            at = MAP_FAILED;
        }
    }
    // Reached for Elsewhere, or for PreferredBase when its range is taken.
    if (at == MAP_FAILED) {
        // Twice the size, then keep a part that does not overlap the image base.
        std::size_t span = std::size_t{file.sizeOfImage} * 2 + 0x10000;
        void* region = mmap(nullptr, span, protection, flags, -1, 0);
        if (region == MAP_FAILED) {
            *error = "no address range for the image";
            return nullptr;
        }
        std::uint32_t begin = Address(region);
        std::uint32_t chosen = begin;
        if (chosen + file.sizeOfImage > file.imageBase &&
            chosen < file.imageBase + file.sizeOfImage) {
            chosen = begin + file.sizeOfImage + 0x10000;
        }
        chosen = (chosen + 0xFFFF) & ~0xFFFFu; // Windows aligns images to 64 KiB
        // Unmapping the part before chosen and, below, the part after the image leaves sizeOfImage
        // bytes. A region at 0x20008000 with size 0x20000 keeps 0x20010000 to 0x20030000.
        if (chosen > begin) {
            munmap(region, chosen - begin);
        }
        std::uint32_t end = begin + static_cast<std::uint32_t>(span);
        if (chosen + file.sizeOfImage < end) {
            munmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(chosen + file.sizeOfImage)),
                   end - chosen - file.sizeOfImage);
        }
        at = reinterpret_cast<void*>(static_cast<std::uintptr_t>(chosen));
    }
    auto* image = static_cast<std::uint8_t*>(at);
    // Headers first, then each section's raw bytes at its virtual address. The rest of the
    // anonymous mapping stays zero, which gives sections their zero-filled tails.
    std::memcpy(image, file.bytes.data(),
                std::min<std::size_t>({file.sizeOfHeaders, file.bytes.size(), file.sizeOfImage}));
    for (const PeSection& section : file.sections) {
        std::memcpy(image + section.virtualAddress, file.bytes.data() + section.rawOffset,
                    section.rawSize);
    }
    return image;
}

// Adds delta to every 32-bit word the table lists. delta is computed in 32 bits, so a move
// downward wraps and still adds correctly: preferred 0x10000000 loaded at 0x0F000000 gives
// 0xFF000000.
bool ApplyRelocations(const PeFile& file, std::uint8_t* image, std::uint32_t delta,
                      std::string* error) {
    // At the preferred base nothing is patched, even without a table.
    if (delta == 0) {
        return true;
    }
    const PeDirectory& directory = file.relocations;
    if (directory.rva == 0 || directory.size == 0) {
        *error = "the image has no relocations and cannot be moved from its base";
        return false;
    }
    std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
    // The table is read from the mapped image, so it must lie within sizeOfImage.
    if (end > file.sizeOfImage) {
        *error = "the relocation table runs outside the image";
        return false;
    }
    // Each block holds a page RVA and a block size that includes the 8-byte header. After them
    // come 2-byte entries, with the type in the top 4 bits and the page offset in the low 12.
    for (std::uint32_t block = directory.rva; block + 8 <= end;) {
        std::uint32_t page = Word(image, block);
        std::uint32_t blockSize = Word(image, block + 4);
        // A size under 8 would not advance the walk.
        if (blockSize < 8 || block + blockSize > end) {
            *error = "a relocation block is damaged";
            return false;
        }
        for (std::uint32_t entry = block + 8; entry + 2 <= block + blockSize; entry += 2) {
            std::uint16_t word;
            std::memcpy(&word, image + entry, sizeof word);
            auto type = static_cast<std::uint16_t>(word >> 12);
            // Page 0x3000 with entry 0x3A24 is type 3 at RVA 0x3A24.
            std::uint64_t target = std::uint64_t{page} + (word & 0xFFFu);
            if (type == RelocationAbsolute) {
                continue;
            }
            if (type != RelocationHighLow) {
                *error = "relocation of type " + std::to_string(type) + " is not applied here";
                return false;
            }
            if (target + 4 > file.sizeOfImage) {
                *error = "a relocation points outside the image";
                return false;
            }
            std::uint32_t value = Word(image, static_cast<std::uint32_t>(target)) + delta;
            std::memcpy(image + target, &value, sizeof value);
        }
        block += blockSize;
    }
    return true;
}

// --- the import resolver -------------------------------------------------------

bool ResolveImports(const PeFile& file, std::uint8_t* image, std::string* error) {
    // Collects every missing import before failing, so the error names them all. An ordinal import
    // is always missing, because shims are looked up by name.
    std::string missing;
    for (const PeImportedLibrary& library : file.imports) {
        for (const PeImport& function : library.functions) {
            const void* shim =
                function.name.empty() ? nullptr : FindShim(library.name, function.name);
            if (shim == nullptr) {
                missing += missing.empty() ? "" : ", ";
                missing += library.name + "!" +
                           (function.name.empty() ? "#" + std::to_string(function.ordinal)
                                                  : function.name);
                continue;
            }
            if (std::uint64_t{function.addressSlotRva} + 4 > file.sizeOfImage) {
                *error = "an import address slot lies outside the image";
                return false;
            }
            std::uint32_t address = Address(shim);
            std::memcpy(image + function.addressSlotRva, &address, sizeof address);
        }
    }
    if (!missing.empty()) {
        *error = "the DLL imports what the simulated game does not provide: " + missing;
        return false;
    }
    return true;
}

// --- protection ------------------------------------------------------------------

// As Windows maps an image: the headers read-only, each section as its flags
// ask (code read and execute, constant data read-only, data read and write).
void ProtectImage(const PeFile& file, std::uint8_t* image) {
    // Registers the whole image as read-only pages, then sets each section's own protection over
    // it; the headers and gaps stay read-only.
    const std::uint32_t base = Address(image);
    // Rounds up to whole pages: with 0x1000-byte pages, 0x1801 becomes 0x2000.
    const auto pages = [](std::uint32_t size) { return (size + PageSize - 1) & ~(PageSize - 1); };
    AddImage(base, pages(file.sizeOfImage), PageReadOnly);
    for (const PeSection& section : file.sections) {
        // A section with zero virtual size is sized by its raw data.
        std::uint32_t size = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
        std::uint32_t old = 0;
        std::uint32_t error = 0;
        if (size != 0 && !ProtectPages(base + section.virtualAddress, pages(size),
                                       SectionProtection(section.characteristics), &old, &error)) {
            // There is no error path here: the process stops.
            std::fprintf(stderr, "simulated game: section %s cannot be protected\n",
                         section.name.c_str());
            std::abort();
        }
    }
}

// --- static TLS and notices ----------------------------------------------------

bool PrepareTls(const PeFile& file, LoadedDll& dll, std::string* error) {
    // Without a TLS directory there is nothing to set up.
    if (file.tls.rva == 0) {
        return true;
    }
    if (std::uint64_t{file.tls.rva} + 24 > file.sizeOfImage) {
        *error = "the TLS directory lies outside the image";
        return false;
    }
    std::uint32_t base = Address(dll.base);
    auto inImage = [&](std::uint32_t address, std::uint32_t size) {
        return address >= base && std::uint64_t{address} + size <= std::uint64_t{base} + dll.size;
    };
    // The start and end of the initial data, the index variable, the callback list and the
    // zero-fill size. They are absolute addresses, already moved by ApplyRelocations.
    std::uint32_t start = Word(dll.base, file.tls.rva);
    std::uint32_t end = Word(dll.base, file.tls.rva + 4);
    std::uint32_t indexAddress = Word(dll.base, file.tls.rva + 8);
    std::uint32_t callbacks = Word(dll.base, file.tls.rva + 12);
    std::uint32_t zeroFill = Word(dll.base, file.tls.rva + 16);
    // Checked before any write: the data and the index variable lie inside the image, and the zero
    // fill is at most 1 MiB.
    if (end < start || (start != 0 && !inImage(start, end - start)) || zeroFill > 0x100000 ||
        (indexAddress != 0 && !inImage(indexAddress, 4))) {
        *error = "the TLS directory is damaged";
        return false;
    }
    // Lowest free slot: with slots 0 and 1 taken, this DLL gets 2 and writes 2 to its index
    // variable.
    unsigned index = 0;
    while (index < ModuleTlsCount && moduleIndexUsed[index]) {
        ++index;
    }
    if (index == ModuleTlsCount) {
        *error = "too many DLLs with static TLS loaded at once";
        return false;
    }
    moduleIndexUsed[index] = true;
    dll.tlsModuleIndex = index;
    if (start != 0) {
        dll.tlsTemplate.assign(dll.base + (start - base), dll.base + (end - base));
    }
    // Each thread's copy is the initial data followed by zeroFill zero bytes.
    dll.tlsTemplate.resize(dll.tlsTemplate.size() + zeroFill, 0);
    if (indexAddress != 0) {
        std::memcpy(dll.base + (indexAddress - base), &index, sizeof index);
    }
    // The list ends at a zero entry; one that grows past 64 entries counts as damaged.
    for (std::uint32_t slot = callbacks; slot != 0; slot += 4) {
        if (!inImage(slot, 4) || dll.tlsCallbacks.size() > 64) {
            *error = "the TLS callback list is damaged";
            return false;
        }
        // slot - base turns the absolute address back into an offset in the image.
        std::uint32_t callback = Word(dll.base, slot - base);
        if (callback == 0) {
            break;
        }
        dll.tlsCallbacks.push_back(callback);
    }
    return true;
}

void GiveThreadTls(const LoadedDll& dll) {
    ThreadInformationBlock* block = AttachThreadBlock();
    // A thread that already has a copy keeps it; calloc zeroes the new one.
    if (block->moduleTls[dll.tlsModuleIndex] == nullptr) {
        void* copy = std::calloc(1, dll.tlsTemplate.size() + 16);
        if (!dll.tlsTemplate.empty()) {
            std::memcpy(copy, dll.tlsTemplate.data(), dll.tlsTemplate.size());
        }
        block->moduleTls[dll.tlsModuleIndex] = copy;
    }
}

// Frees this thread's copy; a thread without a block has nothing to free.
void TakeThreadTls(const LoadedDll& dll) {
    ThreadInformationBlock* block = CurrentThreadBlock();
    if (block != nullptr) {
        std::free(block->moduleTls[dll.tlsModuleIndex]);
        block->moduleTls[dll.tlsModuleIndex] = nullptr;
    }
}

// Windows tells the TLS callbacks first, then the entry point.
// reserved is null but for the process-detach at the process's exit.
std::int32_t Notify(const LoadedDll& dll, std::uint32_t reason, void* reserved = nullptr) {
    // TLS callback results are ignored. The entry point's result is returned, or 1 when the DLL
    // has none.
    for (std::uint32_t callback : dll.tlsCallbacks) {
        reinterpret_cast<TlsCallback>(static_cast<std::uintptr_t>(callback))(dll.base, reason,
                                                                             reserved);
    }
    if (dll.entryPointRva == 0) {
        return 1;
    }
    auto entry = reinterpret_cast<EntryPoint>(dll.base + dll.entryPointRva);
    return entry(dll.base, reason, reserved);
}

// Per-thread notices to every loaded DLL: static TLS, TLS callbacks and the
// entry point with thread attach or detach.
void NotifyThreadAttach() {
    // Under the loader lock, so the list cannot change while the notices run.
    std::lock_guard<std::recursive_mutex> lock(loaderMutex);
    for (LoadedDll* dll : loaded) {
        GiveThreadTls(*dll);
        Notify(*dll, ThreadAttach);
    }
}

void NotifyThreadDetach() {
    std::lock_guard<std::recursive_mutex> lock(loaderMutex);
    for (LoadedDll* dll : loaded) {
        // The DLL hears the detach before its TLS copy is freed, since it may use it during the
        // notice.
        Notify(*dll, ThreadDetach);
        TakeThreadTls(*dll);
    }
}

} // namespace

LoadedDll* LoadDll(const std::string& path, Placement placement, std::string* error) {
    std::string ignored;
    // Lets callers pass a null error.
    if (error == nullptr) {
        error = &ignored;
    }
    auto file = ReadPeFile(path, error);
    if (!file) {
        return nullptr;
    }
    // Only i386 files with the DLL flag are loaded.
    if (file->machine != MachineI386 || (file->characteristics & CharacteristicDll) == 0) {
        *error = path + " is not a 32-bit x86 DLL";
        return nullptr;
    }
    AttachThreadBlock(); // the loading thread is the process's thread from now on
    RegisterThreadNotices({&NotifyThreadAttach, &NotifyThreadDetach});

    // The mapping, the list and the TLS slots change only under the loader lock from here on.
    std::lock_guard<std::recursive_mutex> lock(loaderMutex);
    std::uint8_t* image = MapImage(*file, placement, error);
    if (image == nullptr) {
        return nullptr;
    }
    auto* dll = new LoadedDll;
    dll->path = path;
    dll->base = image;
    dll->size = file->sizeOfImage;
    dll->preferredBase = file->imageBase;
    // Relocated whenever the image was mapped anywhere but its preferred base.
    dll->relocated = Address(image) != file->imageBase;
    dll->entryPointRva = file->entryPointRva;
    dll->exports = file->exports;
    // Undoes the mapping and the record for failures before the DLL joins the list.
    auto fail = [&]() -> LoadedDll* {
        munmap(image, file->sizeOfImage);
        delete dll;
        return nullptr;
    };
    // Relocation comes first, so PrepareTls reads moved addresses. Imports and TLS are written
    // while the image is still writable.
    if (!ApplyRelocations(*file, image, Address(image) - file->imageBase, error) ||
        !ResolveImports(*file, image, error) || !PrepareTls(*file, *dll, error)) {
        if (!dll->tlsCallbacks.empty() || !dll->tlsTemplate.empty()) {
            moduleIndexUsed[dll->tlsModuleIndex] = false;
        }
        return fail();
    }
    // Protection comes last, once every write to the image is done.
    ProtectImage(*file, image);
    // The loading thread needs its TLS copy before process attach runs the DLL's code.
    GiveThreadTls(*dll);
    // The DLL is in the list before its attach, so thread notices raised during the attach include
    // it.
    loaded.push_back(dll);
    if (Notify(*dll, ProcessAttach) == 0) {
        *error = "the DLL's entry point refused the process";
        // As on Windows: the DLL is told the process is leaving before it goes.
        Notify(*dll, ProcessDetach);
        loaded.pop_back();
        TakeThreadTls(*dll);
        moduleIndexUsed[dll->tlsModuleIndex] = false;
        // Drops the pages that ProtectImage registered.
        RemoveImage(Address(image));
        return fail();
    }
    return dll;
}

const void* FindExport(const LoadedDll& dll, const std::string& name) {
    for (const PeExport& entry : dll.exports) {
        // The first export of that name whose RVA lies within the image.
        if (entry.name == name && entry.rva < dll.size) {
            return dll.base + entry.rva;
        }
    }
    return nullptr;
}

bool InImage(const LoadedDll& dll, const void* address) {
    auto* byte = static_cast<const std::uint8_t*>(address);
    return byte >= dll.base && byte < dll.base + dll.size;
}

bool Relocated(const LoadedDll& dll) {
    return dll.relocated;
}

void UnloadDll(LoadedDll* dll) {
    if (dll == nullptr) {
        return;
    }
    JoinAllStartedThreads(); // nothing may run the image once it is gone
    std::lock_guard<std::recursive_mutex> lock(loaderMutex);
    // Process detach with a null reserved argument, while the image is still mapped.
    Notify(*dll, ProcessDetach);
    // Out of the list, so later thread notices skip it.
    std::erase(loaded, dll);
    TakeThreadTls(*dll);
    moduleIndexUsed[dll->tlsModuleIndex] = false;
    RemoveImage(Address(dll->base));
    munmap(dll->base, dll->size);
    delete dll;
}

void DetachAtProcessExit(LoadedDll* dll) {
    if (dll == nullptr) {
        return;
    }
    // The other threads have ended before the detach runs, and before the loader lock is taken.
    BeginProcessExit();
    std::lock_guard<std::recursive_mutex> lock(loaderMutex);
    // A non-null reserved argument marks the process's exit. The image stays mapped, and the
    // record and TLS slot are kept.
    Notify(*dll, ProcessDetach, reinterpret_cast<void*>(1));
    std::erase(loaded, dll);
}

} // namespace game
