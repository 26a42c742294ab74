#include "platform/parallel_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_file.h"

namespace ZV_TEST_FILE {

struct Tally {
  std::vector<std::atomic<int>> calls;
  explicit Tally(size_t count) : calls(count) {}
};

void count_call(void* tally, size_t i) { static_cast<Tally*>(tally)->calls[i]++; }

// Every piece is done exactly once, in the background or with the caller,
// however many threads the pool has (none: the caller does it all), and one
// pool serves many pieces of work in turn.
TEST(ParallelRun, DoesEveryPieceOnce) {
  for (size_t threads : {size_t(0), size_t(1), size_t(3), size_t(64)}) {
    SCOPED_TRACE(threads);
    ThreadPool* pool = threads ? start_thread_pool(threads) : nullptr;
    for (int round = 0; round < 20; round++) {
      Tally apart(200);
      start_on_pool(pool, apart.calls.size(), count_call, &apart);
      wait_for_pool(pool);
      Tally shared(round);
      run_on_pool(pool, shared.calls.size(), count_call, &shared);
      for (size_t i = 0; i < apart.calls.size(); i++) ASSERT_EQ(apart.calls[i], 1) << i;
      for (size_t i = 0; i < shared.calls.size(); i++) ASSERT_EQ(shared.calls[i], 1) << i;
    }
    wait_for_pool(pool);
    stop_thread_pool(pool);
  }
}

// The caller goes on while the work is done: here the work waits for the
// caller, which it could not if the start waited for the work.
TEST(ParallelRun, StartReturnsBeforeTheWorkIsDone) {
  std::atomic<bool> caller_went_on{false};
  std::atomic<bool> work_saw_it{false};
  struct Context {
    std::atomic<bool>* caller_went_on;
    std::atomic<bool>* work_saw_it;
  } context{&caller_went_on, &work_saw_it};
  ThreadPool* pool = start_thread_pool(1);
  ASSERT_NE(pool, nullptr);
  start_on_pool(pool, 1, [](void* c, size_t) {
    auto* context = static_cast<Context*>(c);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*context->caller_went_on && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    *context->work_saw_it = bool(*context->caller_went_on);
  }, &context);
  caller_went_on = true;
  wait_for_pool(pool);
  EXPECT_TRUE(work_saw_it);
  stop_thread_pool(pool);
}

// With a pool of one the caller and the pool's thread each take a piece at
// once: each piece waits until the other has begun, which one thread doing
// them in turn could not.
TEST(ParallelRun, RunWithTheCallerDoesPiecesAtOnce) {
  struct Context {
    std::atomic<int> begun{0};
    std::atomic<int> met{0};
  } context;
  ThreadPool* pool = start_thread_pool(1);
  ASSERT_NE(pool, nullptr);
  run_on_pool(pool, 2, [](void* c, size_t) {
    auto* context = static_cast<Context*>(c);
    context->begun++;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (context->begun < 2 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    if (context->begun == 2) context->met++;
  }, &context);
  EXPECT_EQ(context.met, 2);
  stop_thread_pool(pool);
}

}  // namespace ZV_TEST_FILE
