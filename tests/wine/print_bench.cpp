// The shipped DLL's console print, timed in the game's Windows process under
// Wine: msvcrt's own heap, memcpy and string functions, as a player's game
// has them. A script's text goes in through the run operation as the VM calls
// it, with a string cache that passes the text through and a console whose
// print does nothing, so that the time is the DLL's own: its copy, escaping
// and chunking. Each figure is set against a memcpy of the same bytes into
// storage in use and against a copy into fresh storage (malloc, memcpy,
// free), in the same process.
//
//   quorvane_game.exe print_bench_wine.dll
//
// Prints the figures and how they compare with the goals; it enforces none.
#include "dll_path.h"
#include "game_range.h"
#include "system_loader.h"
#include "world.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr int Repetitions = 7;

double Seconds() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The fastest of a few repetitions, in seconds per call: small texts are
// called often enough that a repetition outlasts the clock's resolution.
template <typename Work> double Fastest(std::size_t size, Work work) {
    const int calls = size < 64 * KiB ? 20000 : 10;
    double best = 1e30;
    for (int repetition = 0; repetition < Repetitions; ++repetition) {
        const double start = Seconds();
        for (int call = 0; call < calls; ++call) {
            work();
        }
        best = std::min(best, (Seconds() - start) / calls);
    }
    return best;
}

struct Figures {
    double print;
    double warmCopy;  // memcpy into storage already in use
    double freshCopy; // malloc, memcpy, free
};

Figures Measure(const std::string& text, void* printMessage) {
    const std::size_t size = text.size() + 1;
    std::vector<char> target(size);
    Figures figures{};
    figures.warmCopy = Fastest(size, [&] {
        std::memcpy(target.data(), text.c_str(), size);
        asm volatile("" : : "r"(target.data()) : "memory");
    });
    figures.freshCopy = Fastest(size, [&] {
        char* fresh = static_cast<char*>(std::malloc(size));
        std::memcpy(fresh, text.c_str(), size);
        asm volatile("" : : "r"(fresh) : "memory");
        std::free(fresh);
    });
    figures.print =
        Fastest(size, [&] { game::PrintThroughRunOperation(printMessage, text.c_str()); });
    return figures;
}

const char* Verdict(bool met) {
    return met ? "met" : "missed";
}

int RunBench() {
    std::string error;
    game::LoadedDll* dll = nullptr;
    void* printMessage = game::StartPluginToTimePrints(game::ShippedDllPath(), &dll, &error);
    if (printMessage == nullptr) {
        std::fprintf(stderr, "print bench: %s\n", error.c_str());
        return 1;
    }

    std::printf("DLL print through the run operation, in a Windows process under Wine\n"
                "(msvcrt's heap; fastest of %d, wall time), against a memcpy into storage in\n"
                "use and a copy into fresh storage (malloc, memcpy, free) of the same bytes\n",
                Repetitions);
    std::printf("%-6s %-5s %11s %11s %11s %8s %6s\n", "text", "size", "print", "memcpy", "fresh",
                "/fresh", "goal");
    struct Size {
        const char* name;
        std::size_t bytes;
        double plainGoal; // times a fresh copy; 0: reported only
        double percentGoal;
    };
    const Size sizes[] = {
        {"40B", 40, 0, 0}, {"1KiB", KiB, 3, 5}, {"1MiB", MiB, 1.5, 3}, {"2MiB", 2 * MiB, 1.5, 3}};
    struct Kind {
        const char* name;
        char fill;
    };
    for (const Kind& kind : {Kind{"plain", 'a'}, Kind{"%", '%'}}) {
        Figures megabytes[2]{};
        for (const Size& size : sizes) {
            const std::string text(size.bytes, kind.fill);
            const Figures figures = Measure(text, printMessage);
            const double ratio = figures.print / figures.freshCopy;
            const double goal = kind.fill == '%' ? size.percentGoal : size.plainGoal;
            std::printf("%-6s %-5s %9.2fus %9.2fus %9.2fus %7.2fx", kind.name, size.name,
                        figures.print * 1e6, figures.warmCopy * 1e6, figures.freshCopy * 1e6,
                        ratio);
            if (goal > 0) {
                std::printf(" %5.1fx %s\n", goal, Verdict(ratio <= goal));
            } else {
                std::printf("  (the call's fixed costs)\n");
            }
            if (size.bytes == MiB) {
                megabytes[0] = figures;
            } else if (size.bytes == 2 * MiB) {
                megabytes[1] = figures;
            }
        }
        const double printGrowth = megabytes[1].print / megabytes[0].print;
        const double copyGrowth = megabytes[1].freshCopy / megabytes[0].freshCopy;
        std::printf("%-6s 2MiB/1MiB: print %.2fx, fresh copy %.2fx; goal at most %.2fx: %s\n",
                    kind.name, printGrowth, copyGrowth, copyGrowth * 1.1,
                    Verdict(printGrowth <= copyGrowth * 1.1));
    }
    game::UnloadDll(dll);
    return 0;
}

} // namespace

extern "C" __declspec(dllexport) int QuorvaneGameMain(unsigned char* range, unsigned size) {
    game::SetGameRange(
        {reinterpret_cast<std::uintptr_t>(range), reinterpret_cast<std::uintptr_t>(range) + size});
    const int result = RunBench();
    std::fflush(nullptr);
    return result;
}
