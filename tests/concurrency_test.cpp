// Threads at once: reading, copying and writing one shared const tree; reading and writing trees
// of their own; raising errors, whose call stacks share one symbolizer. Run under ThreadSanitizer
// too, where a data race fails the test.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include "Trees.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Type = DataStore::Type;

constexpr int kThreads = 8;

// Runs body(0) .. body(threads - 1) on as many threads, released together.
void RunTogether(int threads, const std::function<void(int)>& body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            body(t);
        });
    go.store(true, std::memory_order_release);
    for (std::thread& thread : running) thread.join();
}

// Every kind of value, three levels deep; `seed` makes the trees of different threads differ.
DataStore SampleTree(int seed) {
    DataStore root;
    for (int i = 0; i < 20; ++i) {
        DataStore& entry = root["item" + std::to_string(i)];
        entry["id"] = DataStore(seed * 1000LL + i);
        entry["name"] = DataStore("name " + std::to_string(seed) + "/" + std::to_string(i));
        entry["ratio"] = DataStore(i / 7.0 + seed);
        entry["flag"] = DataStore(i % 2 == 0);
        DataStore& list = entry["list"] = DataStore(Type::Array);
        for (int j = 0; j < i; ++j) list.Push(j % 3 == 0 ? DataStore("s") : DataStore(j));
    }
    return root;
}

// Values in the tree, counted through the const reads only.
int CountValues(const DataStore& store) {
    int count = 1;
    if (store.GetType() == Type::Object)
        for (const auto& member : store.ToObject()) count += CountValues(member.second);
    else if (store.GetType() == Type::Array)
        for (const DataStore& element : store.ToArray()) count += CountValues(element);
    return count;
}

TEST(Concurrency, ThreadsShareOneConstTree) {
    const DataStore tree = SampleTree(7);
    const std::string text = JsonSerializer::ToJson(tree);
    const int values = CountValues(tree);
    std::vector<int> faults(kThreads, 0);
    RunTogether(kThreads, [&](int t) {
        for (int i = 0; i < 30; ++i) {
            const DataStore& entry = tree["item" + std::to_string((t + i) % 20)];
            faults[t] += entry["id"].ToInt() != 7000 + (t + i) % 20;
            faults[t] += !tree("absent", true) || tree.Find("absent") != nullptr;
            faults[t] += CountValues(tree) != values;
            const DataStore copy(tree);
            faults[t] += !(copy == tree);
            faults[t] += JsonSerializer::ToJson(tree) != text;
        }
    });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

TEST(Concurrency, ThreadsReadAndWriteTreesOfTheirOwn) {
    std::vector<int> faults(kThreads, 0);
    RunTogether(kThreads, [&](int t) {
        DataStore own = SampleTree(t);
        for (int i = 0; i < 20; ++i) {
            own["round"] = DataStore(static_cast<long long>(i));
            own["item0"]["list"].Push(DataStore(std::to_string(t)));
            const DataStore back = JsonSerializer::FromJson(JsonSerializer::ToJson(own));
            faults[t] += !(back == own);
            faults[t] += back["item1"]["id"].ToInt() != t * 1000LL + 1;
            own = back;
        }
        faults[t] += own["item0"]["list"].ToArray().size() != 20;
    });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

// The call stack of the error that `call` raises, as Error carries it.
template <class Error>
std::string StackOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        const std::string* stack = boost::get_error_info<Quorvex::CallStackInfo>(error);
        return stack != nullptr ? *stack : "<no call stack>";
    }
    return "<not raised>";
}

TEST(Concurrency, ThreadsRaiseAtOnceEachWithItsOwnReadableStack) {
    // ctest runs each test in a process of its own: nothing has raised before, so the threads
    // also race to read the debug information.
    const DataStore number(1LL);
    const std::function<std::string()> raises[] = {
        [&] {
            return StackOf<Quorvex::Core::DataStoreReadTypeViolation>(
                [&] { (void)number.ToString(); });
        },
        [] {
            return StackOf<Quorvex::Core::JsonException>(
                [] { (void)JsonSerializer::FromJson("[1,"); });
        },
        [] {
            return StackOf<Quorvex::Core::IOException>([] {
                char byte;
                Quorvex::Core::MemoryInput("").Read(&byte, 1);
            });
        },
    };
    const char* const names[] = {"ToString", "Deserialize", "MemoryInput::"};
    constexpr int kRaisingThreads = 16;
    std::vector<std::vector<std::string>> stacks(kRaisingThreads);
    RunTogether(kRaisingThreads, [&](int t) {
        for (int i = 0; i < 20; ++i)
            for (const auto& raise : raises) stacks[t].push_back(raise());
    });
    for (int t = 0; t < kRaisingThreads; ++t) {
        for (std::size_t i = 0; i < stacks[t].size(); ++i) {
            const std::size_t kind = i % 3;
            SCOPED_TRACE(testing::Message() << "thread " << t << ", " << names[kind]);
            EXPECT_NE(stacks[t][i].find(names[kind]), std::string::npos) << stacks[t][i];
            // The threads run the same code, so each of their stacks reads the same.
            EXPECT_EQ(stacks[t][i], stacks[0][kind]);
        }
    }
}

// Raises from a function of its own for each N, so that every N brings the call-stack cache an
// address it has not seen. N is in the code, so that the compiler cannot fold them into one.
template <int N>
[[gnu::noinline]] std::string StackFromPlace() {
    return StackOf<Quorvex::Core::DataStoreReadTypeViolation>(
        [] { (void)DataStore(static_cast<long long>(N)).ToString(); });
}

template <int... N>
constexpr std::array<std::string (*)(), sizeof...(N)> Places(std::integer_sequence<int, N...>) {
    return {&StackFromPlace<N>...};
}

TEST(Concurrency, ThreadsAddNewFramesToTheCacheAtOnce) {
    constexpr int kRaisingThreads = 16;
    constexpr int kPlacesEach = 12;
    constexpr auto places =
        Places(std::make_integer_sequence<int, kRaisingThreads * kPlacesEach>());
    std::vector<std::vector<std::string>> stacks(kRaisingThreads);
    // Each thread raises from its own places, new to the cache, between raises from a place
    // that all share: inserts of some threads meet lookups of the others.
    RunTogether(kRaisingThreads, [&](int t) {
        for (int i = 0; i < kPlacesEach; ++i) {
            stacks[t].push_back(places[t * kPlacesEach + i]());
            (void)places[0]();
        }
    });
    for (int t = 0; t < kRaisingThreads; ++t) {
        for (int i = 0; i < kPlacesEach; ++i) {
            const std::string name = "StackFromPlace<" + std::to_string(t * kPlacesEach + i) + ">";
            EXPECT_NE(stacks[t][i].find(name), std::string::npos) << name << '\n' << stacks[t][i];
        }
    }
}

}  // namespace
