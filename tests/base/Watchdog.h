#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace halcyra::testing {

// Bounds the waits of a test for work done on other threads. When a guarded wait lasts longer than the
// limit, the test program ends at once with a line naming the test and what never happened: a lost
// wake-up fails in seconds instead of hanging until the time limit of the whole test run.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(10))
        : m_limit(limit), m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Returns what `wait()` returns; ends the program when it takes longer than the limit, saying that
    // `what` never happened.
    template <typename Wait> decltype(auto) bound(std::string what, Wait&& wait) {
        arm(std::move(what));
        const Disarm disarm{*this};
        return wait();
    }

private:
    struct Disarm {
        Watchdog& dog;
        ~Disarm() {
            const std::lock_guard lock(dog.m_mutex);
            dog.m_armed = false;
        }
    };

    void arm(std::string what) {
        // No wake-up needed: the watcher looks again at the latest deadline before it acts on an older one.
        const std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_armed = true;
    }

    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_ended) {
            const auto now = std::chrono::steady_clock::now();
            if (m_armed && now >= m_deadline) {
                const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
                std::fprintf(stderr, "%s.%s: %s within %lld s; the test program ends here\n",
                             test ? test->test_suite_name() : "?", test ? test->name() : "?", m_what.c_str(),
                             static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
            m_changed.wait_until(lock, m_armed ? m_deadline : now + m_limit);
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_what;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_armed = false;
    bool m_ended = false;
    std::thread m_thread; // last: starts once the rest is set up
};

} // namespace halcyra::testing
