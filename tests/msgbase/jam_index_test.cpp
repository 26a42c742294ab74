// The header offsets of the index as they are kept: every record gives back
// what the file holds, whether its page is kept in 2 bytes a record or in 4.
#include "msgbase/jam_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/message_header.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

std::string index_bytes(const std::vector<uint32_t>& offsets) {
  std::string bytes(offsets.size() * kJamIndexRecordSize, '\0');
  for (size_t i = 0; i < offsets.size(); i++)
    encode_jam_index_record(0x12345678, offsets[i],
                            reinterpret_cast<uint8_t*>(&bytes[i * kJamIndexRecordSize]));
  return bytes;
}

// Headers 200 bytes apart from 1024 on, three pages and a part, with the
// changes each case makes.
std::vector<uint32_t> appended(size_t count) {
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < count; i++) offsets.push_back(uint32_t(1024 + 200 * i));
  return offsets;
}

TEST(JamIndex, EveryRecordGivesItsOffsetHoweverThePageIsKept) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint32_t>*);
    // Of each page; the last one, read on its own for a look-up, is kept
    // in 4 bytes a record.
    std::vector<bool> compact;
  };
  const Case cases[] = {
      {"appended", [](std::vector<uint32_t>*) {}, {true, true, true, false}},
      {"deleted records, a whole group of them",
       [](std::vector<uint32_t>* o) {
         for (size_t i : {0, 5, 31, 32, 1500}) (*o)[i] = kJamNoHeader;
         for (size_t i = 2048; i < 2080; i++) (*o)[i] = kJamNoHeader;
       },
       {true, true, true, false}},
      {"a group that spans 64 KiB less one byte",
       [](std::vector<uint32_t>* o) { (*o)[1055] = (*o)[1024] + 0xFFFE; }, {true, true, true, false}},
      {"a group that spans 64 KiB",
       [](std::vector<uint32_t>* o) { (*o)[1055] = (*o)[1024] + 0xFFFF; }, {true, false, true, false}},
      {"headers out of order, far apart",
       [](std::vector<uint32_t>* o) { std::swap((*o)[10], (*o)[3000]); }, {false, true, false, false}},
      {"records that point nowhere",
       [](std::vector<uint32_t>* o) {
         (*o)[2100] = 0;
         (*o)[2101] = 0xFFFFFFFE;
       },
       {true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> offsets = appended(3 * kJamIndexPageRecords + 100);
    c.change(&offsets);
    std::string path = make_scratch_dir() + "/base.jdx";
    write_file(path, index_bytes(offsets));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    JamIndex index;
    ASSERT_TRUE(jam_index_open(fd, int64_t(offsets.size() * kJamIndexRecordSize), &index));
    // A page read on its own, then the rest in one range.
    EXPECT_EQ(jam_index_header_offset(&index, 3100), offsets[3100]);
    jam_index_read_range(&index, 0, index.count);
    for (uint32_t i = 0; i < offsets.size(); i++) ASSERT_EQ(jam_index_header_offset(&index, i), offsets[i]) << i;
    EXPECT_EQ(jam_index_header_offset(&index, uint32_t(offsets.size())), kJamNoHeader);
    for (size_t page = 0; page < c.compact.size(); page++)
      EXPECT_EQ(index.pages[page]->delta != nullptr, c.compact[page]) << page;
    close(fd);
  }
}

// Pages read afresh give what the file holds now, kept the other way where
// it must; records of a file that shrank count as deleted.
TEST(JamIndex, PagesReadAfreshGiveTheFileAsItIsNow) {
  std::vector<uint32_t> offsets = appended(2 * kJamIndexPageRecords + 10);
  std::string path = make_scratch_dir() + "/base.jdx";
  write_file(path, index_bytes(offsets));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  JamIndex index;
  ASSERT_TRUE(jam_index_open(fd, int64_t(offsets.size() * kJamIndexRecordSize), &index));
  jam_index_read_range(&index, 0, index.count);
  std::vector<uint32_t> changed = offsets;
  changed[3] = 50000000;
  changed[1030] = kJamNoHeader;
  changed.resize(2 * kJamIndexPageRecords + 4);
  write_file(path, index_bytes(changed));
  jam_index_reread_pages(&index, {0, 1, 2});
  for (uint32_t i = 0; i < offsets.size(); i++) {
    uint32_t expected = i < changed.size() ? changed[i] : kJamNoHeader;
    ASSERT_EQ(jam_index_header_offset(&index, i), expected) << i;
  }
  EXPECT_EQ(index.pages[0]->delta, nullptr);
  EXPECT_NE(index.pages[1]->delta, nullptr);
  close(fd);
}

// Records read afresh: where none changed, only they are read, not their
// pages; a record that now names another header, or that a file that shrank
// no longer holds, has its page read again, and every position asked for
// gives what the file holds now.
TEST(JamIndex, RecordsReadAfreshGiveTheFileAsItIsNow) {
  std::vector<uint32_t> offsets = appended(2 * kJamIndexPageRecords + 10);
  std::string path = make_scratch_dir() + "/base.jdx";
  write_file(path, index_bytes(offsets));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  JamIndex index;
  ASSERT_TRUE(jam_index_open(fd, int64_t(offsets.size() * kJamIndexRecordSize), &index));
  jam_index_read_range(&index, 0, index.count);
  auto bytes_read = [] {
    unsigned long read = 0;
    sscanf(read_file("/proc/self/io").c_str(), "rchar: %lu", &read);
    return read;
  };
  // What reading the counts itself costs, from one look at them to the next.
  unsigned long before = bytes_read();
  unsigned long looking = bytes_read() - before;
  before = bytes_read();
  jam_index_reread_records(&index, {3, 4, 2050});
  EXPECT_LT(bytes_read() - before - looking, 4096u);
  for (uint32_t i : {3, 4, 2050}) EXPECT_EQ(jam_index_header_offset(&index, i), offsets[i]) << i;

  std::vector<uint32_t> changed = offsets;
  changed[3] = 50000000;
  changed[1030] = kJamNoHeader;
  changed.resize(2 * kJamIndexPageRecords + 4);
  write_file(path, index_bytes(changed));
  const std::vector<uint32_t> asked = {3, 500, 1030, 2050, 2053};
  jam_index_reread_records(&index, asked);
  for (uint32_t i : asked) {
    uint32_t expected = i < changed.size() ? changed[i] : kJamNoHeader;
    EXPECT_EQ(jam_index_header_offset(&index, i), expected) << i;
  }
  close(fd);
}

}  // namespace ZV_TEST_FILE
