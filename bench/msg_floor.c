/* The least work a first link of a *.MSG folder can do: open each file, read
 * its header and the start of its text, write the six bytes of reply fields
 * back as they were, close it; then put the writes on disk (syncfs).
 *
 *     msg_floor DIR
 *
 * The files keep their contents; only their times change. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: msg_floor DIR\n");
    return 2;
  }
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  DIR *listing = dir >= 0 ? fdopendir(dup(dir)) : NULL;
  if (!listing) {
    perror(argv[1]);
    return 2;
  }
  char bytes[190 + 2048];
  struct dirent *entry;
  while ((entry = readdir(listing))) {
    size_t length = strlen(entry->d_name);
    if (length < 5 || strcasecmp(entry->d_name + length - 4, ".msg") != 0) continue;
    int fd = openat(dir, entry->d_name, O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      perror(entry->d_name);
      return 1;
    }
    if (pread(fd, bytes, sizeof bytes, 0) >= 190 && pwrite(fd, bytes + 184, 6, 184) != 6) {
      perror(entry->d_name);
      return 1;
    }
    close(fd);
  }
  return syncfs(dir) == 0 ? 0 : 1;
}
