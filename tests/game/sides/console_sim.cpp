/*
 * Collects what the simulated console's host routines report and offers tests thin wrappers over
 * the C side. InstallSimulatedConsole resets the C side with a static hook table, clears every
 * record and test hook, then installs the console routines, the globals and the default menu
 * table. Each hook pushes its record under `mutex` and copies the test's std::function, then calls
 * that copy after unlocking so the test hook may re-enter the plugin. All tests share the single
 * `console` object.
 */
#include "console_sim.h"

#include "address_space.h"

#include <cstring>

namespace testhost {
namespace host = quorvane::host;

namespace {

SimulatedConsole* console = new SimulatedConsole; // never destroyed: threads may outlive main

// When the argument list is non-null, the first four 32-bit words it points to are copied. A null
// list sets argumentListNull and leaves the words zeroed.
void Printed(const void* manager, const char* format, const void* arguments) {
    PrintedChunk chunk{format, manager, {}, arguments == nullptr, std::this_thread::get_id()};
    if (arguments != nullptr) {
        std::memcpy(chunk.argumentWords.data(), arguments, sizeof chunk.argumentWords);
    }
    std::function<void(const PrintedChunk&)> hook;
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        if (!PercentOnlyInPairs(chunk.text)) {
            ++console->chunksWithLonePercent;
        }
        // The event's index is printed.size() read under the same lock just before the push, so it
        // is the position the chunk is about to take.
        console->events.push_back(
            {ConsoleEvent::Kind::Print, console->printed.size(), chunk.thread});
        console->printed.push_back(chunk);
        hook = console->onPrint;
    }
    if (hook) {
        hook(chunk);
    }
}

// The 64-byte record is copied before locking, and the word at offset 36 is read as the pointer to
// the command text, with null shown as "<null>". The menu's reference count is taken now, so it is
// the count during the command; it is -1 when no console menu is set.
void CommandRan(const void* record) {
    CommandRun run{};
    run.recordAddress = reinterpret_cast<std::uintptr_t>(record);
    std::memcpy(run.bytes.data(), record, run.bytes.size());
    const char* text = reinterpret_cast<const char*>(run.Word(36));
    run.text = text != nullptr ? text : "<null>";
    run.consoleMenuReferences =
        console->consoleMenu != nullptr ? MenuReferences(console->consoleMenu) : -1;
    run.thread = std::this_thread::get_id();
    std::function<void(const CommandRun&)> hook;
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        console->events.push_back(
            {ConsoleEvent::Kind::Command, console->commands.size(), run.thread});
        console->commands.push_back(run);
        hook = console->onCommand;
    }
    if (hook) {
        hook(run);
    }
}

void ReferenceSelected(unsigned handle) {
    std::lock_guard<std::mutex> lock(console->mutex);
    console->selectedHandles.push_back(handle);
    // The selection global is written as well as recorded, so later reads of
    // ConsoleSelectionGlobal see the selected handle.
    Set(host::ConsoleSelectionGlobal, static_cast<host::ReferenceHandle>(handle));
}

void MenuReferenceSet(const void* menu, unsigned argument) {
    std::lock_guard<std::mutex> lock(console->mutex);
    console->menuSelectionCalls.push_back({menu, argument, MenuReferences(menu)});
    // Only an argument of 0 clears the selection to InvalidHandle. Any other argument leaves the
    // global as it was.
    if (argument == 0) {
        Set(host::ConsoleSelectionGlobal, InvalidHandle);
    }
}

void InitializeStep(unsigned step) {
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        console->initializeSteps.push_back(step);
        hook = console->onInitializeStep;
    }
    if (hook) {
        hook(step);
    }
}

void StringCached(const char* text) {
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        hook = console->onStringCached;
    }
    if (hook) {
        hook(text);
    }
}

void MenuReleased(const void* menu) {
    std::function<void(const void*)> hook;
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        hook = console->onMenuRelease;
    }
    if (hook) {
        hook(menu);
    }
}

// Keys go through CachedString, so each entry holds the same pointer the cache hands out for that
// text. Index 0, the console menu, is stored under "Console".
void BuildDefaultMenuTable() {
    constexpr std::uint32_t Buckets = 16;
    SetMenuTable(Buckets, true);
    const char* names[] = {"HUD Menu", "Journal Menu", "Console", "MessageBoxMenu"};
    void* menus[] = {SimulatedMenu(1), SimulatedMenu(2), SimulatedMenu(0), SimulatedMenu(3)};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const char* key = CachedString(names[i]);
        AddMenuEntry(BucketOf(key, Buckets), key, menus[i]);
    }
}

} // namespace

