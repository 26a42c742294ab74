// Link state file names: an existing file in any case is used; a new one
// takes the case of the base's own files.
#include "link/link_state_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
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
    AreaKind kind;
    std::string state_file;
  } cases[] = {
      {"lower-case base", {"linux.ger.sqd", "linux.ger.sqi"}, "LINUX.GER", AreaKind::kSquish, "linux.ger.zvk"},
      {"upper-case base", {"ECHO.SQD", "ECHO.SQI"}, "echo", AreaKind::kSquish, "ECHO.ZVK"},
      {"mixed case", {"Echo.Sqd", "echo.sqi"}, "ECHO", AreaKind::kSquish, "Echo.Zvk"},
      {"existing file", {"echo.sqd", "echo.sqi", "ECHO.ZVK"}, "ECHO", AreaKind::kSquish, "ECHO.ZVK"},
      {"path as written", {"Mail/", "Mail/fido.sqd"}, "Mail/fido", AreaKind::kSquish, "Mail/fido.zvk"},
      {"JAM base", {"Fido.Jhr", "fido.jdt", "fido.jdx"}, "FIDO", AreaKind::kJam, "Fido.Zvk"},
      {"no base", {}, "MISSING", AreaKind::kSquish, "MISSING.ZVK"},  // the name as given
      {"lower-case messages", {"net/", "net/1.msg", "net/2.msg"}, "NET", AreaKind::kMsgEcho, "net/zarvik"},
      {"upper-case messages", {"NET/", "NET/lastread", "NET/1.MSG"}, "net", AreaKind::kMsgEcho, "NET/ZARVIK"},
      {"existing in a folder", {"net/", "net/1.msg", "net/Zarvik"}, "NET", AreaKind::kMsgEcho, "net/Zarvik"},
      {"empty folder", {"net/"}, "NET", AreaKind::kMsgEcho, "NET\\ZARVIK."},  // the name as given
  };
  for (const Case& c : cases) {
    std::string dir = make_scratch_dir();
    for (const std::string& file : c.files) {
      if (file.back() == '/')
        ASSERT_EQ(0, mkdir((dir + "/" + file).c_str(), 0755)) << c.name;
      else
        write_file(dir + "/" + file, "");
    }
    EXPECT_EQ(dir + "/" + c.state_file, link_state_path(dir + "/" + c.area_path, c.kind))
        << c.name;
  }
}

// A run over many areas of one folder: a link state file in the case the
// program gives new ones is found without listing the folder, also when the
// configuration names the area in another case; one in a third case costs
// one listing of the folder for the whole run.
TEST(LinkStateName, ManyAreasOfOneFolderListItOnce) {
  struct Case {
    const char* name;
    const char* base_file;   // %d: the area's number
    const char* state_file;
    const char* area_path;  // as the configuration names it
    AreaKind kind;
    int listings;  // of the folder, for the whole run
  } cases[] = {
      {"husky, lower case", "e%d.sqd", "e%d.zvk", "e%d", AreaKind::kSquish, 0},
      {"upper-cased path, lower-case files", "e%d.jhr", "e%d.zvk", "E%d", AreaKind::kJam, 1},
      {"upper case", "E%d.SQD", "E%d.ZVK", "e%d", AreaKind::kSquish, 0},
      {"a third case", "e%d.sqd", "e%d.Zvk", "e%d", AreaKind::kSquish, 1},
      {"new files", "e%d.sqd", nullptr, "e%d", AreaKind::kSquish, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir();
    auto named = [&](const char* pattern, int number) {
      char name[64];
      snprintf(name, sizeof name, pattern, number);
      return dir + "/" + name;
    };
    for (int area = 1; area <= 20; area++) {
      write_file(named(c.base_file, area), "");
      if (c.state_file) write_file(named(c.state_file, area), "");
    }
    DosPathCache paths;
    for (int area = 1; area <= 20; area++) {
      std::string expected = named(c.state_file ? c.state_file : "e%d.zvk", area);
      EXPECT_EQ(expected, link_state_path(named(c.area_path, area), c.kind, &paths));
      EXPECT_EQ(expected, link_state_path(named(c.area_path, area), c.kind));  // no cache
    }
    EXPECT_EQ(c.listings, paths.folders_listed);
  }
}

// The link index file sits beside the link state file, its extension in the
// case of the state file's.
TEST(LinkStateName, LinkIndexFileBesideTheLinkStateFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/m/linux.ger.zvk", "/m/linux.ger.zvi"}, {"/m/ECHO.ZVK", "/m/ECHO.ZVI"},
      {"/m/net/zarvik", "/m/net/zarvik.zvi"},   {"/m/NET/ZARVIK", "/m/NET/ZARVIK.ZVI"},
      {"NET\\ZARVIK.", "NET\\ZARVIK.ZVI"},      {"/m.d/a", "/m.d/a.zvi"},
  };
  for (const auto& [state, index] : cases) EXPECT_EQ(link_index_file_name(state), index) << state;
}

}  // namespace
