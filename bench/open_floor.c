/* The least a run over many areas with nothing new can do: for each area,
 * open its base file, read its header, take the lock the linker takes,
 * read its link state file, close both.
 *
 *     open_floor HEADER_BYTES LIST
 *
 * LIST has one area a line: the base file (.sqd, .jhr), a tab, the link
 * state file. Nothing is written. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: open_floor HEADER_BYTES LIST\n");
    return 2;
  }
  size_t header_bytes = (size_t)atoi(argv[1]);
  FILE *list = fopen(argv[2], "r");
  if (!list || header_bytes == 0 || header_bytes > 4096) {
    perror(argv[2]);
    return 2;
  }
  char line[8192], header[4096], state[16384];
  int failed = 0;
  while (fgets(line, sizeof line, list)) {
    line[strcspn(line, "\n")] = '\0';
    char *tab = strchr(line, '\t');
    if (!tab) continue;
    *tab = '\0';
    int base = open(line, O_RDWR | O_CLOEXEC);
    if (base < 0 || pread(base, header, header_bytes, 0) != (ssize_t)header_bytes) failed = 1;
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
    if (base >= 0 && fcntl(base, F_SETLK, &lock) != 0) failed = 1;
    int link_state = open(tab + 1, O_RDONLY | O_CLOEXEC);
    if (link_state < 0 || pread(link_state, state, sizeof state, 0) <= 0) failed = 1;
    if (link_state >= 0) close(link_state);
    if (base >= 0) close(base);
  }
  fclose(list);
  if (failed) fprintf(stderr, "open_floor: some area could not be read\n");
  return failed;
}
