// MinGW's shared DWARF runtime (libgcc_s_dw2-1.dll) as another module of the
// game's process may have loaded it: its module and the two functions that
// register and deregister unwind tables, every call noted for the test.
#include "kernel32.h"

#include <strings.h>

namespace game::kernel32 {

constexpr const char* SharedDwarfRuntimeName = "libgcc_s_dw2-1.dll";
alignas(16) const char sharedDwarfRuntime[16] = "shared runtime"; // stands for its module

bool SharedDwarfRuntimeLoaded() {
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    return Windows().sharedDwarfRuntimeLoaded;
}

bool NamesSharedDwarfRuntime(const char* name) {
    return name != nullptr && strcasecmp(name, SharedDwarfRuntimeName) == 0;
}

HANDLE SharedDwarfRuntimeModule() {
    return const_cast<char*>(sharedDwarfRuntime);
}

void NoteSharedRuntimeCall(const char* call) {
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    Windows().sharedRuntimeCalls.push_back(call);
}

QV_CRTAPI void RegisterFrameInfo(const void* begin, void* object) {
    NoteSharedRuntimeCall("__register_frame_info");
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    Windows().sharedRuntimeTables.push_back({begin, object, false});
}

QV_CRTAPI void* DeregisterFrameInfo(const void* begin) {
    NoteSharedRuntimeCall("__deregister_frame_info");
    std::lock_guard<std::recursive_mutex> lock(Windows().mutex);
    for (WindowsControl::FrameTables& tables : Windows().sharedRuntimeTables) {
        if (tables.begin == begin && !tables.deregistered) {
            tables.deregistered = true;
            return const_cast<void*>(tables.object);
        }
    }
    return nullptr;
}

} // namespace game::kernel32
