// The cost of a console print's text path (copy, escaping, chunking, with the
// console's print call replaced by nothing) against a std::string copy of the
// same bytes measured in the same run, and the cost of a log line while the
// log file is absent. Prints the figures, then the ratios and whether they
// hold the limits that the text path must keep; exits 1 when one does not.
#include "console/console_text.h"
#include "log/log.h"

#include "scratch_directory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

std::string PlainText(std::size_t size) {
    const std::string line = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::string text;
    while (text.size() < size) {
        text += line;
    }
    text.resize(size);
    return text;
}

std::string PercentText(std::size_t size) {
    return std::string(size, '%');
}

// What PrintMessage does with a script's text before and around the console
// calls.
void PrintPath(const char* text) {
    quorvane::HeapTextHolder escaped{quorvane::EscapeForConsole(text)};
    quorvane::ForEachChunk(escaped.text,
                           [](const char* chunk) { benchmark::DoNotOptimize(chunk); });
}

void StringCopy(const char* text) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
}

// Copies of text spread over far more memory than a core's own cache holds:
// timing one copy after another measures the path with its input coming from
// the shared cache or memory, the same for every size. Hot in a core's cache,
// a megabyte fits and two do not, and that step, not the code, dominates a
// 2 MiB / 1 MiB figure.
constexpr std::size_t ColdPoolBytes = 96 * MiB;

struct TextPool {
    std::vector<std::string> texts;
    std::size_t next = 0;
    const std::string& Next() {
        const std::string& text = texts[next];
        next = (next + 1) % texts.size();
        return text;
    }
};

void RegisterTextBenchmarks(const char* kind, std::string (*make)(std::size_t)) {
    for (std::size_t mib : {1, 2}) {
        const std::string size = std::to_string(mib) + "MiB";
        auto text = std::make_shared<std::string>(make(mib * MiB));
        benchmark::RegisterBenchmark(("copy/" + std::string(kind) + "/" + size).c_str(),
                                     [text](benchmark::State& state) {
                                         for (auto _ : state) {
                                             StringCopy(text->c_str());
                                         }
                                     });
        benchmark::RegisterBenchmark(("print/" + std::string(kind) + "/" + size).c_str(),
                                     [text](benchmark::State& state) {
                                         for (auto _ : state) {
                                             PrintPath(text->c_str());
                                         }
                                     });
        auto pool = std::make_shared<TextPool>();
        pool->texts.assign(ColdPoolBytes / (mib * MiB), *text);
        benchmark::RegisterBenchmark(("copy-cold/" + std::string(kind) + "/" + size).c_str(),
                                     [pool](benchmark::State& state) {
                                         for (auto _ : state) {
                                             StringCopy(pool->Next().c_str());
                                         }
                                     });
        benchmark::RegisterBenchmark(("print-cold/" + std::string(kind) + "/" + size).c_str(),
                                     [pool](benchmark::State& state) {
                                         for (auto _ : state) {
                                             PrintPath(pool->Next().c_str());
                                         }
                                     });
        // The steps of the print path on their own, to show where its time goes.
        benchmark::RegisterBenchmark(
            ("escape/" + std::string(kind) + "/" + size).c_str(), [text](benchmark::State& state) {
                for (auto _ : state) {
                    quorvane::HeapTextHolder escaped{quorvane::EscapeForConsole(text->c_str())};
                    benchmark::DoNotOptimize(escaped.text.data);
                }
            });
        auto escaped =
            std::make_shared<quorvane::HeapTextHolder>(quorvane::EscapeForConsole(text->c_str()));
        benchmark::RegisterBenchmark(
            ("chunks/" + std::string(kind) + "/" + size).c_str(),
            [escaped](benchmark::State& state) {
                for (auto _ : state) {
                    quorvane::ForEachChunk(escaped->text,
                                           [](const char* c) { benchmark::DoNotOptimize(c); });
                }
            });
    }
}

void LogWithoutFile(benchmark::State& state) {
    game::EnterScratchDirectory();
    for (auto _ : state) {
        quorvane::WriteLog("Failed to get console pointer!");
    }
    game::LeaveScratchDirectory();
}

