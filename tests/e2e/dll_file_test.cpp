// The DLL as players get it: a 32-bit x86 PE DLL that exports exactly the two
// entry points by their plain names and needs nothing beyond KERNEL32.dll and
// msvcrt.dll, which every Windows installation has.
#include "dll_path.h"
#include "pe_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>
#include <tuple>
#include <utility>

namespace {
using game::PeFile;

std::vector<std::string> ProblemsOf(const PeFile& file) {
    std::vector<std::string> problems;
    if (file.machine != game::MachineI386) {
        problems.push_back("machine is not i386");
    }
    if (file.optionalMagic != game::OptionalMagicPe32) {
        problems.push_back("not PE32");
    }
    if ((file.characteristics & game::CharacteristicDll) == 0) {
        problems.push_back("not marked as a DLL");
    }
    if ((file.characteristics & game::Characteristic32BitMachine) == 0) {
        problems.push_back("not marked for a 32-bit machine");
    }
    std::multiset<std::string> exports;
    for (const game::PeExport& entry : file.exports) {
        exports.insert(entry.name);
    }
    if (exports != std::multiset<std::string>{"SKSEPlugin_Load", "SKSEPlugin_Query"}) {
        std::string names;
        for (const std::string& name : exports) {
            names += " " + name;
        }
        problems.push_back("exports are" + names);
    }
    for (const game::PeImportedLibrary& library : file.imports) {
        // Windows compares library names without regard to case.
        if (strcasecmp(library.name.c_str(), "KERNEL32.dll") != 0 &&
            strcasecmp(library.name.c_str(), "msvcrt.dll") != 0) {
            problems.push_back("imports from " + library.name);
        }
    }
    return problems;
}

PeFile ReadShipped() {
    std::string error;
    auto file = game::ReadPeFile(game::ShippedDllPath(), &error);
    if (!file) {
        ADD_FAILURE() << game::ShippedDllPath() << ": " << error;
        return PeFile{};
    }
    return *file;
}

TEST(ShippedDll, IsA32BitDllWithTwoExportsAndTheTwoSystemLibraries) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    EXPECT_EQ(ProblemsOf(file), std::vector<std::string>{});
    // Both libraries are there: a plugin that imports neither is not this one.
    ASSERT_EQ(file.imports.size(), 2u);
    for (const game::PeImportedLibrary& library : file.imports) {
        EXPECT_FALSE(library.functions.empty()) << library.name;
    }
}

// The check itself catches each way the build could go wrong.
struct Damage {
    const char* what;
    const char* find;   // bytes of the file to overwrite (first occurrence)
    const char* change; // same length
};

class DamagedDll : public testing::TestWithParam<Damage> {};

TEST_P(DamagedDll, IsRejected) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    std::vector<std::uint8_t> bytes = file.bytes;
    const Damage& damage = GetParam();
    std::size_t length = std::strlen(damage.find);
    ASSERT_EQ(length, std::strlen(damage.change));
    auto at = std::search(bytes.begin(), bytes.end(), damage.find, damage.find + length);
    ASSERT_NE(at, bytes.end()) << damage.find;
    std::copy(damage.change, damage.change + length, at);

    std::string error;
    auto damaged = game::ParsePe(bytes, &error);
    ASSERT_TRUE(damaged.has_value()) << error;
    EXPECT_FALSE(ProblemsOf(*damaged).empty()) << damage.what;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDll,
                         testing::Values(Damage{"a decorated export", "SKSEPlugin_Load",
                                                "_SKSEPlugin_Loa"},
                                         Damage{"a third library", "msvcrt.dll", "msvcp1.dll"},
                                         Damage{"another kernel", "KERNEL32.dll", "KERNEL64.dll"}),
                         [](const testing::TestParamInfo<Damage>& info) {
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(ShippedDll, HeaderFlagsAreChecked) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    PeFile notDll = file;
    notDll.characteristics &= static_cast<std::uint16_t>(~game::CharacteristicDll);
    EXPECT_FALSE(ProblemsOf(notDll).empty());
    PeFile x64 = file;
    x64.machine = 0x8664;
    EXPECT_FALSE(ProblemsOf(x64).empty());
}

