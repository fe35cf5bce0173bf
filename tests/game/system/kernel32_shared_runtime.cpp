// MinGW's shared DWARF runtime (libgcc_s_dw2-1.dll) as another module of the
// game's process may have loaded it: its module and the two functions that
// register and deregister unwind tables, every call noted for the test.
#include "kernel32.h"

#include <strings.h>

namespace game::kernel32 {

constexpr const char* SharedDwarfRuntimeName = "libgcc_s_dw2-1.dll";
alignas(16) const char sharedDwarfRuntime[16] = "shared runtime"; // stands for its module

bool SharedDwarfRuntimeLoaded() {
    return Windows().SharedDwarfRuntimeIsLoaded();
}

bool NamesSharedDwarfRuntime(const char* name) {
    return name != nullptr && strcasecmp(name, SharedDwarfRuntimeName) == 0;
}

HANDLE SharedDwarfRuntimeModule() {
    return const_cast<char*>(sharedDwarfRuntime);
}

void NoteSharedRuntimeCall(const char* call) {
    Windows().NoteSharedRuntimeCall(call);
}

QV_CRTAPI void RegisterFrameInfo(const void* begin, void* object) {
    NoteSharedRuntimeCall("__register_frame_info");
    Windows().RegisterFrameTables(begin, object);
}

QV_CRTAPI void* DeregisterFrameInfo(const void* begin) {
    NoteSharedRuntimeCall("__deregister_frame_info");
    return const_cast<void*>(Windows().DeregisterFrameTables(begin));
}

} // namespace game::kernel32
