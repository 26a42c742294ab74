// Thread fields of many .jhr headers written in runs of pages: exactly the
// 12 bytes of each header change, whatever the runs look like, and nothing
// is written when one header fails its check.
#include "msgbase/jam_link_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/message_header.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = char((i * 13 + i / 509) % 256);
  return bytes;
}

// Writes whose original fields are the file's: a header at each offset,
// answering the header before it.
JamLinkBatch batch_at(const std::string& file, const std::vector<uint32_t>& offsets) {
  JamLinkBatch batch;
  for (size_t i = 0; i < offsets.size(); i++) {
    JamLinkWrite write;
    write.offset = offsets[i];
    write.position = uint32_t(i);
    write.original = decode_jam_links(reinterpret_cast<const uint8_t*>(file.data()) + offsets[i] +
                                      kJamLinksOffset);
    write.links = {uint32_t(i), uint32_t(i + 1000), uint32_t(i + 2000)};
    batch.writes.push_back(write);
  }
  return batch;
}

bool same_links(void*, const JamLinkWrite& write, const JamMessageHeader& header) {
  return header.links == write.original;
}

bool refuse_offset(void* context, const JamLinkWrite& write, const JamMessageHeader& header) {
  return write.offset != *static_cast<uint32_t*>(context) && same_links(nullptr, write, header);
}

// Headers 100 bytes apart straddle most page ends, the end of the longest
// read among them; headers in the first page, one straddling its end; the
// last header ends the file, whose last page is short.
TEST(JamLinkWrites, EachHeaderGetsItsFieldsAndNoOtherByteChanges) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    size_t file_size;
  };
  std::vector<uint32_t> dense, first_page, scattered;
  for (uint32_t offset = 4096; offset + 76 <= 150 * 4096; offset += 100) dense.push_back(offset);
  for (uint32_t offset : {1024u, 2000u, 4096u - 30u, 4096u + 10u, 9000u}) first_page.push_back(offset);
  for (uint32_t offset : {5000u, 40000u, 40090u, 300000u, 300000u + 4096u * 3u, 999924u})
    scattered.push_back(offset);
  for (const Case& c : {Case{"dense", dense, 150 * 4096 + 17}, Case{"first page", first_page, 12000},
                        Case{"scattered", scattered, 1000000}}) {
    std::string path = make_scratch_dir() + "/base.jhr";
    std::string before = patterned(c.file_size);
    write_file(path, before);
    JamLinkBatch batch = batch_at(before, c.offsets);
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(jam_links_read_and_check(fd, c.file_size, &batch, same_links, nullptr)) << c.name;
    ASSERT_TRUE(jam_links_write(fd, c.file_size, &batch)) << c.name;
    close(fd);
    std::string expected = before;
    for (const JamLinkWrite& write : batch.writes)
      encode_jam_links(write.links, reinterpret_cast<uint8_t*>(&expected[write.offset + kJamLinksOffset]));
    std::string after = read_file(path);
    ASSERT_EQ(after.size(), expected.size()) << c.name;
    for (size_t i = 0; i < expected.size(); i++)
      ASSERT_EQ(after[i], expected[i]) << c.name << ": byte " << i;
  }
}

TEST(JamLinkWrites, OneRefusedHeaderStopsTheCheckBeforeAnyWrite) {
  std::string path = make_scratch_dir() + "/base.jhr";
  std::string before = patterned(200000);
  write_file(path, before);
  std::vector<uint32_t> offsets;
  for (uint32_t offset = 1100; offset + 76 <= 200000; offset += 900) offsets.push_back(offset);
  JamLinkBatch batch = batch_at(before, offsets);
  uint32_t refused = offsets[offsets.size() - 3];
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(jam_links_read_and_check(fd, before.size(), &batch, refuse_offset, &refused));
  close(fd);
  EXPECT_EQ(read_file(path), before);
}

}  // namespace ZV_TEST_FILE
