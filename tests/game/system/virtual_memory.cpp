/*
 * Keeps, for each image the process maps, a Windows protection per page in a map keyed by base
 * address, all behind one mutex, and makes the real pages match through mprotect. AddImage records
 * an image with every page at one protection. ProtectPages then changes a run of pages inside one
 * recorded image, updating the record and the real pages together. DescribePages answers
 * VirtualQuery from that record for image pages, and otherwise from the system's map of the
 * process. A protection change works only after AddImage for that base, and stops working once
 * RemoveImage has run.
 */
#include "virtual_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace game {
namespace {

// The Windows error codes that ProtectPages writes into *error.
constexpr std::uint32_t ErrorInvalidParameter = 87;
constexpr std::uint32_t ErrorInvalidAddress = 487;

// size is in bytes; pages has one entry per whole page (size / PageSize), and only ProtectPages
// changes them; allocationProtection keeps the protection given at AddImage and is what
// DescribePages reports as the allocation's.
struct Image {
    std::uint32_t size;
    std::uint32_t allocationProtection;
    std::vector<std::uint32_t> pages; // the protection of each page
};

std::mutex imagesMutex;
std::map<std::uint32_t, Image> images; // by base

// The POSIX protection of a Windows one; -1 for none that Windows knows.
int PosixProtection(std::uint32_t protection) {
    switch (protection) {
    case PageNoAccess:
        return PROT_NONE;
    case PageReadOnly:
        return PROT_READ;
    case PageReadWrite:
    // Write-copy pages get the same POSIX protection as read-write, but the record keeps the
    // Windows value, so DescribePages reports them back as write-copy.
    case PageWriteCopy:
        return PROT_READ | PROT_WRITE;
    case PageExecute:
        return PROT_EXEC;
    case PageExecuteRead:
        return PROT_READ | PROT_EXEC;
    case PageExecuteReadWrite:
    case PageExecuteWriteCopy:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    // ProtectPages rejects a value that lands here before any mprotect is made.
    default:
        return -1;
    }
}

// A failed mprotect ends the process, so no caller returns with the record and the real pages in
// disagreement.
void Apply(std::uint32_t address, std::uint32_t size, std::uint32_t protection) {
    if (mprotect(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size,
                 PosixProtection(protection)) != 0) {
        std::perror("simulated system: mprotect");
        std::abort();
    }
}

// The image holding address, or images.end(). Called with imagesMutex held.
std::map<std::uint32_t, Image>::iterator ImageHolding(std::uint32_t address) {
    // upper_bound gives the first image based above address, so only its predecessor can hold it.
    // With one image at 0x10000000 of size 0x3000, address 0x10002000 is at offset 0x2000 and is
    // held; 0x10003000 is at offset 0x3000 and is not.
    auto after = images.upper_bound(address);
    if (after == images.begin()) {
        return images.end();
    }
    auto holding = std::prev(after);
    return address - holding->first < holding->second.size ? holding : images.end();
}

// Pages that no image holds, from the system's map of this process.
PageRun DescribeOwnPages(std::uint32_t page) {
    PageRun run{page, 0, 0, 0, MemFree, PageNoAccess, 0};
    // The lowest mapping start above page, or 4 GiB (the end of the 32-bit space) when there is
    // none; it bounds a free run.
    std::uint64_t nextStart = 0x100000000ull;
    if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps) != nullptr) {
            unsigned long long start = 0;
            unsigned long long end = 0;
            char permissions[8] = {};
            // Lines that do not parse are skipped; the first three permission letters are read,
            // execute, write as r, w, x or a dash.
            if (std::sscanf(line, "%llx-%llx %4s", &start, &end, permissions) != 3) {
                continue;
            }
            // The mapping that holds page is reported as committed private memory from page to the
            // mapping's end, based at the mapping's start.
            if (page >= start && page < end) {
                const bool read = permissions[0] == 'r';
                const bool write = permissions[1] == 'w';
                const bool execute = permissions[2] == 'x';
                std::uint32_t protection = execute ? (write  ? PageExecuteReadWrite
                                                      : read ? PageExecuteRead
                                                             : PageExecute)
                                                   : (write  ? PageReadWrite
                                                      : read ? PageReadOnly
                                                             : PageNoAccess);
                run = PageRun{page,       static_cast<std::uint32_t>(start),
                              protection, static_cast<std::uint32_t>(end - page),
                              MemCommit,  protection,
                              MemPrivate};
                nextStart = 0;
                break;
            }
            // Otherwise, remember the nearest mapping that starts above page.
            if (start > page && start < nextStart) {
                nextStart = start;
            }
        }
        std::fclose(maps);
    }
    // A free run reaches the next mapping. For page 0x5000 and a mapping at 0x9000, size is
    // 0x4000. The cap keeps it within 32 bits: page 0 with nothing above would otherwise give
    // 0x100000000.
    if (run.state == MemFree) {
        run.size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(nextStart - page, 0x100000000ull - PageSize));
    }
    return run;
}

} // namespace

