/*
 * Parses a PE32 image held in memory into a PeFile record: the COFF and optional headers, the data
 * directories, the section table (with long names taken from the string table), and the export and
 * import tables. A Reader wraps the bytes and keeps only the first error. Its reads give zero once
 * they are out of range, so the parser can read several fields and test failed once. FileOffsetOf
 * maps image-relative addresses to file offsets through the headers or a section's raw data, and
 * every table walk goes through it. ReadPeFile reads a whole file and hands it to ParsePe.
 */
#include "pe_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::string* error;
    bool failed = false;

    // Keeps the first message only, so a later failure that follows from the first does not hide
    // its reason; it returns false so callers can return it directly.
    bool Fail(const std::string& message) {
        if (!failed && error != nullptr) {
            *error = message;
        }
        failed = true;
        return false;
    }
    // Sums in 64 bits, so a 32-bit offset near the top plus a size cannot wrap to a small,
    // in-range number.
    bool Has(std::uint64_t offset, std::uint64_t size) const {
        return offset + size <= bytes.size();
    }
    // Out of range, it marks the failure and returns a zeroed value.
    template <typename T> T At(std::uint64_t offset) {
        T value{};
        if (!Has(offset, sizeof(T))) {
            Fail("the file ends inside a header or table (offset " + std::to_string(offset) + ")");
            return value;
        }
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
};

// Reads a NUL-terminated string from rva on. It gives nullopt when no file data holds rva or when
// the file ends before the NUL.
std::optional<std::string> StringAt(const PeFile& file, std::uint32_t rva) {
    auto offset = FileOffsetOf(file, rva);
    if (!offset) {
        return std::nullopt;
    }
    std::string text;
    for (std::uint32_t i = *offset; i < file.bytes.size(); ++i) {
        if (file.bytes[i] == 0) {
            return text;
        }
        text.push_back(static_cast<char>(file.bytes[i]));
    }
    return std::nullopt;
}

// Each name-table entry gives a name and an index into the address table, whose entry is the
// exported RVA. Exports without a name are not listed. A zero directory RVA means no exports.
bool ReadExports(PeFile& file, PeDirectory directory, Reader& reader) {
    if (directory.rva == 0) {
        return true;
    }
    // 40 bytes is the fixed directory up to the ordinal table's RVA at offset 36.
    auto table = FileOffsetOf(file, directory.rva, 40);
    if (!table) {
        return reader.Fail("the export directory lies outside the file");
    }
    auto functionCount = reader.At<std::uint32_t>(*table + 20);
    auto nameCount = reader.At<std::uint32_t>(*table + 24);
    auto functionsRva = reader.At<std::uint32_t>(*table + 28);
    auto namesRva = reader.At<std::uint32_t>(*table + 32);
    auto ordinalsRva = reader.At<std::uint32_t>(*table + 36);
    // A damaged count cannot drive a long loop; ordinals are 16 bits in any case.
    if (nameCount > 0x10000 || functionCount > 0x10000) {
        return reader.Fail("the export directory claims too many entries");
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        auto nameSlot = FileOffsetOf(file, namesRva + 4 * i, 4);
        auto ordinalSlot = FileOffsetOf(file, ordinalsRva + 2 * i, 2);
        if (!nameSlot || !ordinalSlot) {
            return reader.Fail("an export name entry lies outside the file");
        }
        auto name = StringAt(file, reader.At<std::uint32_t>(*nameSlot));
        std::uint16_t ordinal = reader.At<std::uint16_t>(*ordinalSlot);
        auto functionSlot = FileOffsetOf(file, functionsRva + 4u * ordinal, 4);
        // The ordinal must index within the function count: with 3 functions, only 0 to 2 pass.
        if (!name || ordinal >= functionCount || !functionSlot) {
            return reader.Fail("an export entry is damaged");
        }
        file.exports.push_back(PeExport{*name, reader.At<std::uint32_t>(*functionSlot)});
    }
    // Reads inside the loop may have failed without an early return; this reports them.
    return !reader.failed;
}

