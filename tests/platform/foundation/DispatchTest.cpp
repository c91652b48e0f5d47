/*
 * Exercises the foundation's concurrency types: serial and concurrent dispatch queues, the global
 * queue, the main run loop, a condition lock and a limited operation queue. Tasks report through
 * Counter, whose waits end at a ten-second deadline, so a broken queue fails the test instead of
 * hanging it. Tests that post to the main run loop drive it from the test thread with runUntil,
 * and those tasks run only then. Shared flags are atomics, or are touched only inside a serial
 * queue's tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"

using namespace platform::foundation;
using namespace std::chrono_literals;

namespace {
// An upper bound for every wait, so a deadlock shows up as a failed expectation.
constexpr Seconds kDeadline = 10s;

// Waits for a count to reach a value, with a deadline.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int value = 0;
    void add() {
        {
            // The lock is released before notify_all, so a woken waiter does not block straight
            // away on the mutex.
            std::lock_guard lock(mutex);
            ++value;
        }
        changed.notify_all();
    }
    bool waitFor(int target) {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups; the call returns false if the deadline
        // passes before the target is reached.
        return changed.wait_for(lock, kDeadline, [&] { return value >= target; });
    }
};
}  // namespace

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrderFromManyThreads) {
    SerialQueue queue("test.serial");
    // No lock is needed, because the queue runs one task at a time.
    std::vector<std::pair<int, int>> seen;  // (producer, sequence), touched only on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Counter done;
    constexpr int kProducers = 4, kPerProducer = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue.async([&, p, i] {
                    // fetch_add returns the previous count, so a nonzero value means another task
                    // was running at the same moment.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen.emplace_back(p, i);
                    inside.fetch_sub(1);
                    done.add();
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(done.waitFor(kProducers * kPerProducer));
    EXPECT_FALSE(overlapped);
    std::vector<int> next(kProducers, 0);
    // Only each producer's own order is checked: its sequence numbers must arrive as 0, 1, 2 and
    // so on, while producers may interleave freely.
    for (auto [p, i] : seen) EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST(SerialQueue, SyncFromItsOwnTaskRunsInlineAndIsCurrentOnlyThere) {
    SerialQueue queue("test.serial");
    EXPECT_FALSE(queue.isCurrent());
    bool inner = false, current = false;
    queue.sync([&] {
        current = queue.isCurrent();
        queue.sync([&] { inner = true; });  // would deadlock if not inline
    });
    EXPECT_TRUE(current);
    EXPECT_TRUE(inner);
}

TEST(ConcurrentQueue, BarrierWaitsForEarlierReadersAndExcludesLaterOnes) {
    // create returns a pointer owning the queue, used through -> below.
    auto queue = ConcurrentQueue::create("test.concurrent");
    std::atomic<int> readersInside{0};
    std::atomic<bool> barrierInside{false};
    std::atomic<bool> violated{false};
    std::atomic<int> readersBeforeBarrierDone{0};
    Counter finished;
    constexpr int kReaders = 20;

    auto reader = [&](bool beforeBarrier) {
        return [&, beforeBarrier] {
            readersInside.fetch_add(1);
            // A reader that runs while the barrier is inside breaks the exclusion.
            if (barrierInside) violated = true;
            std::this_thread::yield();
            if (beforeBarrier) readersBeforeBarrierDone.fetch_add(1);
            readersInside.fetch_sub(1);
            finished.add();
        };
    };
    for (int i = 0; i < kReaders; ++i) queue->async(reader(true));
    queue->barrierAsync([&] {
        barrierInside = true;
        // When the barrier starts, all 20 earlier readers must be done and none may still be
        // inside.
        if (readersInside.load() != 0 || readersBeforeBarrierDone.load() != kReaders) violated = true;
        std::this_thread::yield();
        barrierInside = false;
        finished.add();
    });
    for (int i = 0; i < kReaders; ++i) queue->async(reader(false));
    // 20 readers before the barrier, 1 barrier and 20 after give 41 completions.
    ASSERT_TRUE(finished.waitFor(2 * kReaders + 1));
    EXPECT_FALSE(violated);
}

TEST(ConcurrentQueue, SyncReadNestedInItsOwnTaskRunsInline) {
    auto queue = ConcurrentQueue::create("test.concurrent");
    int value = 0;
    queue->barrierSync([&] {
        // A sync task sent to the same queue from inside its own barrier must run at once, or the
        // two would wait on each other.
        queue->sync([&] { value = 1; });
    });
    EXPECT_EQ(value, 1);
}

TEST(GlobalQueue, DoesNotStarveWhenEveryTaskBlocks) {
    // Each task waits until all of them have started: a fixed pool smaller than the count would hang.
    constexpr int kTasks = 64;
    // The latch opens only when all 64 tasks have counted down, so the pool has to run all 64 at
    // the same time.
    std::latch allStarted(kTasks);
    Counter finished;
    for (int i = 0; i < kTasks; ++i) {
        globalQueue().async([&] {
            allStarted.count_down();
            allStarted.wait();
            finished.add();
        });
    }
    EXPECT_TRUE(finished.waitFor(kTasks));
}

TEST(RunLoop, MainQueueTasksRunOnTheThreadRunningTheLoop) {
    auto& loop = RunLoop::main();
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    // The task is posted from a global-queue thread, so the main loop receives it from another
    // thread.
    globalQueue().async([&] {
        loop.async([&] {
            onMain = loop.isCurrent();
            ran = true;
        });
    });
    // The test thread runs the main loop until the flag is set; if the deadline passes first, the
    // call returns false.
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, kDeadline));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(loop.isCurrent());  // only while the loop runs
}

TEST(RunLoop, SyncOntoMainFromAnotherThreadWaitsForTheLoop) {
    auto& loop = RunLoop::main();
    std::atomic<bool> returned{false};
    int value = 0;
    globalQueue().async([&] {
        // This blocks the global-queue thread until the test thread's runUntil runs the block, so
        // value is set once returned is true.
        loop.sync([&] { value = 42; });
        returned = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, kDeadline));
    EXPECT_EQ(value, 42);
}

TEST(ConditionLock, WaitsForItsConditionWithADeadline) {
    ConditionLock lock(0);
    // With no other thread changing the condition, the 50 ms wait ends in failure.
    EXPECT_FALSE(lock.lockWhenCondition(1, 50ms));  // nobody sets it
    std::thread setter([&] {
        // The setter takes the lock plainly, then releases it with condition 1, which wakes the
        // waiting call below.
        lock.lock();
        lock.unlockWithCondition(1);
    });
    EXPECT_TRUE(lock.lockWhenCondition(1, kDeadline));
    // The test thread holds the lock after a successful wait and must release it, here with 2,
    // before the setter can be joined.
    lock.unlockWithCondition(2);
    setter.join();
    EXPECT_EQ(lock.condition(), 2);
}

TEST(OperationQueue, NeverRunsMoreThanItsLimit) {
    auto queue = OperationQueue::create("test.ops", 3);
    std::atomic<int> running{0}, peak{0};
    for (int i = 0; i < 30; ++i) {
        queue->addOperation([&](Operation&) {
            // running counts the operations under way, including this one.
            const int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            // On failure compare_exchange_weak reloads seen; the loop ends once peak already holds
            // a value at least as large as now.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            running.fetch_sub(1);
        });
    }
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kDeadline));
    EXPECT_LE(peak.load(), 3);
    // Finished operations must leave the queue's count.
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, WaitingOperationsStartByPriorityThenInOrder) {
    auto queue = OperationQueue::create("test.ops", 1);
    std::latch release(1);
    // This occupies the one slot, so the four operations added next all wait together and their
    // start order depends only on priority.
    queue->addOperation([&](Operation&) { release.wait(); });  // holds the only slot

    std::mutex mutex;
    std::vector<std::string> order;
    auto add = [&](std::string name, OperationPriority priority) {
        auto op = std::make_shared<BlockOperation>([&, name](Operation&) {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
        op->setQueuePriority(priority);
        queue->addOperation(op);
    };
    add("normal-1", OperationPriority::Normal);
    add("veryhigh", OperationPriority::VeryHigh);
    add("high", OperationPriority::High);
    add("normal-2", OperationPriority::Normal);
    release.count_down();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kDeadline));
    // Higher priorities start first, and operations of equal priority start in the order they were
    // added.
    EXPECT_EQ(order, (std::vector<std::string>{"veryhigh", "high", "normal-1", "normal-2"}));
}

TEST(OperationQueue, CancelAllSkipsWaitingOperationsAndFlagsRunningOnes) {
    auto queue = OperationQueue::create("test.ops", 1);
    std::latch started(1);
    std::atomic<bool> sawCancel{false};
    std::atomic<int> waitingRan{0};
    std::atomic<int> completions{0};
    auto running = queue->addOperation([&](Operation& self) {
        started.count_down();
        while (!self.isCancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    running->setCompletionBlock([&] { completions.fetch_add(1); });
    // Waiting for the start makes sure the five operations added next are queued behind a running
    // one, not started.
    started.wait();
    for (int i = 0; i < 5; ++i) {
        auto op = queue->addOperation([&](Operation&) { waitingRan.fetch_add(1); });
        op->setCompletionBlock([&] { completions.fetch_add(1); });
    }
    queue->cancelAllOperations();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kDeadline));
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(waitingRan.load(), 0);
    EXPECT_EQ(completions.load(), 6);  // every operation finishes, cancelled or not
}

// An operation's cancel may wait for its own work, and that work may ask the queue for its operations (an
// upload's cancel waits for a report under way, which logs the queue's count): cancelling them all does
// not hold the queue meanwhile.
TEST(OperationQueue, CancelAllDoesNotHoldTheQueueWhileAnOperationCancels) {
    class AsksTheQueueWhenCancelled final : public Operation {
    public:
        explicit AsksTheQueueWhenCancelled(std::shared_ptr<OperationQueue> queue) : queue_(std::move(queue)) {}
        void main() override {}
        // Asks the queue for its count from another thread and waits up to the deadline for the
        // answer. If cancelAllOperations held the queue while calling cancel, the asker would
        // block and answered would stay false.
        void cancel() override {
            asker = std::thread([this] {
                queue_->operationCount();
                count_.add();
            });
            answered = count_.waitFor(1);
            Operation::cancel();
        }
        std::thread asker;  // joined by the test
        std::atomic<bool> answered{false};

    private:
        std::shared_ptr<OperationQueue> queue_;
        Counter count_;
    };
    auto queue = OperationQueue::create("test.ops", 1);
    std::latch release(1);
    // The slot stays busy until release, so the custom operation is still waiting when it is
    // cancelled.
    queue->addOperation([&](Operation&) { release.wait(); });  // holds the only slot
    auto waiting = std::make_shared<AsksTheQueueWhenCancelled>(queue);
    queue->addOperation(waiting);

    queue->cancelAllOperations();
    release.count_down();
    // The asker thread reads queue_ and count_, so it must be joined while the operation is still
    // alive.
    waiting->asker.join();
    EXPECT_TRUE(waiting->answered);
    EXPECT_TRUE(waiting->isCancelled());
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(kDeadline));
}

TEST(SerialQueue, MayBeReleasedByItsOwnTask) {
    auto queue = SerialQueue::create("test.serial");
    std::atomic<bool> ran{false};
    SerialQueue* raw = queue.get();
    // The task's capture holds the last owner of the queue, and the test keeps only a raw pointer.
    raw->async([&, held = std::move(queue)]() mutable {
        held.reset();  // the last owner lets go from inside
        ran = true;
    });
    // runUntil on the main loop serves as a wait, with a deadline, for the task to finish.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.load(); }, kDeadline));
}
