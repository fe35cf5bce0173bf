// msvcrt.dll as the DLL's runtime uses it. Memory, strings and files go to
// the C library of this process; time reads the virtual clock; the three
// standard streams are MSVC FILE records in _iob that stand for ours.
#include "shim_support.h"
#include "thread_block.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace game {
namespace {

using ThreadRoutine = unsigned(__attribute__((stdcall)) *)(void* parameter);
using Initializer = void (*)();

// 32-bit msvcrt: time_t is 32 bits, struct tm is the nine standard ints.
using MsvcTime = std::int32_t;
struct MsvcTm {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
static_assert(sizeof(MsvcTm) == 36);

// --- data imports -------------------------------------------------------------

constexpr std::size_t MsvcFileSize = 32; // _ptr _cnt _base _flag _file _charbuf _bufsiz _tmpfname
alignas(4) std::uint8_t iob[3 * MsvcFileSize];
int mbCurMax = 1;

// --- files --------------------------------------------------------------------
//
// As msvcrt has them: a file opened without "b" is in text mode and each "\n"
// written goes to disk as "\r\n"; the share flag of _fsopen is enforced
// between every open file of the simulated machine, the DLL's, the test
// build's and those that other processes hold. Each open file is a stream of
// our C library whose writes and close come back here, so that whoever
// writes or closes it (the DLL through these shims, the test build directly)
// meets the same rules.

struct OpenFile {
    std::string name; // as the opener gave it
    std::string path; // absolute: what decides that two opens meet
    bool reads = false;
    bool writes = false;
    bool appends = false;
    int shareFlag = ShareDenyNone;
    bool text = false;
    std::FILE* disk = nullptr;   // the real file underneath
    std::FILE* stream = nullptr; // what the opener got
};

std::mutex filesMutex;
std::set<OpenFile*> openFiles;
std::map<std::FILE*, OpenFile*> streams; // the open streams, to check what comes back

bool ValidShareFlag(int flag) {
    return flag == ShareDenyReadWrite || flag == ShareDenyWrite || flag == ShareDenyRead ||
           flag == ShareDenyNone;
}
bool AllowsReading(int shareFlag) {
    return shareFlag == ShareDenyWrite || shareFlag == ShareDenyNone;
}
bool AllowsWriting(int shareFlag) {
    return shareFlag == ShareDenyRead || shareFlag == ShareDenyNone;
}

std::string AbsolutePath(const char* name) {
    if (name[0] == '/') {
        return name;
    }
    char directory[4096];
    if (getcwd(directory, sizeof directory) == nullptr) {
        return name;
    }
    return std::string(directory) + "/" + name;
}

// Windows' rule: both the holders' share flags and the newcomer's must allow
// what the other side does.
bool SharingAllowsLocked(const OpenFile& wanted) {
    for (const OpenFile* held : openFiles) {
        if (held->path != wanted.path) {
            continue;
        }
        if ((wanted.reads && !AllowsReading(held->shareFlag)) ||
            (wanted.writes && !AllowsWriting(held->shareFlag)) ||
            (held->reads && !AllowsReading(wanted.shareFlag)) ||
            (held->writes && !AllowsWriting(wanted.shareFlag))) {
            return false;
        }
    }
    return true;
}

ssize_t ReadStream(void* cookie, char* buffer, std::size_t size) {
    auto* file = static_cast<OpenFile*>(cookie);
    return static_cast<ssize_t>(std::fread(buffer, 1, size, file->disk));
}

// Append mode as msvcrt has it, which is no atomic append: each write first
// moves this open's position to the end of the file, then writes there, in
// two steps. Two opens that write at once can find the same end, and the
// later write covers the earlier one. The disk file underneath is opened
// without O_APPEND, and the test may hold a writer between the two steps.
bool AppendToDisk(OpenFile& file, const char* data, std::size_t size) {
    const int descriptor = fileno(file.disk);
    if (lseek(descriptor, 0, SEEK_END) < 0) {
        return false;
    }
    Windows().BetweenEndAndWrite(file.name);
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteToDisk(OpenFile& file, const char* data, std::size_t size) {
    if (file.appends) {
        return AppendToDisk(file, data, size);
    }
    return std::fwrite(data, 1, size, file.disk) == size;
}

// Text mode: every "\n" reaches the disk as "\r\n".
ssize_t WriteStream(void* cookie, const char* data, std::size_t size) {
    auto* file = static_cast<OpenFile*>(cookie);
    if (!file->text) {
        return WriteToDisk(*file, data, size) ? static_cast<ssize_t>(size) : -1;
    }
    std::string translated;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            translated += '\r';
        }
        translated += data[i];
    }
    return WriteToDisk(*file, translated.data(), translated.size()) ? static_cast<ssize_t>(size)
                                                                    : -1;
}

int SeekStream(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<OpenFile*>(cookie);
    if (std::fseek(file->disk, static_cast<long>(*offset), whence) != 0) {
        return -1;
    }
    *offset = std::ftell(file->disk);
    return 0;
}

int CloseStream(void* cookie) {
    auto* file = static_cast<OpenFile*>(cookie);
    {
        std::lock_guard<std::mutex> lock(filesMutex);
        openFiles.erase(file);
        streams.erase(file->stream);
    }
    int result = std::fclose(file->disk);
    delete file;
    return result;
}

// "a" and "a+" create the file as fopen does, but the position is ours to
// move (AppendToDisk).
std::FILE* OpenForAppendingWithoutAppend(const char* name, bool reads) {
    int descriptor = ::open(name, (reads ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* disk = fdopen(descriptor, reads ? "r+b" : "wb");
    if (disk == nullptr) {
        ::close(descriptor);
    }
    return disk;
}

// Opens name as msvcrt's _fsopen would; null with errno set when refused.
std::FILE* OpenShared(const char* name, const char* mode, int shareFlag) {
    if (name == nullptr || mode == nullptr || !ValidShareFlag(shareFlag)) {
        errno = EINVAL;
        return nullptr;
    }
    auto wanted = std::make_unique<OpenFile>();
    wanted->name = name;
    wanted->path = AbsolutePath(name);
    wanted->shareFlag = shareFlag;
    wanted->text = true; // msvcrt's default mode
    std::string diskMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        switch (*c) {
        case 'r':
            wanted->reads = true;
            diskMode += 'r';
            break;
        case 'w':
            wanted->writes = true;
            diskMode += *c;
            break;
        case 'a':
            wanted->writes = wanted->appends = true;
            diskMode += *c;
            break;
        case '+':
            wanted->reads = wanted->writes = true;
            diskMode += '+';
            break;
        case 'b':
            wanted->text = false;
            break;
        case 't':
            wanted->text = true;
            break;
        default:
            break;
        }
    }
    if (diskMode.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(filesMutex);
    if (!SharingAllowsLocked(*wanted)) {
        errno = EACCES;
        return nullptr;
    }
    wanted->disk = wanted->appends ? OpenForAppendingWithoutAppend(name, wanted->reads)
                                   : std::fopen(name, (diskMode + "b").c_str());
    if (wanted->disk == nullptr) {
        return nullptr;
    }
    std::FILE* stream =
        fopencookie(wanted.get(), diskMode.c_str(),
                    cookie_io_functions_t{ReadStream, WriteStream, SeekStream, CloseStream});
    if (stream == nullptr) {
        std::fclose(wanted->disk);
        return nullptr;
    }
    wanted->stream = stream;
    openFiles.insert(wanted.get());
    streams[stream] = wanted.release();
    return stream;
}

std::FILE* HostFile(void* file) {
    auto* bytes = static_cast<std::uint8_t*>(file);
    if (bytes >= iob && bytes < iob + sizeof iob) {
        std::size_t index = static_cast<std::size_t>(bytes - iob) / MsvcFileSize;
        return index == 0 ? stdin : index == 1 ? stdout : stderr;
    }
    std::lock_guard<std::mutex> lock(filesMutex);
    auto found = streams.find(static_cast<std::FILE*>(file));
    if (found == streams.end()) {
        std::fprintf(stderr, "simulated msvcrt: %p was passed as a file, and it is none\n", file);
        std::abort();
    }
    return found->first;
}

QV_CRTAPI void* _fsopen(const char* name, const char* mode, int shareFlag) {
    std::FILE* file = nullptr;
    if (name != nullptr && mode != nullptr && !Windows().AllowOpen(name, mode)) {
        errno = EACCES;
    } else {
        file = OpenShared(name, mode, shareFlag);
    }
    Windows().NoteOpen(FileOpen{name == nullptr ? "" : name, mode == nullptr ? "" : mode, shareFlag,
                                file != nullptr});
    return file;
}

QV_CRTAPI int fclose(void* file) {
    return std::fclose(HostFile(file));
}

QV_CRTAPI std::size_t fwrite(const void* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, HostFile(file));
}
QV_CRTAPI int fputc(int character, void* file) {
    return std::fputc(character, HostFile(file));
}
QV_CRTAPI int fputs(const char* text, void* file) {
    return std::fputs(text, HostFile(file));
}
QV_CRTAPI int fflush(void* file) {
    return std::fflush(file == nullptr ? nullptr : HostFile(file));
}

// On 32-bit x86 a va_list is a pointer into the caller's arguments in both
// runtimes, so it passes through unchanged.
QV_CRTAPI int vfprintf(void* file, const char* format, va_list arguments) {
    return std::vfprintf(HostFile(file), format, arguments);
}
QV_CRTAPI int fprintf(void* file, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(HostFile(file), format, arguments);
    va_end(arguments);
    return written;
}
QV_CRTAPI int printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = std::vprintf(format, arguments);
    va_end(arguments);
    return written;
}

// --- time -----------------------------------------------------------------------

QV_CRTAPI MsvcTime time(MsvcTime* out) {
    std::int64_t milliseconds = Windows().Clock();
    auto seconds = static_cast<MsvcTime>(milliseconds / 1000);
    if (out != nullptr) {
        *out = seconds;
    }
    return seconds;
}

thread_local MsvcTm localTimeResult; // per thread, as in msvcrt

// The last second that msvcrt's 64-bit functions convert: 3000-12-31 23:59:59 UTC.
constexpr std::int64_t LastConvertibleSecond = 32535215999;

// Both widths convert here, into the one per-thread result. The simulated
// zone is UTC. The calendar arithmetic is our own: this process's time_t has
// 32 bits, which run out in January 2038.
MsvcTm* ConvertToLocalTime(std::int64_t when) {
    if (Windows().LocalTimeFails()) {
        return nullptr;
    }
    if (when < 0 || when > LastConvertibleSecond) {
        errno = EINVAL;
        return nullptr;
    }
    using namespace std::chrono;
    const sys_seconds moment{seconds{when}};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{moment - day};
    const sys_days newYear{date.year() / January / 1};
    localTimeResult = MsvcTm{static_cast<int>(clock.seconds().count()),
                             static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.hours().count()),
                             static_cast<int>(static_cast<unsigned>(date.day())),
                             static_cast<int>(static_cast<unsigned>(date.month())) - 1,
                             static_cast<int>(date.year()) - 1900,
                             static_cast<int>(weekday{day}.c_encoding()),
                             static_cast<int>((day - newYear).count()),
                             0};
    return &localTimeResult;
}