// Walks the 20-byte import descriptors. For each library it lists the functions, by name or by
// ordinal, each with the address slot that the loader fills.
bool ReadImports(PeFile& file, PeDirectory directory, Reader& reader) {
    if (directory.rva == 0) {
        return true;
    }
    for (std::uint32_t descriptor = directory.rva;; descriptor += 20) {
        auto at = FileOffsetOf(file, descriptor, 20);
        if (!at) {
            return reader.Fail("the import directory runs outside the file");
        }
        auto lookupRva = reader.At<std::uint32_t>(*at);
        auto nameRva = reader.At<std::uint32_t>(*at + 12);
        auto addressRva = reader.At<std::uint32_t>(*at + 16);
        // A descriptor with neither a name nor an address table ends the list.
        if (nameRva == 0 && addressRva == 0) {
            return !reader.failed;
        }
        auto name = StringAt(file, nameRva);
        if (!name) {
            return reader.Fail("an imported library's name lies outside the file");
        }
        PeImportedLibrary library{*name, {}};
        // The lookup table names the functions; without one the address table does.
        std::uint32_t namesRva = lookupRva != 0 ? lookupRva : addressRva;
        for (std::uint32_t index = 0;; ++index) {
            auto entry = FileOffsetOf(file, namesRva + 4 * index, 4);
            // An entry that no section holds, or a list longer than 65536 entries, counts as
            // damaged.
            if (!entry || index > 0x10000) {
                return reader.Fail("the imports of " + *name + " run outside the file");
            }
            auto word = reader.At<std::uint32_t>(*entry);
            if (word == 0) {
                break;
            }
            PeImport function;
            // The slot has the same index in the address table, even when the names come from the
            // lookup table.
            function.addressSlotRva = addressRva + 4 * index;
            // With the high bit set, the import is by ordinal in the low 16 bits: 0x80000007 is
            // ordinal 7, and name stays empty.
            if ((word & 0x80000000u) != 0) {
                function.ordinal = static_cast<std::uint16_t>(word & 0xFFFF);
            } else {
                auto functionName = StringAt(file, word + 2); // after the 2-byte hint
                if (!functionName) {
                    return reader.Fail("an import name of " + *name + " lies outside the file");
                }
                function.name = *functionName;
            }
            library.functions.push_back(function);
        }
        file.imports.push_back(library);
        // More than 256 libraries means no ending descriptor was found.
        if (file.imports.size() > 256) {
            return reader.Fail("the import directory does not end");
        }
    }
}

} // namespace

