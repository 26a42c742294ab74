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

// Every piece is done exactly once, whatever the number of threads.
TEST(ParallelRun, DoesEveryPieceOnce) {
  for (size_t threads : {size_t(0), size_t(1), size_t(3), size_t(64)}) {
    SCOPED_TRACE(threads);
    Tally apart(200);
    wait_for_parallel_run(start_in_parallel(apart.calls.size(), threads, count_call, &apart));
    for (size_t i = 0; i < 200; i++) EXPECT_EQ(apart.calls[i], 1) << i;
    Tally shared(200);
    run_in_parallel(shared.calls.size(), threads, count_call, &shared);
    for (size_t i = 0; i < 200; i++) EXPECT_EQ(shared.calls[i], 1) << i;
  }
  run_in_parallel(0, 4, count_call, nullptr);
  EXPECT_EQ(start_in_parallel(0, 4, count_call, nullptr), nullptr);
  wait_for_parallel_run(nullptr);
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
  ParallelRun* run = start_in_parallel(1, 1, [](void* c, size_t) {
    auto* context = static_cast<Context*>(c);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*context->caller_went_on && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    *context->work_saw_it = bool(*context->caller_went_on);
  }, &context);
  caller_went_on = true;
  wait_for_parallel_run(run);
  EXPECT_TRUE(work_saw_it);
}

// With two threads the caller and one new thread each take a piece at
// once: each piece waits until the other has begun, which one thread doing
// them in turn could not.
TEST(ParallelRun, RunWithTheCallerDoesPiecesAtOnce) {
  struct Context {
    std::atomic<int> begun{0};
    std::atomic<int> met{0};
  } context;
  run_in_parallel(2, 2, [](void* c, size_t) {
    auto* context = static_cast<Context*>(c);
    context->begun++;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (context->begun < 2 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    if (context->begun == 2) context->met++;
  }, &context);
  EXPECT_EQ(context.met, 2);
}

}  // namespace ZV_TEST_FILE
