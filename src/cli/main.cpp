/*
 * Starts the run with the process's arguments, environment, console and clock.
 */
#include <cstdlib>

#include "cli/Zarvik.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  return zarvik_run(argc, argv, getenv("ZARVIK"), standard_console(), system_clock_seconds);
}
