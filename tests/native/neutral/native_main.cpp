// The native test programs' main: each test starts with a fresh platform layer
// in an empty temporary directory of its own (where the log file lives). No
// game address range here: these programs run only the layout-free sources.
#include "scratch_directory.h"
#include "windows_shims.h"

#include <gtest/gtest.h>

namespace {

class ResetEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        game::ResetWindows();
        game::EnterScratchDirectory();
    }
    void OnTestEnd(const testing::TestInfo&) override { game::LeaveScratchDirectory(); }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ResetEachTest);
    return RUN_ALL_TESTS();
}
