// KERNEL32's modules: none is known by name but MinGW's shared runtime when
// the test has it loaded.
#include "kernel32.h"

#include <cstring>

namespace game::kernel32 {

QV_WINAPI BOOL FreeLibrary(void* module) {
    if (module == SharedDwarfRuntimeModule()) {
        NoteSharedRuntimeCall("FreeLibrary");
        if (!Windows().ReleaseSharedRuntimeReference()) {
            ReportUnimplemented("KERNEL32.dll",
                                "FreeLibrary (of a reference to the shared runtime it never took)");
        }
    }
    return True;
}

// No module is known by name but the shared DWARF runtime when it is loaded:
// otherwise the DLL's runtime keeps to its own static unwinder.
QV_WINAPI void* GetModuleHandleA(const char* name) {
    if (NamesSharedDwarfRuntime(name) && SharedDwarfRuntimeLoaded()) {
        NoteSharedRuntimeCall("GetModuleHandleA");
        return SharedDwarfRuntimeModule();
    }
    SetThreadError(ErrorModNotFound);
    return nullptr;
}
QV_WINAPI void* GetModuleHandleW(const WideChar*) {
    SetThreadError(ErrorModNotFound);
    return nullptr;
}
QV_WINAPI void* LoadLibraryA(const char* name) {
    if (NamesSharedDwarfRuntime(name) && SharedDwarfRuntimeLoaded()) {
        NoteSharedRuntimeCall("LoadLibraryA");
        Windows().TakeSharedRuntimeReference();
        return SharedDwarfRuntimeModule();
    }
    SetThreadError(ErrorModNotFound);
    return nullptr;
}
QV_WINAPI void* LoadLibraryW(const WideChar*) {
    SetThreadError(ErrorModNotFound);
    return nullptr;
}

QV_WINAPI void* GetProcAddress(void* module, const char* name) {
    // A name below 0x10000 is an ordinal.
    if (module == SharedDwarfRuntimeModule() && reinterpret_cast<std::uintptr_t>(name) >= 0x10000) {
        NoteSharedRuntimeCall("GetProcAddress");
        if (std::strcmp(name, "__register_frame_info") == 0) {
            return reinterpret_cast<void*>(&RegisterFrameInfo);
        }
        if (std::strcmp(name, "__deregister_frame_info") == 0) {
            return reinterpret_cast<void*>(&DeregisterFrameInfo);
        }
    }
    SetThreadError(ErrorProcNotFound);
    return nullptr;
}

} // namespace game::kernel32
