/*
 * Writes files with exact bytes into scratch folders and compares what the text reader returns, or
 * what the appender leaves on disk. Two helpers drain a reader to its end, one through text_gets
 * with a chosen buffer size, the other through read_whole_line, and close it again. They report a
 * failed open or a read past the end as marker strings in the result, so such a failure shows up
 * as a plain mismatch. The append tests go the other way: text with bare line feeds goes in and
 * the raw bytes of the file are checked.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Every piece text_gets returns for the file, read with the given buffer size.
std::vector<std::string> read_pieces(const std::string& path, size_t size) {
  std::vector<std::string> pieces;
  TextReader* reader = text_open(path);
  // Text that no case expects, so a failed open fails the comparison instead of passing for an
  // empty file.
  if (!reader) return {"<cannot open>"};
  std::vector<char> buffer(size);
  while (text_gets(buffer.data(), size, reader)) pieces.push_back(buffer.data());
  // The end stays the end.
  if (text_gets(buffer.data(), size, reader)) pieces.push_back("<read after end>");
  text_close(reader);
  return pieces;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  // Counts the closing NUL too: with 4, a piece has at most three characters, so "abcdefg" and its
  // line end come back as "abc", "def" and "g\n".
  size_t size;
  std::vector<std::string> pieces;
};

TEST(TextFile, ReadsLinesInDosConvention) {
  // Literals are split after \x1A where a hex digit follows, because a hex escape takes in every
  // hex digit behind it: the A of "A\r\n" would become part of the number. Where a line fills the
  // buffer, its line feed comes as a piece of its own: "abc\r\nd" with size 4 gives "abc", "\n",
  // "d".
  const ReadCase cases[] = {
      {"crlf and lf lines, last without end", "A\r\nB\nC", 80, {"A\n", "B\n", "C"}},
      {"lone carriage returns dropped", "a\rb\r\r\n\r", 80, {"ab\n"}},
      {"ctrl-z ends the file mid-line", "X\r\nYY\x1AZZ\r\nW\n", 80, {"X\n", "YY"}},
      {"ctrl-z first", "\x1A" "A\r\n", 80, {}},
      {"empty file", "", 80, {}},
      {"empty lines", "\r\n\n", 80, {"\n", "\n"}},
      {"long line in pieces", "abcdefg\r\nh\n", 4, {"abc", "def", "g\n", "h\n"}},
      {"line filling the buffer", "abc\r\nd", 4, {"abc", "\n", "d"}},
      {"buffer of two", "ab\r\n", 2, {"a", "b", "\n"}},
  };
  std::string dir = make_scratch_dir();
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One file serves all cases: write_file truncates it, so nothing of a longer earlier case is
    // left behind.
    write_file(dir + "/in.txt", c.bytes);
    EXPECT_EQ(read_pieces(dir + "/in.txt", c.size), c.pieces);
  }
}

// Lines crossing the 8 KiB stream buffer, with CR LF split across it.
TEST(TextFile, ReadsFileLargerThanStreamBuffer) {
  std::string dir = make_scratch_dir();
  std::string dos, expected;
  // Line lengths run from 0 to 96 and start over, so the CR LF pairs fall at ever-changing
  // offsets, and empty lines are among them.
  for (int i = 0; dos.size() < 40000; ++i) {
    std::string line(size_t(i % 97), char('a' + i % 26));
    dos += line + "\r\n";
    expected += line + "\n";
  }
  // The file goes on behind the Ctrl-Z, so a reader that ran past it would add "tail" to the
  // joined text.
  write_file(dir + "/big.txt", dos + "\x1A" + "tail");
  std::string joined;
  // A buffer of 64 cuts the longer lines: 96 letters and a line feed come as 63 and 34 characters.
  // Joining the pieces leaves only the content to compare, not where it was cut.
  for (const std::string& piece : read_pieces(dir + "/big.txt", 64)) joined += piece;
  EXPECT_EQ(joined, expected);
}

// Every line read_whole_line returns for the file.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  TextReader* reader = text_open(path);
  if (!reader) return {"<cannot open>"};
  // Not empty at the start, so that an empty file, where the first call already returns false,
  // still shows whether that call emptied the line.
  std::string line = "<not cleared>";
  while (read_whole_line(reader, &line)) lines.push_back(line);
  if (!line.empty()) lines.push_back("<left over: " + line + ">");
  if (read_whole_line(reader, &line)) lines.push_back("<read after end>");
  text_close(reader);
  return lines;
}

TEST(TextFile, ReadsWholeLinesHoweverLong) {
  const std::string long_line(1000, 'L');
  const std::string piece(255, 'P');  // fills the reading buffer exactly
  // Unlike the pieces of text_gets, the expected lines carry no line feed. The rows with a NUL
  // give the length of their bytes (10 and 11), because a string made from the bare literal would
  // end at that NUL.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"line longer than any buffer", long_line + "\r\nshort\r\n", {long_line, "short"}},
      {"line filling the buffer, then its line feed", piece + "\n" + piece + "x\n",
       {piece, piece + "x"}},
      {"carriage returns dropped", "a\rb\r\n\r\nc", {"ab", "", "c"}},
      {"ctrl-z ends the file", long_line + "\x1A" + "after\r\n", {long_line}},
      {"nul ends the text of its line only", std::string("ab\0cd\r\nef\n", 10), {"ab", "ef"}},
      {"nul after a full buffer", piece + std::string("\0tail\nnext\n", 11), {piece, "next"}},
      {"empty file", "", {}},
  };
  std::string dir = make_scratch_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir + "/in.txt", c.bytes);
    EXPECT_EQ(read_lines(dir + "/in.txt"), c.lines);
  }
}

TEST(TextFile, OpenResolvesDosPathsAndRefusesWhatIsNoFile) {
  std::string dir = make_scratch_dir();
  ASSERT_EQ(mkdir((dir + "/Lists").c_str(), 0755), 0);
  write_file(dir + "/Lists/echotoss.log", "AREA.ONE\r\n");
  EXPECT_EQ(read_pieces(dir + "\\LISTS\\ECHOTOSS.LOG", 80), std::vector<std::string>{"AREA.ONE\n"});
  EXPECT_EQ(text_open(dir + "\\LISTS\\MISSING.LOG"), nullptr);
  // The folder exists and its name resolves, so the refusal comes from its being a folder, not
  // from a failed lookup.
  EXPECT_EQ(text_open(dir + "\\LISTS"), nullptr);
  // Neither a device that never ends nor a FIFO that waits for a writer.
  EXPECT_EQ(text_open("/dev/zero"), nullptr);
  ASSERT_EQ(mkfifo((dir + "/Lists/fifo").c_str(), 0600), 0);
  EXPECT_EQ(text_open(dir + "/Lists/fifo"), nullptr);
}

struct AppendCase {
  const char* name;
  // Tells a missing file from an empty one; when false, before is not used.
  bool exists;
  std::string before;
  std::string after;
};

TEST(TextFile, AppendsWithCrLfAfterDroppingFinalCtrlZ) {
  const std::string text = "ONE\nTWO\n";
  const AppendCase cases[] = {
      {"missing file is created", false, "", "ONE\r\nTWO\r\n"},
      {"empty file", true, "", "ONE\r\nTWO\r\n"},
      {"existing lines kept", true, "OLD\r\n", "OLD\r\nONE\r\nTWO\r\n"},
      {"final ctrl-z removed", true, "OLD\r\n\x1A", "OLD\r\nONE\r\nTWO\r\n"},
      {"only the last ctrl-z removed", true, "OLD\x1A\x1A", "OLD\x1AONE\r\nTWO\r\n"},
      {"inner ctrl-z kept", true, "A\x1A" "B\r\n", "A\x1A" "B\r\nONE\r\nTWO\r\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: an OUT.LST created by one case would otherwise lie beside the
    // out.lst of the next, and the DOS name would fit both.
    std::string dir = make_scratch_dir();
    if (c.exists) write_file(dir + "/out.lst", c.before);
    // The dot at the end of the name is dropped, as in DOS: the text is expected in a file without
    // it.
    EXPECT_TRUE(text_append(dir + "\\OUT.LST.", text));
    // An existing file keeps its own spelling, while a new one gets the name in the case the
    // caller gave.
    std::string written = c.exists ? dir + "/out.lst" : dir + "/OUT.LST";
    EXPECT_EQ(read_file(written), c.after);
  }
}

TEST(TextFile, AppendResolvesExistingFileAndFailsWithoutFolder) {
  std::string dir = make_scratch_dir();
  ASSERT_EQ(mkdir((dir + "/Out").c_str(), 0755), 0);
  write_file(dir + "/Out/areas.lst", "A\r\n");
  EXPECT_TRUE(text_append(dir + "\\OUT\\AREAS.LST", "B\n"));
  EXPECT_TRUE(text_append(dir + "\\OUT\\AREAS.LST", "C\n"));
  EXPECT_EQ(read_file(dir + "/Out/areas.lst"), "A\r\nB\r\nC\r\n");
  // On a file system that tells case apart, this shows that no second file was made beside
  // areas.lst.
  EXPECT_FALSE(file_exists(dir + "/Out/AREAS.LST"));
  // A missing folder is not created on the way, and a folder in place of the file is an error as
  // well.
  EXPECT_FALSE(text_append(dir + "\\NONE\\AREAS.LST", "B\n"));
  EXPECT_FALSE(text_append(dir + "\\OUT", "B\n"));
}

}  // namespace
