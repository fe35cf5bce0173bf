// The pages of the simulated process as Windows keeps them: every image that
// the process maps (the DLL, the game's executable) has a protection per
// page, enforced by the processor (or the emulation) through mprotect, so a
// write into read-only data or a jump into data faults as it does on
// Windows. VirtualQuery and VirtualProtect read and change these pages; the
// rest of the process is the test program's own, which VirtualQuery describes
// from the system's map and VirtualProtect leaves alone.
#pragma once

#include <cstdint>

namespace game {

// Windows' page protections.
inline constexpr std::uint32_t PageNoAccess = 0x01;
inline constexpr std::uint32_t PageReadOnly = 0x02;
inline constexpr std::uint32_t PageReadWrite = 0x04;
inline constexpr std::uint32_t PageWriteCopy = 0x08;
inline constexpr std::uint32_t PageExecute = 0x10;
inline constexpr std::uint32_t PageExecuteRead = 0x20;
inline constexpr std::uint32_t PageExecuteReadWrite = 0x40;
inline constexpr std::uint32_t PageExecuteWriteCopy = 0x80;

inline constexpr std::uint32_t PageSize = 0x1000;

// The protection that a PE section's characteristics ask for.
std::uint32_t SectionProtection(std::uint32_t characteristics);

// Records an image of size bytes at base (both whole pages), mapped by this
// process, with every page at protection, and applies it. Replaces whatever
// was recorded for that range.
void AddImage(std::uint32_t base, std::uint32_t size, std::uint32_t protection);
// Forgets the image at base (before it is unmapped).
void RemoveImage(std::uint32_t base);

// VirtualProtect on the recorded images: the pages from address to
// address + size get protection, *old gets the first page's protection
// before. False, with the system's error code in *error and nothing changed,
// for pages outside every image or a protection that does not exist.
bool ProtectPages(std::uint32_t address, std::uint32_t size, std::uint32_t protection,
                  std::uint32_t* old, std::uint32_t* error);

// What VirtualQuery tells about the pages from address: the run of pages
// with one protection that holds it.
struct PageRun {
    std::uint32_t base;
    std::uint32_t allocationBase;
    std::uint32_t allocationProtection;
    std::uint32_t size;
    std::uint32_t state; // MemCommit or MemFree
    std::uint32_t protection;
    std::uint32_t type; // MemImage, MemPrivate, or 0 for free pages
};
inline constexpr std::uint32_t MemCommit = 0x1000;
inline constexpr std::uint32_t MemFree = 0x10000;
inline constexpr std::uint32_t MemPrivate = 0x20000;
inline constexpr std::uint32_t MemImage = 0x1000000;

PageRun DescribePages(std::uint32_t address);

} // namespace game
