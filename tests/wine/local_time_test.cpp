// The log's stamps as Wine's msvcrt makes them in a time zone with an offset
// and daylight saving, on the shipped DLL in Wine's process.
#include "plugin_under_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
using game::Windows;

// The zone that the suite's process runs in (its ctest entry sets it): one
// hour east of UTC, two in summer. msvcrt reads a zone from TZ with the
// United States' rules for the summer, whatever the zone's own rules are.
constexpr const char* Zone = "CET-1CEST";

class LocalStampTest : public game::PluginTest {};

TEST_P(LocalStampTest, StampsAreTheRuntimesLocalTimeWithItsSummerRules) {
    const char* zone = std::getenv("TZ");
    ASSERT_NE(zone, nullptr);
    ASSERT_STREQ(zone, Zone) << "the suite's process must run in the zone it checks";
    struct StampCase {
        const char* name;
        std::int64_t seconds; // UTC
        const char* stamp;
    };
    const StampCase cases[] = {
        {"winter: one hour east", 1796835965, "09 Dec 18:06:05 "},
        {"summer: two hours east", 1782907200, "01 Jul 14:00:00 "},
        // 13 March 2026 lies after the United States' summer time begins (8
        // March) and before Europe's (29 March): msvcrt's rules apply.
        {"between the two rules", 1773403200, "13 Mar 14:00:00 "},
        {"the year's last second in UTC, the new year here", 1798761600 - 1, "01 Jan 00:59:59 "},
    };
    Windows().threadCreation = game::ThreadCreation::Defer;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Quorvane.txt");
        game::CreateLog();
        Windows().clockMilliseconds = c.seconds * 1000;
        EXPECT_TRUE(CallLoad(false));
        EXPECT_EQ(game::LogContent(),
                  std::string(c.stamp) + "Failed to register papyrus functions!\r\n");
    }
}

QV_ON_DLL(LocalStampTest);

} // namespace