QV_CRTAPI MsvcTm* localtime(const MsvcTime* when) {
    if (when == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return ConvertToLocalTime(*when);
}

// The 64-bit pair, which the DLL calls by name.
// The locales another module of the game may set, with the month names of
// the kind Windows gives for them, in each locale's code page: longer than
// three letters, not ASCII, not English.
struct RuntimeLocale {
    const char* name;
    const char* months[12];
};
// clang-format off
const RuntimeLocale RuntimeLocales[] = {
    {"C", {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}},
    {"German", {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"}},
    {"French", {"janv.", "f\xE9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xFBt", "sept.",
                "oct.", "nov.", "d\xE9" "c."}},
    {"Japanese_Japan.932", {"1\x8C\x8E", "2\x8C\x8E", "3\x8C\x8E", "4\x8C\x8E", "5\x8C\x8E",
                            "6\x8C\x8E", "7\x8C\x8E", "8\x8C\x8E", "9\x8C\x8E", "10\x8C\x8E",
                            "11\x8C\x8E", "12\x8C\x8E"}},
    {"Russian_Russia.1251", {"\xFF\xED\xE2.", "\xF4\xE5\xE2\xF0.", "\xEC\xE0\xF0.", "\xE0\xEF\xF0.",
                             "\xEC\xE0\xFF", "\xE8\xFE\xED.", "\xE8\xFE\xEB.", "\xE0\xE2\xE3.",
                             "\xF1\xE5\xED\xF2.", "\xEE\xEA\xF2.", "\xED\xEE\xFF\xE1.",
                             "\xE4\xE5\xEA."}},
};
// clang-format on
// msvcrt's category numbers: LC_ALL is 0, LC_TIME the last, 5.
constexpr int LcAll = 0;
constexpr int LcTime = 5;

const RuntimeLocale& CurrentLocale() {
    return RuntimeLocales[Windows().RuntimeLocale()];
}

QV_CRTAPI std::int64_t _time64(std::int64_t* out) {
    std::int64_t milliseconds = Windows().Clock();
    // Whole seconds elapsed, also before 1970.
    std::int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    if (out != nullptr) {
        *out = seconds;
    }
    return seconds;
}

QV_CRTAPI MsvcTm* _localtime64(const std::int64_t* when) {
    if (when == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return ConvertToLocalTime(*when);
}

// The month names follow the runtime's locale, the process's one (see
// setlocale): "%b" gives what that locale calls the month. The rest of the
// conversions are the C locale's.
QV_CRTAPI std::size_t strftime(char* target, std::size_t size, const char* format,
                               const MsvcTm* when) {
    std::tm converted{};
    converted.tm_sec = when->tm_sec;
    converted.tm_min = when->tm_min;
    converted.tm_hour = when->tm_hour;
    converted.tm_mday = when->tm_mday;
    converted.tm_mon = when->tm_mon;
    converted.tm_year = when->tm_year;
    converted.tm_wday = when->tm_wday;
    converted.tm_yday = when->tm_yday;
    converted.tm_isdst = when->tm_isdst;
    std::string localised;
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 'b' && when->tm_mon >= 0 && when->tm_mon < 12) {
            localised += CurrentLocale().months[when->tm_mon];
            ++at;
        } else if (at[0] == '%' && at[1] != '\0') {
            localised += at[0];
            localised += *++at;
        } else {
            localised += at[0];
        }
    }
    return std::strftime(target, size, localised.c_str(), &converted);
}

// --- the runtime's own machinery ------------------------------------------------

QV_CRTAPI void _initterm(Initializer* begin, Initializer* end) {
    for (Initializer* entry = begin; entry < end; ++entry) {
        if (*entry != nullptr) {
            (*entry)();
        }
    }
}

constexpr int LockCount = 64;
std::recursive_mutex runtimeLocks[LockCount];

QV_CRTAPI void _lock(int number) {
    if (number < 0 || number >= LockCount) {
        ReportUnimplemented("msvcrt.dll", "_lock (lock number out of range)");
    }
    runtimeLocks[number].lock();
}
QV_CRTAPI void _unlock(int number) {
    if (number < 0 || number >= LockCount) {
        ReportUnimplemented("msvcrt.dll", "_unlock (lock number out of range)");
    }
    runtimeLocks[number].unlock();
}

QV_CRTAPI int* _errno() {
    return &errno;
}

[[noreturn]] QV_CRTAPI void _amsg_exit(int code) {
    std::fprintf(stderr, "simulated game: the DLL's runtime stopped the process (_amsg_exit %d)\n",
                 code);
    std::fflush(stderr);
    std::abort();
}
[[noreturn]] QV_CRTAPI void abort() {
    std::fprintf(stderr, "simulated game: the DLL called abort()\n");
    std::fflush(stderr);
    std::abort();
}
// Ending the game process is never the DLL's business: even exit(0) is a failure here.
[[noreturn]] QV_CRTAPI void exit(int code) {
    std::fprintf(stderr, "simulated game: the DLL called exit(%d)\n", code);
    std::fflush(stderr);
    std::_Exit(125);
}

QV_CRTAPI std::uintptr_t _beginthreadex(void*, unsigned, ThreadRoutine routine, void* parameter,
                                        unsigned flags, unsigned* threadId) {
    void* handle = StartDllThread(reinterpret_cast<void*>(routine), parameter, flags, threadId);
    if (handle == nullptr) {
        errno = EAGAIN;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
}

[[noreturn]] void _endthreadex() {
    ReportUnimplemented("msvcrt.dll", "_endthreadex");
}
[[noreturn]] void _setjmp3() {
    ReportUnimplemented("msvcrt.dll", "_setjmp3");
}
[[noreturn]] void _read() {
    ReportUnimplemented("msvcrt.dll", "_read");
}
[[noreturn]] void _close() {
    ReportUnimplemented("msvcrt.dll", "_close");
}
[[noreturn]] void longjmp() {
    ReportUnimplemented("msvcrt.dll", "longjmp");
}

// --- locale ---------------------------------------------------------------------

struct MsvcLconv {
    const char* decimal_point;
    const char* thousands_sep;
    const char* grouping;
    const char* int_curr_symbol;
    const char* currency_symbol;
    const char* mon_decimal_point;
    const char* mon_thousands_sep;
    const char* mon_grouping;
    const char* positive_sign;
    const char* negative_sign;
    char int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space, n_cs_precedes, n_sep_by_space,
        p_sign_posn, n_sign_posn;
};
MsvcLconv cLocale{".",      "",       "",       "",       "",       "",
                  "",       "",       "",       "",       CHAR_MAX, CHAR_MAX,
                  CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX};

QV_CRTAPI MsvcLconv* localeconv() {
    return &cLocale;
}
// setlocale, any module's, sets the one locale of the process's runtime.
QV_CRTAPI const char* setlocale(int category, const char* name) {
    if (category < LcAll || category > LcTime) {
        return nullptr;
    }
    const RuntimeLocale* current = &CurrentLocale();
    if (name == nullptr) {
        return current->name;
    }
    // "" is the user's locale, which is "C" on the simulated machine.
    const char* wanted = *name == '\0' ? "C" : name;
    for (const RuntimeLocale& locale : RuntimeLocales) {
        if (strcasecmp(locale.name, wanted) == 0) {
            if (category == LcAll || category == LcTime) {
                Windows().SetRuntimeLocale(static_cast<int>(&locale - RuntimeLocales));
            }
            return locale.name;
        }
    }
    return nullptr;
}

// --- memory and strings -----------------------------------------------------------

// Windows' heap hands out what was there before: new bytes are never zero
// unless calloc is asked for.
constexpr unsigned char StaleHeapByte = 0xC5;

// Books a block that the heap handed out (+1) or took back (-1).
void Book(int sign, std::size_t usableBytes) {
    Windows().BookBlock(sign, usableBytes);
}

QV_CRTAPI void* malloc(std::size_t size) {
    if (!Windows().AllowPlainAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = std::malloc(size);
    if (block != nullptr) {
        std::memset(block, StaleHeapByte, malloc_usable_size(block));
        Book(+1, malloc_usable_size(block));
    }
    return block;
}
// The plugin's own heap is calloc: its calls are counted, and the one the
// test names fails.
QV_CRTAPI void* calloc(std::size_t count, std::size_t size) {
    if (!Windows().AllowZeroedAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = std::calloc(count, size);
    if (block != nullptr) {
        Book(+1, malloc_usable_size(block));
    }
    return block;
}
// As msvcrt's: a null block is an allocation, a zero size frees the block.
QV_CRTAPI void* realloc(void* block, std::size_t size) {
    Windows().NoteHeapRequest();
    std::size_t kept = block == nullptr ? 0 : malloc_usable_size(block);
    void* moved = std::realloc(block, size);
    std::size_t usable = moved == nullptr ? 0 : malloc_usable_size(moved);
    if (usable > kept) {
        std::memset(static_cast<unsigned char*>(moved) + kept, StaleHeapByte, usable - kept);
    }
    if (block != nullptr && (moved != nullptr || size == 0)) {
        Book(-1, kept);
    }
    if (moved != nullptr) {
        Book(+1, usable);
    }
    return moved;
}
QV_CRTAPI void free(void* block) {
    if (block != nullptr) {
        std::size_t usable = malloc_usable_size(block);
        Windows().NoteFree();
        Book(-1, usable);
    }
    std::free(block);
}
QV_CRTAPI void* memcpy(void* target, const void* source, std::size_t size) {
    return std::memcpy(target, source, size);
}
QV_CRTAPI void* memmove(void* target, const void* source, std::size_t size) {
    return std::memmove(target, source, size);
}
QV_CRTAPI void* memset(void* target, int value, std::size_t size) {
    return std::memset(target, value, size);
}
QV_CRTAPI int memcmp(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size);
}
QV_CRTAPI const void* memchr(const void* block, int value, std::size_t size) {
    return std::memchr(block, value, size);
}
QV_CRTAPI std::size_t strlen(const char* text) {
    return std::strlen(text);
}
QV_CRTAPI int strcmp(const char* a, const char* b) {
    return std::strcmp(a, b);
}
QV_CRTAPI int strncmp(const char* a, const char* b, std::size_t size) {
    return std::strncmp(a, b, size);
}
QV_CRTAPI const char* strchr(const char* text, int character) {
    return std::strchr(text, character);
}
QV_CRTAPI const char* strrchr(const char* text, int character) {
    return std::strrchr(text, character);
}
QV_CRTAPI const char* strstr(const char* text, const char* part) {
    return std::strstr(text, part);
}
QV_CRTAPI char* strcpy(char* target, const char* source) {
    return std::strcpy(target, source);
}
QV_CRTAPI char* strncpy(char* target, const char* source, std::size_t size) {
    return std::strncpy(target, source, size);
}
QV_CRTAPI char* _strdup(const char* text) {
    char* copy = text == nullptr ? nullptr : ::strdup(text);
    if (copy != nullptr) {
        Book(+1, malloc_usable_size(copy));
    }
    return copy;
}
QV_CRTAPI const char* strerror(int number) {
    return std::strerror(number);
}
QV_CRTAPI int atoi(const char* text) {
    return std::atoi(text);
}
// Windows' wchar_t is 16 bits.
QV_CRTAPI std::size_t wcslen(const std::uint16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

QV_CRTAPI char* _ultoa(unsigned long value, char* target, int radix) {
    if (radix < 2 || radix > 36) {
        *target = '\0';
        return target;
    }
    char digits[33];
    int count = 0;
    do {
        unsigned digit = static_cast<unsigned>(value % static_cast<unsigned>(radix));
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= static_cast<unsigned>(radix);
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        target[i] = digits[count - 1 - i];
    }
    target[count] = '\0';
    return target;
}

#define QV_SHIM(name)                                                                              \
    Shim {                                                                                         \
#name, reinterpret_cast < const void*>(&name)                                              \
    }
const Shim msvcrtShims[] = {
    Shim{"__mb_cur_max", &mbCurMax},
    Shim{"_iob", iob},
    QV_SHIM(_amsg_exit),
    QV_SHIM(_beginthreadex),
    QV_SHIM(_close),
    QV_SHIM(_endthreadex),
    QV_SHIM(_errno),
    QV_SHIM(_fsopen),
    QV_SHIM(_initterm),
    QV_SHIM(_localtime64),
    QV_SHIM(_lock),
    QV_SHIM(_read),
    QV_SHIM(_setjmp3),
    QV_SHIM(_strdup),
    QV_SHIM(_time64),
    QV_SHIM(_ultoa),
    QV_SHIM(_unlock),
    QV_SHIM(abort),
    QV_SHIM(atoi),
    QV_SHIM(calloc),
    QV_SHIM(exit),
    QV_SHIM(fclose),
    QV_SHIM(fflush),
    QV_SHIM(fprintf),
    QV_SHIM(fputc),
    QV_SHIM(fputs),
    QV_SHIM(free),
    QV_SHIM(fwrite),
    QV_SHIM(localeconv),
    QV_SHIM(localtime),
    QV_SHIM(longjmp),
    QV_SHIM(malloc),
    QV_SHIM(memchr),
    QV_SHIM(memcmp),
    QV_SHIM(memcpy),
    QV_SHIM(memmove),
    QV_SHIM(memset),
    QV_SHIM(printf),
    QV_SHIM(realloc),
    QV_SHIM(setlocale),
    QV_SHIM(strchr),
    QV_SHIM(strcmp),
    QV_SHIM(strcpy),
    QV_SHIM(strerror),
    QV_SHIM(strftime),
    QV_SHIM(strlen),
    QV_SHIM(strncmp),
    QV_SHIM(strncpy),
    QV_SHIM(strrchr),
    QV_SHIM(strstr),
    QV_SHIM(time),
    QV_SHIM(vfprintf),
    QV_SHIM(wcslen),
};
#undef QV_SHIM

} // namespace

bool SetRuntimeLocale(const char* name) {
    return setlocale(LcAll, name) != nullptr;
}

void* HoldFile(const std::string& name, const char* mode, int shareFlag) {
    return OpenShared(name.c_str(), mode, shareFlag);
}

void ReleaseHeldFile(void* held) {
    if (held != nullptr) {
        fclose(held);
    }
}

const ShimLibrary MsvcrtLibrary{"msvcrt.dll", msvcrtShims, std::size(msvcrtShims)};

} // namespace game
