// The log's stamp on the shipped DLL whatever locale another module of the
// game's process has set: the C runtime and its locale are one for every
// module, and the runtime's month names follow that locale.
#include "plugin_under_test.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
using game::Windows;

class LogStampTest : public game::PluginTest {};

TEST_P(LogStampTest, NoLocaleThatAnotherModuleSetsChangesTheStamp) {
    struct StampCase {
        const char* locale;
        std::int64_t seconds; // UTC, the process's zone
        const char* stamp;
    };
    constexpr std::int64_t December = 1796835965; // 9 December 2026, 17:06:05
    constexpr std::int64_t March = 1773403200;    // 13 March 2026, 12:00:00
    const StampCase cases[] = {
        {"C", December, "09 Dec 17:06:05 "},
        {"German", December, "09 Dec 17:06:05 "},
        {"German", March, "13 Mar 12:00:00 "},
        {"French", December, "09 Dec 17:06:05 "},
        {"Japanese_Japan.932", December, "09 Dec 17:06:05 "},
        {"Russian_Russia.1251", December, "09 Dec 17:06:05 "},
    };
    Windows().threadCreation = game::ThreadCreation::Defer;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.locale);
        std::remove("Quorvane.txt");
        game::CreateLog();
        ASSERT_TRUE(game::SetRuntimeLocale(c.locale));
        Windows().clockMilliseconds = c.seconds * 1000;
        EXPECT_TRUE(CallLoad(false));
        EXPECT_EQ(game::LogContent(),
                  std::string(c.stamp) + "Failed to register papyrus functions!\r\n");
    }
}

QV_ON_DLL(LogStampTest);

} // namespace
