/*
 * Drives one compilation from file paths to bytes on disk. Run checks the argument count and turns
 * each exception type into an exit code. CompileFile refuses an output that is the input, picks
 * the compilation time, reads the source and passes the text to CompileSource, which parses and
 * then writes. WriteAtomically then stores the result. Failures travel as CompileError, which
 * carries a source line, or ToolError, which carries a complete message.
 */
#include "compile.h"

#include "error.h"
#include "parser.h"
#include "writer.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace pexc {

namespace {

// Reads the whole file in binary mode in 64 KiB chunks, so CR and LF bytes reach the lexer
// unchanged. A failure to open or to read becomes a ToolError that names the path and the system's
// reason.
std::string ReadFile(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw ToolError("pexc: cannot read " + path.string() + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    // ferror and errno are captured before fclose, which may overwrite errno, so the message
    // reports the read error.
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        throw ToolError("pexc: cannot read " + path.string() + ": " + std::strerror(error));
    }
    return text;
}

// A name for the temporary file in the output's folder that no other file has.
std::filesystem::path TemporaryBeside(const std::filesystem::path& output) {
    // Two 32-bit draws give a 16-hex-digit suffix, e.g. out.pex becomes
    // out.pex.tmp-0a1b2c3d4e5f6071. The name sits beside the output, so the later rename stays
    // within one folder.
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", random(), random());
    std::filesystem::path temporary = output;
    temporary += suffix;
    return temporary;
}

void WriteAtomically(const std::filesystem::path& output, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path temporary;
    std::FILE* file = nullptr;
    // Up to 100 names are tried. Only EEXIST, a name already taken, leads to another try. Any
    // other open failure stops at once, with errno still set for the message.
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = TemporaryBeside(output);
        file = std::fopen(temporary.c_str(), "wbx"); // fails if the name is taken
        if (file == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file == nullptr) {
        throw ToolError("pexc: cannot write " + output.string() + ": cannot create " +
                        temporary.string() + ": " + std::strerror(errno));
    }
    // errno is cleared so that a short write which sets no errno can be told apart. An error from
    // fwrite or fflush is kept ahead of one from fclose.
    errno = 0;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = std::fflush(file) == 0 && written;
    int error = errno;
    // fclose runs even after a failed write, so the handle is closed before the temporary is
    // removed.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        if (error == 0) {
            error = errno;
        }
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw ToolError("pexc: cannot write " + temporary.string() + ": " + std::strerror(error));
    }
    std::error_code renamed;
    // rename replaces an existing output in one step. If it fails, the temporary is removed and
    // the old output stays as it was.
    std::filesystem::rename(temporary, output, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw ToolError("pexc: cannot write " + output.string() + ": " + renamed.message());
    }
}

} // namespace

std::vector<std::uint8_t> CompileSource(std::string_view source, std::string_view sourceFileName,
                                        std::uint64_t compilationTime) {
    // The file name goes both to the parser, which checks it against the Scriptname, and to the
    // writer options.
    Script script = ParseScript(source, sourceFileName);
    return WritePex(script, WriteOptions{std::string(sourceFileName), compilationTime});
}

std::uint64_t CompilationTime(const char* sourceDateEpoch, const std::filesystem::path& source) {
    if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
        std::string_view text = sourceDateEpoch;
        std::uint64_t seconds = 0;
        // from_chars must consume the whole text. For '12x' it stops at x, '-5' is invalid for an
        // unsigned value, and anything over 2^64-1 is out of range; each case reports the value
        // quoted.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error != std::errc() || end != text.data() + text.size()) {
            throw ToolError("pexc: SOURCE_DATE_EPOCH: expected a whole number of seconds since "
                            "1970 (0 to 18446744073709551615), found '" +
                            std::string(text) + "'");
        }
        return seconds;
    }
    std::error_code error;
    auto written = std::filesystem::last_write_time(source, error);
    if (error) {
        throw ToolError("pexc: cannot read " + source.string() + ": " + error.message());
    }
    // to_sys turns the file system clock into time since 1970. floor rounds down, so -0.5 s
    // becomes -1 and is then clamped to 0, and 1.9 s becomes 1.
    auto since1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since1970).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void CompileFile(const std::filesystem::path& input, const std::filesystem::path& output,
                 const char* sourceDateEpoch) {
    std::error_code ignored;
    // The error code is ignored because when the output does not exist yet, equivalent reports an
    // error and returns false, so the check passes.
    if (std::filesystem::equivalent(input, output, ignored)) {
        throw ToolError("pexc: the output " + output.string() + " is the input");
    }
    // When SOURCE_DATE_EPOCH is unset, a missing input already fails here with the error from
    // reading its modification time.
    std::uint64_t time = CompilationTime(sourceDateEpoch, input);
    std::string source = ReadFile(input);
    // Only the file name goes to the compiler, not the folder, so for src/Foo.psc the name check
    // and the header both see Foo.psc.
    std::vector<std::uint8_t> bytes = CompileSource(source, input.filename().string(), time);
    WriteAtomically(output, bytes);
}

int Run(const std::vector<std::string>& args, const char* sourceDateEpoch, std::ostream& err) {
    // args[0] is the program name, so three entries mean exactly one input and one output.
    if (args.size() != 3) {
        err << "usage: pexc INPUT.psc OUTPUT.pex\n"
               "Compiles a script source that declares only global native functions.\n"
               "The compilation time is SOURCE_DATE_EPOCH when set, else the source's mtime.\n";
        return 2;
    }
    try {
        CompileFile(args[1], args[2], sourceDateEpoch);
        return 0;
    } catch (const CompileError& error) {
        // A CompileError is prefixed with the input path as given on the command line. Anything
        // else derived from std::exception gets a plain pexc: prefix.
        err << FormatError(args[1], error) << "\n";
    } catch (const ToolError& error) {
        err << error.what() << "\n";
    } catch (const std::exception& error) {
        err << "pexc: " << error.what() << "\n";
    }
    return 1;
}

} // namespace pexc
