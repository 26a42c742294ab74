/* Runs a command and prints "WALL CPU PEAK_KIB READ" for it: wall-clock
 * seconds, CPU seconds (user + system), the process's peak resident memory
 * and the bytes it read (rchar of /proc/PID/io: every read and pread,
 * whether the page cache served it or the disk; -1 when unknown).
 *
 *     measure LOG COMMAND [ARGUMENTS...]
 *
 * The command's output goes to LOG (appended). A small program of its own,
 * so that the peak is the command's: a child forked from a large process,
 * such as a script interpreter, is charged with the parent's pages until it
 * runs the command. Exits with the command's exit status. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(const struct timeval *t) { return t->tv_sec + t->tv_usec / 1e6; }

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure LOG COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  int log = open(argv[1], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log < 0) {
    perror(argv[1]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    dup2(log, 1);
    dup2(log, 2);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  /* The child is left a zombie for a moment: its I/O counts are still there. */
  siginfo_t info;
  long long read_bytes = -1;
  if (waitid(P_PID, child, &info, WEXITED | WNOWAIT) == 0) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/io", (int)child);
    FILE *io = fopen(path, "r");
    if (io) {
      if (fscanf(io, "rchar: %lld", &read_bytes) != 1) read_bytes = -1;
      fclose(io);
    }
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.6f %.6f %ld %lld\n", wall, seconds(&usage.ru_utime) + seconds(&usage.ru_stime),
         usage.ru_maxrss, read_bytes);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
