// The game's console as the plugin meets it, compiled as the game's own code
// (MSVC, 32-bit): the console manager and its print operation, the menu
// manager with its menu table and counted menus, cached strings, the command
// routine, object references with their handles, and the two initialisation
// routines. What happens is reported to the test side through the hooks.
#include "console_side.h"

namespace {

template <typename Member> const void* CodeAddress(Member member) {
    // Single inheritance: a pointer to a non-virtual member is the code address.
    static_assert(sizeof(Member) == sizeof(void*));
    const void* address;
    // A pointer to member cannot be cast to an object pointer, so its bytes are copied out
    // instead.
    __builtin_memcpy(&address, &member, sizeof address);
    return address;
}

// Returns the count after the increment, so the first call on a zeroed counter returns 1.
unsigned Add(unsigned& counter) {
    return __atomic_add_fetch(&counter, 1u, __ATOMIC_SEQ_CST);
}

// Any hook may be null, and every call site checks it first; both globals are replaced by
// ConsoleSideReset.
ConsoleSideHooks hooks;
ConsoleSideCounts counts;

// --- the console manager -----------------------------------------------------

struct ConsoleManager {
    unsigned hostWords[16];
    // The host's formatted print: format and its argument list (va_list).
    void Print(const char* format, char* arguments) {
        // The argument pointer is handed on as received; this routine neither walks nor copies the
        // list.
        if (hooks.printed != nullptr) {
            hooks.printed(this, format, arguments);
        }
    }
};

ConsoleManager consoleManager;

// --- cached strings ----------------------------------------------------------

constexpr unsigned CachedCapacity = 64;
constexpr unsigned CachedLength = 64;
// Holds up to 64 texts of at most 63 characters plus the terminator.
char cached[CachedCapacity][CachedLength];
unsigned cachedCount;
int cacheLock;

bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

const char* Cache(const char* text) {
    // Spins until the exchange finds the lock at 0; the release store below publishes the new slot
    // to the next holder.
    while (__atomic_exchange_n(&cacheLock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    const char* found = nullptr;
    // A linear search that stops at the first equal slot.
    for (unsigned i = 0; i < cachedCount && found == nullptr; ++i) {
        if (SameText(cached[i], text)) {
            found = cached[i];
        }
    }
    // Once all 64 slots hold texts, a new text gets nullptr, while a text already stored is still
    // found.
    if (found == nullptr && cachedCount < CachedCapacity) {
        char* slot = cached[cachedCount++];
        unsigned n = 0;
        // A text of 64 or more characters keeps only its first 63, so it never compares equal to
        // its stored copy and each such call takes another slot.
        for (; n + 1 < CachedLength && text[n] != '\0'; ++n) {
            slot[n] = text[n];
        }
        slot[n] = '\0';
        found = slot;
    }
    __atomic_store_n(&cacheLock, 0, __ATOMIC_RELEASE);
    return found;
}

struct StringCacheRef {
    const char* text;
    void Init(const char* source) {
        // The hook sees the caller's own pointer, before any copy is made.
        Add(counts.initStringCalls);
        if (hooks.stringCached != nullptr) {
            hooks.stringCached(source);
        }
        // Holds the cached copy, or nullptr when the cache is full.
        text = Cache(source);
    }
};

unsigned Hash(const char* key) {
    unsigned hash = 2166136261u; // FNV-1a
    for (; *key != '\0'; ++key) {
        // FNV-1a over the bytes as unsigned chars; the multiply wraps modulo 2^32.
        hash = (hash ^ static_cast<unsigned char>(*key)) * 16777619u;
    }
    return hash;
}

// The host routine returns its hash through the result pointer rather than as a return value.
void HashStringKey(unsigned* result, const char* key) {
    Add(counts.hashCalls);
    *result = Hash(key);
}

// --- menus and the menu manager ----------------------------------------------

struct Menu {
    // Signed, so a release past zero shows up as a negative count.
    int references;
    unsigned hostWords[7];
    void AddReference() { __atomic_add_fetch(&references, 1, __ATOMIC_SEQ_CST); }
    void ReleaseReference() {
        // A release from 0 leaves -1 and bumps menuUnderflows; the hook is told of every release,
        // underflows included.
        if (__atomic_sub_fetch(&references, 1, __ATOMIC_SEQ_CST) < 0) {
            Add(counts.menuUnderflows);
        }
        if (hooks.menuReleased != nullptr) {
            hooks.menuReleased(this);
        }
    }
    // The console menu's selection: 0 clears it.
    void SetReference(unsigned argument) {
        if (hooks.menuReferenceSet != nullptr) {
            hooks.menuReferenceSet(this, argument);
        }
    }
};

Menu menus[ConsoleSideMenuCapacity];

struct MenuEntry {
    const char* key;
    Menu* menu;
    unsigned unread;
    // nullptr marks an empty or stale bucket; &chainEnd ends a chain.
    MenuEntry* next;
};
// Four 4-byte fields on the 32-bit target, matching the host's entry layout.
static_assert(sizeof(MenuEntry) == 16);

struct MenuTable {
    unsigned hostWord0;
    unsigned bucketCount;
    unsigned hostWords8[2];
    MenuEntry* chainEnd;
    unsigned hostWord20;
    MenuEntry* buckets;
};

struct MenuManager {
    // Pads the manager so that the table sits at offset 0xA4, which the asserts below check field
    // by field.
    unsigned char hostBytes[ConsoleSideMenuTableOffset];
    MenuTable table;
};
static_assert(__builtin_offsetof(MenuManager, table) == 0xA4);
static_assert(__builtin_offsetof(MenuManager, table.bucketCount) == 0xA4 + 4);
static_assert(__builtin_offsetof(MenuManager, table.chainEnd) == 0xA4 + 16);
static_assert(__builtin_offsetof(MenuManager, table.buckets) == 0xA4 + 24);

MenuManager menuManager;
constexpr unsigned BucketCapacity = 64;
MenuEntry bucketArray[BucketCapacity];
constexpr unsigned ChainedCapacity = 32;
// Pool for entries beyond the first in a bucket; ConsoleSideSetMenuTable empties it.
MenuEntry chained[ChainedCapacity];
unsigned chainedCount;
// The sentinel that every chain built by ConsoleSideAddMenuEntry ends at.
MenuEntry chainEnd;

// --- the command routine -----------------------------------------------------

void RunConsoleCommand(void* record) {
    if (hooks.commandRun != nullptr) {
        hooks.commandRun(record);
    }
}

// --- object references -------------------------------------------------------

struct Reference {
    unsigned hostWords[5];
    unsigned handle;
    int count;
    int live;
    // Writes the reference's handle, or leaves the variable alone when it
    // has none.
    void GetHandle(unsigned* out) {
        Add(counts.getHandleCalls);
        // A handle of 0 counts as none.
        if (handle != 0) {
            *out = handle;
        }
    }
};

Reference references[ConsoleSideReferenceCapacity];

void SelectConsoleReference(unsigned handle) {
    if (hooks.referenceSelected != nullptr) {
        hooks.referenceSelected(handle);
    }
}

// Only a live reference with a nonzero, equal handle matches; the first such one gets its count
// raised before it is written out, and with no match the output stays untouched.
void LookUpReferenceByHandle(const unsigned* handle, Reference** out) {
    Add(counts.lookUpCalls);
    for (Reference& reference : references) {
        if (reference.live != 0 && reference.handle != 0 && reference.handle == *handle) {
            __atomic_add_fetch(&reference.count, 1, __ATOMIC_SEQ_CST);
            *out = &reference;
            return;
        }
    }
}

// The host's counted pointer to a reference: releasing drops the count and
// empties the variable.
struct ReferencePointer {
    Reference* pointer;
    void Release() {
        Add(counts.releasePointerCalls);
        if (pointer == nullptr) {
            Add(counts.releasesOfNull);
            return;
        }
        // The count drops without a floor, so extra releases can drive it below zero.
        __atomic_sub_fetch(&pointer->count, 1, __ATOMIC_SEQ_CST);
        pointer = nullptr;
    }
};

// --- start-up ------------------------------------------------------------------

void InitializeConsoleStep1() {
    if (hooks.initializeStep != nullptr) {
        hooks.initializeStep(1);
    }
}

void InitializeConsoleStep2() {
    if (hooks.initializeStep != nullptr) {
        hooks.initializeStep(2);
    }
}

} // namespace

// The string cache and the bucket array keep their contents; zeroing menuManager leaves the table
// without buckets until ConsoleSideSetMenuTable runs.
extern "C" void ConsoleSideReset(const ConsoleSideHooks* newHooks) {
    hooks = *newHooks;
    counts = ConsoleSideCounts{};
    consoleManager = ConsoleManager{};
    for (Menu& menu : menus) {
        menu = Menu{};
    }
    for (Reference& reference : references) {
        reference = Reference{};
    }
    menuManager = MenuManager{};
    chainEnd = MenuEntry{};
    chainedCount = 0;
}

// Unknown values and ConsoleRoutineCount give nullptr.
extern "C" const void* ConsoleSideRoutineAddress(ConsoleRoutine routine) {
    switch (routine) {
    case ConsoleRoutineConsoleManagerPrint:
        return CodeAddress(&ConsoleManager::Print);
    case ConsoleRoutineInitStringCacheRef:
        return CodeAddress(&StringCacheRef::Init);
    case ConsoleRoutineHashStringKey:
        return reinterpret_cast<const void*>(&HashStringKey);
    case ConsoleRoutineMenuAddReference:
        return CodeAddress(&Menu::AddReference);
    case ConsoleRoutineMenuReleaseReference:
        return CodeAddress(&Menu::ReleaseReference);
    case ConsoleRoutineRunConsoleCommand:
        return reinterpret_cast<const void*>(&RunConsoleCommand);
    case ConsoleRoutineGetReferenceHandle:
        return CodeAddress(&Reference::GetHandle);
    case ConsoleRoutineSelectConsoleReference:
        return reinterpret_cast<const void*>(&SelectConsoleReference);
    case ConsoleRoutineSetConsoleMenuReference:
        return CodeAddress(&Menu::SetReference);
    case ConsoleRoutineLookUpReferenceByHandle:
        return reinterpret_cast<const void*>(&LookUpReferenceByHandle);
    case ConsoleRoutineReleaseReferencePointer:
        return CodeAddress(&ReferencePointer::Release);
    case ConsoleRoutineInitializeConsoleStep1:
        return reinterpret_cast<const void*>(&InitializeConsoleStep1);
    case ConsoleRoutineInitializeConsoleStep2:
        return reinterpret_cast<const void*>(&InitializeConsoleStep2);
    case ConsoleRoutineCount:
        break;
    }
    return nullptr;
}

extern "C" const ConsoleSideCounts* ConsoleSideCounted() {
    return &counts;
}

extern "C" void* ConsoleSideConsoleManager() {
    return &consoleManager;
}

extern "C" void* ConsoleSideMenuManager() {
    return &menuManager;
}

extern "C" const char* ConsoleSideCachedString(const char* text) {
    return Cache(text);
}

extern "C" unsigned ConsoleSideHash(const char* key) {
    return Hash(key);
}

extern "C" void ConsoleSideSetMenuTable(unsigned bucketCount, int withBuckets) {
    // For example, 100 buckets are clamped to 64.
    if (bucketCount > BucketCapacity) {
        bucketCount = BucketCapacity;
    }
    for (MenuEntry& entry : bucketArray) {
        entry = MenuEntry{};
    }
    chainedCount = 0;
    menuManager.table.bucketCount = bucketCount;
    menuManager.table.chainEnd = &chainEnd;
    // With withBuckets 0 the table has a count but no bucket array.
    menuManager.table.buckets = withBuckets != 0 ? bucketArray : nullptr;
}

extern "C" void ConsoleSideAddMenuEntry(unsigned bucket, const char* key, void* menu) {
    // The bucket wraps modulo 64, so bucket 70 lands in bucket 6.
    MenuEntry* entry = &bucketArray[bucket % BucketCapacity];
    // An empty or stale bucket takes the entry in place; otherwise it is appended at the chain's
    // end from the pool, and once all 32 pool entries are used it is dropped silently.
    if (entry->next == nullptr) {
        *entry = MenuEntry{key, static_cast<Menu*>(menu), 0, &chainEnd};
        return;
    }
    if (chainedCount == ChainedCapacity) {
        return;
    }
    while (entry->next != &chainEnd) {
        entry = entry->next;
    }
    MenuEntry* added = &chained[chainedCount++];
    *added = MenuEntry{key, static_cast<Menu*>(menu), 0, &chainEnd};
    entry->next = added;
}

extern "C" void ConsoleSideSetStaleBucket(unsigned bucket, const char* key, void* menu) {
    // A stale bucket has a key and menu but a null next, so ConsoleSideAddMenuEntry treats it as
    // empty.
    bucketArray[bucket % BucketCapacity] = MenuEntry{key, static_cast<Menu*>(menu), 0, nullptr};
}

extern "C" void ConsoleSideSetChainEnd(const char* key, void* menu) {
    // Lets a test give the sentinel itself a key and menu.
    chainEnd.key = key;
    chainEnd.menu = static_cast<Menu*>(menu);
}

// Keeps the first `entries` entries and ends the chain there with null instead of the sentinel:
// with entries 2 the second entry's next becomes null, and with 0 or 1 the bucket's own next does.
extern "C" void ConsoleSideCutChain(unsigned bucket, unsigned entries) {
    MenuEntry* entry = &bucketArray[bucket % BucketCapacity];
    for (unsigned i = 1; i < entries && entry->next != nullptr && entry->next != &chainEnd; ++i) {
        entry = entry->next;
    }
    entry->next = nullptr;
}

extern "C" void* ConsoleSideMenu(unsigned index) {
    return index < ConsoleSideMenuCapacity ? &menus[index] : nullptr;
}

extern "C" int ConsoleSideMenuReferences(const void* menu) {
    return __atomic_load_n(&static_cast<const Menu*>(menu)->references, __ATOMIC_SEQ_CST);
}

extern "C" void ConsoleSideSetMenuReferences(void* menu, int references) {
    __atomic_store_n(&static_cast<Menu*>(menu)->references, references, __ATOMIC_SEQ_CST);
}

extern "C" void* ConsoleSideReference(unsigned index) {
    return index < ConsoleSideReferenceCapacity ? &references[index] : nullptr;
}

// The count is left as it is.
extern "C" void ConsoleSideSetReference(void* reference, unsigned handle, int live) {
    static_cast<Reference*>(reference)->handle = handle;
    static_cast<Reference*>(reference)->live = live;
}

extern "C" int ConsoleSideReferenceCount(const void* reference) {
    return __atomic_load_n(&static_cast<const Reference*>(reference)->count, __ATOMIC_SEQ_CST);
}
