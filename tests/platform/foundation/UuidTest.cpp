/*
 * Checks the two identifier makers. makeUuidString gives uppercase version-4 UUID text that
 * differs on each call. makeGloballyUniqueString gives a UUID, the process id and 16 more hex
 * digits, with no repeats across threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Uuid.h"

using namespace platform::foundation;

TEST(Uuid, IsUppercaseVersion4TextAndDiffersEachTime) {
    // The fixed 4 is the version digit, and [89AB] holds the variant bits.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto uuid = makeUuidString();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, GloballyUniqueStringsNeverRepeatAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            // Each thread collects its strings locally and takes the lock once, so the lock does
            // not serialise the calls under test.
            for (int i = 0; i < kEach; ++i) mine.push_back(makeGloballyUniqueString());
            std::lock_guard lock(mutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads) thread.join();
    // Any duplicate would leave the set smaller than 4×5000 = 20000.
    EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
    // It starts with a random UUID, so runs (and processes reusing a pid) differ too.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-" +
                          std::to_string(::getpid()) + "-[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(*seen.begin(), form)) << *seen.begin();
}