// An rva below sizeOfHeaders has the same file offset. Otherwise the first section whose raw data
// holds all size bytes decides. An rva in a section's zero-filled tail past rawSize has no file
// data and gives nullopt.
std::optional<std::uint32_t> FileOffsetOf(const PeFile& file, std::uint32_t rva,
                                          std::uint32_t size) {
    auto fits = [&](std::uint64_t offset) { return offset + size <= file.bytes.size(); };
    if (rva < file.sizeOfHeaders) {
        return fits(rva) ? std::optional<std::uint32_t>(rva) : std::nullopt;
    }
    for (const PeSection& section : file.sections) {
        std::uint64_t begin = section.virtualAddress;
        std::uint64_t end = begin + section.rawSize;
        // A section at 0x1000 with rawSize 0x200 holds rva 0x11FC with size 4, but not 0x11FE.
        if (rva >= begin && std::uint64_t{rva} + size <= end) {
            std::uint64_t offset = section.rawOffset + (rva - begin);
            return fits(offset) ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(offset))
                                : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<PeFile> ParsePe(std::vector<std::uint8_t> bytes, std::string* error) {
    PeFile file;
    file.bytes = std::move(bytes);
    Reader reader{file.bytes, error};

    // 64 bytes covers the DOS header, whose field at 0x3C is the offset of the PE signature.
    if (!reader.Has(0, 64) || file.bytes[0] != 'M' || file.bytes[1] != 'Z') {
        reader.Fail("not an MZ executable");
        return std::nullopt;
    }
    auto peOffset = reader.At<std::uint32_t>(0x3C);
    // A peOffset past the end reads as 0 and fails this check; the error kept is then the
    // end-of-file message, because Reader keeps the first.
    if (reader.At<std::uint32_t>(peOffset) != 0x00004550) { // "PE\0\0"
        reader.Fail("no PE signature");
        return std::nullopt;
    }
    // The COFF header follows the 4-byte signature: machine, section count, symbol table offset
    // and count at 8 and 12, optional header size at 16, characteristics at 18. The optional
    // header starts 20 bytes in.
    std::uint64_t header = std::uint64_t{peOffset} + 4;
    file.machine = reader.At<std::uint16_t>(header);
    auto sectionCount = reader.At<std::uint16_t>(header + 2);
    auto optionalSize = reader.At<std::uint16_t>(header + 16);
    file.characteristics = reader.At<std::uint16_t>(header + 18);
    std::uint64_t optional = header + 20;
    file.optionalMagic = reader.At<std::uint16_t>(optional);
    // One check covers all the reads above.
    if (reader.failed) {
        return std::nullopt;
    }
    // The optional header must reach past its 96-byte fixed part and 16 directories of 8 bytes,
    // 224 bytes in all.
    if (file.optionalMagic != OptionalMagicPe32 || optionalSize < 96 + 16 * 8) {
        reader.Fail("not a PE32 image (optional header magic " +
                    std::to_string(file.optionalMagic) + ")");
        return std::nullopt;
    }
    file.entryPointRva = reader.At<std::uint32_t>(optional + 16);
    file.imageBase = reader.At<std::uint32_t>(optional + 28);
    file.sizeOfImage = reader.At<std::uint32_t>(optional + 56);
    file.sizeOfHeaders = reader.At<std::uint32_t>(optional + 60);
    // Directories at or past this count read as empty.
    auto directoryCount = reader.At<std::uint32_t>(optional + 92);
    auto directory = [&](std::uint32_t index) {
        if (index >= directoryCount) {
            return PeDirectory{};
        }
        return PeDirectory{reader.At<std::uint32_t>(optional + 96 + 8 * index),
                           reader.At<std::uint32_t>(optional + 100 + 8 * index)};
    };
    // Indexes 0, 1, 5 and 9 are the export, import, base relocation and TLS directories.
    PeDirectory exportDirectory = directory(0);
    PeDirectory importDirectory = directory(1);
    file.relocations = directory(5);
    file.tls = directory(9);

    // The section table starts at the optional header's declared size, which may be more than 224.
    std::uint64_t sectionTable = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        std::uint64_t at = sectionTable + 40 * i;
        if (!reader.Has(at, 40)) {
            reader.Fail("the section table runs outside the file");
            return std::nullopt;
        }
        PeSection section;
        const char* name = reinterpret_cast<const char*>(file.bytes.data() + at);
        // The 8-byte name field need not end in a NUL.
        section.name.assign(name, strnlen(name, 8));
        // A name longer than eight characters is "/" and its offset in the
        // string table after the symbols, as the linker and objcopy write it.
        if (section.name.size() > 1 && section.name[0] == '/') {
            const auto symbols = reader.At<std::uint32_t>(header + 8);
            const auto symbolCount = reader.At<std::uint32_t>(header + 12);
            // Symbol records are 18 bytes. Symbols at 0x800 with 10 records put the string table
            // at 0x8B4, so "/4" names the string at 0x8B8.
            const std::uint64_t strings = std::uint64_t{symbols} + 18 * std::uint64_t{symbolCount};
            const std::uint64_t offset = std::strtoul(section.name.c_str() + 1, nullptr, 10);
            if (symbols == 0 || !reader.Has(strings + offset, 1)) {
                reader.Fail("section name " + section.name + " lies outside the file");
                return std::nullopt;
            }
            const char* full = reinterpret_cast<const char*>(file.bytes.data() + strings + offset);
            // Bounded by the end of the file in case the string has no NUL.
            section.name.assign(full, strnlen(full, file.bytes.size() - (strings + offset)));
        }
        section.virtualSize = reader.At<std::uint32_t>(at + 8);
        section.virtualAddress = reader.At<std::uint32_t>(at + 12);
        section.rawSize = reader.At<std::uint32_t>(at + 16);
        section.rawOffset = reader.At<std::uint32_t>(at + 20);
        section.characteristics = reader.At<std::uint32_t>(at + 36);
        // Raw data must lie in the file; a section with no raw data needs no file bytes.
        if (section.rawSize != 0 &&
            std::uint64_t{section.rawOffset} + section.rawSize > file.bytes.size()) {
            reader.Fail("section " + section.name + " runs outside the file");
            return std::nullopt;
        }
        // The mapper copies rawSize bytes at virtualAddress, so both sizes must fit within the
        // image.
        if (std::uint64_t{section.virtualAddress} + section.virtualSize > file.sizeOfImage ||
            std::uint64_t{section.virtualAddress} + section.rawSize > file.sizeOfImage) {
            reader.Fail("section " + section.name + " runs outside the image");
            return std::nullopt;
        }
        file.sections.push_back(section);
    }
    // Exports and imports come last because FileOffsetOf needs sizeOfHeaders and the sections.
    if (!ReadExports(file, exportDirectory, reader) ||
        !ReadImports(file, importDirectory, reader)) {
        return std::nullopt;
    }
    return file;
}

// Reads the whole file into memory; a file that cannot be opened gives "cannot open" and nullopt.
std::optional<PeFile> ReadPeFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = "cannot open " + path;
        }
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return ParsePe(std::move(bytes), error);
}

} // namespace e2e
