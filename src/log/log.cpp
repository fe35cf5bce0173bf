#include "log/log.h"

#include "platform/platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quorvane {

namespace {
constexpr std::size_t StampBufferSize = 80;
constexpr std::size_t MessageBufferSize = 512;

// The C runtime's append mode is no atomic append: each write moves that
// open's position to the end of the file and then writes, in two steps, so
// two lines written at once can land on the same end and one covers the
// other. One line at a time, then. Zero-filled, so ready at load without any
// work; taken only around the file work, never while calling the game.
constinit platform::StaticLock LogLock{};

// The runtime's month names follow its locale, and that locale is the whole
// process's: any other module in the game may set it, and strftime's "%b"
// then gives "Dez" or "déc." in another code page. The stamp is ours to keep
// English and 16 characters wide.
constexpr char MonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool InRange(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

char* PutTwoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "%d %b %H:%M:%S " of the C locale, written by hand. A time whose fields the
// runtime could not have given counts as one that could not be converted: no
// stamp. Returns the stamp's length, 16, or 0.
std::size_t FormatStamp(const std::tm& time, char* out) {
    if (!InRange(time.tm_mday, 1, 31) || !InRange(time.tm_mon, 0, 11) ||
        !InRange(time.tm_hour, 0, 23) || !InRange(time.tm_min, 0, 59) ||
        !InRange(time.tm_sec, 0, 60)) {
        return 0;
    }
    char* at = PutTwoDigits(out, time.tm_mday);
    *at++ = ' ';
    std::memcpy(at, MonthNames[time.tm_mon], 3);
    at += 3;
    *at++ = ' ';
    at = PutTwoDigits(at, time.tm_hour);
    *at++ = ':';
    at = PutTwoDigits(at, time.tm_min);
    *at++ = ':';
    at = PutTwoDigits(at, time.tm_sec);
    *at++ = ' ';
    return static_cast<std::size_t>(at - out);
}
} // namespace

void WriteLog(const char* format, ...) noexcept {
    // The file's existence is the switch: an append open would create it.
    std::FILE* probe = platform::OpenForReading(LogFileName);
    if (probe == nullptr) {
        return;
    }
    std::fclose(probe);

    // The line is made before the lock, so that a writer waiting for the
    // file waits only for another line's file work.
    char stamp[StampBufferSize];
    std::size_t stampLength = 0;
    std::tm now{};
    if (platform::CurrentLocalTime(&now)) {
        stampLength = FormatStamp(now, stamp);
    }

    char message[MessageBufferSize];
    va_list arguments;
    va_start(arguments, format);
    int expanded = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // A longer message is cut to what fits; a formatting error writes no
    // message but still ends the line.
    message[sizeof message - 1] = '\0';
    std::size_t messageLength = expanded < 0 ? 0 : std::strlen(message);

    platform::StaticLockHolder holder(LogLock);
    std::FILE* file = platform::OpenForAppending(LogFileName);
    if (file == nullptr) {
        return;
    }
    std::fwrite(stamp, 1, stampLength, file);
    std::fwrite(message, 1, messageLength, file);
    std::fwrite("\r\n", 1, 2, file);
    // The close writes the line: the runtime holds it until then.
    std::fclose(file);
}

} // namespace quorvane
