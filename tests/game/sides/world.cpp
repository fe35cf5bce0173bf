/*
 * Builds the simulated game around the loaded DLL: it installs the console, the VM host and a
 * string-cache routine, places three object references, each with a bound script object, and sets
 * the VM registry and handle policy so that lookups on them succeed. The helpers turn world
 * references into VM arguments and back, start a plugin through its query, load and registration
 * steps, and call registered functions through their run operation. InstallGame must follow the
 * resets of the host range, VM and extender, as StartPluginToTimePrints does. ReferenceArgument
 * and PrepareReferenceResult write into the shared VM configuration that the next call reads, so
 * the last of them wins.
 */
#include "world.h"

#include "address_space.h"
#include "console_sim.h"
#include "host/host_entries.h"
#include "msvc_side.h"
#include "string_cache_side.h"
#include "vm_host.h"
#include "windows_shims.h"

#include <cstddef>

namespace game {
namespace {
namespace host = quorvane::host;

// Stores the caller's pointer without copying, so the text must outlive its use through ref.
void QV_THISCALL PassTextThrough(host::StringCacheRef* ref, const char* text) {
    ref->text = text;
}

// The empty asm takes chunk as an input and clobbers memory, so the call keeps an observable use
// of the chunk and is not optimised away.
void QV_THISCALL PrintNothing(host::ConsoleManager*, const char* chunk, void*) {
    asm volatile("" : : "r"(chunk) : "memory");
}

// A field change that moves these offsets stops the build instead of producing objects laid out
// unlike the host's.
static_assert(offsetof(WorldScriptObject, classInfo) == 4);
static_assert(offsetof(WorldScriptObject, handleLow) == 16);
static_assert(offsetof(WorldScriptObject, lockWord) == 24);

struct WorldClassInfo {
    std::uint32_t referenceCount;
    const char* name;
};

// The registry keeps its own count on the class info for the life of the VM.
WorldClassInfo referenceClassInfo{1000, nullptr};

// Every form-type query that the registry answers reports this type.
constexpr std::uint32_t ReferenceFormType = 61;

// vmHandle's low 32 bits equal refHandle and its high word is 0xFFFF: guard's 0x0000FFFF00012C40
// splits into handleLow 0x00012C40 and handleHigh 0x0000FFFF.
struct Placed {
    const char* name;
    std::uint32_t refHandle;
    std::uint64_t vmHandle;
};
const Placed Places[] = {
    {"player", 0x00000014, 0x0000FFFF00000014ull},
    {"guard", 0x00012C40, 0x0000FFFF00012C40ull},
    {"chest", 0x0001A332, 0x0000FFFF0001A332ull},
};

// Rebuilt on each InstallGame, so pointers into it last only until the next install.
std::vector<WorldReference> world;
// A fixed array keeps each world entry's bound pointer at the same address across reinstalls.
WorldScriptObject boundObjects[std::size(Places)];

} // namespace

void InstallGame() {
    game::InstallSimulatedConsole();
    game::InstallVmHost();
    // Script calls carry texts of any length; the VM's own routine keeps 63
    // characters of them.
    game::InstallRoutine(host::SetStringCacheRef.address, StringCacheSideSetRoutine());

    referenceClassInfo.name = StringCacheSideIntern("ObjectReference");
    world.clear();
    for (std::size_t i = 0; i < std::size(Places); ++i) {
        void* reference = game::SimulatedReference(static_cast<unsigned>(i), Places[i].refHandle);
        // Bound objects live as long as the VM: the registry holds a count.
        boundObjects[i] = WorldScriptObject{0,
                                            &referenceClassInfo,
                                            {0, 0},
                                            static_cast<std::uint32_t>(Places[i].vmHandle),
                                            static_cast<std::uint32_t>(Places[i].vmHandle >> 32),
                                            10};
        // World entry i points at boundObjects[i], so names, console handles and bound objects
        // stay in Places order.
        world.push_back(
            WorldReference{Places[i].name, reference, Places[i].refHandle, &boundObjects[i]});
    }
    // foundObject stays null here and is filled only by PrepareReferenceResult for the current
    // selection.
    VmRegistrySetup* registry = VmRegistryConfig();
    registry->classInfoResult = true;
    registry->classInfo = &referenceClassInfo;
    registry->formTypeResult = true;
    registry->formType = ReferenceFormType;
    registry->findResult = true;
    registry->foundObject = nullptr;
    VmHandlePolicySetup* policy = VmHandlePolicyConfig();
    policy->hasType = true;
    policy->checkPasses = true;
}

const std::vector<WorldReference>& World() {
    return world;
}

// Linear search by exact name; the first match is returned.
const WorldReference* FindWorldReference(const std::string& name) {
    for (const WorldReference& reference : world) {
        if (reference.name == name) {
            return &reference;
        }
    }
    return nullptr;
}

const void* ReferenceClassInfo() {
    return &referenceClassInfo;
}

// The datum holds the interned copy's address, so the caller's text need not outlive the call.
VmValue StringArgument(const std::string& text) {
    const char* cached = StringCacheSideIntern(text.c_str());
    return VmValue{2, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cached))};
}

