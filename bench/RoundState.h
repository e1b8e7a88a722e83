#pragma once

// The State a paired round hands an operation: the benchmarks' bodies are templates on their
// State, so that a round runs exactly what the benchmark of one side runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelbench {

// Stands in for benchmark::State in a round: runs an operation's loop a given number of times
// and adds up its time between resuming and pausing, as Google Benchmark's timer does.
class RoundState {
public:
    explicit RoundState(std::size_t iterations) : iterations_(iterations) {}

    struct __attribute__((unused)) Value {};
    class Iterator {
    public:
        Iterator(RoundState* state, std::size_t left) : state_(state), left_(left) {}
        Value operator*() const { return {}; }
        Iterator& operator++() {
            --left_;
            return *this;
        }
        // Stops the clock when the loop ends, as the loop of benchmark::State does.
        bool operator!=(const Iterator&) {
            if (left_ != 0) return true;
            state_->PauseTiming();
            return false;
        }

    private:
        RoundState* state_;
        std::size_t left_;
    };
    Iterator begin() {
        ResumeTiming();
        return {this, iterations_};
    }
    Iterator end() { return {this, 0}; }

    void PauseTiming() { elapsed_ += std::chrono::steady_clock::now() - started_; }
    void ResumeTiming() { started_ = std::chrono::steady_clock::now(); }
    void SkipWithError(const std::string& message) { error_ = message; }
    std::int64_t iterations() const { return static_cast<std::int64_t>(iterations_); }
    void SetBytesProcessed(std::int64_t) {}

    double Seconds() const { return std::chrono::duration<double>(elapsed_).count(); }
    const std::string& Error() const { return error_; }

private:
    std::size_t iterations_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::duration elapsed_{};
    std::string error_;
};

}  // namespace zelbench
