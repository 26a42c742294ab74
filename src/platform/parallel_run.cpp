#include "platform/parallel_run.h"

#include <pthread.h>

#include <atomic>
#include <vector>

struct ParallelRun {
  size_t count = 0;
  void (*work)(void*, size_t) = nullptr;
  void* context = nullptr;
  std::atomic<size_t> next{0};
  std::vector<pthread_t> threads;
};

namespace {

void* take_work(void* parallel_run) {
  auto* run = static_cast<ParallelRun*>(parallel_run);
  for (size_t i = run->next++; i < run->count; i = run->next++) run->work(run->context, i);
  return nullptr;
}

// Starts up to count threads taking the run's work. pthread_create reports a
// failure by its result, where std::thread would throw.
void start_threads(ParallelRun* run, size_t count) {
  run->threads.reserve(count);
  for (size_t t = 0; t < count; t++) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, take_work, run) != 0) break;
    run->threads.push_back(thread);
  }
}

size_t threads_for(size_t count, size_t most_threads) {
  return most_threads < count ? most_threads : count;
}

}  // namespace

ParallelRun* start_in_parallel(size_t count, size_t most_threads,
                               void (*work)(void* context, size_t i), void* context) {
  if (count == 0) return nullptr;
  auto* run = new ParallelRun;
  run->count = count;
  run->work = work;
  run->context = context;
  start_threads(run, threads_for(count, most_threads));
  if (run->threads.empty()) take_work(run);
  return run;
}

void wait_for_parallel_run(ParallelRun* run) {
  if (!run) return;
  for (pthread_t thread : run->threads) pthread_join(thread, nullptr);
  delete run;
}

void run_in_parallel(size_t count, size_t most_threads, void (*work)(void* context, size_t i),
                     void* context) {
  if (count == 0) return;
  ParallelRun run;
  run.count = count;
  run.work = work;
  run.context = context;
  if (most_threads > 1) start_threads(&run, threads_for(count - 1, most_threads - 1));
  take_work(&run);
  for (pthread_t thread : run.threads) pthread_join(thread, nullptr);
}
