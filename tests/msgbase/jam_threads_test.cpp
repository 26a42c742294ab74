// The thread fields in memory: answers join the end of their parent's list,
// a message leaves a list only when its own ReplyTo changes, and every list
// that changes comes out consistent, whatever it looked like before.
#include "msgbase/jam_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>
#include "test_file.h"

namespace ZV_TEST_FILE {

constexpr uint32_t kBase = 1;

// count live messages numbered 1..count (position = number - 1), with the
// given links; dead: numbers of deleted messages.
JamThreads make_threads(uint32_t count, const std::map<uint32_t, JamLinks>& links,
                        const std::vector<uint32_t>& dead = {}) {
  JamThreads t;
  threads_reset(&t, kBase, count, nullptr);
  for (uint32_t number = 1; number <= count; number++) {
    if (std::find(dead.begin(), dead.end(), number) != dead.end()) continue;
    auto it = links.find(number);
    threads_set_read(&t, number - 1, it == links.end() ? JamLinks() : it->second);
  }
  return t;
}

std::vector<uint32_t> list_of(JamThreads* t, uint32_t number) {
  std::vector<uint32_t> numbers(t->count);
  numbers.resize(thread_answers(t, number - 1, numbers.data(), numbers.size()));
  return numbers;
}

const JamLinks& links_of(JamThreads& t, uint32_t number) { return threads_links(&t, number - 1); }

void answer(JamThreads* t, uint32_t child, uint32_t parent) { thread_set_parent(t, child - 1, parent); }

// The settled changes in the order they are written.
std::vector<JamChange> settled(const JamThreads& t) {
  std::vector<JamChange> changes;
  JamChangeCursor at;
  JamChange change;
  while (threads_next_change(t, &at, &change)) changes.push_back(change);
  return changes;
}

// What a reader finds: for every live message, its ReplyTo's list holds it,
// and every list holds only answers of its owner.
void expect_consistent(JamThreads* t) {
  for (uint32_t number = 1; number <= t->count; number++) {
    if (!threads_live(t, number - 1)) continue;
    for (uint32_t member : list_of(t, number))
      EXPECT_EQ(links_of(*t, member).reply_to, number) << "list of " << number;
    uint32_t parent = links_of(*t, number).reply_to;
    if (parent == 0) continue;
    std::vector<uint32_t> siblings = list_of(t, parent);
    EXPECT_NE(std::find(siblings.begin(), siblings.end(), number), siblings.end())
        << number << " not on the list of " << parent;
    EXPECT_EQ(list_of(t, parent).back() == number, links_of(*t, number).reply_next == 0);
  }
}

TEST(JamThreads, AnswersJoinTheEndOfTheListWithoutALimit) {
  JamThreads t = make_threads(14, {});
  for (uint32_t child = 2; child <= 14; child++) answer(&t, child, 1);
  std::vector<uint32_t> expected;
  for (uint32_t child = 2; child <= 14; child++) expected.push_back(child);
  EXPECT_EQ(list_of(&t, 1), expected);
  EXPECT_EQ(links_of(t, 1).reply1st, 2u);
  EXPECT_EQ(links_of(t, 14).reply_next, 0u);
  expect_consistent(&t);
  // The boundary's header shows the first ten.
  uint32_t shown[10];
  EXPECT_EQ(thread_answers(&t, 0, shown, 10), 10u);
  EXPECT_EQ(shown[9], 11u);
}

TEST(JamThreads, UnlistedAnswersAreFoundWhateverTheListsLookLike) {
  struct Case {
    const char* what;
    std::map<uint32_t, JamLinks> links;
    std::vector<uint32_t> unlisted;  // numbers
  };
  const Case cases[] = {
      {"consistent", {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 0}}}, {}},
      {"list never started", {{2, {1, 0, 0}}, {3, {1, 0, 0}}}, {2, 3}},
      {"cut after the first", {{1, {0, 2, 0}}, {2, {1, 0, 0}}, {3, {1, 0, 0}}}, {3}},
      {"on another parent's list", {{1, {0, 0, 0}}, {4, {0, 2, 0}}, {2, {1, 0, 0}}}, {2}},
      {"list loops back", {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 2}}, {4, {1, 0, 0}}}, {4}},
      {"parent is itself", {{2, {2, 0, 0}}}, {}},
      {"parent deleted", {{3, {5, 0, 0}}}, {}},
  };
  for (const Case& c : cases) {
    JamThreads t = make_threads(5, c.links, {5});
    std::vector<uint32_t> numbers;
    for (uint32_t position : threads_unlisted(&t)) numbers.push_back(position + 1);
    EXPECT_EQ(numbers, c.unlisted) << c.what;
  }
}

