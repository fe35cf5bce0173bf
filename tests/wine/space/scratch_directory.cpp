/*
 * Gives the tests a fresh working directory under the system's temporary directory and later
 * returns to the previous one, deleting the fresh tree. Enter must run before Leave, and the file
 * helpers act on whichever directory is current.
 */
#include "scratch_directory.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace game {
namespace fs = std::filesystem;

namespace {
fs::path home;
fs::path scratch;
} // namespace

void EnterScratchDirectory() {
    home = fs::current_path();
    const fs::path temporary = fs::temp_directory_path();
    // Tries names until one is free: create_directory returns false when the candidate already
    // exists, so a directory left by an earlier run with the same process id is skipped.
    for (unsigned attempt = 0;; ++attempt) {
        fs::path candidate = temporary / ("quorvane-test-" + std::to_string(GetCurrentProcessId()) +
                                          "-" + std::to_string(attempt));
        std::error_code exists;
        if (fs::create_directory(candidate, exists)) {
            scratch = candidate;
            break;
        }
    }
    fs::current_path(scratch);
}

void LeaveScratchDirectory() {
    if (scratch.empty()) {
        return;
    }
    // Returns home first, so the tree being removed is no longer the process's current directory;
    // removal errors are ignored.
    fs::current_path(home);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    scratch.clear();
}

std::string ReadFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        // A marker rather than an empty string, so a test can tell a missing file from an empty
        // one.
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
    // Adds 17:06:05 within that day: 61565 seconds.
    return Days * 86400 + 17 * 3600 + 6 * 60 + 5;
}

} // namespace game
