/*
 * Gives the tests scratch folders, file helpers and ways to run the built programs and to read
 * their results. The program runs meet in run_built, which puts a shell command together and
 * passes it to run_command; standard output comes back through a pipe, standard error through a
 * file. Root is not held back by file permissions, so a test run as root hands its folder to the
 * user nobody and does the work under that user. A lock that another process must hold is kept by
 * a forked child until release_lock ends it.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string>& scratch_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void remove_scratch_dirs() {
  // With an error code remove_all does not throw for a folder it cannot remove, and the loop goes
  // on to the next one.
  std::error_code ignored;
  for (const auto& d : scratch_dirs()) fs::remove_all(d, ignored);
}

}  // namespace

std::string make_scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "zvtest.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern is the path of the new folder
  // afterwards.
  if (!mkdtemp(pattern.data())) abort();
  // Registered once, with the first folder. The call to scratch_dirs() in the condition has built
  // the list by then, and what is built before atexit is destroyed after the handler has run, so
  // the handler still finds the list alive.
  if (scratch_dirs().empty()) atexit(remove_scratch_dirs);
  scratch_dirs().push_back(pattern);
  return pattern;
}

std::string fixture_path(const std::string& relative) {
  return std::string(ZV_FIXTURES) + "/" + relative;
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // from was a single file: there is nothing to walk through.
  if (!fs::is_directory(to)) {
    // The copy takes over the permissions of its source. Adding read and write for the owner lets
    // a test change a copy of a read-only fixture.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return;
  }
  for (auto& entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// A missing file reads as an empty string; use file_exists where the difference matters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The stream closes on return, so the bytes are in the file before the caller reads it or starts
  // a program.
  out << bytes;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::string bin_dir() {
  const char* dir = getenv("ZV_BIN_DIR");
  // The environment variable goes before the folder set at build time; an empty value counts as
  // not set.
  return dir && *dir ? dir : ZV_BIN_DIR;
}

std::string built_program(const std::string& name) { return bin_dir() + "/" + name; }

// Returns the exit code of the command, or -1 when the pipe could not be opened or the shell was
// ended by a signal. The output is read to its end before pclose, so a program that writes more
// than the pipe holds does not block for good.
int run_command(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kZarvikTitle =
    "Zarvik V1.24 for Squish(tm)  *  Quillmoor\n"
    "Reply-chain linker for Squish and *.MSG message bases.\n"
    "Modifications by the Zarvik developers.\n"
    "\n";

const std::string kZarvikUsage =
    "Usage: Zarvik [-c<Squish.CFG>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n"
    "   or: Zarvik [-a<Areas.BBS>] [<Areas>] [-k] [-r] [-l] [-f<EchoToss.Log>]\n\n"
    "    -c, and -a are ways of specifying your areas.\n"
    "    -f names a file containing a list of area tags to link.\n"
    "    -r means relink any already linked messages.\n"
    "    -l means link every area listed in Squish.CFG or Areas.BBS\n"
    "    -k means delete <EchoToss.log> after linking.\n"
    "    <Areas> is a list of echo tags of areas you want linked.\n\n"
    "Example: Zarvik -c\\Squish\\Squish.CFG NETMAIL -fin.log\n"
    "         This will read \\SQUISH\\SQUISH.CFG for area definitions, and link\n"
    "         any new messages in NETMAIL and the areas listed in IN.LOG.\n\n"
    "zarvik --help lists every option.\n";

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Within single quotes the shell knows no escape, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // The brackets keep the bounds of words visible: "a b" and an empty word give "[a b][]".
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

std::string capture_stdout(const std::function<void()>& body) {
  // Text still buffered belongs to the real output and must leave before the descriptor is
  // switched.
  fflush(stdout);
  FILE* sink = tmpfile();
  if (!sink) abort();
  int saved = dup(STDOUT_FILENO);
  // Switching the descriptor, not the stream, also catches what child processes and direct writes
  // put out.
  dup2(fileno(sink), STDOUT_FILENO);
  body();
  // Without this flush the end of the captured text would go to the real output once that is
  // restored.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // The copied descriptor shares its position with sink, which therefore stands behind the last
  // byte written.
  rewind(sink);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  fclose(sink);
  return text;
}

namespace {

// A blank and the word in single quotes behind line. (Appended piece by
// piece: GCC 12 warns falsely, -Wrestrict, about " " + <temporary string>
// once the string code is inlined.)
void append_quoted(std::string* line, const std::string& word) {
  *line += ' ';
  *line += shell_quoted(word);
}

// Standard input and error go through files in a folder of their own, so
// that the working folder holds only what the program writes there.
// launcher, when given, starts the program (with a blank after it).
ProgramRun run_built(const std::string& program, const std::string& arguments, std::string dir,
                     const std::string& input, const std::optional<std::string>& zarvik_variable,
                     const std::vector<std::string>& environment,
                     const std::string& launcher = "") {
  // arguments goes into the command as it is: it must begin with a blank when not empty, and be
  // quoted for the shell already.
  if (dir.empty()) dir = make_scratch_dir();
  std::string io_dir = make_scratch_dir();
  write_file(io_dir + "/in", input);
  // A bare name means a program of the build; one with a slash is used as a path.
  std::string program_path = program.find('/') == std::string::npos ? built_program(program) : program;
  // Both variables are taken out first, so the settings of whoever runs the tests do not reach the
  // program. The assignments added below come after the -u options and therefore hold.
  std::string command = "cd " + shell_quoted(dir) + " && env -u ZARVIK -u FIDOCONFIG";
  if (zarvik_variable) command += " ZARVIK=" + shell_quoted(*zarvik_variable);
  for (const std::string& assignment : environment) append_quoted(&command, assignment);
  // timeout: a program that loops would otherwise hang the whole test run.
  command += " " + launcher + "timeout 60 " + shell_quoted(program_path) + arguments + " < " +
             shell_quoted(io_dir + "/in") + " 2> " + shell_quoted(io_dir + "/err");
  ProgramRun run;
  // A program stopped by timeout shows up here as code 124.
  run.code = run_command(command, &run.out);
  run.err = read_file(io_dir + "/err");
  return run;
}

}  // namespace

ProgramRun run_zarvik(const std::vector<std::string>& arguments, const std::string& dir,
                      const std::optional<std::string>& zarvik_variable,
                      const std::vector<std::string>& environment) {
  std::string words;
  // Each argument is quoted by itself, so blanks and backslashes in DOS paths reach the program
  // unchanged.
  for (const std::string& argument : arguments) append_quoted(&words, argument);
  return run_built("zarvik", words, dir, "", zarvik_variable, environment);
}

namespace {

// The user and group nobody, who runs what file permissions must hold for.
constexpr uid_t kNobody = 65534;

// Makes dir searchable and gives it and everything in it to nobody.
void give_to_nobody(const std::string& dir) {
  // Only what exists now changes hands: fill the folder before calling this, as files that root
  // adds later stay root's.
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  ASSERT_EQ(0, chown(dir.c_str(), kNobody, kNobody));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    ASSERT_EQ(0, chown(entry.path().c_str(), kNobody, kNobody)) << entry.path();
}

// Runs body in a child process that has given up root for nobody; true when
// no expectation failed there.
bool passes_as_nobody(const std::function<void()>& body) {
  // The child inherits unwritten output; without the flush both processes would print it.
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The order matters: once the user is given up, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    body();
    fflush(stdout);
    // Expectations that fail in the child are unknown to the parent, so the exit code carries the
    // result; a failure recorded before the fork counts too. _exit skips the exit handlers, which
    // would remove the parent's scratch folders.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ProgramRun run_zarvik_without_root(const std::vector<std::string>& arguments,
                                   const std::string& dir) {
  if (geteuid() != 0) return run_zarvik(arguments, dir);
  give_to_nobody(dir);
  // A copy nobody can surely run: the build folder may sit where only root
  // may enter.
  std::string copy_dir = make_scratch_dir();
  // mkdtemp makes a folder that only its owner may enter.
  chmod(copy_dir.c_str(), 0755);
  std::string copy = copy_dir + "/zarvik";
  write_file(copy, read_file(built_program("zarvik")));
  chmod(copy.c_str(), 0755);
  std::string words;
  for (const std::string& argument : arguments) append_quoted(&words, argument);
  // The launcher stands behind the cd and the redirections, which the shell still does as root, so
  // nobody needs no access to the folder with the input and error files.
  std::string launcher = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                         std::to_string(kNobody) + " --clear-groups ";
  return run_built(copy, words, dir, "", std::nullopt, {}, launcher);
}

void run_without_root(const std::string& dir, const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  // Under root, body runs in a child: variables it sets are lost to the caller, and only its files
  // and the pass or fail come back.
  give_to_nobody(dir);
  EXPECT_TRUE(passes_as_nobody(body));
}

ProgramRun run_zvarea(const std::string& arguments, const std::string& dir,
                      const std::string& input) {
  // Unlike in run_zarvik, arguments is one piece of shell text: the shell splits it, and the
  // caller quotes where needed.
  return run_built("zvarea", " " + arguments, dir, input, std::nullopt, {});
}

void expect_zvarea_succeeds(const std::string& dir, const std::string& arguments,
                            const std::string& input) {
  ProgramRun run = run_zvarea(arguments, dir, input);
  EXPECT_EQ(0, run.code) << arguments << "\n" << run.err;
}

std::string links_of(const std::string& dir, const std::string& area) {
  std::string text = run_zvarea("dump " + area, dir).out;
  std::istringstream lines(text);
  std::string line, result;
  while (std::getline(lines, line)) {
    // The numbers end at the first tab; the texts behind it are left out.
    std::istringstream fields(line.substr(0, line.find('\t')));
    unsigned number, uid, reply_to, reply;
    fields >> number >> uid >> reply_to;
    std::string replies;
    for (int slot = 0; slot < 9 && fields >> reply; ++slot) {
      // Empty slots are skipped, so their places do not show: 3, 0, 4 gives "3,4".
      if (!reply) continue;
      if (!replies.empty()) replies += ',';
      replies += std::to_string(reply);
    }
    if (!result.empty()) result += " ";
    // Message 2 with uid 102, a reply to 1 and answered by 3, gives "102>1[3]"; its number is read
    // but not shown.
    result += std::to_string(uid) + ">" + std::to_string(reply_to) + "[" + replies + "]";
  }
  return result;
}

std::string log_line_without_time(const std::string& line) {
  // "+ 07 Jan 03:10:00 ZRVK text": digits, month, time and the program.
  const std::string shape = "? 00 Aaa 00:00:00 ZRVK ";
  bool fits = line.size() >= shape.size();
  // Starts at 1 because the first character, the mark of the line, may be anything and is kept: "+
  // 07 Jan 03:10:00 ZRVK Done" becomes "+ Done".
  for (size_t i = 1; fits && i < shape.size(); ++i) {
    char c = line[i], s = shape[i];
    if (s == '0') fits = isdigit(static_cast<unsigned char>(c));
    else if (s == 'A') fits = isupper(static_cast<unsigned char>(c));
    else if (s == 'a') fits = islower(static_cast<unsigned char>(c));
    else fits = c == s;
  }
  if (!fits) return "(not a log line) " + line;
  return line.substr(0, 1) + " " + line.substr(shape.size());
}

LockHolder hold_base_lock(const std::string& lock_file) {
  int ready[2], release[2];
  // Close-on-exec: a program that the test starts meanwhile must not keep
  // the release pipe open, or the holder would never see it closed.
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return {};
  // The lock needs a process of its own: fcntl locks belong to a process and do not conflict
  // within it.
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // Were the child to keep its own copy of the writing end, its read below would never see the
    // end of the pipe.
    close(release[1]);
    int fd = open(lock_file.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // F_SETLK does not wait: a lock that is already taken is reported as 'F' at once.
    char status = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? 'L' : 'F';
    if (write(ready[1], &status, 1) != 1) _exit(1);
    char ignored;
    // Blocks until the parent closes its end; the exit that follows gives up the lock.
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  // With its own writing end closed, the read below returns even if the child dies before it
  // reports.
  close(ready[1]);
  close(release[0]);
  char status = 0;
  if (read(ready[0], &status, 1) != 1 || status != 'L') status = 0;
  close(ready[0]);
  if (!status) {
    close(release[1]);
    waitpid(pid, nullptr, 0);
    return {};
  }
  // The caller now owns the process and the descriptor and hands both back through release_lock,
  // once.
  return {pid, release[1]};
}

void release_lock(LockHolder* holder) {
  close(holder->release_fd);
  // The lock goes when the child exits, so after this wait it is surely free.
  waitpid(holder->pid, nullptr, 0);
}

std::vector<DumpLine> read_dump(const std::string& path) {
  std::vector<DumpLine> lines;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    // Lines with fewer than two tabs are no messages and are passed over.
    if (tab2 == std::string::npos) continue;
    DumpLine d;
    std::istringstream numbers(line.substr(0, tab1));
    numbers >> d.number >> d.uid >> d.reply_to;
    for (uint32_t& r : d.replies) numbers >> r;
    d.to = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // Takes everything behind the second tab, further tabs included.
    d.subject = line.substr(tab2 + 1);
    lines.push_back(d);
  }
  return lines;
}
