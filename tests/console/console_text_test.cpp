// Escaping and chunking of console output; no host involved.
#include "console/console_text.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {
using quorvane::ConsoleChunkLimit;
using quorvane::HeapText;
using quorvane::NextChunkLength;

// The text's characters, its storage given back; the NUL after them checked.
std::string Take(HeapText text) {
    // Takes over the heap text: copies its counted characters, checks the byte just past them is
    // NUL, then frees the storage; a null pointer fails the test and yields a marker string
    // instead of being read.
    EXPECT_NE(text.data, nullptr);
    if (text.data == nullptr) {
        return "(no storage)";
    }
    // Copying by length rather than up to the first NUL keeps embedded NULs, which the EmbeddedNul
    // replacement case relies on.
    std::string copy(text.data, text.size);
    EXPECT_EQ(text.data[text.size], '\0');
    // The free comes only after the copy, since the copy reads the same storage.
    quorvane::FreeHeapText(text);
    return copy;
}

std::string ReplaceAll(const std::string& subject, const std::string& search,
                       const std::string& replacement) {
    return Take(quorvane::ReplaceAll(subject, search, replacement));
}

std::string EscapeForConsole(const std::string& text) {
    // Passing c_str means the escape sees the text only up to its first NUL, so these cases hold
    // no embedded NULs.
    return Take(quorvane::EscapeForConsole(text.c_str()));
}

std::vector<std::string> Chunks(const std::string& escaped) {
    std::vector<std::string> chunks;
    std::size_t offset = 0;
    // A zero length ends the loop; each nonzero length is cut out and the offset moves past it.
    // For 1024 'a' the lengths are 1023, then 1, then 0.
    while (std::size_t length = NextChunkLength(escaped, offset)) {
        chunks.push_back(escaped.substr(offset, length));
        offset += length;
    }
    // The offset must reach exactly the end: no escaped character may be left out of the chunks.
    EXPECT_EQ(offset, escaped.size());
    return chunks;
}

// Reverses the escape by keeping one '%' of each "%%" read left to right; a lone '%' is kept as
// is. For "a%%%b" this gives "a%%b".
std::string Unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        plain += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
    }
    return plain;
}

// Pairs are read left to right, so "%%%" fails because its third '%' has no partner; a chunk that
// passes cannot end in half a pair.
bool PercentOnlyInPairs(const std::string& text) {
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

struct ReplaceCase {
    const char* name;
    std::string subject, search, replacement, expected;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesEveryOccurrenceLeftToRight) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.subject, c.search, c.replacement), c.expected);
}

// The last argument names each instance after its case, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    testing::Values(ReplaceCase{"PercentsDouble", "a%b%%c", "%", "%%", "a%%b%%%%c"},
                    ReplaceCase{"EmptySearchLeavesSubject", "abc", "", "x", "abc"},
                    ReplaceCase{"EmptySubject", "", "a", "b", ""},
                    ReplaceCase{"NoOccurrence", "abc", "x", "yy", "abc"},
                    // The search never looks inside what it just inserted.
                    ReplaceCase{"ReplacementContainsSearch", "aa", "a", "aa", "aaaa"},
                    ReplaceCase{"Shrinks", "xxabxxab", "xx", "", "abab"},
                    ReplaceCase{"OverlappingMatchesTakenLeftmostFirst", "aaa", "aa", "b", "ba"},
                    ReplaceCase{"WholeSubject", "abc", "abc", "", ""},
                    ReplaceCase{"EmbeddedNul", std::string("a\0b", 3), std::string("\0", 1), "%",
                                "a%b"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

TEST(EscapeForConsole, DoublesEveryPercentAndNothingElse) {
    EXPECT_EQ(EscapeForConsole("100%"), "100%%");
    EXPECT_EQ(EscapeForConsole("%d %s %%"), "%%d %%s %%%%");
    EXPECT_EQ(EscapeForConsole("no percent"), "no percent");
}

// The text's length and its "%" are found a word at a time from the first
// address that is a multiple of four: every start, length and place of the
// "%" and of the NUL within a word gives the same result as a plain
// replacement.
TEST(EscapeForConsole, EveryStartAndLengthGivesThePlainReplacement) {
    // Eight-byte alignment with starts 0 to 7 puts the text at every offset within a four-byte
    // word, each offset twice.
    alignas(8) char storage[64];
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length = 0; length + start < sizeof storage - 1 && length < 40; ++length) {
            // A percentEvery of 0 means no '%' at all; 1 makes every character one, 3 every third.
            // Length 5 with 3 gives "%aa%a".
            for (std::size_t percentEvery : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
                std::string text;
                for (std::size_t i = 0; i < length; ++i) {
                    text += percentEvery != 0 && i % percentEvery == 0 ? '%' : 'a';
                }
                // Filling with '%' first means any read past the NUL would add '%' to the result
                // and show as a mismatch.
                std::memset(storage, '%', sizeof storage);
                // length + 1 copies the NUL too; the loop bound keeps text and NUL inside the 64
                // bytes.
                std::memcpy(storage + start, text.c_str(), length + 1);
                std::string expected;
                for (char c : text) {
                    expected += c == '%' ? "%%" : std::string(1, c);
                }
                EXPECT_EQ(Take(quorvane::EscapeForConsole(storage + start)), expected)
                    << "start " << start << ", length " << length;
            }
        }
    }
}

