// A caller's threads, each reading its own copy of a document and dropping the tree, for each
// library and thread count in turn, round after round. A round runs every (library, threads)
// pair once, in an order that is reversed every other round, so that the machine's drift reaches
// every pair alike; each round's speedup is that round's reads a second over the same round's
// one-thread figure. The allocator and whatever else the threads share is in the way of scaling.

#include "ThreadBench.h"

#include "Documents.h"
#include "Quantiles.h"

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataInput;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using zelbench::Median;
using zelbench::Quantile;

using Read = void (*)(const std::string& text);

struct Library {
    const char* name;
    Read read;
};

// What a caller would write: the text in memory read in place, or through a stream it makes.
const Library kLibraries[] = {
    {"ZelDataStore",
     [](const std::string& text) {
         DataStore tree = JsonSerializer::FromJson(text);
         benchmark::DoNotOptimize(tree);
     }},
    {"ZelDataStore-MemoryInput",
     [](const std::string& text) {
         DataStore tree =
             JsonSerializer::Deserialize(boost::intrusive_ptr<IDataInput>(new MemoryInput(text)));
         benchmark::DoNotOptimize(tree);
     }},
    {"nlohmann",
     [](const std::string& text) {
         nlohmann::json tree = nlohmann::json::parse(text);
         benchmark::DoNotOptimize(tree);
     }},
};
constexpr int kThreadCounts[] = {1, 2, 4, 8};
// Bytes each thread reads in a pass: a pass of one thread takes some 30 ms.
constexpr std::size_t kBytesPerPass = 4 * 1000 * 1000;

// Threads that wait for a pass, run it, and wait for the next; each reads its own copy of `text`,
// made on that thread, which must outlive them.
class Workers {
public:
    // Each thread keeps to one of the cores the process may use, when there are enough, so that
    // a pass of fewer threads does not migrate between cores; the passes take their threads from
    // a different place each round, so that a core busy with something else holds up only some.
    Workers(int count, const std::string& text) {
        cpu_set_t allowed;
        std::vector<int> cores;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i, &text] { Run(i, text); });
            if (static_cast<int>(cores.size()) >= count) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cores[i], &one);
                pthread_setaffinity_np(threads_.back().native_handle(), sizeof one, &one);
            }
        }
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // `active` threads from the `first` on (round the list) each read their text `reads` times;
    // returns the reads a second
    // they did together, each thread's own rate added up (as Google Benchmark's threads count),
    // so that a thread the machine held up late in a pass does not stand for the others.
    double Pass(int active, int first, Read read, int reads) {
        std::unique_lock<std::mutex> lock(mutex_);
        active_ = active;
        first_ = first;
        read_ = read;
        reads_ = reads;
        running_ = active;
        rate_ = 0;
        ++pass_;
        start_.notify_all();
        done_.wait(lock, [this] { return running_ == 0; });
        return rate_;
    }

private:
    bool Active(int index) const {
        const int count = static_cast<int>(threads_.size());
        return (index - first_ + count) % count < active_;
    }

    void Run(int index, const std::string& shared) {
        const std::string text = shared;
        unsigned long seen = 0;
        for (;;) {
            Read read;
            int reads;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return stop_ || (pass_ != seen && Active(index)); });
                if (stop_) return;
                seen = pass_;
                read = read_;
                reads = reads_;
            }
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < reads; ++i) read(text);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            std::lock_guard<std::mutex> lock(mutex_);
            rate_ += reads / took.count();
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, done_;
    unsigned long pass_ = 0;
    int active_ = 0, first_ = 0, reads_ = 0, running_ = 0;
    double rate_ = 0;
    Read read_ = nullptr;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void ThreadScaling(benchmark::State& state, std::size_t bytes) {
    const std::string text = zelbench::GenerateDocument(bytes);
    const int reads = static_cast<int>(std::max<std::size_t>(1, kBytesPerPass / text.size()));
    const char* setting = std::getenv("ZEL_BENCH_THREAD_ROUNDS");
    const int rounds = std::max(1, setting ? std::atoi(setting) : 15);
    constexpr int kLibraryCount = std::size(kLibraries), kCountCount = std::size(kThreadCounts);
    constexpr int kMost = kThreadCounts[kCountCount - 1];
    // [library][thread count] -> reads a second in each round
    std::vector<std::vector<std::vector<double>>> rates(
        kLibraryCount, std::vector<std::vector<double>>(kCountCount));
    for (auto _ : state) {
        Workers workers(kMost, text);
        for (int round = -1; round < rounds; ++round) {  // round -1 warms up, untimed
            std::vector<std::pair<int, int>> order;
            for (int l = 0; l < kLibraryCount; ++l)
                for (int c = 0; c < kCountCount; ++c) order.emplace_back(l, c);
            if (round % 2 != 0) std::reverse(order.begin(), order.end());
            for (auto [l, c] : order) {
                malloc_trim(0);  // every pass starts from the same heap, whatever ran before
                const double rate = workers.Pass(kThreadCounts[c], std::max(round, 0) % kMost,
                                                 kLibraries[l].read, reads);
                if (round >= 0) rates[l][c].push_back(rate);
            }
        }
    }
    // Counters: <library>/<n> the median speedup at n threads, /p25 and /p75 its quartiles over
    // the rounds, and <library>/reads_per_second at one thread.
    for (int l = 0; l < kLibraryCount; ++l) {
        const std::string name = kLibraries[l].name;
        state.counters[name + "/reads_per_second"] = Median(rates[l][0]);
        for (int c = 1; c < kCountCount; ++c) {
            std::vector<double> speedups;
            for (int r = 0; r < rounds; ++r) speedups.push_back(rates[l][c][r] / rates[l][0][r]);
            const std::string at = name + "/" + std::to_string(kThreadCounts[c]);
            state.counters[at] = Median(speedups);
            state.counters[at + "/p25"] = Quantile(speedups, 0.25);
            state.counters[at + "/p75"] = Quantile(speedups, 0.75);
        }
    }
    state.counters["rounds"] = rounds;
}

}  // namespace

namespace zelbench {

void RegisterThreads() {
    // A large document, whose trees outgrow the cache that the threads share, and a small one,
    // which fits the cache of each core: there only what the threads share stands in the way.
    for (auto [name, bytes] : {std::pair{"1MB", 1000 * 1000}, std::pair{"2KB", 2 * 1000}})
        benchmark::RegisterBenchmark((std::string("Threads/") + name).c_str(), ThreadScaling,
                                     static_cast<std::size_t>(bytes))
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kSecond);
}

}  // namespace zelbench