// Nothing is thrown inside the DLL, so nothing that throws, catches or
// unwinds may be linked into it: should another module's shared unwinder
// take over our frame tables, a throw would end the game. The link map names
// every archive member the linker took and why.
std::vector<std::string> ExceptionMachineryIn(const std::string& linkMap) {
    std::vector<std::string> found;
    for (const char* needle :
         {"__cxa_throw", "__gxx_personality_v0", "_Unwind_RaiseException", "libstdc++.a(",
          "libsupc++.a(", "libwinpthread.a(", "libpthread.a("}) {
        if (linkMap.find(needle) != std::string::npos) {
            found.push_back(needle);
        }
    }
    return found;
}

std::string ReadLinkMap() {
    std::ifstream file(QUORVANE_DLL_LINK_MAP_PATH, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(ShippedDll, LinksNoExceptionMachineryNorTheCxxOrThreadLibrary) {
    const std::string linkMap = ReadLinkMap();
    ASSERT_NE(linkMap.find("Quorvane"), std::string::npos)
        << "no link map at " << QUORVANE_DLL_LINK_MAP_PATH;
    EXPECT_EQ(ExceptionMachineryIn(linkMap), std::vector<std::string>{});
}

TEST(ShippedDll, TheLinkMapCheckFindsWhatAThrowWouldBring) {
    const char* lines[] = {
        "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++.a(eh_throw.o)\n"
        "                              obj.o (__cxa_throw)",
        "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_eh.a(unwind-dw2.o)\n"
        "                              obj.o (_Unwind_RaiseException)",
        " .text 0x6a1c2000 0x40 obj.o\n                0x6a1c2000 __gxx_personality_v0",
        "/usr/i686-w64-mingw32/lib/libwinpthread.a(libwinpthread_la-mutex.o)\n"
        "                              obj.o (pthread_mutex_lock)",
    };
    for (const char* line : lines) {
        EXPECT_FALSE(ExceptionMachineryIn(line).empty()) << line;
    }
}

// What runs when the game loads the DLL: the C runtime's start-up and one
// static initialiser of ours, the console lock's creation. A second one would
// be work inside the loader lock, where another module's locks may be held;
// ours have to be constant-initialised instead. The initialisers are the
// entries of the tables that the runtime's start-up walks: the constructor
// list (.ctors) and the C and C++ initialiser tables (.CRT$XI*, .CRT$XC*).
struct Initialiser {
    std::string section;
    std::string object; // the object file, or the archive and its member
    bool operator<(const Initialiser& other) const {
        return std::tie(section, object) < std::tie(other.section, other.object);
    }
};

// The one entry each may have, with its reason.
const std::map<Initialiser, const char*> AllowedInitialisers = {
    {{".ctors", "console_lock.cpp.obj"}, "creates the console lock"},
    {{".CRT$XIAA", "dllcrt2.o"}, "the C runtime's own start-up"},
    {{".CRT$XIA", "libmingw32.a(lib32_libmingw32_a-cinitexe.o)"}, "start of the C table"},
    {{".CRT$XIZ", "libmingw32.a(lib32_libmingw32_a-cinitexe.o)"}, "end of the C table"},
    {{".CRT$XCA", "libmingw32.a(lib32_libmingw32_a-cinitexe.o)"}, "start of the C++ table"},
    {{".CRT$XCZ", "libmingw32.a(lib32_libmingw32_a-cinitexe.o)"}, "end of the C++ table"},
};

bool IsInitialiserSection(const std::string& name) {
    return name.rfind(".ctors", 0) == 0 || name.rfind(".CRT$XI", 0) == 0 ||
           name.rfind(".CRT$XC", 0) == 0;
}

// Every input section of the link map that adds an entry to those tables. A
// line is " NAME 0xADDRESS 0xSIZE OBJECT"; a long name stands alone and the
// rest follows on the next line.
std::vector<Initialiser> InitialisersIn(const std::string& linkMap) {
    std::vector<Initialiser> found;
    std::istringstream lines(linkMap);
    std::string line;
    std::string pending; // a long name whose rest is on the next line
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        if (line.empty() || !(words >> first)) {
            pending.clear();
            continue;
        }
        std::string name;
        std::string address;
        if (line[0] == ' ' && IsInitialiserSection(first)) {
            name = first;
            if (!(words >> address)) {
                pending = name;
                continue;
            }
        } else if (!pending.empty() && std::isspace(static_cast<unsigned char>(line[0])) &&
                   first.rfind("0x", 0) == 0) {
            name = pending;
            address = first;
        } else {
            pending.clear();
            continue;
        }
        pending.clear();
        std::string size;
        std::string object;
        if (address.rfind("0x", 0) != 0 || !(words >> size >> object) ||
            std::stoul(size, nullptr, 16) == 0) {
            continue;
        }
        found.push_back({name, object.substr(object.rfind('/') + 1)});
    }
    return found;
}

std::vector<std::string> UnexpectedInitialisersIn(const std::string& linkMap) {
    std::vector<std::string> unexpected;
    for (const Initialiser& entry : InitialisersIn(linkMap)) {
        if (AllowedInitialisers.count(entry) == 0) {
            unexpected.push_back(entry.section + " from " + entry.object);
        }
    }
    return unexpected;
}

TEST(ShippedDll, RunsNoStaticInitialiserButTheConsoleLocksAndTheRuntimes) {
    const std::string linkMap = ReadLinkMap();
    ASSERT_NE(linkMap.find("Quorvane"), std::string::npos)
        << "no link map at " << QUORVANE_DLL_LINK_MAP_PATH;
    EXPECT_EQ(UnexpectedInitialisersIn(linkMap), std::vector<std::string>{});
    std::vector<Initialiser> found = InitialisersIn(linkMap);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const Initialiser& entry) { return entry.section == ".ctors"; }),
              1)
        << "the console lock's creation";
}

