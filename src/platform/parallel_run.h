// Runs independent pieces of work on a few threads at once: in the
// background (work that mostly waits for the disk, while the caller goes
// on), or with the caller taking its share (work for the processor too).
// The threads are a pool kept for as long as its owner needs them: a run of
// many short pieces of parallel work then starts no thread for each (every
// thread started and ended costs the process a stack mapped, faulted in and
// given back, which stops its other threads too).
#pragma once

#include <cstddef>

struct ThreadPool;

// A pool of up to thread_count threads, waiting for work; null when none
// could be started (the work is then done by the caller).
ThreadPool* start_thread_pool(size_t thread_count);
// Ends the pool's threads once their work is done (null: none).
void stop_thread_pool(ThreadPool* pool);

// Calls work(context, i) once for every i below count on the pool's threads,
// and returns at once: the caller goes on while they work, and context must
// live until wait_for_pool. Calls for different i may run at the same time;
// those for one i never do. Without a pool (null) the caller does all of it
// before it returns. The pool takes one such piece of work at a time.
void start_on_pool(ThreadPool* pool, size_t count, void (*work)(void* context, size_t i),
                   void* context);
// Returns once the work started on the pool is done (at once when none is).
void wait_for_pool(ThreadPool* pool);

// As start_on_pool and wait_for_pool, the caller's thread taking its share.
void run_on_pool(ThreadPool* pool, size_t count, void (*work)(void* context, size_t i),
                 void* context);
