// What only a real runtime shows, on the shipped DLL in Wine's process: the
// shared unwinder of the MinGW packages loaded before the DLL.
#include "dll_path.h"
#include "plugin_under_test.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {
// The MinGW packages' shared unwinder, as another mod may have loaded it
// into the game: the DLL's start-up finds it and registers its unwind tables
// there instead of with its own unwinder, and takes them back when it is
// unloaded, so that the shared unwinder keeps no tables of a DLL that is gone.
class SharedUnwinderTest : public testing::TestWithParam<game::Build> {};

using FindFdeFn = const void*(__cdecl*)(void* pc, void* bases);

TEST_P(SharedUnwinderTest, TheDllRegistersItsTablesThereAndTakesThemBack) {
    HMODULE unwinder =
        LoadLibraryExA(QUORVANE_SHARED_UNWINDER, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(unwinder, nullptr) << QUORVANE_SHARED_UNWINDER << " (error " << GetLastError() << ")";
    auto findFde = reinterpret_cast<FindFdeFn>(
        reinterpret_cast<void*>(GetProcAddress(unwinder, "_Unwind_Find_FDE")));
    ASSERT_NE(findFde, nullptr);

    std::string error;
    game::LoadedDll* dll =
        game::LoadDll(game::ShippedDllPath(), game::Placement::PreferredBase, &error);
    ASSERT_NE(dll, nullptr) << error;
    void* query = const_cast<void*>(game::FindExport(*dll, "SKSEPlugin_Query"));
    ASSERT_NE(query, nullptr);
    void* inQuery = static_cast<std::uint8_t*>(query) + 1;
    std::uint32_t bases[3] = {};
    EXPECT_NE(findFde(inQuery, bases), nullptr)
        << "the DLL's tables are not in the shared unwinder";

    // The address is not touched: the lookup only walks the registered tables.
    game::UnloadDll(dll);
    EXPECT_EQ(findFde(inQuery, bases), nullptr)
        << "the shared unwinder still holds the tables of an unloaded DLL";
}

QV_ON_DLL(SharedUnwinderTest);

} // namespace