TEST(ShippedDll, TheInitialiserCheckFindsAnotherOne) {
    const std::string allowed =
        " .ctors         0x70a8a034        0x4 src/CMakeFiles/Quorvane.dir/console/"
        "console_lock.cpp.obj\n";
    const char* seeded[] = {
        // the compiler's frame registration, as its start-up files bring it
        " .ctors.65535   0x70a8a028        0x4 /usr/lib/gcc/i686-w64-mingw32/12-posix/crtend.o\n",
        // a static of ours that is not constant-initialised
        " .ctors         0x70a8a038        0x4 src/CMakeFiles/Quorvane.dir/log/log.cpp.obj\n",
        // an entry of the C++ table, its name too long to share the line
        " .CRT$XCU_a_long_name\n                0x70a93004        0x4 obj.o\n",
    };
    EXPECT_EQ(UnexpectedInitialisersIn(allowed), std::vector<std::string>{});
    for (const char* line : seeded) {
        EXPECT_EQ(UnexpectedInitialisersIn(allowed + line).size(), 1u) << line;
    }
    EXPECT_EQ(UnexpectedInitialisersIn(" .ctors 0x70a8a038 0x0 log.cpp.obj\n"),
              std::vector<std::string>{})
        << "an empty section adds no entry";
}

// Every function the DLL may import, with the oldest Windows that has it:
// for KERNEL32, the minimum client in Microsoft's documentation of the
// function; msvcrt.dll, the system's C runtime, has all of these from
// Windows XP on. The README promises Windows Vista or later. A new import
// fails here, so that a new dependency is seen in review, not at a player's.
enum class Oldest { WindowsXP, WindowsVista };
constexpr Oldest Promised = Oldest::WindowsVista;

