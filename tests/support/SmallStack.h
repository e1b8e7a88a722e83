#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace zeltest {

// So small that anything recursing once per level of a deep tree overflows it.
constexpr std::size_t kSmallStack = 1 << 20;

// ThreadSanitizer keeps each thread's state (785 KB) in static TLS, which glibc carves out of the
// thread's stack: added, the body has the same room as in any other build.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TEST_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZEL_TEST_THREAD_SANITIZER)
constexpr std::size_t kSanitizerShare = std::size_t{1} << 20;
#else
constexpr std::size_t kSanitizerShare = 0;
#endif

// Runs `body` on a thread with a 1 MiB stack of its own; an exception it raises is raised again
// here.
inline void OnSmallStack(const std::function<void()>& body) {
    struct Job {
        const std::function<void()>& body;
        std::exception_ptr error;
    } job{body, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack + kSanitizerShare), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        Job& job = *static_cast<Job*>(argument);
        try {
            job.body();
        } catch (...) {
            job.error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace zeltest
