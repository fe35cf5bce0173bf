// The game's one string cache, which both of its sides use: any length, equal
// texts share one copy for the life of the process. A long run caches tens of
// thousands of texts, so they are found through a hash index rather than by
// walking the store.
#include "string_cache_side.h"

namespace {

constexpr unsigned StoreSize = 64u << 20;
constexpr unsigned IndexSize = 1u << 20; // a power of two
// The index is never filled beyond this: probes stay short.
constexpr unsigned IndexLimit = IndexSize / 4 * 3;

char store[StoreSize];
unsigned used;
unsigned index[IndexSize]; // offset + 1 of an entry in the store; 0: empty
unsigned indexed;
int lock; // a spin lock: the VM's threads may cache strings at once
char emptyText[1];

bool Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

unsigned Hash(const char* text, unsigned* length) {
    unsigned hash = 2166136261u; // FNV-1a
    unsigned n = 0;
    for (; text[n] != 0; ++n) {
        hash = (hash ^ static_cast<unsigned char>(text[n])) * 16777619u;
    }
    *length = n;
    return hash;
}

const char* InternLocked(const char* text) {
    unsigned length = 0;
    unsigned slot = Hash(text, &length) & (IndexSize - 1);
    for (; index[slot] != 0; slot = (slot + 1) & (IndexSize - 1)) {
        const char* entry = store + index[slot] - 1;
        if (Same(entry, text)) {
            return entry;
        }
    }
    if (indexed == IndexLimit || length + 1 > StoreSize - used) {
        return nullptr;
    }
    char* entry = store + used;
    for (unsigned i = 0; i <= length; ++i) {
        entry[i] = text[i];
    }
    index[slot] = used + 1;
    ++indexed;
    used += length + 1;
    return entry;
}

struct StringCacheRef {
    const char* text;

    void Set(const char* source) { text = StringCacheSideIntern(source); }
    void SetNoText(const char*) { text = nullptr; }
};

template <typename Member> const void* CodeAddress(Member member) {
    static_assert(sizeof member == sizeof(void*), "single-inheritance member pointer");
    const void* address;
    __builtin_memcpy(&address, &member, sizeof address);
    return address;
}

} // namespace

extern "C" const char* StringCacheSideIntern(const char* text) {
    if (text == nullptr || *text == 0) {
        return emptyText;
    }
    while (__atomic_exchange_n(&lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    const char* cached = InternLocked(text);
    __atomic_store_n(&lock, 0, __ATOMIC_RELEASE);
    return cached;
}

extern "C" const void* StringCacheSideSetRoutine() {
    return CodeAddress(&StringCacheRef::Set);
}

extern "C" const void* StringCacheSideNoTextRoutine() {
    return CodeAddress(&StringCacheRef::SetNoText);
}
