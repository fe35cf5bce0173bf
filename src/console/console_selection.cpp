#include "console/console_functions.h"
#include "console/menu_lookup.h"
#include "host/host_entries.h"
#include "log/log.h"

namespace quorvane {

// Neither function takes ConsoleLock.

void SetSelectedReference(host::StaticFunctionTag*, host::TESObjectREFR* reference) {
    if (reference != nullptr) {
        host::ReferenceHandle handle = 0;
        host::GetReferenceHandle(reference, &handle);
        if (handle != 0) {
            host::SelectConsoleReference(handle);
            return;
        }
    }

    // None, or a reference without a handle: clear the selection.
    host::StringCacheRef* name = GetOrCreateConsoleMenuName();
    MenuHolder holder{LookUpMenu(host::MenuManagerGlobal.Read(), name)};
    if (holder.menu == nullptr) {
        WriteLog("Failed to get console pointer in set reference!");
    } else {
        host::SetConsoleMenuReference(holder.menu, 0);
    }
}

host::TESObjectREFR* GetSelectedReference(host::StaticFunctionTag*) {
    host::ReferenceHandle handle = host::ConsoleSelectionGlobal.Read();
    if (handle == host::InvalidReferenceHandleGlobal.Read()) {
        return nullptr;
    }
    if (handle == 0) {
        return nullptr;
    }
    host::TESObjectREFR* pointer = nullptr;
    host::LookUpReferenceByHandle(&handle, &pointer);
    if (pointer == nullptr) {
        return nullptr;
    }
    // The look-up took a count for us; drop it again so the reference's count
    // is as before. The pointer stays valid while the host keeps the reference.
    host::TESObjectREFR* copy = pointer;
    host::ReleaseReferencePointer(&pointer);
    return copy;
}

} // namespace quorvane
