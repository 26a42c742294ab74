// The link index file: what is written reads back the same, a file cut
// short or changed anywhere reads as damaged, and segments that stay in place
// are not written again.
#include "link/link_index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "link/link_index.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

// Writes link index contents through a file descriptor, reads them back and compares, then does
// the same after parts were kept or bytes damaged. Reading takes two steps, the header first and
// then the parts it describes. The last two tests need no file: they record messages into an index
// in memory, where a run is sorted before it is merged into the segments.
KeyEntries entries(std::initializer_list<KeyEntry> list) { return KeyEntries(list); }

LinkIndexContents sample() {
  LinkIndexContents contents;
  contents.mode = 3;
  contents.last_uid = 77;
  contents.anchors[0] = {77, 0x1122334455667788ull};
  contents.anchors[1] = {76, 42};
  contents.segments.push_back({entries({{5, 1}, {5, 9}, {0x80000000u, 3}})});
  contents.segments.push_back({entries({{7, 70}})});
  contents.waiting = entries({{9, 60}, {11, 61}});
  return contents;
}

int open_file(const std::string& path) { return open(path.c_str(), O_RDWR | O_CREAT, 0644); }

// Stops at a header that does not read and passes its result on, so a missing file stays distinct
// from a damaged one.
IndexRead read_back(int fd, LinkIndexContents* contents) {
  LinkIndexHeader header;
  IndexRead read = read_index_header(fd, &header);
  if (read != IndexRead::kRead) return read;
  return read_index_parts(fd, header, contents);
}

// Segments are compared as lists of lists, so the same entries divided differently would fail.
void expect_same(const LinkIndexContents& a, const LinkIndexContents& b) {
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.last_uid, b.last_uid);
  for (int i = 0; i < kIndexAnchors; i++) {
    EXPECT_EQ(a.anchors[i].uid, b.anchors[i].uid);
    EXPECT_EQ(a.anchors[i].fingerprint, b.anchors[i].fingerprint);
  }
  EXPECT_EQ(a.segments, b.segments);
  EXPECT_EQ(a.waiting, b.waiting);
}

TEST(LinkIndexFile, WhatIsWrittenReadsBack) {
  std::string path = make_scratch_dir() + "/AREA.ZVI";
  int fd = open_file(path);
  LinkIndexContents empty_file;
  // The file was just created and has no bytes, which counts as missing, not damaged.
  EXPECT_EQ(read_back(fd, &empty_file), IndexRead::kMissing);
  LinkIndexContents contents = sample();
  ASSERT_TRUE(write_link_index(fd, contents, LinkIndexHeader(), 0));
  EXPECT_EQ(read_file(path).size(), kIndexHeaderSize + 6 * kIndexEntrySize);
  LinkIndexContents read;
  ASSERT_EQ(read_back(fd, &read), IndexRead::kRead);
  expect_same(read, contents);

  // A shorter file: the rest is cut off, not left behind the new end.
  contents.segments.pop_back();
  contents.waiting.clear();
  ASSERT_TRUE(write_link_index(fd, contents, LinkIndexHeader(), 0));
  EXPECT_EQ(read_file(path).size(), kIndexHeaderSize + 3 * kIndexEntrySize);
  // The variable still holds the six entries read before, so this passes only if reading replaces
  // old contents instead of adding to them.
  ASSERT_EQ(read_back(fd, &read), IndexRead::kRead);
  expect_same(read, contents);
  close(fd);
}

TEST(LinkIndexFile, KeptSegmentsAreNotWrittenAgain) {
  std::string path = make_scratch_dir() + "/AREA.ZVI";
  int fd = open_file(path);
  LinkIndexContents contents = sample();
  ASSERT_TRUE(write_link_index(fd, contents, LinkIndexHeader(), 0));
  LinkIndexHeader on_disk;
  ASSERT_EQ(read_index_header(fd, &on_disk), IndexRead::kRead);
  // The bytes of the first segment changed behind the index's back: kept,
  // they stay changed, and the file no longer reads.
  std::string bytes = read_file(path);
  bytes[kIndexHeaderSize + 4] ^= 1;
  write_file(path, bytes);
  contents.segments[1].owned.push_back({8, 80});
  ASSERT_TRUE(write_link_index(fd, contents, on_disk, 1));
  LinkIndexContents read;
  EXPECT_EQ(read_back(fd, &read), IndexRead::kDamaged);
  // Written in full, it reads again.
  ASSERT_TRUE(write_link_index(fd, contents, on_disk, 0));
  ASSERT_EQ(read_back(fd, &read), IndexRead::kRead);
  expect_same(read, contents);
  close(fd);
}

