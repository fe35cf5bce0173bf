#include "log/log.h"

#include "platform/platform.h"

#include <cstdarg>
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
        stampLength = std::strftime(stamp, sizeof stamp, "%d %b %H:%M:%S ", &now);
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
