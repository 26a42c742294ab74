// The log file: the form of its lines, the text of an area's line, and the
// reason logged for each way a pass can fail (real bases, in this process).
#include "cli/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/area_list.h"
#include "cli/Zarvik.h"
#include "link/ZvDat.h"
#include "msgbase/msgbase.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "squish_test_util.h"
#include "terminal_run.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

TEST(LogFile, LineHasMarkDayTimeAndProgram) {
  const char* saved = getenv("TZ");
  std::optional<std::string> old_tz = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-01-07 03:10:00 and 2023-12-25 23:59:59 UTC.
  EXPECT_EQ("+ 07 Jan 03:10:00 ZRVK Begin, Zarvik V1.24",
            log_line_text('+', 1704597000, "Begin, Zarvik V1.24"));
  // Escapes, backspaces and line ends of a tag cannot get into the file.
  EXPECT_EQ("! 25 Dec 23:59:59 ZRVK A?[1mB?C?D?E",
            log_line_text('!', 1703548799, "A\x1b[1mB\bC\nD\x7f" "E"));
  if (old_tz)
    setenv("TZ", old_tz->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(LogFile, AreaTextGivesCountsPercentageAndReason) {
  auto result = [](int read, int linked, int new_messages, int hit_rate,
                   PassFailure failure = PassFailure::kNone, int waiting_linked = 0,
                   int mended = 0, FullPassReason full_pass = FullPassReason::kNone) {
    PassResult result;
    result.read = read;
    result.linked = linked;
    result.new_messages = new_messages;
    result.hit_rate = hit_rate;
    result.failure = failure;
    result.waiting_linked = waiting_linked;
    result.mended = mended;
    result.full_pass = full_pass;
    return result;
  };
  PassResult linked = result(148, 62, 147, 97);
  PassResult unwritten = result(3, 4, 3, 100, PassFailure::kLinkStateNotWritten);
  auto failed = [&](PassFailure failure) { return result(0, 0, 0, 0, failure); };
  PassResult renumbered =
      result(3000, 701, 1000, 95, PassFailure::kNone, 0, 0, FullPassReason::kRenumbered);
  PassResult rebuilt = result(40, 12, 40, 90, PassFailure::kNone, 0, 0, FullPassReason::kIndexMissing);
  PassResult late = result(12, 5, 11, 91, PassFailure::kNone, 2, 4);
  struct Case {
    PassResult result;
    uint8_t mode;
    int lock_timeout_ms;
    const char* text;
  } cases[] = {
      {linked, kLinkByMsgid, 30000, "LINUX.GER: 148 read, 62 linked, 97% MSGID"},
      {linked, kLinkMixed, 30000, "LINUX.GER: 148 read, 62 linked, 97% MSGID"},
      {linked, kLinkBySubject, 30000, "LINUX.GER: 148 read, 62 linked"},
      {renumbered, kLinkByMsgid, 30000,
       "LINUX.GER: 3000 read, 701 linked, 95% MSGID; base renumbered since the last run: linked "
       "afresh"},
      {rebuilt, kLinkBySubject, 30000,
       "LINUX.GER: 40 read, 12 linked; link index missing or out of date: whole area read"},
      {late, kLinkByMsgid, 30000,
       "LINUX.GER: 12 read, 5 linked, 91% MSGID; 2 earlier replies linked to parents that arrived "
       "now; 4 inconsistent threads mended"},
      {unwritten, kLinkByMsgid, 30000,
       "LINUX.GER: 3 read, 4 linked, 100% MSGID; link state file cannot be written"},
      {failed(PassFailure::kAreaNotFound), kLinkByMsgid, 30000, "LINUX.GER: Error! area not found"},
      {failed(PassFailure::kAreaDamaged), kLinkBySubject, 30000, "LINUX.GER: Error! damaged base"},
      {failed(PassFailure::kAreaLocked), kLinkByMsgid, 30000,
       "LINUX.GER: Error! lock held by another program for 30 s"},
      {failed(PassFailure::kAreaLocked), kLinkByMsgid, 250,
       "LINUX.GER: Error! lock held by another program for 250 ms"},
      {failed(PassFailure::kAreaNotWritable), kLinkByMsgid, 30000,
       "LINUX.GER: Error! base cannot be written (no write access)"},
      {failed(PassFailure::kLinkStateNotOpened), kLinkByMsgid, 30000,
       "LINUX.GER: Error! link state file cannot be opened"},
      {failed(PassFailure::kBaseRenumbered), kLinkByMsgid, 30000,
       "LINUX.GER: Error! base renumbered twice while the pass let its lock go: read again next "
       "run"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, area_log_text("LINUX.GER", c.result, c.mode, c.lock_timeout_ms));
}

class LoggedPass : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir();
    start_run(&run_, Console(), [] { return int64_t(0); });
    run_.log.path = dir_ + "/zarvik.log";
  }

  // A Squish base of three messages: 2 answers 1, 3 answers 2.
  std::string make_thread_base(const std::string& name) {
    std::string base = dir_ + "/" + name;
    std::string error;
    std::vector<NewMessage> thread = {
        make_message("Ann", "All", "Hi", "\x01MSGID: 1:2/3 a1", "1\r"),
        make_message("Bob", "Ann", "Re: Hi", "\x01MSGID: 1:2/3 b2\x01REPLY: 1:2/3 a1", "2\r"),
        make_message("Cid", "Bob", "Re: Hi", "\x01MSGID: 1:2/3 c3\x01REPLY: 1:2/3 b2", "3\r")};
    EXPECT_EQ(0, squish_write_messages(base, true, thread, &error)) << error;
    return base;
  }

  // Links the area as the run does and logs it; *console gets the area line.
  PassResult logged_pass(const std::string& tag, const std::string& path, AreaKind kind,
                         std::string* console = nullptr) {
    AreaEntry entry;
    entry.tag = tag;
    entry.path = path;
    entry.kind = kind;
    PassResult result;
    run_.log.lock_wait_ms = run_.settings.link.lock_wait_ms;
    std::string out = capture_stdout([&] {
      result = link_area(&run_, entry);
      log_area(&run_.log, tag, result, run_.settings.link.link_mode);
    });
    if (console) *console = out;
    return result;
  }

  // The last line of the log without its time: "mark text".
  std::string last_logged() {
    std::string log = read_file(*run_.log.path);
    if (log.empty() || log.back() != '\n') return "(no complete line) " + log;
    size_t start = log.rfind('\n', log.size() - 2);
    std::string last = log.substr(start == std::string::npos ? 0 : start + 1);
    last.pop_back();
    return log_line_without_time(last);
  }

  std::string dir_;
  RunState run_;
};

TEST_F(LoggedPass, AreaNotFoundOrDamaged) {
  EXPECT_EQ(PassFailure::kAreaNotFound, logged_pass("NONE", dir_ + "/NONE", AreaKind::kSquish).failure);
  EXPECT_EQ("! NONE: Error! area not found", last_logged());
  EXPECT_EQ(PassFailure::kAreaNotFound, logged_pass("NODIR", dir_ + "/NODIR", AreaKind::kMsgEcho).failure);
  EXPECT_EQ("! NODIR: Error! area not found", last_logged());

  write_file(dir_ + "/bad.sqd", "short");
  write_file(dir_ + "/bad.sqi", "");
  // A new run: the folder listing of a run is the folder as it first saw it.
  run_.paths.folders.clear();
  run_.paths.directories.clear();
  run_.paths.listings.clear();
  EXPECT_EQ(PassFailure::kAreaDamaged, logged_pass("BAD", dir_ + "/BAD", AreaKind::kSquish).failure);
  EXPECT_EQ("! BAD: Error! damaged base", last_logged());
  // A JAM base is not found where only a *.MSG folder of its name is.
  std::string error;
  ASSERT_EQ(0, msgdir_write_messages(dir_ + "/jam", true,
                                     {make_message("a", "b", "c", "\x01MSGID: 1:2/3 1", "")},
                                     &error));
  EXPECT_EQ(PassFailure::kAreaNotFound,
            logged_pass("JAM", dir_ + "/JAM", AreaKind::kJam).failure);
  EXPECT_EQ("! JAM: Error! area not found", last_logged());
  EXPECT_FALSE(file_exists(dir_ + "/jam/zarvik"));
  // The log starts with an empty line and the start line.
  EXPECT_EQ(0u, read_file(*run_.log.path).find("\n+ ")) << read_file(*run_.log.path);
}

TEST_F(LoggedPass, LockHeldByAnotherProgram) {
  std::string base = make_thread_base("sq");
  std::string sqd_path;
  ASSERT_TRUE(find_dos_path(base + ".sqd", &sqd_path));
  LockHolder holder = hold_base_lock(sqd_path);
  ASSERT_GT(holder.pid, 0);
  run_.settings.link.lock_wait_ms = 50;
  PassResult result = logged_pass("SQ", base, AreaKind::kSquish);
  release_lock(&holder);
  EXPECT_EQ(PassFailure::kAreaLocked, result.failure);
  EXPECT_EQ("! SQ: Error! lock held by another program for 50 ms", last_logged());
}

TEST_F(LoggedPass, LinkStateFileHeldElsewhere) {
  std::string base = make_thread_base("sq");
  int held = open_deny_write(base + ".zvk", true).fd;
  ASSERT_GE(held, 0);
  std::string console;
  PassResult result = logged_pass("SQ", base, AreaKind::kSquish, &console);
  close_deny_write(held);
  EXPECT_EQ(PassFailure::kLinkStateNotOpened, result.failure);
  EXPECT_EQ("! SQ: Error! link state file cannot be opened", last_logged());
  EXPECT_NE(std::string::npos, console.find("Error! link state file cannot be opened\n"))
      << console;
}

// A link state file that cannot be written whole is emptied, so that the
// next pass reads the whole area again instead of trusting half a record.
// The console shows the pass as it went and warns; the log says what is wrong.
TEST_F(LoggedPass, LinkStateFileThatCannotBeWrittenIsEmptied) {
  std::string base = make_thread_base("sq");
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit small = saved;
  small.rlim_cur = 4096;  // the base fits, the 8008 bytes of the record do not
  auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  std::string console;
  run_.console.err = tmpfile();
  ASSERT_NE(nullptr, run_.console.err);
  PassResult result = logged_pass("SQ", base, AreaKind::kSquish, &console);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  signal(SIGXFSZ, previous_handler);
  // Standard error warns that the next run reads the area again.
  EXPECT_EQ("zarvik: SQ: link state file cannot be written; the next run reads the area again\n",
            whole_file(run_.console.err));
  fclose(run_.console.err);
  run_.console.err = stderr;

  EXPECT_EQ(PassFailure::kLinkStateNotWritten, result.failure);
  EXPECT_EQ(3, result.read);
  EXPECT_EQ(2, result.linked);
  EXPECT_EQ("! SQ: 3 read, 2 linked, 100% MSGID; link state file cannot be written",
            last_logged());
  EXPECT_NE(std::string::npos, console.find("0002/0003 linked  100% MSGID\n")) << console;
  EXPECT_EQ("", read_file(base + ".zvk"));

  result = logged_pass("SQ", base, AreaKind::kSquish);
  EXPECT_EQ(PassFailure::kNone, result.failure);
  EXPECT_EQ(3, result.read);
  EXPECT_EQ(": SQ: 3 read, 2 linked, 100% MSGID", last_logged());
  EXPECT_EQ(kKeyRingBytes, read_file(base + ".zvk").size());
}

}  // namespace