const std::map<std::pair<std::string, std::string>, Oldest> AllowedImports = {
    {{"KERNEL32.dll", "AcquireSRWLockExclusive"}, Oldest::WindowsVista},
    {{"KERNEL32.dll", "CloseHandle"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "CreateThread"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "DeleteCriticalSection"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "EnterCriticalSection"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "GetLastError"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "GetModuleHandleW"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "GetProcAddress"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "InitializeCriticalSection"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "IsDBCSLeadByteEx"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "LeaveCriticalSection"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "MultiByteToWideChar"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "ReleaseSRWLockExclusive"}, Oldest::WindowsVista},
    {{"KERNEL32.dll", "Sleep"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "TlsGetValue"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "VirtualProtect"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "VirtualQuery"}, Oldest::WindowsXP},
    {{"KERNEL32.dll", "WideCharToMultiByte"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "__mb_cur_max"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_amsg_exit"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_errno"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_fsopen"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_initterm"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_iob"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_localtime64"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_lock"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_time64"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "_unlock"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "abort"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "atoi"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "calloc"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "fclose"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "fputc"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "free"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "fwrite"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "localeconv"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "malloc"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "memchr"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "memcmp"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "memcpy"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "memset"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "realloc"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "setlocale"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "strchr"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "strerror"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "strlen"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "strncmp"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "vfprintf"}, Oldest::WindowsXP},
    {{"msvcrt.dll", "wcslen"}, Oldest::WindowsXP},
};

// What the import table holds beyond the list ("+"), and what of the list it
// no longer holds ("-"): the list follows the DLL in both directions.
std::vector<std::string> ImportsApartFromTheList(const PeFile& file) {
    std::set<std::pair<std::string, std::string>> imported;
    for (const game::PeImportedLibrary& library : file.imports) {
        for (const game::PeImport& function : library.functions) {
            std::string name = function.name.empty() ? "ordinal " + std::to_string(function.ordinal)
                                                     : function.name;
            imported.insert({library.name, name});
        }
    }
    std::vector<std::string> apart;
    for (const auto& import : imported) {
        if (AllowedImports.count(import) == 0) {
            apart.push_back("+ " + import.first + " " + import.second);
        }
    }
    for (const auto& [import, oldest] : AllowedImports) {
        if (imported.count(import) == 0) {
            apart.push_back("- " + import.first + " " + import.second);
        }
    }
    return apart;
}

TEST(ShippedDll, ImportsOnlyTheListedFunctionsOfTheWindowsItPromises) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    EXPECT_EQ(ImportsApartFromTheList(file), std::vector<std::string>{});
    for (const auto& [import, oldest] : AllowedImports) {
        EXPECT_LE(oldest, Promised) << import.second << " needs a newer Windows";
    }
}

TEST(ShippedDll, TheImportCheckSeesANewImportAndAGoneOne) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    ASSERT_EQ(ImportsApartFromTheList(file), std::vector<std::string>{});
    PeFile seeded = file;
    for (game::PeImportedLibrary& library : seeded.imports) {
        if (strcasecmp(library.name.c_str(), "KERNEL32.dll") == 0) {
            library.functions.push_back(game::PeImport{"LoadLibraryA", 0, 0});
            library.functions.erase(library.functions.begin());
        }
    }
    EXPECT_EQ(ImportsApartFromTheList(seeded).size(), 2u);
}

TEST(PeFile, RejectsDamagedHeadersWithoutReadingOutsideTheFile) {
    PeFile file = ReadShipped();
    ASSERT_FALSE(file.bytes.empty());
    std::string error;
    for (std::size_t length : {std::size_t{0}, std::size_t{2}, std::size_t{0x40},
                               std::size_t{0x100}, std::size_t{0x200}}) {
        std::vector<std::uint8_t> cut(file.bytes.begin(),
                                      file.bytes.begin() + static_cast<long>(length));
        EXPECT_FALSE(game::ParsePe(cut, &error).has_value()) << length;
    }
    std::vector<std::uint8_t> sectionsCut(file.bytes.begin(), file.bytes.end() - 0x1000);
    EXPECT_FALSE(game::ParsePe(sectionsCut, &error).has_value());
    EXPECT_FALSE(error.empty());
}

} // namespace
