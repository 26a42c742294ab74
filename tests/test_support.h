// Helpers shared by the tests: scratch folders, fixture copies, whole-file
// reads and writes, capturing standard output, and running the built programs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder, removed at exit.
std::string make_scratch_dir();
// Path of a file below ../shared/fixtures.
std::string fixture_path(const std::string& relative);
// Copies a file or a folder tree; the copies are writable.
void copy_tree(const std::string& from, const std::string& to);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The folder of the programs built alongside the tests (zvarea, zarvik):
// ZV_BIN_DIR in the environment, else the build's shared-runtime folder.
std::string bin_dir();
std::string built_program(const std::string& name);
// Runs a shell command, returns its exit code (or -1); standard output goes
// to *output when it is not null.
int run_command(const std::string& command, std::string* output);

// text as one shell word, in single quotes.
std::string shell_quoted(const std::string& text);
// The words as "[one][two]", for labelling a failed case.
std::string joined(const std::vector<std::string>& words);
// Everything body writes to standard output.
std::string capture_stdout(const std::function<void()>& body);

// What zarvik prints first in every run (unless quiet), and its usage text
// (-?) with the line that points to --help.
extern const std::string kZarvikTitle;
extern const std::string kZarvikUsage;

// A finished run of a built program; code is -1 when it did not exit.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The built programs run in dir, or in a new scratch folder when dir is
// empty; standard error is kept apart in err.
// zarvik gets each argument as one word, and ZARVIK set to zarvik_variable
// (unset when none). FIDOCONFIG is unset unless environment, a list of
// NAME=value words, sets it.
ProgramRun run_zarvik(const std::vector<std::string>& arguments, const std::string& dir = "",
                      const std::optional<std::string>& zarvik_variable = std::nullopt,
                      const std::vector<std::string>& environment = {});
// Tests of file permissions, which root ignores. For other users these
// run as they are; for root, dir and all in it are first given to the user
// nobody, who then runs zarvik (through setpriv) or body (in a child process
// whose failed expectations fail the test).
ProgramRun run_zarvik_without_root(const std::vector<std::string>& arguments,
                                   const std::string& dir);
void run_without_root(const std::string& dir, const std::function<void()>& body);
// zvarea gets the arguments split into words by the shell, and input on
// standard input.
ProgramRun run_zvarea(const std::string& arguments, const std::string& dir = "",
                      const std::string& input = "");
// Runs zvarea in dir (to make or add to an area) and fails the test unless
// it exits with 0.
void expect_zvarea_succeeds(const std::string& dir, const std::string& arguments,
                            const std::string& input);

// The links of every message of an area (as zvarea dump shows them) as
// "uid>reply_to[replies]", one word per message; the last replies slot, the
// message's own UID in a Squish base, is left out.
std::string links_of(const std::string& dir, const std::string& area);

// A line of the log file as "mark text", without its day and time; a line
// of another form comes back behind "(not a log line) ".
std::string log_line_without_time(const std::string& line);

// A child process that holds the lock byte of a base's lock file (.sqd,
// .jhr) as the tosser does, until released: release_lock, or closing
// release_fd and waiting for pid. pid is -1 when the lock could not be taken.
struct LockHolder {
  int pid = -1;
  int release_fd = -1;
};
LockHolder hold_base_lock(const std::string& lock_file);
void release_lock(LockHolder* holder);

// One line of a fixture .dump or of `zvarea dump`:
// number uid reply_to r0..r9 <TAB> to <TAB> subject.
struct DumpLine {
  uint32_t number = 0;
  uint32_t uid = 0;
  uint32_t reply_to = 0;
  uint32_t replies[10] = {};
  std::string to;
  std::string subject;
};

// The lines of a .dump file; lines without both tabs are passed over.
std::vector<DumpLine> read_dump(const std::string& path);
