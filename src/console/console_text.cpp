#include "console/console_text.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvane {

namespace {

// How often c occurs in [begin, end). A one-byte counter per block of at most
// 255 characters lets the compiler compare sixteen bytes per step; a wider
// counter makes it widen every byte and run several times slower.
std::size_t CountOf(const char* begin, const char* end, char c) {
    constexpr std::size_t Block = 255;
    std::size_t total = 0;
    while (begin != end) {
        const std::size_t length = std::min(static_cast<std::size_t>(end - begin), Block);
        std::uint8_t count = 0;
        for (std::size_t i = 0; i < length; ++i) {
            count += begin[i] == c ? 1 : 0;
        }
        total += count;
        begin += length;
    }
    return total;
}

// Writes the replacement once for each match in the run at in, and moves in
// past the run. Two characters (the console's escaping) get a loop of their
// own: with the length known, each match costs two byte stores.
char* WriteRun(char* out, const char*& in, const char* end, char search, const char* with,
               std::size_t withSize) {
    if (withSize == 2) {
        const char first = with[0];
        const char second = with[1];
        for (; in != end && *in == search; ++in) {
            out[0] = first;
            out[1] = second;
            out += 2;
        }
        return out;
    }
    for (; in != end && *in == search; ++in) {
        for (std::size_t i = 0; i < withSize; ++i) {
            *out++ = with[i];
        }
    }
    return out;
}

// Storage for a text of size characters and its NUL, or null data.
HeapText AllocateHeapText(std::size_t size) {
    if (size == SIZE_MAX) {
        return HeapText{nullptr, 0};
    }
    char* data = static_cast<char*>(platform::Allocate(size + 1));
    if (data == nullptr) {
        return HeapText{nullptr, 0};
    }
    data[size] = '\0';
    return HeapText{data, size};
}

// The size of subject once each of its occurrences of search became
// replacement; false when that does not fit a size. A megabyte of "%" doubles
// easily, but a text near the address space's size does not.
bool ReplacedSize(std::size_t subjectSize, std::size_t occurrences, std::size_t searchSize,
                  std::size_t replacementSize, std::size_t* size) {
    std::size_t inserted = 0;
    if (__builtin_mul_overflow(occurrences, replacementSize, &inserted)) {
        return false;
    }
    return !__builtin_add_overflow(subjectSize - occurrences * searchSize, inserted, size);
}

// A megabyte of "%" is a million matches: one pass of plain byte copies into
// storage sized once, with no search call or append per match. Runs without
// a match go over in one copy.
HeapText ReplaceEveryCharacter(std::string_view subject, char search,
                               std::string_view replacement) {
    const char* in = subject.data();
    const char* const end = in + subject.size();
    const std::size_t occurrences = CountOf(in, end, search);
    std::size_t size = 0;
    if (!ReplacedSize(subject.size(), occurrences, 1, replacement.size(), &size)) {
        return HeapText{nullptr, 0};
    }
    HeapText result = AllocateHeapText(size);
    if (result.data == nullptr) {
        return result;
    }

    const char* const with = replacement.data();
    const std::size_t withSize = replacement.size();
    char* out = result.data;
    while (in != end) {
        const char* match =
            static_cast<const char*>(std::memchr(in, search, static_cast<std::size_t>(end - in)));
        const char* runEnd = match != nullptr ? match : end;
        std::memcpy(out, in, static_cast<std::size_t>(runEnd - in));
        out += runEnd - in;
        in = runEnd;
        out = WriteRun(out, in, end, search, with, withSize);
    }
    return result;
}

// Copies text to out and returns the end of the copy. An empty view may have
// no storage at all, which memcpy must not be handed.
char* Append(char* out, std::string_view text) {
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
    }
    return out + text.size();
}

HeapText CopyOf(std::string_view text) {
    HeapText copy = AllocateHeapText(text.size());
    if (copy.data != nullptr) {
        Append(copy.data, text);
    }
    return copy;
}

} // namespace

void FreeHeapText(HeapText& text) {
    platform::Free(text.data);
    text = HeapText{nullptr, 0};
}

HeapText ReplaceAll(std::string_view subject, std::string_view search,
                    std::string_view replacement) {
    if (search.empty() || subject.empty()) {
        return CopyOf(subject);
    }
    if (search.size() == 1) {
        return ReplaceEveryCharacter(subject, search[0], replacement);
    }

    // Count first so that the result is allocated once: shifting the tail
    // once per occurrence would make a long text quadratic.
    std::size_t occurrences = 0;
    for (std::size_t at = subject.find(search); at != std::string_view::npos;
         at = subject.find(search, at + search.size())) {
        ++occurrences;
    }
    std::size_t size = 0;
    if (!ReplacedSize(subject.size(), occurrences, search.size(), replacement.size(), &size)) {
        return HeapText{nullptr, 0};
    }
    HeapText result = AllocateHeapText(size);
    if (result.data == nullptr) {
        return result;
    }
    char* out = result.data;
    std::size_t position = 0;
    for (std::size_t at = subject.find(search); at != std::string_view::npos;
         at = subject.find(search, position)) {
        out = Append(out, {subject.data() + position, at - position});
        out = Append(out, replacement);
        position = at + search.size();
    }
    Append(out, {subject.data() + position, subject.size() - position});
    return result;
}

HeapText EscapeForConsole(std::string_view text) {
    return ReplaceAll(text, "%", "%%");
}

std::size_t NextChunkLength(std::string_view escaped, std::size_t offset) {
    if (offset >= escaped.size()) {
        return 0;
    }
    std::size_t remaining = escaped.size() - offset;
    if (remaining <= ConsoleChunkLimit) {
        return remaining;
    }

    // Every "%" of the escaped text is one of a pair, and chunks start on pair
    // boundaries. So the chunk's last character opens a pair (whose second
    // half would land in the next chunk) exactly when the chunk holds an odd
    // number of "%". Counting is one vectorised pass over at most 1023 bytes;
    // walking back over a run of "%" is not needed.
    const char* begin = escaped.data() + offset;
    const char* last = begin + ConsoleChunkLimit - 1;
    if (*last != '%' || last[1] != '%') {
        return ConsoleChunkLimit;
    }
    std::size_t percents = CountOf(begin, last + 1, '%');
    return percents % 2 == 1 ? ConsoleChunkLimit - 1 : ConsoleChunkLimit;
}

} // namespace quorvane
