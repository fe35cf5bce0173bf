// Finding the console menu by name in the host's menu table, shared by
// command execution and the selection.
#pragma once

#include "host/host_entries.h"

namespace quorvane {

// The host string "Console": the one made by the first use that got one,
// kept for the life of the process, or made now. Null when none could be made
// (the plugin's heap gave no storage, or the host's cache gave no text); a
// later call tries again. Safe to call from several threads at once, with or
// without ConsoleLock: at most one is ever kept.
host::StringCacheRef* GetOrCreateConsoleMenuName();

// The menu named name in the menu manager's table, with one reference taken
// for the caller, or null. A null manager, a null name or a name without text
// is no menu.
void* LookUpMenu(host::MenuManager* menuManager, const host::StringCacheRef* name);

// Gives back the reference that LookUpMenu took and clears holder; nothing
// for a null holder.
void ReleaseMenu(void*& holder);

// Holds a menu from LookUpMenu for a scope: ReleaseMenu on every way out.
// Not copied: a copy would give the reference back twice.
struct MenuHolder {
    explicit MenuHolder(void* held) : menu(held) {}
    ~MenuHolder() { ReleaseMenu(menu); }
    MenuHolder(const MenuHolder&) = delete;
    MenuHolder& operator=(const MenuHolder&) = delete;

    void* menu;
};

} // namespace quorvane
