#include "msgbase/open_area.h"

#include "msgbase/jam_area.h"
#include "msgbase/msgdir_area.h"
#include "msgbase/squish_area.h"

namespace {

// The base's path without extension in the case of its header file, so that
// the JAM backend finds its three files by exact (or upper-case) names.
std::string jam_prefix_on_disk(const std::string& path, DosPathCache* paths) {
  std::string header_file;
  if (!paths || !find_dos_path(path + ".jhr", &header_file, paths)) return path;
  return header_file.substr(0, header_file.size() - 4);
}

}  // namespace

AreaHandle* mb_open_area(const std::string& path, AreaKind kind, DosPathCache* paths,
                         MbFailure* failure) {
  note_failure(failure, kMbFailNone);
  switch (kind) {
    case AreaKind::kSquish:
      return squish_open_area(path, paths, failure);
    case AreaKind::kJam:
      return jam_open_area(jam_prefix_on_disk(path, paths), paths, failure);
    case AreaKind::kMsgEcho:
    case AreaKind::kMsgNetmail:
      return msgdir_open_area(path, kind, paths, failure);
  }
  note_failure(failure, kMbFailNotFound);
  return nullptr;
}

int stat_base_file(const std::string& path, AreaKind kind, struct stat* info, DosPathCache* paths) {
  std::string base_file;
  return stat_dos_path(kind == AreaKind::kSquish ? path + ".sqd"
                       : kind == AreaKind::kJam  ? path + ".jhr"
                                                 : path,
                       info, &base_file, paths);
}
