#include <malloc.h>

#include <cstdlib>

#include "cli/Zarvik.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  // A run over many areas makes and drops the same few buffers of a few
  // hundred kilobytes for every area: kept in the heap once freed, they are
  // not mapped, faulted in page by page and given back again each time.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  return zarvik_run(argc, argv, getenv("ZARVIK"), standard_console(), system_clock_seconds);
}