// Damage that leaves no answer off its list: the search for unlisted
// answers finds none, and the sweep of a complete base still lays the list
// out afresh.
TEST(JamThreads, DamageWithoutUnlistedAnswersIsStillSwept) {
  struct Case {
    const char* what;
    std::map<uint32_t, JamLinks> links;
  };
  const Case cases[] = {
      {"ends in a deleted message", {{1, {0, 2, 0}}, {2, {1, 0, 5}}}},
      {"holds a message that answers none", {{1, {0, 2, 0}}, {2, {1, 0, 3}}}},
      {"loops back", {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 2}}}},
      {"starts at its owner", {{1, {0, 1, 0}}}},
  };
  for (const Case& c : cases) {
    JamThreads t = make_threads(5, c.links, {5});
    EXPECT_EQ(threads_unlisted(&t), (std::vector<uint32_t>{})) << c.what;
    EXPECT_EQ(threads_repair_everywhere(&t), 1u) << c.what;
    answer(&t, 4, 1);
    expect_consistent(&t);
  }
}

TEST(JamThreads, AMovedAnswerLeavesTheMiddleOfItsOldList) {
  JamThreads t = make_threads(6, {});
  for (uint32_t child : {2, 3, 4}) answer(&t, child, 1);
  answer(&t, 6, 5);
  answer(&t, 3, 5);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(list_of(&t, 5), (std::vector<uint32_t>{6, 3}));
  expect_consistent(&t);
}

TEST(JamThreads, ACleanedMessageLeavesItsParentButKeepsItsAnswers) {
  JamThreads t = make_threads(5, {});
  answer(&t, 2, 1);
  answer(&t, 3, 1);
  answer(&t, 4, 2);
  answer(&t, 5, 2);
  answer(&t, 2, 0);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{3}));
  EXPECT_EQ(links_of(t, 2), (JamLinks{0, 4, 0}));
  EXPECT_EQ(list_of(&t, 2), (std::vector<uint32_t>{4, 5}));
  // Linked again, it goes to the end.
  answer(&t, 2, 1);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{3, 2}));
  expect_consistent(&t);
}

TEST(JamThreads, AParentThatIsNoLiveMessageCountsAsNone) {
  JamThreads t = make_threads(4, {{3, {1, 0, 0}}, {1, {0, 3, 0}}}, {2});
  for (uint32_t parent : {2u, 3u, 99u, 0xFFFFFFFFu}) {
    answer(&t, 3, parent);
    EXPECT_EQ(links_of(t, 3).reply_to, 0u) << parent;
    EXPECT_EQ(links_of(t, 1).reply1st, 0u) << parent;
    answer(&t, 3, 1);
  }
}

// Links another tool made, consistent in their own order: kept, and a new
// answer goes behind them.
TEST(JamThreads, ConsistentListsOfOtherToolsAreKept) {
  JamThreads t = make_threads(5, {{1, {0, 4, 0}}, {4, {1, 0, 2}}, {2, {1, 0, 0}}});
  EXPECT_TRUE(threads_changes(t).empty());
  answer(&t, 2, 1);  // already so: nothing changes
  EXPECT_TRUE(threads_changes(t).empty());
  answer(&t, 5, 1);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{4, 2, 5}));
  // Only the last answer's ReplyNext and the newcomer change.
  std::vector<uint32_t> changed;
  for (const JamChange& change : threads_changes(t)) changed.push_back(change.position + 1);
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<uint32_t>{2, 5}));
}