// Reads the section's execute, read and write bits. Write outranks read, so a section with write
// and without read still gets read-write.
std::uint32_t SectionProtection(std::uint32_t characteristics) {
    const bool execute = (characteristics & 0x20000000) != 0;
    const bool read = (characteristics & 0x40000000) != 0;
    const bool write = (characteristics & 0x80000000) != 0;
    if (execute) {
        return write ? PageExecuteReadWrite : read ? PageExecuteRead : PageExecute;
    }
    return write ? PageReadWrite : read ? PageReadOnly : PageNoAccess;
}

void AddImage(std::uint32_t base, std::uint32_t size, std::uint32_t protection) {
    std::lock_guard<std::mutex> lock(imagesMutex);
    // Assigning at base replaces any earlier record with the same base. mprotect runs under the
    // lock, so the record and the pages change together.
    images[base] = Image{size, protection, std::vector<std::uint32_t>(size / PageSize, protection)};
    Apply(base, size, protection);
}

void RemoveImage(std::uint32_t base) {
    std::lock_guard<std::mutex> lock(imagesMutex);
    // Only the record goes; the pages keep whatever protection they last had.
    images.erase(base);
}

bool ProtectPages(std::uint32_t address, std::uint32_t size, std::uint32_t protection,
                  std::uint32_t* old, std::uint32_t* error) {
    if (PosixProtection(protection) < 0 || size == 0 || old == nullptr) {
        *error = ErrorInvalidParameter;
        return false;
    }
    // first rounds down and end rounds up, in 64 bits so that address + size near 4 GiB cannot
    // wrap. Address 0x10001234 with size 0x10 gives first 0x10001000 and end 0x10002000: one page.
    const std::uint32_t first = address & ~(PageSize - 1);
    const std::uint64_t end =
        (std::uint64_t{address} + size + PageSize - 1) & ~std::uint64_t{PageSize - 1};
    std::lock_guard<std::mutex> lock(imagesMutex);
    auto image = ImageHolding(first);
    // Windows changes pages of one allocation at a time.
    if (image == images.end() || end - image->first > image->second.size) {
        *error = ErrorInvalidAddress;
        return false;
    }
    std::vector<std::uint32_t>& pages = image->second.pages;
    const std::uint32_t firstIndex = (first - image->first) / PageSize;
    const std::uint32_t endIndex = static_cast<std::uint32_t>((end - image->first) / PageSize);
    *old = pages[firstIndex];
    for (std::uint32_t i = firstIndex; i < endIndex; ++i) {
        pages[i] = protection;
    }
    Apply(first, static_cast<std::uint32_t>(end - first), protection);
    return true;
}

PageRun DescribePages(std::uint32_t address) {
    const std::uint32_t page = address & ~(PageSize - 1);
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        auto image = ImageHolding(page);
        if (image != images.end()) {
            const std::vector<std::uint32_t>& pages = image->second.pages;
            std::uint32_t index = (page - image->first) / PageSize;
            std::uint32_t last = index;
            // The run grows forward from the queried page while the next page of the image has the
            // same protection. For pages [execute-read, execute-read, read-only], a query at the
            // first page gives size 0x2000.
            while (last + 1 < pages.size() && pages[last + 1] == pages[index]) {
                ++last;
            }
            return PageRun{page,
                           image->first,
                           image->second.allocationProtection,
                           (last + 1 - index) * PageSize,
                           MemCommit,
                           pages[index],
                           MemImage};
        }
    }
    // The lock is already released here; pages outside every image come from the system's map.
    return DescribeOwnPages(page);
}

} // namespace game
