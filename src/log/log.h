// The log file: the plugin's only trace of its failures. Logging is on while
// "Quorvane.txt" exists in the current directory; the plugin never creates it.
#pragma once

namespace quorvane {

inline constexpr const char* LogFileName = "Quorvane.txt";

// Appends one line: a local-time stamp, the message formatted printf-style
// (cut at 511 characters), CR LF. Silent in every failure. Lines written at
// once from several threads go to the file one after the other: a call may
// wait for another thread's line, also for the one that a console command
// writes while it holds ConsoleLock. It takes no other lock and calls nothing
// of the game.
void WriteLog(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

} // namespace quorvane
