// Link state file names: an existing file in any case is used; a new one
// takes the case of the base's own files.
#include "link/link_state_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(LinkStateName, ExistingFileInAnyCaseElseTheCaseOfTheBase) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "folder/" makes a folder
    std::string area_path;           // below the scratch folder
    int is_squish;
    std::string state_file;
  } cases[] = {
      {"lower-case base", {"linux.ger.sqd", "linux.ger.sqi"}, "LINUX.GER", 1, "linux.ger.zvk"},
      {"upper-case base", {"ECHO.SQD", "ECHO.SQI"}, "echo", 1, "ECHO.ZVK"},
      {"mixed case", {"Echo.Sqd", "echo.sqi"}, "ECHO", 1, "Echo.Zvk"},
      {"existing file", {"echo.sqd", "echo.sqi", "ECHO.ZVK"}, "ECHO", 1, "ECHO.ZVK"},
      {"path as written", {"Mail/", "Mail/fido.sqd"}, "Mail/fido", 1, "Mail/fido.zvk"},
      {"JAM base", {"Fido.Jhr", "fido.jdt", "fido.jdx"}, "FIDO", 1, "Fido.Zvk"},
      {"no base", {}, "MISSING", 1, "MISSING.ZVK"},  // the name as given
      {"lower-case messages", {"net/", "net/1.msg", "net/2.msg"}, "NET", 0, "net/zarvik"},
      {"upper-case messages", {"NET/", "NET/lastread", "NET/1.MSG"}, "net", 0, "NET/ZARVIK"},
      {"existing in a folder", {"net/", "net/1.msg", "net/Zarvik"}, "NET", 0, "net/Zarvik"},
      {"empty folder", {"net/"}, "NET", 0, "NET\\ZARVIK."},  // the name as given
  };
  for (const Case& c : cases) {
    std::string dir = make_scratch_dir();
    for (const std::string& file : c.files) {
      if (file.back() == '/')
        ASSERT_EQ(0, mkdir((dir + "/" + file).c_str(), 0755)) << c.name;
      else
        write_file(dir + "/" + file, "");
    }
    EXPECT_EQ(dir + "/" + c.state_file, link_state_path(dir + "/" + c.area_path, c.is_squish))
        << c.name;
  }
}

}  // namespace
