#include "platform/parallel_run.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

struct ThreadPool {
  std::mutex lock;
  std::condition_variable work_posted;
  std::condition_variable work_done;
  std::vector<pthread_t> threads;
  bool stopping = false;
  // The work under way; a new one is posted only once no thread is in the
  // last one any more (busy 0), so that none takes a piece of the new one
  // through the old one's fields.
  uint64_t posted = 0;  // how many were posted
  void (*work)(void*, size_t) = nullptr;
  void* context = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  size_t busy = 0;  // threads taking pieces of it, the caller among them
};

namespace {

void take_pieces(ThreadPool* pool) {
  for (size_t i = pool->next++; i < pool->count; i = pool->next++) pool->work(pool->context, i);
}

// Takes part in the work posted: the pool's lock is held on entry and exit.
void take_part(ThreadPool* pool, std::unique_lock<std::mutex>* held) {
  pool->busy++;
  held->unlock();
  take_pieces(pool);
  held->lock();
  if (--pool->busy == 0) pool->work_done.notify_all();
}

void* serve(void* thread_pool) {
  auto* pool = static_cast<ThreadPool*>(thread_pool);
  std::unique_lock<std::mutex> held(pool->lock);
  // From none: work posted before this thread got here is its to take too.
  uint64_t seen = 0;
  for (;;) {
    pool->work_posted.wait(held, [&] { return pool->stopping || pool->posted != seen; });
    if (pool->posted != seen) {
      seen = pool->posted;
      take_part(pool, &held);
    } else {
      return nullptr;
    }
  }
}

// Waits until every piece is taken and no thread is in the work any more.
void wait_until_idle(ThreadPool* pool, std::unique_lock<std::mutex>* held) {
  pool->work_done.wait(*held, [&] { return pool->busy == 0 && pool->next >= pool->count; });
}

void post(ThreadPool* pool, size_t count, void (*work)(void*, size_t), void* context,
          std::unique_lock<std::mutex>* held) {
  wait_until_idle(pool, held);
  pool->work = work;
  pool->context = context;
  pool->count = count;
  pool->next = 0;
  pool->posted++;
  pool->work_posted.notify_all();
}

// Without a pool: the caller does all of it.
void do_every_piece(size_t count, void (*work)(void*, size_t), void* context) {
  for (size_t i = 0; i < count; i++) work(context, i);
}

}  // namespace

ThreadPool* start_thread_pool(size_t thread_count) {
  auto* pool = new ThreadPool;
  pool->threads.reserve(thread_count);
  // pthread_create reports a failure by its result, where std::thread would
  // throw.
  for (size_t t = 0; t < thread_count; t++) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, serve, pool) != 0) break;
    pool->threads.push_back(thread);
  }
  if (pool->threads.empty()) {
    delete pool;
    return nullptr;
  }
  return pool;
}

void stop_thread_pool(ThreadPool* pool) {
  if (!pool) return;
  {
    std::unique_lock<std::mutex> held(pool->lock);
    wait_until_idle(pool, &held);
    pool->stopping = true;
    pool->work_posted.notify_all();
  }
  for (pthread_t thread : pool->threads) pthread_join(thread, nullptr);
  delete pool;
}

void start_on_pool(ThreadPool* pool, size_t count, void (*work)(void* context, size_t i),
                   void* context) {
  if (!pool) {
    do_every_piece(count, work, context);
    return;
  }
  std::unique_lock<std::mutex> held(pool->lock);
  post(pool, count, work, context, &held);
}

void wait_for_pool(ThreadPool* pool) {
  if (!pool) return;
  std::unique_lock<std::mutex> held(pool->lock);
  wait_until_idle(pool, &held);
}

void run_on_pool(ThreadPool* pool, size_t count, void (*work)(void* context, size_t i),
                 void* context) {
  start_on_pool(pool, count, work, context);
  if (!pool) return;
  // The pieces the pool's threads have not taken yet are the caller's too.
  std::unique_lock<std::mutex> held(pool->lock);
  take_part(pool, &held);
  wait_until_idle(pool, &held);
}
