// The game's Windows process itself: the launcher's image holds every host
// address and nothing of its own lies there, the process is large-address
// aware, and the shipped DLL is loaded away from its preferred base.
#include "address_space.h"
#include "dll_path.h"
#include "game_range.h"
#include "plugin_under_test.h"
#include "system_loader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {
namespace host = quorvane::host;

// Runs only here; named ".../Wine" as every test of this process is.
class GameProcessTest : public testing::TestWithParam<game::Build> {};

// A host entry is either a bare address, returned as it is, or an object with an address member;
// overload resolution picks the form, so HostAddresses treats every entry alike.
std::uintptr_t AddressOf(std::uintptr_t body) {
    return body;
}
template <typename Entry> std::uintptr_t AddressOf(const Entry& entry) {
    return entry.address;
}

std::vector<std::uintptr_t> HostAddresses() {
    // Each QV_HOST_ENTRIES entry contributes one address in list order; the test below takes the
    // minimum and maximum, so the list needs at least one entry.
    std::vector<std::uintptr_t> addresses;
#define QV_ADDRESS(name, address, type) addresses.push_back(AddressOf(host::name));
    QV_HOST_ENTRIES(QV_ADDRESS)
#undef QV_ADDRESS
    return addresses;
}

const IMAGE_NT_HEADERS32& ProgramHeaders() {
    // GetModuleHandleA(nullptr) is the executable's base, and e_lfanew in its DOS header is the
    // offset of the NT headers, read with the 32-bit layout.
    auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(nullptr));
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

TEST_P(GameProcessTest, TheLaunchersImageHoldsEveryHostAddressAndNothingOfItsOwnThere) {
    const std::vector<std::uintptr_t> addresses = HostAddresses();
    const std::uintptr_t lowest = *std::min_element(addresses.begin(), addresses.end());
    const std::uintptr_t highest = *std::max_element(addresses.begin(), addresses.end());
    const game::GameRange range = game::TheGameRange();
    EXPECT_LE(range.begin, lowest);
    EXPECT_GE(range.end, game::HostRangeEnd);
    EXPECT_LT(highest, game::HostRangeEnd);

    const IMAGE_NT_HEADERS32& headers = ProgramHeaders();
    // Section addresses below are computed from ImageBase, which matches memory only if the image
    // sits at its preferred base, so a mismatch stops the test here.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)),
              headers.OptionalHeader.ImageBase);
    EXPECT_EQ(headers.OptionalHeader.ImageBase, game::HostRangeBegin);
    const auto* section = IMAGE_FIRST_SECTION(&headers);
    bool rangeFound = false;
    for (unsigned i = 0; i < headers.FileHeader.NumberOfSections; ++i, ++section) {
        // A section name fills up to 8 bytes with no terminator when it uses all 8, hence strnlen.
        const std::string name(reinterpret_cast<const char*>(section->Name),
                               strnlen(reinterpret_cast<const char*>(section->Name), 8));
        const std::uintptr_t begin = headers.OptionalHeader.ImageBase + section->VirtualAddress;
        const std::uintptr_t end = begin + section->Misc.VirtualSize;
        SCOPED_TRACE(name);
        // The section covering the whole range is the one that holds it; a raw size of zero makes
        // it uninitialised data that the loader fills with zeros.
        if (begin <= range.begin && end >= range.end) {
            rangeFound = true;
            EXPECT_EQ(section->SizeOfRawData, 0u) << "the range takes no room in the file";
            continue;
        }
        // Everything else: below the lowest host address or above the range.
        EXPECT_TRUE(end <= lowest || begin >= game::HostRangeEnd)
            << std::hex << begin << "-" << end;
    }
    EXPECT_TRUE(rangeFound) << "no section holds the game's range";
}

TEST_P(GameProcessTest, IsLargeAddressAwareAndGetsMemoryAboveTwoGigabytes) {
    EXPECT_NE(ProgramHeaders().FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0);
    // A fixed address above 2 GiB can be had only when the process's user space extends past 2
    // GiB, which the large-address-aware flag grants.
    void* high = VirtualAlloc(reinterpret_cast<void*>(0xC0000000), 0x10000,
                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    EXPECT_EQ(high, reinterpret_cast<void*>(0xC0000000));
    if (high != nullptr) {
        // The block is released so the address is free again for later tests.
        VirtualFree(high, 0, MEM_RELEASE);
    }
}

TEST_P(GameProcessTest, TheDllIsLoadedAwayFromItsPreferredBase) {
    std::string error;
    game::LoadedDll* dll =
        game::LoadDll(game::ShippedDllPath(), game::Placement::Elsewhere, &error);
    ASSERT_NE(dll, nullptr) << error;
    // LoadDll sets relocated by comparing base with the preferred base, so these two checks test
    // one comparison from both sides; finding an export shows the relocated image still answers
    // GetProcAddress.
    EXPECT_TRUE(dll->relocated);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(dll->base), dll->preferredBase);
    EXPECT_NE(game::FindExport(*dll, "SKSEPlugin_Query"), nullptr);
    game::UnloadDll(dll);
}

QV_ON_DLL(GameProcessTest);

} // namespace
