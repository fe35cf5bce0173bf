#include "console/initialize_thread.h"

#include "host/host_entries.h"
#include "log/log.h"
#include "platform/platform.h"

#include <cstdint>

namespace quorvane {
namespace {

constexpr std::uint32_t PollPeriod = 50;    // milliseconds between two polls
constexpr unsigned RequiredHits = 5;        // polls that must find the console up
constexpr std::uint32_t WaitBudget = 60000; // milliseconds of requested sleeps

bool ConsoleIsUp() {
    return host::ConsoleReadinessGlobal1.Read() != nullptr &&
           host::ConsoleReadinessGlobal2.Read() != nullptr &&
           host::ConsoleReadinessGlobal3.Read() != nullptr;
}

} // namespace

// Hits are counted, not required in a row: the globals may flicker while the
// game starts.
unsigned long QV_STDCALL ConsoleInitializeThread(void*) {
    unsigned hits = 0;
    std::uint32_t elapsed = 0;
    for (;;) {
        if (ConsoleIsUp()) {
            ++hits;
        }
        if (hits >= RequiredHits) {
            break;
        }
        platform::Sleep(PollPeriod);
        elapsed += PollPeriod;
        if (elapsed >= WaitBudget) {
            WriteLog("Console initialize timed out.");
            return 0;
        }
    }
    host::CallInOneBlock(host::InitializeConsoleStep1, host::InitializeConsoleStep2);
    return 0;
}

} // namespace quorvane
