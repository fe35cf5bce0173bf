// libFuzzer: WriteLog with any message format free of conversions, of any
// length, at any clock value. The file must hold exactly one line: the stamp
// (or none where the clock cannot be read as local time), the message cut at
// 511 characters, CR LF; AddressSanitizer catches any write past the buffers.
#include "log/log.h"

#include "scratch_directory.h"
#include "windows_shims.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The stamp as the log file's format defines it; the simulated system reads its
// clock as UTC.
std::string ExpectedStamp(std::time_t clock) {
    std::tm when{};
    if (gmtime_r(&clock, &when) == nullptr) {
        return "";
    }
    char stamp[80];
    return std::string(stamp, std::strftime(stamp, sizeof stamp, "%d %b %H:%M:%S ", &when));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    game::EnterScratchDirectory();
    std::atexit(game::LeaveScratchDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t clock = 0;
    if (size >= sizeof clock) {
        std::memcpy(&clock, data, sizeof clock);
        data += sizeof clock;
        size -= sizeof clock;
    }
    // The virtual clock counts milliseconds: seconds it cannot hold are held
    // at its limit, which is as far out of any calendar's range.
    constexpr std::int64_t Limit = INT64_MAX / 1000;
    clock = std::clamp(clock, -Limit, Limit);
    game::Windows().clockMilliseconds = clock * 1000;

    // The message as the file should show it, and a format that says exactly
    // that: each "%" doubled, so that the format holds no conversion.
    std::string message(reinterpret_cast<const char*>(data), size);
    message.resize(std::strlen(message.c_str()));
    std::string format;
    for (char c : message) {
        format += c;
        if (c == '%') {
            format += '%';
        }
    }

    std::fclose(std::fopen(quorvane::LogFileName, "wb"));
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
    quorvane::WriteLog(format.c_str());
#pragma clang diagnostic pop

    const std::string expected =
        ExpectedStamp(static_cast<std::time_t>(clock)) + message.substr(0, 511) + "\r\n";
    const std::string written = game::ReadFile(quorvane::LogFileName);
    if (written != expected) {
        std::fprintf(stderr, "log line differs\n expected: [%s]\n written:  [%s]\n",
                     expected.c_str(), written.c_str());
        std::abort();
    }
    return 0;
}
