#include "scratch_directory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace game {
namespace fs = std::filesystem;

namespace {
fs::path home;
fs::path scratch;
} // namespace

void EnterScratchDirectory() {
    home = fs::current_path();
    // A name that no other test's process takes: creating the directory
    // fails for a name already taken, and the next one is tried.
    const fs::path temporary = fs::temp_directory_path();
    std::random_device device;
    std::mt19937 names(device() ^ static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&device)));
    for (;;) {
        fs::path candidate = temporary / ("quorvane-test-" + std::to_string(names()));
        std::error_code taken;
        if (fs::create_directory(candidate, taken)) {
            scratch = candidate;
            break;
        }
        if (taken) {
            std::fprintf(stderr, "game: no scratch directory in %s (%s)\n",
                         temporary.string().c_str(), taken.message().c_str());
            std::abort();
        }
    }
    fs::current_path(scratch);
}

void LeaveScratchDirectory() {
    if (scratch.empty()) {
        return;
    }
    fs::current_path(home);
    std::error_code ignored;
    fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(scratch, ignored);
    scratch.clear();
}

std::string ReadFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FileExists(const char* name) {
    return fs::exists(name);
}

void CreateLogFile(const std::string& content) {
    std::ofstream out("Quorvane.txt", std::ios::binary | std::ios::trunc);
    out << content;
}

std::time_t NinthOfDecember2026() {
    // Days from 1970-01-01 to 2026-12-09: 56 years with 14 leap days, then
    // the days of 2026 before December (334) and the 8 before the ninth.
    constexpr std::time_t Days = 56 * 365 + 14 + 334 + 8;
    return Days * 86400 + 17 * 3600 + 6 * 60 + 5;
}

} // namespace game
