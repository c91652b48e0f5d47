/*
 * Pins down how NotificationCenter delivers posts. Observers match by name and, when registered
 * with one, by sender. They run in the order they were added and receive the poster's userInfo and
 * sender. The ObserverToken returned by addObserver controls the registration: resetting,
 * reassigning or destroying it unregisters the observer, even in the middle of a post, and this
 * must stay harmless once the center is gone. Observers added during a post wait for the next one.
 * Posts from several threads, alongside adds and removals, reach every observer that stays
 * registered exactly once per post.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

using namespace platform::foundation;

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrderWithUserInfo) {
    NotificationCenter center;
    int senderA = 0;
    int senderB = 0;
    std::vector<std::string> calls;
    auto record = [&](std::string who) {
        return [&calls, who](const Notification& n) {
            const bool hasInfo = n.userInfo.is_object();  // null when the poster gave none
            calls.push_back(who + ":" + (hasInfo ? n.userInfo.value("reason", std::string("?")) : "-"));
        };
    };
    // An observer given no sender hears every post of its name.
    auto first = center.addObserver("Closed", record("first"));
    auto other = center.addObserver("Opened", record("other"));
    // fromA hears only posts of "Closed" whose sender is &senderA.
    auto fromA = center.addObserver("Closed", record("fromA"), &senderA);
    auto last = center.addObserver("Closed", record("last"));

    // Posted with &senderB, so fromA is skipped and the "Opened" observer never matches; first and
    // last keep the order they were added in.
    center.post("Closed", {{"reason", "x"}}, &senderB);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:x", "last:x"}));

    calls.clear();
    const void* seenSender = nullptr;
    // probe is added after last, so it runs last and writes nothing into calls.
    auto probe = center.addObserver("Closed", [&](const Notification& n) { seenSender = n.sender; });
    // A nullptr userInfo reaches observers as a non-object, so each one records "-".
    center.post("Closed", nullptr, &senderA);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:-", "fromA:-", "last:-"}));
    EXPECT_EQ(seenSender, &senderA);
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalledAndItsHandlerIsReleased) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> watch = payload;

    ObserverToken second;
    auto first = center.addObserver("N", [&](const Notification&) {
        calls.push_back("first");
        second.reset();  // removes the observer registered after this one, mid-post
    });
    second = center.addObserver("N", [&calls, payload](const Notification&) { calls.push_back("second"); });
    auto third = center.addObserver("N", [&](const Notification&) { calls.push_back("third"); });
    payload.reset();

    center.post("N");
    // first removed second before second's turn in this same post, so a removal takes effect
    // inside the post already running.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(watch.expired()) << "the removed observer's handler must be dropped when it is removed";
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhileRunningAndAddedObserversWaitForTheNextPost) {
    NotificationCenter center;
    int selfCalls = 0;
    int addedCalls = 0;
    ObserverToken self;
    ObserverToken added;
    auto guard = std::make_shared<std::string>("alive");
    self = center.addObserver("N", [&, guard](const Notification&) {
        ++selfCalls;
        self.reset();                          // drops this very handler while it runs
        EXPECT_EQ(*guard, "alive");            // its captures stay valid until it returns
        added = center.addObserver("N", [&](const Notification&) { ++addedCalls; });
    });
    guard.reset();

    center.post("N");
    EXPECT_EQ(selfCalls, 1);
    // An observer added during a post is not called by that post.
    EXPECT_EQ(addedCalls, 0);
    center.post("N");
    // self is gone, so the second post reaches only the observer it added.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(addedCalls, 1);
}

TEST(NotificationCenter, TokenDestructionMoveAndCenterDeathRemoveObservers) {
    auto center = std::make_unique<NotificationCenter>();
    int calls = 0;
    {
        auto scoped = center->addObserver("N", [&](const Notification&) { ++calls; });
        center->post("N");
    }
    // scoped was destroyed at the end of the block, which removed its observer, so this post adds
    // nothing.
    center->post("N");
    EXPECT_EQ(calls, 1);

    int replacedCalls = 0;
    auto token = center->addObserver("N", [&](const Notification&) { ++replacedCalls; });
    // Assigning a new token into token unregisters the observer it held before.
    token = center->addObserver("N", [&](const Notification&) { ++calls; });  // the first one goes
    center->post("N");
    EXPECT_EQ(replacedCalls, 0);
    EXPECT_EQ(calls, 2);

    // Resetting the token after its center is destroyed must not touch the destroyed center.
    center.reset();  // the token outlives its center
    token.reset();
}

TEST(NotificationCenter, ConcurrentPostsAddsAndRemovalsKeepSteadyObserversExact) {
    NotificationCenter center;
    std::atomic<int> steadyCalls{0};
    auto steady = center.addObserver("N", [&](const Notification&) { steadyCalls.fetch_add(1); });

    constexpr int kPosters = 4;
    constexpr int kPosts = 2000;
    std::atomic<bool> posting{true};
    // churn adds an observer and destroys it on each pass while posting an unrelated name, so the
    // observer list keeps changing while the posters deliver.
    std::thread churn([&] {
        while (posting.load()) {
            auto token = center.addObserver("N", [](const Notification&) {});
            center.post("Other");
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) center.post("N", {{"i", i}});
        });
    }
    for (auto& poster : posters) poster.join();
    posting = false;
    churn.join();
    // 4 posters × 2000 posts gives 8000 calls on steady, whatever churn did meanwhile.
    EXPECT_EQ(steadyCalls.load(), kPosters * kPosts);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
