// Processes of their own for tests. The plugin keeps state for the life of
// its process, as it does in the game (the console menu name is created on
// first use and kept); a test that needs the state of a process that has not
// used the plugin yet gets a fresh process instead of a way to forget.
//
// - Every test of a program on the test host runs in a process of its own
//   (testhost_main): RunEachTestInItsOwnProcess.
// - A test that needs that first-use state more than once runs each part in
//   a child process: InOwnProcess.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>

namespace testhost {

// Runs each test that the command line selects as a gtest run of its own in a
// child process, one after the other, and prints which ones failed. Returns
// the program's exit code: 0 when every child passed.
int RunEachTestInItsOwnProcess();

// Runs body in a child process, a fork of this one, and waits for it. The
// child's failed checks are printed by the child and recorded here as one
// failure, as is a child that crashes. False then; true when the child ended
// with every check passed. body writes up to size bytes of result, which
// come back into result.
bool RunInChild(const std::function<void(void* result)>& body, void* result, std::size_t size);

// body() in a process of its own (see RunInChild). A body that returns a
// value (trivially copyable) gives it back, or nothing when the child failed.
template <typename Body> auto InOwnProcess(Body body) {
    using Result = std::invoke_result_t<Body>;
    if constexpr (std::is_void_v<Result>) {
        return RunInChild([&body](void*) { body(); }, nullptr, 0);
    } else {
        static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a process");
        Result result{};
        bool passed = RunInChild(
            [&body](void* out) {
                Result made = body();
                std::memcpy(out, &made, sizeof made);
            },
            &result, sizeof result);
        return passed ? std::optional<Result>(result) : std::nullopt;
    }
}

} // namespace testhost