// A base found sound changes its lists by following them alone: answers
// that move between parents, lists shown and answers adopted come out field
// for field as in a base laid out the general way, and it stays sound.
TEST(JamThreads, ASoundBaseChangesTheFieldsTheGeneralWayChanges) {
  constexpr uint32_t kCount = 40;
  uint32_t seed = 7;
  auto random = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  JamThreads sound = make_threads(kCount, {});
  JamThreads general = make_threads(kCount, {});
  ASSERT_TRUE(threads_unlisted(&sound).empty());
  ASSERT_TRUE(sound.sound);
  ASSERT_FALSE(general.sound);
  for (int step = 0; step < 3000; step++) {
    SCOPED_TRACE(step);
    uint32_t number = random(kCount) + 1;
    if (random(4) == 0) {
      // As the linker writes a parent back: the list it was shown, and a
      // number that may answer it or not.
      uint32_t shown[10] = {};
      uint32_t general_shown[10] = {};
      size_t count = thread_answers(&sound, number - 1, shown, 9);
      ASSERT_EQ(thread_answers(&general, number - 1, general_shown, 9), count);
      ASSERT_TRUE(std::equal(shown, shown + count, general_shown));
      shown[count] = random(kCount) + 1;
      thread_adopt(&sound, number - 1, shown, 10);
      thread_adopt(&general, number - 1, shown, 10);
    } else {
      uint32_t parent = random(kCount + 1);  // 0: none
      answer(&sound, number, parent);
      answer(&general, number, parent);
    }
    ASSERT_TRUE(sound.sound);
    for (uint32_t n = 1; n <= kCount; n++) ASSERT_EQ(links_of(sound, n), links_of(general, n)) << n;
  }
  expect_consistent(&sound);
  std::vector<uint32_t> changed, general_changed;
  for (const JamChange& change : threads_changes(sound)) changed.push_back(change.position);
  for (const JamChange& change : threads_changes(general)) general_changed.push_back(change.position);
  std::sort(changed.begin(), changed.end());
  std::sort(general_changed.begin(), general_changed.end());
  EXPECT_EQ(changed, general_changed);
}

// Lists broken before the run come out consistent once they change: answers
// behind a deleted message or a foreign member, and answers never listed,
// are put back; untouched broken lists stay as they are.
TEST(JamThreads, ListsThatChangeComeOutConsistent) {
  struct Case {
    const char* name;
    std::map<uint32_t, JamLinks> links;
    std::vector<uint32_t> dead;
    std::vector<uint32_t> expected;  // list of 1 after 8 joins it
  } cases[] = {
      {"deleted member", {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 4}}, {4, {1, 0, 0}}}, {3},
       {2, 4, 8}},
      {"member answering none", {{1, {0, 2, 0}}, {2, {1, 0, 5}}, {5, {0, 0, 4}}, {4, {1, 0, 0}}},
       {}, {2, 4, 8}},
      {"answers never listed", {{1, {0, 3, 0}}, {3, {1, 0, 0}}, {2, {1, 0, 0}}, {4, {1, 0, 0}}},
       {}, {3, 2, 4, 8}},
      {"cycle", {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 2}}}, {}, {2, 3, 8}},
      {"list of itself", {{1, {0, 1, 0}}}, {}, {8}},
      {"number beyond the index", {{1, {0, 2, 0}}, {2, {1, 0, 77}}}, {}, {2, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamThreads t = make_threads(8, c.links, c.dead);
    answer(&t, 8, 1);
    EXPECT_EQ(list_of(&t, 1), c.expected);
    expect_consistent(&t);
  }
  JamThreads untouched = make_threads(4, {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {2, 0, 0}}});
  answer(&untouched, 4, 0);
  EXPECT_TRUE(threads_changes(untouched).empty());
}

// The linker lists an answer whose ReplyTo names the parent but that the
// parent's list lacks (linked the same way before, by another tool).
TEST(JamThreads, ListedAnswersAreAdopted) {
  JamThreads t = make_threads(4, {{3, {1, 0, 0}}, {1, {0, 2, 0}}, {2, {1, 0, 0}}});
  uint32_t unrelated[10] = {4, 1, 99};
  thread_adopt(&t, 0, unrelated, 10);  // neither answers 1: nothing happens
  EXPECT_TRUE(threads_changes(t).empty());
  uint32_t listed[10] = {2, 3};
  thread_adopt(&t, 0, listed, 10);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{2, 3}));
  expect_consistent(&t);
}