// A stamp rewrites the header alone (version 2) and reads back with the
// parts; a header with more segments than leave room for one keeps none.
TEST(LinkIndexFile, AStampIsKeptInTheHeaderWhereTheSegmentsLeaveRoom) {
  std::string path = make_scratch_dir() + "/AREA.ZVI";
  int fd = open_file(path);
  LinkIndexContents contents = sample();
  ASSERT_TRUE(write_link_index(fd, contents, LinkIndexHeader(), 0));
  std::string unstamped = read_file(path);
  LinkIndexHeader header;
  ASSERT_EQ(read_index_header(fd, &header), IndexRead::kRead);
  EXPECT_FALSE(header.stamp.present);
  header.stamp = {true, 0x0102030405060708ull, 299, 300, 0x1112131415161718ull, 97, 1000};
  ASSERT_TRUE(write_index_header(fd, header));
  std::string stamped = read_file(path);
  EXPECT_EQ(stamped.size(), unstamped.size());
  EXPECT_EQ(stamped.substr(kIndexHeaderSize), unstamped.substr(kIndexHeaderSize));
  EXPECT_EQ(stamped[4], 2);
  LinkIndexHeader read;
  ASSERT_EQ(read_index_header(fd, &read), IndexRead::kRead);
  EXPECT_EQ(read.stamp, header.stamp);
  LinkIndexContents parts;
  ASSERT_EQ(read_index_parts(fd, read, &parts), IndexRead::kRead);
  expect_same(parts, contents);
  // Linked again, the file is written without it.
  ASSERT_TRUE(write_link_index(fd, contents, read, 0));
  EXPECT_EQ(read_file(path), unstamped);

  LinkIndexContents many;
  for (uint32_t i = 0; i < uint32_t(kStampedMaxSegments) + 1; i++)
    many.segments.push_back({entries({{5, i + 1}})});
  ASSERT_TRUE(write_link_index(fd, many, LinkIndexHeader(), 0));
  ASSERT_EQ(read_index_header(fd, &read), IndexRead::kRead);
  read.stamp = header.stamp;
  ASSERT_TRUE(write_index_header(fd, read));
  ASSERT_EQ(read_index_header(fd, &read), IndexRead::kRead);
  EXPECT_FALSE(read.stamp.present);
  close(fd);
}