// Shows the usual table and keeps the fastest repetition of each benchmark, in
// CPU time: the machine may be shared, and the least disturbed run is the
// truest figure.
class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}

    std::map<std::string, double> fastest; // nanoseconds per iteration

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double ns = run.GetAdjustedCPUTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            auto [it, added] = fastest.emplace(name, ns);
            if (!added) {
                it->second = std::min(it->second, ns);
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // glibc hands blocks of a megabyte and more back to the system or keeps
    // them, depending on what else happens to be alive, so the same code
    // would be timed with or without a thousand page faults per call. Keeping
    // every block in the heap makes both sides of each ratio pay the same.
    mallopt(M_MMAP_THRESHOLD, 32 * MiB); // the most glibc accepts on 64-bit
    mallopt(M_TRIM_THRESHOLD, 1024 * MiB);

    RegisterTextBenchmarks("plain", PlainText);
    RegisterTextBenchmarks("percent", PercentText);
    benchmark::RegisterBenchmark("log/absent-file", LogWithoutFile);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const auto& t = collector.fastest;
    auto figure = [&t](const std::string& name) {
        auto it = t.find(name);
        return it == t.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    };
    // Linear growth from 1 to 2 MiB is 2x, and 10% more is allowed; where a
    // plain copy of the same texts grows faster than that (two megabytes'
    // buffers leave a cache that one megabyte's fit), the copy's own growth
    // and 10% more.
    auto growthLimit = [&figure](const std::string& kind) {
        const double copyGrowth =
            figure("copy-cold/" + kind + "/2MiB") / figure("copy-cold/" + kind + "/1MiB");
        return std::max(2.2, 1.1 * copyGrowth);
    };
    struct Ratio {
        std::string what, numerator, denominator;
        double limit;
    };
    const std::vector<Ratio> ratios = {
        {"plain text, print path / string copy, 1 MiB", "print/plain/1MiB", "copy/plain/1MiB", 4},
        {"plain text, print path / string copy, 2 MiB", "print/plain/2MiB", "copy/plain/2MiB", 4},
        {"\"%\" text, print path / string copy, 1 MiB", "print/percent/1MiB", "copy/percent/1MiB",
         32},
        {"\"%\" text, print path / string copy, 2 MiB", "print/percent/2MiB", "copy/percent/2MiB",
         32},
        {"plain text, print path 2 MiB / 1 MiB (input not in core cache)", "print-cold/plain/2MiB",
         "print-cold/plain/1MiB", growthLimit("plain")},
        {"\"%\" text, print path 2 MiB / 1 MiB (input not in core cache)",
         "print-cold/percent/2MiB", "print-cold/percent/1MiB", growthLimit("percent")},
    };
    bool held = true;
    std::printf("\nRatios (fastest repetition of each):\n");
    for (const Ratio& r : ratios) {
        const double value = figure(r.numerator) / figure(r.denominator);
        const bool ok = value <= r.limit;
        held = held && ok;
        std::printf("  %-48s %6.2fx  (limit %.2fx) %s\n", r.what.c_str(), value, r.limit,
                    ok ? "ok" : "OVER");
    }
    // Hot in cache, the 2 MiB / 1 MiB figures include the step between a
    // megabyte's buffers fitting a core's cache and two megabytes' not: a
    // plain copy itself grows faster than the size there.
    for (const char* kind : {"plain", "percent"}) {
        const std::string k = kind;
        const double copyGrowth = figure("copy/" + k + "/2MiB") / figure("copy/" + k + "/1MiB");
        const double pathGrowth = figure("print/" + k + "/2MiB") / figure("print/" + k + "/1MiB");
        const double coldCopyGrowth =
            figure("copy-cold/" + k + "/2MiB") / figure("copy-cold/" + k + "/1MiB");
        std::printf(
            "  %-48s %6.2fx  (in cache; string copy: %.2fx; input not in core cache: %.2fx)\n",
            (k + " text, print path 2 MiB / 1 MiB").c_str(), pathGrowth, copyGrowth,
            coldCopyGrowth);
    }
    std::printf("  %-48s %6.0f ns per call\n", "log line while the log file is absent",
                figure("log/absent-file"));
    return held ? 0 : 1;
}