// A change that is written counts as read from then on; one that is
// forgotten goes back to what was read.
TEST(JamThreads, WrittenAndForgottenChanges) {
  JamThreads t = make_threads(3, {});
  answer(&t, 2, 1);
  std::vector<JamChange> changes = threads_changes(t);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].original, JamLinks());
  threads_mark_written(&t, changes);
  EXPECT_TRUE(threads_changes(t).empty());
  answer(&t, 3, 1);
  threads_forget_changes(&t);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{2}));
  EXPECT_EQ(links_of(t, 3).reply_to, 0u);
  EXPECT_EQ(links_of(t, 2), (JamLinks{1, 0, 0}));
}

// The settled changes are in position order; of them, those written count
// as read, and the ones after go back to what was read.
TEST(JamThreads, ChangesWrittenInPartGoBackPastTheLastWritten) {
  JamThreads t = make_threads(4, {});
  answer(&t, 4, 1);
  answer(&t, 2, 3);
  answer(&t, 3, 3);  // itself: no change
  threads_settle_changes(&t);
  std::vector<uint32_t> positions;
  for (const JamChange& change : settled(t)) positions.push_back(change.position);
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 2, 3}));
  threads_end_changes(&t, 2);
  EXPECT_TRUE(threads_changes(t).empty());
  EXPECT_EQ(links_of(t, 1).reply1st, 4u);
  EXPECT_EQ(links_of(t, 2).reply_to, 3u);
  EXPECT_EQ(links_of(t, 3).reply1st, 0u);
  EXPECT_EQ(links_of(t, 4).reply_to, 0u);

  // Headers that had thread fields as read (2 answered 4) among ones that
  // had none: one order, and each goes back to its own fields.
  JamThreads mixed = make_threads(4, {{2, {4, 0, 0}}, {4, {0, 2, 0}}});
  answer(&mixed, 2, 3);
  answer(&mixed, 4, 1);
  threads_settle_changes(&mixed);
  std::vector<JamChange> changes = settled(mixed);
  ASSERT_EQ(changes.size(), 4u);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(changes[i].position, i);
  EXPECT_EQ(changes[1].original, (JamLinks{4, 0, 0}));
  EXPECT_EQ(changes[2].original, JamLinks());
  EXPECT_EQ(changes[3].original, (JamLinks{0, 2, 0}));
  threads_end_changes(&mixed, 2);
  EXPECT_TRUE(threads_changes(mixed).empty());
  EXPECT_EQ(links_of(mixed, 1).reply1st, 4u);
  EXPECT_EQ(links_of(mixed, 2), (JamLinks{3, 0, 0}));
  EXPECT_EQ(links_of(mixed, 3), JamLinks());
  EXPECT_EQ(links_of(mixed, 4), (JamLinks{0, 2, 0}));
}

// Many changes, made in the scattered order of a large run, settle in
// position order with the fields each had as read: of headers that had
// none and of headers that had some (every third message answers the one
// before it, unlisted).
TEST(JamThreads, ManySettledChangesComeInPositionOrder) {
  for (uint32_t count : {20000u, 300000u, 3000000u}) {
    SCOPED_TRACE(count);
    std::map<uint32_t, JamLinks> links;
    for (uint32_t number = 3; number <= count; number += 3) links[number] = {number - 1, 0, 0};
    JamThreads t = make_threads(count, links);
    uint32_t seed = count;
    for (int i = 0; i < 20000; i++) {
      seed = seed * 1103515245u + 12345u;
      uint32_t child = seed % count + 1;
      seed = seed * 1103515245u + 12345u;
      answer(&t, child, child > 1 ? seed % (child - 1) + 1 : 0);
    }
    std::vector<JamChange> expected = threads_changes(t);
    std::sort(expected.begin(), expected.end(),
              [](const JamChange& a, const JamChange& b) { return a.position < b.position; });
    ASSERT_GT(expected.size(), 4096u);
    threads_settle_changes(&t);
    ASSERT_GT(t.changes.size(), 4096u);
    ASSERT_GT(t.fresh_changes.size(), 4096u);
    std::vector<JamChange> changes = settled(t);
    ASSERT_EQ(changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      ASSERT_EQ(changes[i].position, expected[i].position) << i;
      ASSERT_EQ(changes[i].original, expected[i].original) << i;
    }
  }
}