TEST(LinkIndexFile, DamageIsFoundAnywhere) {
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  };
  const size_t segment = kIndexHeaderSize;
  // The waiting entries follow the 3 + 1 entries of the two segments.
  const size_t waiting = kIndexHeaderSize + 4 * kIndexEntrySize;
  const Case cases[] = {
      {"magic", [](std::string* b) { (*b)[0] = 'X'; }},
      {"version", [](std::string* b) { (*b)[4] = 9; }},
      {"last UID", [](std::string* b) { (*b)[8] ^= 1; }},
      {"anchor", [](std::string* b) { (*b)[20] ^= 1; }},
      {"header cut short", [](std::string* b) { b->resize(100); }},
      {"segment byte", [&](std::string* b) { (*b)[segment + 1] ^= 0x40; }},
      {"waiting byte", [&](std::string* b) { (*b)[waiting + 7] ^= 1; }},
      {"last entry cut off", [](std::string* b) { b->resize(b->size() - kIndexEntrySize); }},
      {"bytes added", [](std::string* b) { b->append(8, '\0'); }},
      {"two entries swapped",
       [&](std::string* b) {
         // The same bytes in another order: the length and a plain sum of the bytes would not
         // change.
         std::string first = b->substr(segment, 8);
         b->replace(segment, 8, b->substr(segment + 8, 8));
         b->replace(segment + 8, 8, first);
       }},
      {"garbage", [](std::string* b) { b->assign(600, 'Z'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = make_scratch_dir() + "/AREA.ZVI";
    int fd = open_file(path);
    ASSERT_TRUE(write_link_index(fd, sample(), LinkIndexHeader(), 0));
    std::string bytes = read_file(path);
    c.damage(&bytes);
    // Writing at offset 0 does not shorten a file, so without this the cases that cut bytes off
    // would keep their old tail.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    LinkIndexContents read;
    EXPECT_EQ(read_back(fd, &read), IndexRead::kDamaged);
    close(fd);
  }
}

// Sizes fall by a factor from segment to segment, so that a nightly run adds
// a small segment and rewrites only the small ones behind the largest; the
// largest is rewritten only once the ones behind it have grown to a quarter
// of it.
TEST(LinkIndex, SegmentsStayFewAndTheLargeOnesStayInPlace) {
  LinkIndex index;
  uint32_t uid = 0;
  auto night = [&](int messages) {
    for (int i = 0; i < messages; i++, uid++) index_record_msgid(&index, 1 + uid % 97, uid + 1);
    index_sort_run(&index);
    return index_merge_run(&index);
  };
  EXPECT_EQ(night(20000), 0u);
  ASSERT_EQ(index.contents.segments.size(), 1u);
  int largest_rewritten = 0;
  for (int n = 0; n < 60; n++) {
    size_t kept = night(100);
    if (kept == 0) {
      largest_rewritten++;
      EXPECT_GT(n, 48) << "the small segments hold 5000 entries first";
    }
    for (size_t i = 1; i < index.contents.segments.size(); i++)
      EXPECT_GE(index.contents.segments[i - 1].size(), 4 * index.contents.segments[i].size());
  }
  EXPECT_EQ(largest_rewritten, 1);
  EXPECT_LE(index.contents.segments.size(), 4u);
  size_t total = 0;
  for (const IndexSegment& segment : index.contents.segments) {
    EXPECT_TRUE(std::is_sorted(segment.begin(), segment.end()));
    total += segment.size();
  }
  EXPECT_EQ(total, 26000u);
  std::vector<uint32_t> uids;
  index_msgid_uids(index, 5, false, &uids);
  EXPECT_EQ(uids.size(), 26000u / 97 + (26000 % 97 >= 5 ? 1 : 0));
  EXPECT_TRUE(std::is_sorted(uids.begin(), uids.end()));
}

// While a pass records keys, a look-up finds every UID recorded with its key
// so far, in the kept segments and in this pass, ascending and each once,
// as a scan of all of them would: with few keys shared by many messages and
// many keys of one message each, without room made first (the array grows
// as the keys come) and with it, and after the run is sorted.
TEST(LinkIndex, LookUpsWhileAPassRecordsFindWhatAScanFinds) {
  for (bool expected : {false, true}) {
    SCOPED_TRACE(expected);
    std::mt19937 random(5);
    LinkIndex index;
    index.contents.segments.push_back({entries({{3, 1}, {7, 2}, {7, 4}})});
    std::vector<KeyEntry> recorded = {{3, 1}, {7, 2}, {7, 4}};
    if (expected) index_expect_messages(&index, 30000);
    std::vector<uint32_t> uids;
    auto scan = [&](uint32_t key) {
      std::vector<uint32_t> found;
      for (const KeyEntry& entry : recorded)
        if (entry.key == key) found.push_back(entry.uid);
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      return found;
    };
    for (uint32_t uid = 5; uid < 30000; uid++) {
      uint32_t key = uid % 3 == 0 ? 1 + random() % 50 : random();
      if (key == 0) key = 1;
      index_record_msgid(&index, key, uid);
      recorded.push_back({key, uid});
      if (uid % 7 == 0) index_record_msgid(&index, key, uid);  // the same message again
      if (uid % 11 == 0) {
        uint32_t wanted = recorded[random() % recorded.size()].key;
        index_msgid_uids(index, wanted, false, &uids);
        ASSERT_EQ(uids, scan(wanted)) << uid;
      }
    }
    index_sort_run(&index);
    EXPECT_TRUE(std::is_sorted(index.run_msgids.begin(), index.run_msgids.end()));
    EXPECT_EQ(index.run_msgids.size(), 30000u - 5);
    for (uint32_t key : {1u, 7u, 50u, recorded.back().key}) {
      index_msgid_uids(index, key, false, &uids);
      EXPECT_EQ(uids, scan(key));
    }
  }
}

// A run far longer than a merge's scratch, its chunks merged while it is
// recorded and at its end, comes out as the sorted entries each once: with
// keys shared by many messages, keys of one, and messages recorded twice.
TEST(LinkIndex, ALongRunIsSortedWhateverItsChunksAre) {
  std::mt19937 random(11);
  LinkIndex index;
  index_expect_messages(&index, 400000);
  std::vector<KeyEntry> recorded;
  for (uint32_t uid = 1; uid <= 400000; uid++) {
    uint32_t key = uid % 4 == 0 ? 1 + random() % 20 : 1 + random() % 0xFFFFFFF0u;
    index_record_msgid(&index, key, uid);
    recorded.push_back({key, uid});
    if (uid % 9 == 0) index_record_msgid(&index, key, uid);
  }
  index_sort_run(&index);
  std::sort(recorded.begin(), recorded.end());
  ASSERT_EQ(index.run_msgids.size(), recorded.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), index.run_msgids.begin()));
}

// The bound itself counts as covered: UID 10 is dropped and 11 is kept, for MSGIDs and pending
// replies alike.
TEST(LinkIndex, MessagesTheIndexHoldsAreNotRecordedAgain) {
  LinkIndex index;
  index.covered_uid = 10;
  index_record_msgid(&index, 5, 10);  // the previous run's last message, read again
  index_record_msgid(&index, 5, 11);
  index_record_pending(&index, 6, 10, "1:2/3 abc");
  index_record_pending(&index, 6, 12, "1:2/3 abc");
  EXPECT_EQ(index.run_msgids, entries({{5, 11}}));
  ASSERT_EQ(index.pending.size(), 1u);
  EXPECT_EQ(index.pending[0].uid, 12u);
  // A pending entry refers to its text by offset and length in pending_texts.
  EXPECT_EQ(index.pending_texts.substr(index.pending[0].text_at, index.pending[0].text_size),
            "1:2/3 abc");
}

}  // namespace
