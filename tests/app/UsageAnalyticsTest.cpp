/*
 * Exercises the analytics recorder in a temporary home: each call is expected to append one JSON
 * object as one line to the file named by UsageAnalytics::kFileName in that home, and each test
 * reads the file back line by line. One test checks the order and fields of start, page and event
 * records and that the app key never reaches the file. Another writes from eight threads at once
 * and counts the distinct events. The last feeds an event name that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/analytics/UsageAnalytics.h"
#include "support/TempHome.h"

namespace {

using platform::analytics::UsageAnalytics;

// TempHomeTest supplies homeFolder(); the tests find the recorder's lines there, so the file read
// below is the one each test's UsageAnalytics writes.
class UsageAnalyticsTest : public kvtest::TempHomeTest {
protected:
    // Every line of the file, parsed; a line that is not JSON fails the test.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> result;
        std::ifstream file(homeFolder() / UsageAnalytics::kFileName);
        std::string line;
        while (std::getline(file, line)) {
            // With no callback and exceptions turned off, nlohmann returns a discarded value
            // instead of throwing, so a torn line is reported below and the remaining lines are
            // still read.
            auto record = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(record.is_discarded()) << line;
            result.push_back(std::move(record));
        }
        return result;
    }
};

TEST_F(UsageAnalyticsTest, RecordsStartPagesAndEventsAsJsonLinesInTheAppHome) {
    UsageAnalytics analytics;
    analytics.setAppVersion("2.5.1");
    analytics.startWithAppKey("secret-app-key");
    // A second start adds no line, so the four records below are start, page_begin, event and
    // page_end, not five.
    analytics.startWithAppKey("secret-app-key");  // once only
    analytics.beginLogPageView("KVNodeListViewController");
    analytics.event("nodelist_refresh");
    analytics.endLogPageView("KVNodeListViewController");
    EXPECT_TRUE(analytics.isStarted());

    const auto lines = records();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("start", lines[0]["type"]);
    // No channel was set, so the start record leaves that field out rather than writing an empty
    // one.
    EXPECT_FALSE(lines[0].contains("channel"));
    EXPECT_EQ("page_begin", lines[1]["type"]);
    EXPECT_EQ("KVNodeListViewController", lines[1]["page"]);
    EXPECT_EQ("event", lines[2]["type"]);
    EXPECT_EQ("nodelist_refresh", lines[2]["event"]);
    EXPECT_EQ("page_end", lines[3]["type"]);
    EXPECT_EQ("KVNodeListViewController", lines[3]["page"]);
    for (const auto& line : lines) {
        EXPECT_EQ("2.5.1", line["version"]);
        EXPECT_TRUE(line["time"].is_string());
    }

    std::ifstream file(homeFolder() / UsageAnalytics::kFileName);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string::npos, text.find("secret-app-key"));  // the key stays out of the file
}

// 8 threads times 200 events gives 1600 distinct names; a lost line shrinks the set, and two lines
// written into each other fail to parse in records().
TEST_F(UsageAnalyticsTest, LinesFromManyThreadsStayWholeAndNothingIsLost) {
    UsageAnalytics analytics;
    constexpr int kThreads = 8;
    constexpr int kEvents = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEvents; ++i) analytics.event("event_" + std::to_string(t) + "_" + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> seen;
    // A line without an "event" field would add "" to the set, so the count also fails if any
    // other kind of record appears.
    for (const auto& line : records()) seen.insert(line.value("event", ""));
    EXPECT_EQ(static_cast<size_t>(kThreads * kEvents), seen.size());
}

TEST_F(UsageAnalyticsTest, TextThatIsNotUtf8IsRecordedNotDropped) {
    UsageAnalytics analytics;
    // The byte 0xff cannot occur in UTF-8, so a JSON writer must either refuse the text or replace
    // the byte.
    analytics.event("bad\xff");
    const auto lines = records();
    ASSERT_EQ(1u, lines.size());
    // The readable part is kept, and the invalid byte is swapped for the three bytes this test
    // expects, so the record still parses as JSON.
    EXPECT_EQ("bad\xEF\xBF\xBD", lines[0]["event"]);
}

}  // namespace