// A list found damaged is laid out afresh with the answers of its owner
// alone, in list order, then the ones it had lost; sound lists stay.
TEST(JamThreads, RepairLaysOutDamagedListsOnly) {
  struct Case {
    const char* name;
    std::map<uint32_t, JamLinks> links;
    std::vector<uint32_t> list_of_3;  // after the repair
    bool damaged;
  } cases[] = {
      {"sound", {{3, {1, 4, 0}}, {4, {3, 0, 5}}, {5, {3, 0, 0}}}, {4, 5}, false},
      {"leads into its siblings and back to itself",
       {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 2, 0}}}, {}, true},
      {"loops", {{3, {0, 4, 0}}, {4, {3, 0, 5}}, {5, {3, 0, 4}}}, {4, 5}, true},
      {"holds a message of another thread",
       {{3, {0, 4, 0}}, {4, {3, 0, 6}}, {6, {0, 0, 5}}, {5, {3, 0, 0}}}, {4, 5}, true},
      {"runs into a deleted message, an answer behind it",
       {{3, {0, 4, 0}}, {4, {3, 0, 7}}, {7, {3, 0, 5}}, {5, {3, 0, 0}}}, {4, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamThreads t = make_threads(7, c.links, {7});
    EXPECT_EQ(thread_repair(&t, 2), c.damaged);
    EXPECT_EQ(list_of(&t, 3), c.list_of_3);
    EXPECT_EQ(threads_changes(t).empty(), !c.damaged);
    if (c.damaged) {
      EXPECT_FALSE(thread_repair(&t, 2));
    }
  }
}

// Fields loaded on demand: a sound list loads only what it meets, and the
// first damaged list loads everything, so that the answers it lost join it.
struct MapSource final : JamThreadSource {
  std::map<uint32_t, JamLinks> links;  // by number; others are no messages
  int single_loads = 0, whole_loads = 0;
  void load(JamThreads* threads, uint32_t position) override {
    single_loads++;
    auto it = links.find(position + 1);
    if (it == links.end())
      threads_set_dead(threads, position);
    else
      threads_set_read(threads, position, it->second);
  }
  void load_all(JamThreads* threads) override {
    whole_loads++;
    for (uint32_t p = 0; p < threads->count; p++)
      if (!threads_known(*threads, p)) load(threads, p);
  }
};

TEST(JamThreads, FieldsAreLoadedAsTheListsNeedThem) {
  MapSource source;
  source.links = {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 0}}, {5, {1, 0, 0}},
                  {9, {0, 0, 0}}, {10, {0, 0, 0}}};
  JamThreads t;
  threads_reset(&t, kBase, 10000, &source);
  answer(&t, 9, 1);  // 1's list is sound: 2, 3; 5 is unlisted and stays so
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{2, 3, 9}));
  EXPECT_EQ(source.whole_loads, 0);
  EXPECT_LE(source.single_loads, 5);
  EXPECT_EQ(threads_unlisted(&t), (std::vector<uint32_t>{}));  // 5 was never loaded
  threads_live(&t, 4);  // 5 is loaded now: unlisted
  EXPECT_EQ(threads_unlisted(&t), (std::vector<uint32_t>{4}));

  // 3 leads into 10, which answers nothing: the list is damaged, everything
  // is loaded and 5 joins it.
  source.links[3].reply_next = 10;
  threads_reset(&t, kBase, 10000, &source);
  answer(&t, 9, 1);
  EXPECT_EQ(source.whole_loads, 1);
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(list_of(&t, 1), (std::vector<uint32_t>{2, 3, 5, 9}));
  expect_consistent(&t);
}

// Loaded messages scattered over pages that are mostly never loaded, at
// the first, the last and the inner places of runs of states: each unlisted
// answer among them is found, and a position loaded as no message is none.
TEST(JamThreads, UnlistedAnswersAreFoundAmongFewLoadedPositions) {
  MapSource source;
  source.links = {{1, {0, 0, 0}}};  // an empty list
  const std::vector<uint32_t> answers = {7, 8, 15, 1023, 1024, 2048, 2052};  // positions
  for (uint32_t position : answers) source.links[position + 1] = {1, 0, 0};
  JamThreads t;
  threads_reset(&t, kBase, 2 * kJamThreadPageSize + 5, &source);
  for (uint32_t position : answers) threads_live(&t, position);
  for (uint32_t dead : {9u, 1022u, 2051u}) EXPECT_FALSE(threads_live(&t, dead));
  EXPECT_EQ(source.whole_loads, 0);
  EXPECT_EQ(threads_unlisted(&t), answers);
}

}  // namespace
