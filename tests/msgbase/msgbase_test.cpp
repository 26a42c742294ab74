// Opening areas through the boundary: a missing area and a damaged one fail
// with different reasons, so that the run can tell the sysop which it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "msgbase/open_area.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(MbOpenArea, FailureSaysWhetherTheAreaIsMissingOrDamaged) {
  std::string dir = make_scratch_dir();
  std::string error;
  ASSERT_EQ(squish_write_messages(dir + "/good", true, {make_message("a", "b", "c", "", "x\r")},
                                  &error),
            0);
  std::string sqd = read_file(dir + "/good.sqd");
  put16(&sqd, 0, 12);  // a base header length no writer uses
  write_file(dir + "/bad.sqd", sqd);
  write_file(dir + "/bad.sqi", read_file(dir + "/good.sqi"));
  write_file(dir + "/plain-file", "not a directory");

  struct Case {
    std::string path;
    AreaKind kind;
    MbFailure failure;
  };
  const Case cases[] = {
      {dir + "/good", AreaKind::kSquish, kMbFailNone},
      {dir + "/missing", AreaKind::kSquish, kMbFailNotFound},
      {dir + "/bad", AreaKind::kSquish, kMbFailDamaged},
      {dir + "/no-such-dir", AreaKind::kMsgEcho, kMbFailNotFound},
      {dir + "/plain-file", AreaKind::kMsgNetmail, kMbFailNotFound},
      {dir + "/good", AreaKind::kJam, kMbFailNotFound},
  };
  for (const Case& c : cases) {
    MbFailure failure = kMbFailLocked;  // overwritten on every open
    AreaHandle* area = mb_open_area(c.path, c.kind, nullptr, &failure);
    EXPECT_EQ(area != nullptr, c.failure == kMbFailNone) << c.path;
    EXPECT_EQ(failure, c.failure) << c.path << " kind " << int(c.kind);
    if (area) close_area(area);
  }
}

}  // namespace
