// A process forked while another of its threads raises: the child raises and catches as usual.
// Alone in its program, so that the process has raised nothing before the test: its first error
// reads the debug information (a tenth of a second), the longest time a thread holds the
// symbolizer, and the trials fork into that time at many delays.

#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStore.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreReadTypeViolation;

bool RaisesAndCatches() {
    try {
        (void)DataStore(1LL).ToString();
    } catch (const DataStoreReadTypeViolation& error) {
        const std::string* stack = boost::get_error_info<Quorvex::CallStackInfo>(error);
        return stack != nullptr && stack->find("ToString") != std::string::npos;
    }
    return false;
}

constexpr int kChildHung = 100 + SIGALRM;

// In a copy of this process, a thread raises over and over while the copy forks after `delay`;
// the copy's child raises once under an alarm. The copy's exit status: 0 when the child raised
// and caught, kChildHung when its alarm ended it, anything else for other failures.
int Trial(std::chrono::microseconds delay) {
    const pid_t copy = ::fork();
    if (copy != 0) {
        int status = 0;
        if (copy < 0 || ::waitpid(copy, &status, 0) != copy) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }
    ::alarm(120);  // the copy itself never waits forever
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop.load()) RaisesAndCatches();
    });
    std::this_thread::sleep_for(delay);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::_exit(RaisesAndCatches() ? 0 : 1);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    stop.store(true);
    raiser.join();
    if (!waited) ::_exit(2);
    if (WIFSIGNALED(status)) ::_exit(WTERMSIG(status) == SIGALRM ? kChildHung : 3);
    ::_exit(WEXITSTATUS(status));
}

TEST(Fork, ChildRaisesWhileAnotherThreadOfItsParentWasRaising) {
#if defined(__SANITIZE_ADDRESS__)
    // Its allocator takes no part in fork: a child can hang in malloc on a lock of another thread.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
    // 26 delays from 200 us to 100 ms, evenly spaced in logarithm.
    for (int i = 0; i < 26; ++i) {
        const auto delay = std::chrono::microseconds(std::lround(200 * std::pow(500.0, i / 25.0)));
        EXPECT_EQ(Trial(delay), 0) << "fork after " << delay.count() << " us (" << kChildHung
                                   << ": the child hung on its first error)";
    }
}

}  // namespace