// A null reference gives {0, 0}, which ReferenceInResult reads as None; otherwise the tag is the
// class info's address and the datum is the bound object's address.
VmValue ReferenceArgument(const WorldReference* reference) {
    if (reference == nullptr) {
        return VmValue{0, 0};
    }
    VmHandlePolicyConfig()->objectForHandle = reference->reference;
    return VmValue{static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&referenceClassInfo)),
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(reference->bound))};
}

void PrepareReferenceResult() {
    // With selection 0x00012C40, guard matches, objectHandle becomes 0x0000FFFF00012C40 and the
    // find succeeds; an unknown selection gives handle 0, a null object and a failing find.
    std::uint32_t selected = host::ConsoleSelectionGlobal.Read();
    const WorldReference* found = nullptr;
    for (const WorldReference& reference : world) {
        if (reference.refHandle == selected) {
            found = &reference;
        }
    }
    VmHandlePolicyConfig()->objectHandle =
        found != nullptr ? (std::uint64_t{found->bound->handleHigh} << 32) | found->bound->handleLow
                         : 0;
    VmRegistryConfig()->foundObject = found != nullptr ? found->bound : nullptr;
    VmRegistryConfig()->findResult = found != nullptr;
}

// Only the datum is compared with each bound object's address; any other non-zero tag with an
// unknown datum gives null.
const WorldReference* ReferenceInResult(const VmValue& result) {
    if (result.typeTag == 0) {
        return nullptr;
    }
    for (const WorldReference& reference : world) {
        if (result.datum ==
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(reference.bound))) {
            return &reference;
        }
    }
    return nullptr;
}

// Both outputs are written even on failure, so whichever export is missing comes back null.
bool FindPluginEntries(const LoadedDll& dll, ExtenderQueryFn* query, ExtenderLoadFn* load) {
    *query =
        reinterpret_cast<ExtenderQueryFn>(const_cast<void*>(FindExport(dll, "SKSEPlugin_Query")));
    *load = reinterpret_cast<ExtenderLoadFn>(const_cast<void*>(FindExport(dll, "SKSEPlugin_Load")));
    return *query != nullptr && *load != nullptr;
}

// Resets come before InstallGame so it installs onto a cleared range, and thread creation fails so
// no start-up thread runs. The pass-through cache and silent print replace their routines only
// after start-up. On failure the reason comes from LoadDll or StartPlugin, and *dll may already be
// set.
void* StartPluginToTimePrints(const std::string& path, LoadedDll** dll, std::string* error) {
    ResetHostRange();
    VmReset();
    ExtenderReset();
    ResetWindows();
    Windows().threadCreation = ThreadCreation::Fail;
    InstallGame();
    *dll = LoadDll(path, Placement::PreferredBase, error);
    if (*dll == nullptr || !StartPlugin(**dll, error)) {
        return nullptr;
    }
    Install(host::SetStringCacheRef, &PassTextThrough);
    Install(host::ConsoleManagerPrint, &PrintNothing);
    return VmRegisteredFunction("PrintMessage");
}

// The text goes in uninterned, so with PassTextThrough it must stay alive for the call; the result
// is discarded.
void PrintThroughRunOperation(void* printMessage, const char* text) {
    VmStack stack{};
    VmMakeStack(&stack,
                VmValue{2, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(text))});
    VmValue result{0, 0};
    VmCallSlot22(printMessage, VmRegistry(), &result, &stack);
}

bool StartPlugin(const LoadedDll& dll, std::string* error) {
    ExtenderQueryFn query = nullptr;
    ExtenderLoadFn load = nullptr;
    if (!FindPluginEntries(dll, &query, &load)) {
        *error = "the DLL does not export SKSEPlugin_Query and SKSEPlugin_Load";
        return false;
    }
    return StartPlugin(query, load, error);
}

// Query, Load, the count of registration callbacks and callback 0 with the registry run in that
// order, and the first failure ends the start.
bool StartPlugin(ExtenderQueryFn query, ExtenderLoadFn load, std::string* error) {
    ExtenderPluginInfo info{};
    if (!ExtenderCallQuery(query, 0x09200000, 0, &info)) {
        *error = "SKSEPlugin_Query refused the game runtime 0x09200000";
        return false;
    }
    if (!ExtenderCallLoad(load, true)) {
        *error = "SKSEPlugin_Load answered false";
        return false;
    }
    // Zero callbacks or more than one both fail, and the message reports the count.
    if (ExtenderRecorded()->callbackCount != 1) {
        *error = "SKSEPlugin_Load handed over " +
                 std::to_string(ExtenderRecorded()->callbackCount) + " registration callbacks";
        return false;
    }
    if (!ExtenderCallRegistration(0, VmRegistry())) {
        *error = "the registration callback answered false";
        return false;
    }
    return true;
}

// With no registered function, returned becomes false and the untouched filler result comes back;
// otherwise returned carries the run operation's answer.
VmValue CallScriptFunction(const char* name, VmValue argument, bool* returned) {
    void* function = VmRegisteredFunction(name);
    VmValue result{0xCCCCCCCC, 0xCCCCCCCC}; // what the VM's result slot held before
    if (function == nullptr) {
        if (returned != nullptr) {
            *returned = false;
        }
        return result;
    }
    VmStack stack{};
    VmMakeStack(&stack, argument);
    bool answer = VmCallSlot22(function, VmRegistry(), &result, &stack);
    if (returned != nullptr) {
        *returned = answer;
    }
    return result;
}

} // namespace game
