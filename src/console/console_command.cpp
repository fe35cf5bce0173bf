/*
 * Runs script-given text as a console command. Null or empty text does nothing; otherwise, under
 * ConsoleLock, it looks up the console menu, fills a zeroed record with that menu and the text,
 * and hands the record to the host. Holders free the record and release the menu on every way out.
 */
#include "console/console_functions.h"
#include "console/console_lock.h"
#include "console/menu_lookup.h"
#include "host/host_entries.h"
#include "log/log.h"
#include "platform/platform.h"

#include <memory>

namespace quorvane {
namespace {

struct FreeToPlatformHeap {
    void operator()(void* block) const { platform::Free(block); }
};
using CommandRecordHolder = std::unique_ptr<host::ConsoleCommandRecord, FreeToPlatformHeap>;

} // namespace

void ExecuteCommand(host::StaticFunctionTag*, host::StringCacheRef text) {
    if (text.text == nullptr || text.text[0] == '\0') {
        return;
    }
    // Declared first, so it is released last, after the record and the menu are given back.
    ConsoleLockHolder lock;

    host::StringCacheRef* name = GetOrCreateConsoleMenuName();
    MenuHolder holder{LookUpMenu(host::MenuManagerGlobal.Read(), name)};
    if (holder.menu == nullptr) {
        WriteLog("Failed to get console pointer!");
        return;
    }

    // Without a record nothing is run; the holders still give everything back.
    CommandRecordHolder record(static_cast<host::ConsoleCommandRecord*>(
        platform::AllocateZeroed(sizeof(host::ConsoleCommandRecord))));
    if (record == nullptr) {
        return;
    }
    record->consoleMenu = holder.menu;
    // Points into the record itself, at its zero28 field.
    record->selfLink = reinterpret_cast<std::uint8_t*>(record.get()) +
                       offsetof(host::ConsoleCommandRecord, zero28);
    record->commandText = text.text;
    host::RunConsoleCommand(record.get());
}

} // namespace quorvane
