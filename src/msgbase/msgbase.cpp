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

AreaHandle* mb_open_area(const std::string& path, AreaKind kind) {
  switch (kind) {
    case AreaKind::kSquish:
      return mb_open_area(path, 2, kAreaSquish);
    case AreaKind::kJam:
      return mb_open_area(path, 2, kAreaJam);
    case AreaKind::kMsgEcho:
      return mb_open_area(path, 2, kAreaMsgEcho);
    case AreaKind::kMsgNetmail:
      return mb_open_area(path, 2, kAreaMsgNetmail);
  }
  return nullptr;
}
