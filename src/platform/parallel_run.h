// Runs independent pieces of work on a few threads at once: in the
// background (work that mostly waits for the disk, while the caller goes
// on), or with the caller taking its share (work for the processor too).
#pragma once

#include <cstddef>

// Work under way on threads of its own, from start_in_parallel until
// wait_for_parallel_run.
struct ParallelRun;

// Calls work(context, i) once for every i below count, on up to most_threads
// new threads, and returns at once: the caller goes on while they work, and
// context must live until wait_for_parallel_run. Calls for different i may
// run at the same time; those for one i never do. Where no thread can be
// started, the caller does the work before it returns: it is done in any
// case. null when count is 0.
ParallelRun* start_in_parallel(size_t count, size_t most_threads,
                               void (*work)(void* context, size_t i), void* context);
// Returns once every call of the run is done, and releases it (null: none).
void wait_for_parallel_run(ParallelRun* run);

// Calls work(context, i) once for every i below count, on the caller's
// thread and up to most_threads - 1 new ones, and returns once every call
// is done. Where no thread can be started, the caller does all of it.
void run_in_parallel(size_t count, size_t most_threads, void (*work)(void* context, size_t i),
                     void* context);
