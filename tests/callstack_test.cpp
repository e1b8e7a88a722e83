// The call stack attached to every raised error: one numbered frame per line, each named by its
// function, file:line where debug information allows, and no memory kept per thread.

#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStore.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreReadTypeViolation;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FrameNumber(int number) {
    return (number < 10 ? " " : "") + std::to_string(number) + "# ";
}

std::string StackOfToStringViolation() {
    const DataStore number(1LL);
    try {
        (void)number.ToString();
    } catch (const DataStoreReadTypeViolation& violation) {
        const std::string* stack = boost::get_error_info<Quorvex::CallStackInfo>(violation);
        if (stack != nullptr) return *stack;
    }
    ADD_FAILURE() << "no violation with a call stack";
    return "";
}

TEST(CallStack, NamesTheRaisingMemberAndEveryFrameInTheLibrary) {
    const std::string stack = StackOfToStringViolation();
    const std::vector<std::string> lines = Lines(stack);
    ASSERT_GE(lines.size(), 3u) << stack;
    // The raise site first: the member itself, or the helper it calls and then the member.
    EXPECT_NE((lines[0] + lines[1]).find("ToString"), std::string::npos) << stack;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind(FrameNumber(static_cast<int>(i)), 0), 0u);
        // A frame known only by its address names the module it lies in.
        if (lines[i].find("/libZel") != std::string::npos) {
            EXPECT_EQ(lines[i].find("# 0x"), std::string::npos);
        }
    }
#ifdef ZEL_DEBUG_INFO
    // Source files relative to the project, never the folder it was built in (the modules are
    // named as the loader found them).
    EXPECT_NE(stack.find(" at DataStore/src/DataStore.cpp:"), std::string::npos) << stack;
    EXPECT_EQ(stack.find(" at " ZEL_SOURCE_DIR), std::string::npos) << stack;
#endif
}

__attribute__((noinline)) std::string CaptureInANamedFunction() {
    std::string stack = Quorvex::GetCallStack();
    asm volatile("");  // keeps the call from becoming a tail call
    return stack;
}

TEST(CallStack, StartsAtTheCallerOfGetCallStack) {
    std::string stacks[2];
    for (std::string& captured : stacks) captured = CaptureInANamedFunction();
    const std::string& stack = stacks[0];
    const std::vector<std::string> lines = Lines(stack);
    ASSERT_GE(lines.size(), 2u) << stack;
    EXPECT_EQ(lines[0].rfind(" 0# ", 0), 0u) << stack;
    EXPECT_NE(lines[0].find("CaptureInANamedFunction"), std::string::npos) << stack;
    EXPECT_NE(lines[1].find("StartsAtTheCallerOfGetCallStack"), std::string::npos) << stack;
#ifdef ZEL_DEBUG_INFO
    EXPECT_NE(lines[0].find(" at tests/callstack_test.cpp:"), std::string::npos) << stack;
#endif
    EXPECT_EQ(stacks[1], stack);  // the same text again, now from the cache
}

__attribute__((noinline)) std::string CaptureBelow(int frames) {
    std::string stack = frames == 0 ? Quorvex::GetCallStack() : CaptureBelow(frames - 1);
    asm volatile("");
    return stack;
}

TEST(CallStack, ADeepStackIsCutAndSaysSo) {
    const std::vector<std::string> lines = Lines(CaptureBelow(1000));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "(deeper frames omitted)");
    EXPECT_LE(lines.size(), 200u);
    EXPECT_NE(lines[lines.size() - 2].find("CaptureBelow"), std::string::npos);
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

volatile int raisingSite;

// One function of its own for each thread: each thread's stack holds an address that no other
// thread has seen, so each one symbolizes.
template <int Site>
__attribute__((noinline)) void RaiseFrom(const DataStore& store) {
    raisingSite = Site;  // bodies differ, so the compiler cannot fold them into one
    try {
        (void)store.ToBool();
    } catch (const DataStoreReadTypeViolation&) {
    }
    asm volatile("");
}

template <int... Sites>
constexpr auto RaisingSites(std::integer_sequence<int, Sites...>) {
    return std::array<void (*)(const DataStore&), sizeof...(Sites)>{&RaiseFrom<Sites>...};
}

TEST(CallStack, FreshThreadsRaisingKeepNoMemory) {
    const DataStore number(1LL);
    constexpr auto sites = RaisingSites(std::make_integer_sequence<int, 61>());
    sites[0](number);  // the process reads its debug information once
    std::thread(sites[0], std::cref(number)).join();  // thread stacks and heap arenas, for reuse
    const long before = ResidentBytes();
    for (std::size_t i = 1; i < sites.size(); ++i) std::thread(sites[i], std::cref(number)).join();
    EXPECT_LT(ResidentBytes() - before, 32L << 20);
}

}  // namespace
