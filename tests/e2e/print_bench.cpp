// quorvane_print_bench: the shipped DLL's console print, timed in the
// simulated game on this machine's processor. A script's text goes in through
// the run operation as the VM calls it, with a string cache that passes the
// text through and a console whose print does nothing, so that the time is
// the DLL's own: its copy, escaping and chunking. Each figure is set against
// the C runtime's memcpy of the same bytes in the same process.
//
//   quorvane_print_bench [--dll PATH]
//
// Prints the figures and how they compare with the goals; it enforces none.
#include "dll_path.h"
#include "pe_loader.h"
#include "windows_shims.h"
#include "world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = 1024 * 1024;
constexpr int Repetitions = 5;
constexpr int CallsPerRepetition = 8;

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The fastest of a few repetitions, in seconds per call.
template <typename Work> double Fastest(Work work) {
    double best = 1e30;
    for (int repetition = 0; repetition < Repetitions; ++repetition) {
        const double start = ThreadSeconds();
        for (int call = 0; call < CallsPerRepetition; ++call) {
            work();
        }
        best = std::min(best, (ThreadSeconds() - start) / CallsPerRepetition);
    }
    return best;
}

struct Figures {
    double print;
    double copy;
};

Figures Measure(const std::string& text, void* printMessage) {
    using Memcpy = void* (*)(void*, const void*, std::size_t);
    static const auto memcpyOfTheRuntime =
        reinterpret_cast<Memcpy>(const_cast<void*>(game::FindShim("msvcrt.dll", "memcpy")));
    std::vector<char> target(text.size() + 1);
    Figures figures{};
    figures.copy = Fastest([&] {
        memcpyOfTheRuntime(target.data(), text.c_str(), text.size() + 1);
        asm volatile("" : : "r"(target.data()) : "memory");
    });
    figures.print = Fastest([&] { game::PrintThroughRunOperation(printMessage, text.c_str()); });
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::string dllPath = game::ShippedDllPath();
    if (argc == 3 && std::string(argv[1]) == "--dll") {
        dllPath = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: quorvane_print_bench [--dll PATH]\n");
        return 2;
    }

    std::string error;
    game::LoadedDll* dll = nullptr;
    void* printMessage = game::StartPluginToTimePrints(dllPath, &dll, &error);
    if (printMessage == nullptr) {
        std::fprintf(stderr, "quorvane_print_bench: %s\n", error.c_str());
        return 1;
    }

    std::printf("DLL print through the run operation in the simulated game, against the C "
                "runtime's memcpy of the same bytes\n(fastest of %d, thread CPU time; the "
                "simulated heap fills every block it hands out, so\nthese are mostly the "
                "simulated heap's figures)\n",
                Repetitions);
    std::printf("%-6s %-5s %12s %12s %8s %6s\n", "text", "size", "print", "memcpy", "ratio",
                "goal");
    struct Kind {
        const char* name;
        char fill;
        double goal;
    };
    for (const Kind& kind : {Kind{"plain", 'a', 2.0}, Kind{"%", '%', 4.0}}) {
        Figures at[2]{};
        for (std::size_t mib : {1u, 2u}) {
            const std::string text(mib * MiB, kind.fill);
            Figures& figures = at[mib - 1];
            figures = Measure(text, printMessage);
            const double ratio = figures.print / figures.copy;
            std::printf("%-6s %zuMiB %10.3fms %10.3fms %7.1fx %5.0fx %s\n", kind.name, mib,
                        figures.print * 1e3, figures.copy * 1e3, ratio, kind.goal,
                        ratio <= kind.goal ? "met" : "missed");
        }
        const double printGrowth = at[1].print / at[0].print;
        const double copyGrowth = at[1].copy / at[0].copy;
        std::printf("%-6s 2MiB/1MiB: print %.2fx, memcpy %.2fx; goal at most %.2fx: %s\n",
                    kind.name, printGrowth, copyGrowth, copyGrowth * 1.1,
                    printGrowth <= copyGrowth * 1.1 ? "met" : "missed");
    }
    game::UnloadDll(dll);
    return 0;
}
