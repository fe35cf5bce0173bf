// Text handling for console output, free of any host dependency so that it can
// be built and exercised on its own (sanitizers, fuzzing, benchmarks).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvane {

// The most characters the console's print operation is handed at once.
inline constexpr std::size_t ConsoleChunkLimit = 1023;

// A text in storage of the plugin's own heap, with a NUL after its size
// characters. data is null when no storage could be had; such a text holds
// nothing and needs no freeing.
struct HeapText {
    char* data;
    std::size_t size;
};

// Gives the text's storage back to the plugin's heap and leaves it empty.
void FreeHeapText(HeapText& text);

// Holds a HeapText for a scope: FreeHeapText on the way out. Not copied: a
// copy would free the storage twice.
struct HeapTextHolder {
    explicit HeapTextHolder(HeapText held) : text(held) {}
    ~HeapTextHolder() { FreeHeapText(text); }
    HeapTextHolder(const HeapTextHolder&) = delete;
    HeapTextHolder& operator=(const HeapTextHolder&) = delete;

    HeapText text;
};

// subject with every occurrence of search replaced by replacement, scanning
// left to right and never looking inside text just inserted, in new storage.
// An empty search or subject gives a copy of subject. Linear in the size of
// the result. Null data when the heap gives no storage, or when the result
// would not fit the address space.
HeapText ReplaceAll(std::string_view subject, std::string_view search,
                    std::string_view replacement);

// The console formats what it prints; doubling every "%" makes it show the
// text exactly as given.
HeapText EscapeForConsole(std::string_view text);

// The length of the chunk of escaped that starts at offset: at most
// ConsoleChunkLimit, and one less when the limit would cut a "%%" pair in two.
// 0 once offset has reached the end. offset must start at 0 and advance by
// the lengths returned; the whole walk is then linear in the text.
std::size_t NextChunkLength(std::string_view escaped, std::size_t offset);

// Hands print each chunk of escaped, in order, as a NUL-terminated text in
// storage that lives only until print returns.
template <typename Print> void ForEachChunk(std::string_view escaped, Print&& print) {
    char chunk[ConsoleChunkLimit + 1];
    std::size_t offset = 0;
    while (offset < escaped.size()) {
        std::size_t length = NextChunkLength(escaped, offset);
        std::memcpy(chunk, escaped.data() + offset, length);
        chunk[length] = '\0';
        offset += length;
        print(static_cast<const char*>(chunk));
    }
}

} // namespace quorvane
