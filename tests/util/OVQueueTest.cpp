/*
 * Tests OVQueue as a single-threaded FIFO and under concurrent use. In the FIFO test, dequeue and
 * objectAtIndex give nullopt when empty or out of range, peeking keeps the count, and clear
 * empties it. The concurrent test runs four producer and four consumer threads and checks that
 * every item is received exactly once, in each producer's order as seen by any one consumer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/OVQueue.h"

TEST(OVQueue, FirstInFirstOutThenEmpty) {
    // The queue() factory gives a pointer, while the concurrent test builds the queue directly.
    auto queue = OVQueue<std::string>::queue();
    EXPECT_EQ(queue->dequeue(), std::nullopt);
    queue->enqueue("a");
    queue->enqueue("b");
    queue->enqueue("c");
    EXPECT_EQ(queue->count(), 3u);
    EXPECT_EQ(queue->objectAtIndex(0), "a");
    EXPECT_EQ(queue->objectAtIndex(2), "c");
    // An index equal to the count is past the end.
    EXPECT_EQ(queue->objectAtIndex(3), std::nullopt);
    EXPECT_EQ(queue->count(), 3u) << "looking does not remove";
    EXPECT_EQ(queue->dequeue(), "a");
    EXPECT_EQ(queue->dequeue(), "b");
    EXPECT_EQ(queue->dequeue(), "c");
    EXPECT_EQ(queue->dequeue(), std::nullopt);
    EXPECT_EQ(queue->count(), 0u);

    queue->enqueue("x");
    queue->enqueue("y");
    queue->clear();
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(queue->dequeue(), std::nullopt);
}

TEST(OVQueue, ManyProducersAndConsumersGetEveryItemOnceInEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kItems = 10000;  // per producer
    struct Item {
        int producer;
        int sequence;
    };
    OVQueue<Item> queue;
    std::atomic<int> taken{0};
    std::vector<std::vector<Item>> received(kConsumers);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < kItems; ++i) queue.enqueue({p, i});
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        // The queue never blocks, so a consumer polls; it stops once every item has been taken.
        threads.emplace_back([&, c] {
            // taken is shared by all consumers and grows only after a successful dequeue, so each
            // consumer keeps polling until the total of 40000 is reached.
            while (taken.load() < kProducers * kItems) {
                if (auto item = queue.dequeue()) {
                    received[c].push_back(*item);
                    taken.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // seen counts receipts per producer and sequence; each must end at exactly 1, so any lost or
    // doubled item fails.
    std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kItems, 0));
    for (const auto& items : received) {
        // last restarts per consumer because ordering holds only within what one consumer took.
        std::vector<int> last(kProducers, -1);
        for (const auto& item : items) {
            // What one consumer took from one producer arrives in that producer's order.
            EXPECT_GT(item.sequence, last[item.producer]);
            last[item.producer] = item.sequence;
            ++seen[item.producer][item.sequence];
        }
    }
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[p][i], 1) << "producer " << p << " item " << i;
    }
    // Once every item is taken, nothing may remain queued.
    EXPECT_EQ(queue.count(), 0u);
}