// memcpy allows an unaligned read. offset + 4 must not exceed the 64 bytes of the record.
std::uint32_t CommandRun::Word(std::size_t offset) const {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

// A "%%" pair adds one '%' and skips its second half. A lone '%' is copied as it is, so "50%% off"
// shows as "50% off".
std::string SimulatedConsole::ShownText() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string shown;
    for (const PrintedChunk& chunk : printed) {
        for (std::size_t i = 0; i < chunk.text.size(); ++i) {
            shown += chunk.text[i];
            if (chunk.text[i] == '%' && i + 1 < chunk.text.size() && chunk.text[i + 1] == '%') {
                ++i;
            }
        }
    }
    return shown;
}

// Returns the C side's live counts by reference, not a snapshot.
const ConsoleSideCounts& SimulatedConsole::Counts() const {
    return *ConsoleSideCounted();
}

SimulatedConsole& InstallSimulatedConsole() {
    static const ConsoleSideHooks hooks{Printed,          CommandRan,     ReferenceSelected,
                                        MenuReferenceSet, InitializeStep, StringCached,
                                        MenuReleased};
    ConsoleSideReset(&hooks);
    {
        std::lock_guard<std::mutex> lock(console->mutex);
        console->printed.clear();
        console->commands.clear();
        console->events.clear();
        console->selectedHandles.clear();
        console->menuSelectionCalls.clear();
        console->initializeSteps.clear();
        console->chunksWithLonePercent = 0;
        console->onPrint = nullptr;
        console->onCommand = nullptr;
        console->onInitializeStep = nullptr;
        console->onStringCached = nullptr;
        console->onMenuRelease = nullptr;
    }
    console->consoleManager = static_cast<host::ConsoleManager*>(ConsoleSideConsoleManager());
    console->menuManager = static_cast<host::MenuManager*>(ConsoleSideMenuManager());
    console->consoleMenu = SimulatedMenu(0);
    console->consoleName = CachedString("Console");

    // The routines are installed before the globals that point at the managers are set.
    InstallRoutinesOf(RoutineSide::Console);

    Set(host::ConsoleManagerGlobal, console->consoleManager);
    Set(host::MenuManagerGlobal, console->menuManager);
    Set(host::InvalidReferenceHandleGlobal, InvalidHandle);
    Set(host::ConsoleSelectionGlobal, InvalidHandle);
    MarkConsoleUp(false);
    BuildDefaultMenuTable();
    return *console;
}

SimulatedConsole& Console() {
    return *console;
}

const char* CachedString(const char* text) {
    return ConsoleSideCachedString(text);
}

// The mask is correct only when bucketCount is a power of two. For example, a hash of 0x35 with 16
// buckets gives bucket 5.
std::uint32_t BucketOf(const char* text, std::uint32_t bucketCount) {
    return ConsoleSideHash(text) & (bucketCount - 1);
}

void SetMenuTable(std::uint32_t bucketCount, bool withBuckets) {
    ConsoleSideSetMenuTable(bucketCount, withBuckets ? 1 : 0);
}

void AddMenuEntry(std::uint32_t bucket, const char* key, void* menu) {
    ConsoleSideAddMenuEntry(bucket, key, menu);
}

void SetStaleBucket(std::uint32_t bucket, const char* key, void* menu) {
    ConsoleSideSetStaleBucket(bucket, key, menu);
}

void SetChainEnd(const char* key, void* menu) {
    ConsoleSideSetChainEnd(key, menu);
}

void CutChain(std::uint32_t bucket, unsigned entries) {
    ConsoleSideCutChain(bucket, entries);
}

void* SimulatedMenu(unsigned index) {
    return ConsoleSideMenu(index);
}

int MenuReferences(const void* menu) {
    return ConsoleSideMenuReferences(menu);
}

host::TESObjectREFR* SimulatedReference(unsigned index, std::uint32_t handle, bool live) {
    void* reference = ConsoleSideReference(index);
    ConsoleSideSetReference(reference, handle, live ? 1 : 0);
    return static_cast<host::TESObjectREFR*>(reference);
}

int ReferenceCount(const host::TESObjectREFR* reference) {
    return ConsoleSideReferenceCount(reference);
}

void MarkConsoleUp(bool up) {
    // Any non-null value will do: the plugin only compares them with zero.
    static const int somewhere[3] = {};
    Set(host::ConsoleReadinessGlobal1, up ? static_cast<const void*>(&somewhere[0]) : nullptr);
    Set(host::ConsoleReadinessGlobal2, up ? static_cast<const void*>(&somewhere[1]) : nullptr);
    Set(host::ConsoleReadinessGlobal3, up ? static_cast<const void*>(&somewhere[2]) : nullptr);
}

// Each "%%" is skipped as a whole pair. So "100%%" passes, while "100%", "%d" and "%%%" fail.
bool PercentOnlyInPairs(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 1 == text.size() || text[i + 1] != '%') {
                return false;
            }
            ++i;
        }
    }
    return true;
}

} // namespace testhost
