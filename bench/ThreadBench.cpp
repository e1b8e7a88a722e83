// A caller's threads, each reading its own copy of a document and dropping the tree, for each
// library and thread count, round after round. A round runs one block for each count past one,
// the counts' order reversed every other round: each library's one-thread pass, then each one's
// pass of that many threads, then each one's one-thread pass again, in an order rotated every
// round. A single core's speed moves by up to 2x within minutes on a shared host, so every
// figure is taken within one block: a speedup over the mean of the two one-thread passes around
// it, and ours set against nlohmann's of the same block. The allocator, the kernel's page faults
// and whatever else the threads share is in the way of scaling.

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
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numeric>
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
        faults_ = 0;
        ++pass_;
        start_.notify_all();
        done_.wait(lock, [this] { return running_ == 0; });
        return rate_;
    }

    // The minor page faults of the last pass's threads, added up.
    long Faults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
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
            // A caller's thread that reads again and again has its heap grown and faulted in
            // after its first read, and faults no more; the untimed read brings each pass to
            // that state after the trim, which would otherwise make every timed pass fault its
            // heap in anew (some 2,000 faults a thread on 1 MB), a cost no caller's loop pays.
            read(text);
            rusage before, after;
            getrusage(RUSAGE_THREAD, &before);
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < reads; ++i) read(text);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            getrusage(RUSAGE_THREAD, &after);
            std::lock_guard<std::mutex> lock(mutex_);
            rate_ += reads / took.count();
            faults_ += after.ru_minflt - before.ru_minflt;
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, done_;
    unsigned long pass_ = 0;
    int active_ = 0, first_ = 0, reads_ = 0, running_ = 0;
    long faults_ = 0;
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
    constexpr int kPeer = kLibraryCount - 1;  // nlohmann, whom the others are set against
    // Per round: speedup[l][c] of library l at kThreadCounts[c] (c >= 1), relative[l][c] that
    // speedup over the peer's of the same block; single[l] every one-thread pass.
    using Rounds = std::vector<std::vector<std::vector<double>>>;
    Rounds speedup(kLibraryCount, std::vector<std::vector<double>>(kCountCount));
    Rounds relative = speedup;
    std::vector<std::vector<double>> single(kLibraryCount);
    std::vector<std::vector<double>> faults(kLibraryCount);
    for (auto _ : state) {
        Workers workers(kMost, text);
        for (int round = -1; round < rounds; ++round) {  // round -1 warms up, untimed
            const int turn = std::max(round, 0);
            std::vector<int> counts(kCountCount - 1), order(kLibraryCount);
            std::iota(counts.begin(), counts.end(), 1);
            if (turn % 2) std::reverse(counts.begin(), counts.end());
            std::iota(order.begin(), order.end(), 0);
            std::rotate(order.begin(), order.begin() + turn % kLibraryCount, order.end());
            for (int c : counts) {
                // One block a count: the libraries' one-thread passes, their passes of that many
                // threads and their one-thread passes again, each in the same order, so every
                // library's figures lie the same time apart and drift over the block cancels.
                auto pass = [&](int threads, int l) {
                    malloc_trim(0);  // every pass starts from the same heap, whatever ran before
                    return workers.Pass(threads, turn % kMost, kLibraries[l].read, reads);
                };
                double one[kLibraryCount], many[kLibraryCount];
                for (int l : order) {
                    one[l] = pass(1, l);
                    if (round >= 0) faults[l].push_back(double(workers.Faults()) / reads);
                }
                for (int l : order) many[l] = pass(kThreadCounts[c], l);
                for (int l : order) one[l] = (one[l] + pass(1, l)) / 2;
                if (round < 0) continue;
                for (int l = 0; l < kLibraryCount; ++l) {
                    single[l].push_back(one[l]);
                    speedup[l][c].push_back(many[l] / one[l]);
                    relative[l][c].push_back((many[l] / one[l]) / (many[kPeer] / one[kPeer]));
                }
            }
        }
    }
    // Counters: <library>/<n> the median speedup at n threads, <library>/relative/<n> the median
    // of that speedup over nlohmann's, each with /p25 and /p75, its quartiles over the rounds;
    // <library>/reads_per_second and /faults_per_read (minor page faults) at one thread.
    auto quartiles = [&](const std::string& at, const std::vector<double>& values) {
        state.counters[at] = Median(values);
        state.counters[at + "/p25"] = Quantile(values, 0.25);
        state.counters[at + "/p75"] = Quantile(values, 0.75);
    };
    for (int l = 0; l < kLibraryCount; ++l) {
        const std::string name = kLibraries[l].name;
        state.counters[name + "/reads_per_second"] = Median(single[l]);
        state.counters[name + "/faults_per_read"] = Median(faults[l]);
        for (int c = 1; c < kCountCount; ++c) {
            const std::string n = std::to_string(kThreadCounts[c]);
            quartiles(name + "/" + n, speedup[l][c]);
            if (l != kPeer) quartiles(name + "/relative/" + n, relative[l][c]);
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