// Whatever the text, one block of the heap's, and none when the heap refuses.
TEST(EscapeForConsole, WithoutStorageGivesNoText) {
    for (const char* text : {"", "no percent", "100%", "a%%b%c%"}) {
        SCOPED_TRACE(text);
        game::ResetWindows();
        // The first plain allocation fails, so the escape must give null data and zero size
        // whatever the text holds.
        game::Windows().failPlainAllocationAt = 1;
        HeapText escaped = quorvane::EscapeForConsole(text);
        EXPECT_EQ(escaped.data, nullptr);
        EXPECT_EQ(escaped.size, 0u);
        // The empty result still goes through FreeHeapText, as a caller would pass it.
        quorvane::FreeHeapText(escaped);
        game::Windows().failPlainAllocationAt = 0;
        // Exactly one allocation was tried: a single block is asked for per text, with no retry.
        EXPECT_EQ(game::Windows().plainAllocations, 1u);
    }
}

struct ChunkCase {
    const char* name;
    std::string text; // as the script gives it
    std::vector<std::size_t> lengths;
};

class ChunkTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTest, CutsTheEscapedTextIntoChunksOfAtMostTheLimit) {
    const ChunkCase& c = GetParam();
    // Cases give the text as the script would; chunking works on the escaped form, and every chunk
    // must hold '%' only in pairs.
    std::vector<std::string> chunks = Chunks(EscapeForConsole(c.text));
    std::vector<std::size_t> lengths;
    for (const std::string& chunk : chunks) {
        lengths.push_back(chunk.size());
        EXPECT_TRUE(PercentOnlyInPairs(chunk)) << "chunk " << lengths.size();
    }
    EXPECT_EQ(lengths, c.lengths);
}

// In OnlyPercents, 1000 '%' escape to 2000 characters; 1023 would end in half a pair, so the first
// chunk is 1022 and 978 remain. In the exact fit, 511 escape to 1022, which fits.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ChunkTest,
    testing::Values(
        ChunkCase{"Empty", "", {}}, ChunkCase{"One", "x", {1}},
        ChunkCase{"Exactly1023", std::string(1023, 'a'), {1023}},
        ChunkCase{"Is1024", std::string(1024, 'a'), {1023, 1}},
        ChunkCase{"Is2500", std::string(2500, 'a'), {1023, 1023, 454}},
        // 30 "%" escape to 60: 1030 characters in all.
        ChunkCase{"PercentsThenLetters", std::string(30, '%') + std::string(970, 'b'), {1023, 7}},
        // The 1023rd character would be the first half of a pair.
        ChunkCase{"PairOnTheLimit", std::string(1022, 'a') + "%" + "tail", {1022, 6}},
        // The pair ends exactly on the limit: no need to shorten.
        ChunkCase{"PairEndsOnTheLimit", std::string(1021, 'a') + "%" + "tail", {1023, 4}},
        ChunkCase{"OnlyPercents", std::string(1000, '%'), {1022, 978}},
        ChunkCase{"OnlyPercentsExactFit", std::string(511, '%'), {1022}}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(Chunks, AnyTextComesBackWholeFromChunksOfWholePairs) {
    // A fixed seed makes every round the same on each run, so a failure can be repeated.
    std::mt19937 random(20261211);
    // '%' fills three of the eight slots, so percents are common; '\xFF' adds a byte outside
    // ASCII.
    const char alphabet[] = {'%', '%', '%', 'a', 'b', ' ', '\n', '\xFF'};
    for (int round = 0; round < 300; ++round) {
        std::size_t length = random() % 5000;
        std::string text;
        // Runs of "%" of random length, so pairs land on every offset.
        while (text.size() < length) {
            char c = alphabet[random() % sizeof alphabet];
            // A '%' becomes a run of 1 to 7, so pairs start at both even and odd offsets of the
            // escaped text.
            text.append(c == '%' ? random() % 7 + 1 : 1, c);
        }
        std::string escaped = EscapeForConsole(text);
        std::string joined;
        for (const std::string& chunk : Chunks(escaped)) {
            ASSERT_GE(chunk.size(), 1u);
            ASSERT_LE(chunk.size(), ConsoleChunkLimit);
            ASSERT_TRUE(PercentOnlyInPairs(chunk));
            joined += chunk;
        }
        // Joined chunks must equal the escaped text, and unescaping them must give back the
        // original.
        ASSERT_EQ(joined, escaped);
        ASSERT_EQ(Unescape(joined), text);
    }
}

TEST(Chunks, NothingPastTheEnd) {
    // An offset at or past the end yields 0, which is what ends the loop in Chunks.
    EXPECT_EQ(NextChunkLength("abc", 3), 0u);
    EXPECT_EQ(NextChunkLength("abc", 7), 0u);
}

} // namespace
