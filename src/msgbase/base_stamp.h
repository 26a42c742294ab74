// What a pass that found nothing new keeps of a Squish or JAM base, so that
// a later run can tell without reading the base that it is still as it was:
// the identity, size, mode and change times of each of its files and the
// bytes of its header's fields, in one digest. Any write changes a file's
// change time (which no program can set back), a file written anew is
// another file, and every message added, deleted or renumbered changes the
// header besides.
//
// File times are kept in ticks, so a write in the same tick as the one before
// it could leave them as they were. A stamp is therefore trusted only when
// every file was last changed some ticks before it was taken: any later
// write then falls in a later tick. On a file system whose change times have
// a part below the second, a tick is at most a hundredth of a second (one
// clock tick of the kernel, or the finest times of FAT); on one whose times
// are whole seconds it can be two.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// How long before a stamp every file must have been changed for last: with
// times finer than a second, and with times in whole seconds.
constexpr int64_t kStampSettledFineNs = 200'000'000;
constexpr int64_t kStampSettledCoarseNs = 3'000'000'000;

struct BaseStamp {
  uint64_t digest = 0;
  bool settled = false;  // every file last changed long enough before
};

// The stamp of the files whose stat(2) records are files[0..count), the main
// file first, header being the first header_size bytes of the main file.
BaseStamp stamp_of_files(const struct stat* files, int count, const uint8_t* header,
                         size_t header_size);

// The same for open files (at most 4, the main file first), the header (at
// most 1024 bytes) read from the main file. false when one cannot be looked at.
bool stamp_open_files(const int* fds, int count, size_t header_size, BaseStamp* stamp);
