#include "msgbase/msgbase.h"

#include "msgbase/jam_area.h"
#include "msgbase/msgdir_area.h"
#include "msgbase/squish_area.h"

int mb_init(const MessageBaseSetup&) { return 0; }

int mb_shutdown() { return 0; }

AreaHandle* mb_open_area(const std::string& path, int mode, int type) {
  mb_note_failure(kMbFailNone);
  if (type == kAreaSquish) return squish_open_area(path);
  if (type == kAreaJam) return jam_open_area(path);
  if (type == kAreaMsgNetmail || type == kAreaMsgEcho) return msgdir_open_area(path, type);
  mb_note_failure(kMbFailNotFound);
  return nullptr;
}

namespace {

// The base's path without extension in the case of its header file, so that
// the JAM backend finds its three files by exact (or upper-case) names.
std::string jam_prefix_on_disk(const std::string& path, DosPathCache* paths) {
  std::string header_file;
  if (!paths || !find_dos_path(path + ".jhr", &header_file, paths)) return path;
  return header_file.substr(0, header_file.size() - 4);
}

}  // namespace

AreaHandle* mb_open_area(const std::string& path, AreaKind kind, DosPathCache* paths) {
  mb_note_failure(kMbFailNone);
  switch (kind) {
    case AreaKind::kSquish:
      return squish_open_area(path, paths);
    case AreaKind::kJam:
      return jam_open_area(jam_prefix_on_disk(path, paths));
    case AreaKind::kMsgEcho:
      return msgdir_open_area(path, kAreaMsgEcho, paths);
    case AreaKind::kMsgNetmail:
      return msgdir_open_area(path, kAreaMsgNetmail, paths);
  }
  mb_note_failure(kMbFailNotFound);
  return nullptr;
}
