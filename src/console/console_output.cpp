#include "console/console_functions.h"
#include "console/console_lock.h"
#include "console/console_text.h"
#include "host/host_entries.h"

#include <cstdint>

namespace quorvane {

void PrintMessage(host::StaticFunctionTag*, host::StringCacheRef text) {
    if (text.text == nullptr || text.text[0] == '\0') {
        return;
    }
    // Without storage for the escaped text the script just gets nothing
    // printed: no lock taken, nothing logged.
    HeapTextHolder escaped{EscapeForConsole(text.text)};
    if (escaped.text.data == nullptr) {
        return;
    }

    ConsoleLockHolder lock;
    // The chunks hold no conversion, so the console reads nothing through the
    // argument list; should it read anyway, it finds zeros rather than null.
    std::uint32_t noArguments[4] = {};
    ForEachChunk(escaped.text, [&noArguments](const char* chunk) {
        // The console may come and go between chunks; without one the chunk
        // is dropped.
        host::ConsoleManager* console = host::ConsoleManagerGlobal.Read();
        if (console != nullptr) {
            host::ConsoleManagerPrint(console, chunk, noArguments);
        }
    });
}

} // namespace quorvane
