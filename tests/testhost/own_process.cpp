/*
 * Runs gtest tests in forked child processes and reports how each ended.
 * RunEachTestInItsOwnProcess turns gtest's filter into full test names (SelectedTests with Split
 * and MatchesAny), forks once per name, reruns gtest in the child on that name alone, and collects
 * Outcome's descriptions of children that did not pass. RunInChild forks for one body inside a
 * running test and brings its result back through an anonymous shared mapping. Both flush stdio
 * before forking and wait for each child before going on.
 */
#include "own_process.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <vector>

namespace testhost {
namespace {

// Waits for the child; a description of how it ended, empty when it passed.
std::string Outcome(pid_t child) {
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error returns a non-empty
    // description, so it counts as a failure.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return "could not be waited for";
        }
    }
    // Only exit status 0 passes and maps to the empty string; any other status or a terminating
    // signal is reported with its number.
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0
                   ? ""
                   : "ended with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended abnormally";
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty pieces are kept, so "a::b" gives "a", "", "b" and an empty text gives one empty
    // string; when find returns npos, substr runs to the end.
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns) {
        // Empty patterns match no name. fnmatch without flags lets "*" match "/", so it spans
        // parameterized test names.
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// The full names of the tests that gtest's filter selects: patterns with "*"
// and "?" separated by ":", and after a "-" the patterns to leave out.
std::vector<std::string> SelectedTests() {
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::size_t dash = filter.find('-');
    std::vector<std::string> positive = Split(filter.substr(0, dash), ':');
    // A filter that starts with "-" has only patterns to leave out, so every other test is
    // selected.
    if (dash == 0) {
        positive = {"*"};
    }
    const std::vector<std::string> negative = dash == std::string::npos
                                                  ? std::vector<std::string>{}
                                                  : Split(filter.substr(dash + 1), ':');

    std::vector<std::string> selected;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            const std::string name = std::string(test.test_suite_name()) + "." + test.name();
            const bool disabled =
                std::string_view(test.test_suite_name()).starts_with("DISABLED_") ||
                std::string_view(test.name()).starts_with("DISABLED_");
            // Disabled tests are skipped unless also_run_disabled_tests is set, whatever the
            // patterns say.
            if ((disabled && !GTEST_FLAG_GET(also_run_disabled_tests)) ||
                !MatchesAny(positive, name) || MatchesAny(negative, name)) {
                continue;
            }
            selected.push_back(name);
        }
    }
    return selected;
}

} // namespace

int RunEachTestInItsOwnProcess() {
    const std::vector<std::string> selected = SelectedTests();
    std::vector<std::string> failed;
    for (const std::string& name : selected) {
        // Flushing first keeps the child from printing the parent's pending output a second time.
        std::fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            std::perror("test host: fork");
            // A failed fork ends the whole run with 1, and the tests not yet run are not reported.
            return 1;
        }
        if (child == 0) {
            // The child's exit code is RUN_ALL_TESTS's result for exactly this one test.
            GTEST_FLAG_SET(filter, name);
            std::exit(RUN_ALL_TESTS());
        }
        std::string outcome = Outcome(child);
        if (!outcome.empty()) {
            failed.push_back(name + " (" + outcome + ")");
        }
    }
    std::printf("[==========] %zu tests, each in a process of its own: %zu failed\n",
                selected.size(), failed.size());
    for (const std::string& name : failed) {
        std::printf("[  FAILED  ] %s\n", name.c_str());
    }
    return failed.empty() ? 0 : 1;
}

bool RunInChild(const std::function<void(void* result)>& body, void* result, std::size_t size) {
    // The child's result comes back through a page that both processes share.
    void* shared = mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // mmap refuses a zero length, so a body with no result still maps one byte, and each munmap
    // uses that same length.
    if (shared == MAP_FAILED) {
        ADD_FAILURE() << "test host: no shared memory for a child process";
        return false;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        munmap(shared, size == 0 ? 1 : size);
        ADD_FAILURE() << "test host: fork failed";
        return false;
    }
    if (child == 0) {
        // The child inherits the current test's recorded results, so HasFailure also counts
        // failures recorded before the fork.
        body(shared);
        std::fflush(nullptr);
        // No exit handlers: they belong to the parent's copy of the program.
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    std::string outcome = Outcome(child);
    // The result is copied only from a child that passed; otherwise the caller's buffer is left as
    // it was.
    if (outcome.empty() && size != 0) {
        std::memcpy(result, shared, size);
    }
    munmap(shared, size == 0 ? 1 : size);
    // Any failure of the child becomes one failure of the parent's running test.
    EXPECT_EQ(outcome, "") << "the child process failed (its output above says where)";
    return outcome.empty();
}

} // namespace testhost
