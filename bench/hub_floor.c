/* The least a durable first link of many bases in one folder can do: for
 * each area, read every base file whole, write the main file (.sqd, .jhr)
 * back whole as it was, make the link state file and the link index file
 * beside it with as many bytes as the linker writes into them; then put it
 * all on disk with one syncfs.
 *
 *     hub_floor STATE_BYTES INDEX_BYTES LIST
 *
 * LIST has one area a line: the main file, a tab, the link state file
 * (its name ends in k: the link index file's in i), and a tab before each
 * other base file. The files keep their contents; only their times change. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char *buffer;
static size_t buffer_size;

/* Reads the whole file into buffer; its size, or -1. */
static long read_whole(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if ((size_t)st.st_size > buffer_size) {
    buffer_size = (size_t)st.st_size;
    buffer = realloc(buffer, buffer_size);
    if (!buffer) return -1;
  }
  return pread(fd, buffer, (size_t)st.st_size, 0) == st.st_size ? (long)st.st_size : -1;
}

static int make_file(const char *path, const char *bytes, size_t size) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || pwrite(fd, bytes, size, 0) != (ssize_t)size) return -1;
  return close(fd);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hub_floor STATE_BYTES INDEX_BYTES LIST\n");
    return 2;
  }
  size_t state_bytes = (size_t)atol(argv[1]);
  size_t index_bytes = (size_t)atol(argv[2]);
  FILE *list = fopen(argv[3], "r");
  char *zeros = calloc(state_bytes + index_bytes + 1, 1);
  if (!list || !zeros) {
    perror(argv[3]);
    return 2;
  }
  char line[16384];
  int last_fd = -1;
  while (fgets(line, sizeof line, list)) {
    line[strcspn(line, "\n")] = '\0';
    char *fields[8];
    int count = 0;
    for (char *field = strtok(line, "\t"); field && count < 8; field = strtok(NULL, "\t"))
      fields[count++] = field;
    if (count < 2) continue;
    int fd = open(fields[0], O_RDWR);
    long size = fd >= 0 ? read_whole(fd) : -1;
    if (size < 0 || pwrite(fd, buffer, (size_t)size, 0) != size) {
      perror(fields[0]);
      return 1;
    }
    if (last_fd >= 0) close(last_fd);
    last_fd = fd;
    for (int i = 2; i < count; i++) {
      int other = open(fields[i], O_RDONLY);
      if (other < 0 || read_whole(other) < 0) {
        perror(fields[i]);
        return 1;
      }
      close(other);
    }
    size_t length = strlen(fields[1]);
    if (make_file(fields[1], zeros, state_bytes) != 0) {
      perror(fields[1]);
      return 1;
    }
    fields[1][length - 1] = fields[1][length - 1] == 'K' ? 'I' : 'i';
    if (make_file(fields[1], zeros, index_bytes) != 0) {
      perror(fields[1]);
      return 1;
    }
  }
  if (last_fd < 0 || syncfs(last_fd) != 0) {
    perror("syncfs");
    return 1;
  }
  return 0;
}
