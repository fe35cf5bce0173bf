#include "console/console_text.h"

#include "platform/platform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvane {

namespace {

// The text is scanned a word at a time, four bytes in the DLL (plain i686,
// with no vector instructions, and the runtime's memchr may be a byte loop)
// and eight in a 64-bit build. Words are loaded through memcpy, at any
// alignment and never past the end.
using Word = std::uintptr_t;
constexpr std::size_t WordSize = sizeof(Word);
constexpr Word Ones = ~Word{0} / 0xFF; // 0x01 in every byte

Word LoadWord(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void StoreWord(char* at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// 0x80 in each byte of word that equals the byte repeated in pattern, 0
// elsewhere. Exact: no carry crosses from one byte into the next.
Word MatchFlags(Word word, Word pattern) {
    const Word differs = word ^ pattern;
    return ~(((differs & (Ones * 0x7F)) + Ones * 0x7F) | differs) & (Ones * 0x80);
}

Word Repeated(char c) {
    return Ones * static_cast<unsigned char>(c);
}

// The sum of a word's bytes, each a count of its own.
std::size_t SumOfBytes(Word counters) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < WordSize; ++i, counters >>= 8) {
        sum += counters & 0xFF;
    }
    return sum;
}

// How often c occurs in [begin, end). Four one-byte counters per word add up
// the matches of at most 255 words before they are summed.
std::size_t CountOf(const char* begin, const char* end, char c) {
    constexpr std::size_t BlockWords = 255;
    const Word pattern = Repeated(c);
    std::size_t total = 0;
    while (static_cast<std::size_t>(end - begin) >= WordSize) {
        const std::size_t words =
            std::min(static_cast<std::size_t>(end - begin) / WordSize, BlockWords);
        Word counters = 0;
        for (std::size_t i = 0; i < words; ++i, begin += WordSize) {
            counters += MatchFlags(LoadWord(begin), pattern) >> 7;
        }
        total += SumOfBytes(counters);
    }
    for (; begin != end; ++begin) {
        total += *begin == c ? 1 : 0;
    }
    return total;
}

// The first c in [begin, end), or end.
const char* FindNext(const char* begin, const char* end, char c) {
    const Word pattern = Repeated(c);
    while (static_cast<std::size_t>(end - begin) >= WordSize) {
        const Word flags = MatchFlags(LoadWord(begin), pattern);
        if (flags != 0) {
            // The lowest flag is the first match: the words are little-endian.
            return begin + std::countr_zero(flags) / 8;
        }
        begin += WordSize;
    }
    while (begin != end && *begin != c) {
        ++begin;
    }
    return begin;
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

// Copies [in, end) to out with each c doubled (the console's escaping), a
// word at a time: a word without c goes over whole, a word of nothing but c
// becomes two such words, and only a word that mixes both is taken byte by
// byte.
void DoubleEach(char* out, const char* in, const char* end, char c) {
    const Word pattern = Repeated(c);
    for (; static_cast<std::size_t>(end - in) >= WordSize; in += WordSize) {
        const Word word = LoadWord(in);
        const Word flags = MatchFlags(word, pattern);
        if (flags == 0) {
            StoreWord(out, word);
            out += WordSize;
        } else if (flags == Ones * 0x80) {
            StoreWord(out, pattern);
            StoreWord(out + WordSize, pattern);
            out += 2 * WordSize;
        } else {
            for (std::size_t i = 0; i < WordSize; ++i) {
                *out++ = in[i];
                if (in[i] == c) {
                    *out++ = c;
                }
            }
        }
    }
    for (; in != end; ++in) {
        *out++ = *in;
        if (*in == c) {
            *out++ = c;
        }
    }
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

// The length of text up to its NUL, and in *count how often c occurs before
// it, in one pass. Whole words are read only at addresses that are multiples
// of the word's size, so that no read reaches into the next page; the last word may hold
// bytes after the NUL, which count for nothing. The sanitizers would take
// those bytes for a read past the text, so they leave this function alone.
using AliasingWord = Word __attribute__((may_alias));

__attribute__((no_sanitize("address", "thread"))) std::size_t
MeasureAndCount(const char* text, char c, std::size_t* count) {
    constexpr unsigned BlockWords = 255;
    const Word pattern = Repeated(c);
    const char* at = text;
    std::size_t matches = 0;
    for (; reinterpret_cast<std::uintptr_t>(at) % WordSize != 0 && *at != '\0'; ++at) {
        matches += *at == c ? 1 : 0;
    }
    if (reinterpret_cast<std::uintptr_t>(at) % WordSize == 0) {
        bool ended = false;
        while (!ended) {
            Word counters = 0;
            for (unsigned i = 0; i < BlockWords; ++i, at += WordSize) {
                const Word word = *reinterpret_cast<const AliasingWord*>(at);
                if (MatchFlags(word, 0) != 0) {
                    ended = true;
                    break;
                }
                counters += MatchFlags(word, pattern) >> 7;
            }
            matches += SumOfBytes(counters);
        }
        for (; *at != '\0'; ++at) {
            matches += *at == c ? 1 : 0;
        }
    }
    *count = matches;
    return static_cast<std::size_t>(at - text);
}

// subject with each of its occurrences (counted already) of search replaced.
// A megabyte of "%" is a million matches: one pass of plain byte stores into
// storage sized once, with no search call or append per match. A text
// without a match costs one copy.
HeapText ReplaceCounted(std::string_view subject, std::size_t occurrences, char search,
                        std::string_view replacement) {
    const char* in = subject.data();
    const char* const end = in + subject.size();
    if (occurrences == 0) {
        return CopyOf(subject);
    }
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
    if (withSize == 2 && with[0] == search && with[1] == search) {
        DoubleEach(out, in, end, search);
        return result;
    }
    while (in != end) {
        const char* runEnd = FindNext(in, end, search);
        std::memcpy(out, in, static_cast<std::size_t>(runEnd - in));
        out += runEnd - in;
        in = runEnd;
        out = WriteRun(out, in, end, search, with, withSize);
    }
    return result;
}

HeapText ReplaceEveryCharacter(std::string_view subject, char search,
                               std::string_view replacement) {
    const std::size_t occurrences =
        CountOf(subject.data(), subject.data() + subject.size(), search);
    return ReplaceCounted(subject, occurrences, search, replacement);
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

HeapText EscapeForConsole(const char* text) {
    std::size_t percents = 0;
    const std::size_t length = MeasureAndCount(text, '%', &percents);
    return ReplaceCounted({text, length}, percents, '%', "%%");
}

std::size_t NextChunkLength(std::string_view escaped, std::size_t offset) {
    if (offset >= escaped.size()) {
        return 0;
    }
    std::size_t remaining = escaped.size() - offset;
    if (remaining <= ConsoleChunkLimit) {
        return remaining;
    }

    // Every "%" of the escaped text is one of a pair, each run of "%" starts
    // a pair, and chunks start on pair boundaries. So the chunk's last
    // character opens a pair (whose second half would land in the next
    // chunk) exactly when the run of "%" that ends there, counted from the
    // chunk's start at the earliest, is odd. Walking back over it takes whole
    // words where it can: a text of nothing but "%" is one such run.
    const char* begin = escaped.data() + offset;
    const char* last = begin + ConsoleChunkLimit - 1;
    if (*last != '%' || last[1] != '%') {
        return ConsoleChunkLimit;
    }
    const Word pairs = Repeated('%');
    const char* runStart = last + 1;
    while (static_cast<std::size_t>(runStart - begin) >= WordSize &&
           LoadWord(runStart - WordSize) == pairs) {
        runStart -= WordSize;
    }
    while (runStart != begin && runStart[-1] == '%') {
        --runStart;
    }
    const std::size_t run = static_cast<std::size_t>(last + 1 - runStart);
    return run % 2 == 1 ? ConsoleChunkLimit - 1 : ConsoleChunkLimit;
}

} // namespace quorvane
