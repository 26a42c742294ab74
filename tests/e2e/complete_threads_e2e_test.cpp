// Threads over a node's life, through the built programs: replies stored
// before their parent, parents far back, bases packed and renumbered by the
// tosser's packer between runs, a link index file that is lost or damaged,
// JAM threads another tool left inconsistent, and mail tossed and bases
// packed while a pass has let its lock go. Every reply whose parent is in the
// base must end up linked to it, and nothing else may be linked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/area_pass.h"
#include "msgbase/area_writer.h"
#include "msgbase/msgbase.h"
#include "squish_test_util.h"
#include "test_support.h"
#include "test_file.h"

namespace ZV_TEST_FILE {

struct Message {
  std::string from = "Ann", to = "All", subject, msgid, reply, body = "Text";
};

std::string tsv(const std::vector<Message>& messages) {
  std::string text;
  for (const Message& m : messages)
    text += m.from + "\t" + m.to + "\t" + m.subject + "\t" + m.msgid + "\t" + m.reply + "\t" +
            m.body + "\n";
  return text;
}

struct KindCase {
  const char* name;
  const char* kind;    // for zvarea
  const char* marker;  // for zarvik
  AreaKind area_kind;  // for a pass run in the test
};

const KindCase kKinds[] = {{"squish", "squish", "$", AreaKind::kSquish},
                           {"jam", "jam", "!", AreaKind::kJam},
                           {"msg", "msg", "*", AreaKind::kMsgEcho}};

// One line of zvarea dump: the UID, the parent and (JAM) Reply1st/ReplyNext.
struct Dumped {
  uint32_t uid = 0;
  uint32_t reply_to = 0;
  uint32_t first_answer = 0;  // JAM Reply1st
  uint32_t next_answer = 0;   // JAM ReplyNext
};

std::vector<Dumped> dump(const std::string& dir, const std::string& area) {
  ProgramRun run = run_zvarea("dump " + area, dir);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<Dumped> lines;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line.substr(0, line.find('\t')));
    uint32_t number = 0, r[10] = {};
    Dumped d;
    fields >> number >> d.uid >> d.reply_to;
    for (uint32_t& value : r) fields >> value;
    d.first_answer = r[0];
    d.next_answer = r[8];
    lines.push_back(d);
  }
  return lines;
}

// An area as a node keeps it: the messages in the order of the base, tossed
// and packed with zvarea, linked with zarvik after each toss.
class Node {
 public:
  explicit Node(const KindCase& kind) : kind_(kind), dir_(make_scratch_dir()) {}

  void toss(const std::vector<Message>& messages) {
    expect_zvarea_succeeds(dir_, std::string(stored_.empty() ? "make " : "add ") + kind_.kind +
                                     " echo", tsv(messages));
    stored_.insert(stored_.end(), messages.begin(), messages.end());
  }
  // The packer: the newest `keep` messages stay, renumbered from 1.
  void pack(size_t keep) {
    expect_zvarea_succeeds(dir_, std::string("pack ") + kind_.kind + " echo " +
                                     std::to_string(keep), tsv(stored_));
    if (stored_.size() > keep) stored_.erase(stored_.begin(), stored_.end() - keep);
  }
  // What a Squish tosser does when an area outgrows its limit as it adds
  // mail: the oldest messages go to the free chain, the others keep their
  // UIDs and move down in number.
  void purge_oldest(size_t count) {
    std::string sqd = read_file(dir_ + "/echo.sqd"), sqi = read_file(dir_ + "/echo.sqi");
    ASSERT_EQ(get32(sqd, 112), 0u) << "a free chain already";
    ASSERT_LT(count * 12, sqi.size());
    for (size_t i = 0; i < count; i++) {
      size_t frame = get32(sqi, i * 12);
      put32(&sqd, frame + 4, i + 1 < count ? get32(sqi, (i + 1) * 12) : 0);
      put32(&sqd, frame + 8, i > 0 ? get32(sqi, (i - 1) * 12) : 0);
      put32(&sqd, frame + 16, 0);  // msg_length
      put32(&sqd, frame + 20, 0);  // clen
      put16(&sqd, frame + 24, 1);  // free
    }
    put32(&sqd, 112, get32(sqi, 0));
    put32(&sqd, 116, get32(sqi, (count - 1) * 12));
    put32(&sqd, 104, get32(sqi, count * 12));
    put32(&sqd, get32(sqi, count * 12) + 8, 0);
    put32(&sqd, 4, get32(sqd, 4) - uint32_t(count));
    put32(&sqd, 8, get32(sqd, 8) - uint32_t(count));
    write_file(dir_ + "/echo.sqd", sqd);
    write_file(dir_ + "/echo.sqi", sqi.substr(count * 12));
    stored_.erase(stored_.begin(), stored_.begin() + count);
  }
  // A pass run in this process, which shares the lock as given.
  PassResult link_sharing(const LockSharing& sharing, int lock_wait_ms = kDefaultLockWaitMs) {
    PassView view;
    view.reading = view.writing = [] {};
    view.failed = [] {};
    view.counter = [](int64_t, int64_t, int, int) {};
    view.result = [](int, int, int) {};
    view.lost_write = [](uint32_t, int) {};
    LinkSettings settings;
    settings.lock_wait_ms = lock_wait_ms;
    return link_pass(dir_ + "/echo", kind_.area_kind, settings, view, [] { return int64_t(0); },
                     nullptr, sharing);
  }
  ProgramRun link(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "-u");
    options.push_back("-L" + dir_ + "/zarvik.log");
    options.push_back(std::string(kind_.marker) + "echo");
    return run_zarvik(options, dir_);
  }

  struct Count {
    int right = 0, wrong = 0, missing = 0;
  };
  // Every reply whose parent (by MSGID) is in the base must name it; no
  // other message may name a parent in the base. A JAM parent must list its answers.
  Count count() const {
    std::vector<Dumped> links = dump(dir_, "echo");
    Count count;
    if (links.size() != stored_.size()) {
      ADD_FAILURE() << "the base holds " << links.size() << " messages, the list "
                    << stored_.size();
      return count;
    }
    std::map<std::string, uint32_t> uid_of_msgid;
    std::map<uint32_t, size_t> at_uid;
    for (size_t i = 0; i < stored_.size(); i++) {
      if (!stored_[i].msgid.empty()) uid_of_msgid[stored_[i].msgid] = links[i].uid;
      at_uid[links[i].uid] = i;
    }
    for (size_t i = 0; i < stored_.size(); i++) {
      auto parent = uid_of_msgid.find(stored_[i].reply);
      uint32_t expected = stored_[i].reply.empty() || parent == uid_of_msgid.end() ? 0 : parent->second;
      // A link to a message purged since is left as it was, as tossers do.
      bool to_purged = expected == 0 && links[i].reply_to != 0 && !at_uid.count(links[i].reply_to);
      if (links[i].reply_to != expected && !to_purged)
        (links[i].reply_to != 0 ? count.wrong : count.missing)++;
      else if (expected != 0)
        count.right++;
    }
    if (std::string(kind_.kind) == "jam") {
      for (size_t i = 0; i < links.size(); i++) {
        if (links[i].reply_to == 0 || !at_uid.count(links[i].reply_to)) continue;
        bool listed = false;
        uint32_t answer = links[at_uid[links[i].reply_to]].first_answer;
        for (size_t steps = 0; answer != 0 && steps <= links.size() && at_uid.count(answer);
             steps++, answer = links[at_uid[answer]].next_answer)
          listed = listed || answer == links[i].uid;
        EXPECT_TRUE(listed) << "uid " << links[i].uid << " not on its parent's list";
      }
    }
    return count;
  }

  std::string log() const { return read_file(dir_ + "/zarvik.log"); }
  const std::string& dir() const { return dir_; }

 private:
  KindCase kind_;
  std::string dir_;
  std::vector<Message> stored_;
};

// A small random source that gives the same messages on every machine.
struct Random {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t((state >> 33) % n);
  }
};

// Mail as a node gets it, a batch at a time: about a fifth of the messages
// start threads, the rest answer a recent or an old message; some answers
// are stored before the message they answer (in the same batch, or when it
// comes a batch late), some answer a message the node never gets.
class Mail {
 public:
  std::vector<Message> next(int count) {
    std::vector<Message> mail = held_back_;
    held_back_.clear();
    for (int i = 0; i < count; i++) {
      Message m;
      m.from = "Writer " + std::to_string(random_.below(20));
      m.msgid = "2:5020/" + std::to_string(random_.below(50)) + " " + std::to_string(10000 + serial_++);
      m.subject = "Topic " + std::to_string(serial_);
      uint32_t roll = random_.below(100);
      if (roll < 3) {
        m.reply = "2:9999/9 00000000";  // a message this node never gets
      } else if (roll < 80 && !msgids_.empty()) {
        size_t back = random_.below(5) == 0 ? random_.below(uint32_t(msgids_.size()))
                                            : random_.below(std::min<uint32_t>(30, msgids_.size()));
        m.reply = msgids_[msgids_.size() - 1 - back];
      }
      msgids_.push_back(m.msgid);
      // Every tenth message arrives a batch late; every tenth answer is
      // stored before the message just before it.
      if (random_.below(10) == 0) {
        held_back_.push_back(m);
      } else if (!m.reply.empty() && !mail.empty() && random_.below(10) == 0) {
        mail.insert(mail.end() - 1, m);
      } else {
        mail.push_back(m);
      }
    }
    return mail;
  }
  std::vector<Message> late() { return std::move(held_back_); }

 private:
  Random random_;
  std::vector<std::string> msgids_;  // every MSGID ever written
  std::vector<Message> held_back_;   // parents that arrive a batch late
  int serial_ = 0;
};

class CompleteThreads : public testing::TestWithParam<KindCase> {};

// Ten nights of mail, linked after each; every third night the packer keeps
// the newest 300 messages.
TEST_P(CompleteThreads, NightsWithLateMailAndPacksLeaveEveryThreadComplete) {
  Node node(GetParam());
  Mail mail;
  for (int night = 1; night <= 10; night++) {
    node.toss(mail.next(90));
    ProgramRun run = node.link();
    ASSERT_EQ(run.code, 0) << run.out;
    if (night % 3 == 0) node.pack(300);
  }
  node.toss(mail.late());
  ASSERT_EQ(node.link().code, 0);
  Node::Count count = node.count();
  EXPECT_EQ(count.wrong, 0);
  EXPECT_EQ(count.missing, 0);
  EXPECT_GT(count.right, 200);
  EXPECT_NE(node.log().find("base renumbered since the last run: linked afresh"), std::string::npos);
}

// A pass lets the lock go every few dozen messages (a clock that ticks once
// a look). The tosser adds mail in the breaks, which it could not do while
// the pass held the lock; the packer renumbers the base in one. Nothing is
// linked wrongly, and what the pass did not get to, the next run links. A
// *.MSG folder has no lock to let go.
TEST_P(CompleteThreads, MailTossedAndBasesPackedWhileAPassLetsItsLockGo) {
  struct Case {
    const char* what;
    int packs;          // at the first breaks: the packer keeps the newest 500
    size_t purged = 0;  // at the first break: a Squish tosser purges the oldest
  };
  const Case cases[] = {{"tossed", 0},
                        {"packed once", 1},
                        {"packed at every break", 1000},
                        {"oldest purged", 0, 150}};
  bool has_lock = GetParam().area_kind != AreaKind::kMsgEcho;
  for (const Case& c : cases) {
    if (c.purged > 0 && GetParam().area_kind != AreaKind::kSquish) continue;
    SCOPED_TRACE(c.what);
    Node node(GetParam());
    Mail mail;
    node.toss(mail.next(400));
    ASSERT_EQ(node.link().code, 0);
    node.toss(mail.next(300));
    int64_t ticks = 0;
    int breaks = 0;
    LockSharing sharing;
    sharing.stretch_ms = 30;
    sharing.now_ms = [&] { return ++ticks; };
    sharing.released = [&] {
      ++breaks;
      if (breaks <= c.packs) node.pack(500);
      if (breaks == 1 && c.purged > 0) node.purge_oldest(c.purged);
      if (breaks <= 6) node.toss(mail.next(20));
    };
    PassResult pass = node.link_sharing(sharing);
    if (c.packs > 1 && has_lock) {
      // Renumbered again after the pass started afresh: it gives up, and
      // its link state stays where it was.
      EXPECT_EQ(pass.failure, PassFailure::kBaseRenumbered);
      EXPECT_EQ(breaks, 2);
    } else {
      EXPECT_EQ(pass.failure, PassFailure::kNone);
      EXPECT_EQ(breaks > 6, has_lock);
    }
    EXPECT_EQ(pass.lock_breaks, breaks);
    // The mail tossed in the breaks is linked by the same pass.
    Node::Count after_pass = node.count();
    EXPECT_EQ(after_pass.wrong, 0);
    if (pass.failure == PassFailure::kNone) {
      EXPECT_EQ(after_pass.missing, 0);
    }
    node.toss(mail.late());
    ASSERT_EQ(node.link().code, 0);
    Node::Count count = node.count();
    EXPECT_EQ(count.wrong, 0);
    EXPECT_EQ(count.missing, 0);
    EXPECT_GT(count.right, 300);
  }
}

// A parent more than 998 messages back is found by the first run over the
// area and by a later run that reads only the new mail.
TEST_P(CompleteThreads, ParentFarBackIsFound) {
  Node node(GetParam());
  std::vector<Message> mail(1100);
  for (size_t i = 0; i < mail.size(); i++) mail[i].msgid = "1:2/3 " + std::to_string(1000 + i);
  mail.back().reply = mail.front().msgid;
  node.toss(mail);
  ASSERT_EQ(node.link().code, 0);
  Message late;
  late.msgid = "1:2/3 9999";
  late.reply = mail[1].msgid;
  node.toss({late});
  ASSERT_EQ(node.link().code, 0);
  Node::Count count = node.count();
  EXPECT_EQ(count.right, 2);
  EXPECT_EQ(count.wrong + count.missing, 0);
}

// Two messages that name each other: the later one answers the earlier, and
// the earlier one is not linked back, which would make a loop.
TEST_P(CompleteThreads, ALinkThatWouldCloseALoopIsNotMade) {
  for (bool same_run : {true, false}) {
    SCOPED_TRACE(same_run ? "same run" : "two runs");
    Node node(GetParam());
    Message a, b;
    a.msgid = "1:2/3 a";
    a.reply = "1:2/3 b";
    b.msgid = "1:2/3 b";
    b.reply = "1:2/3 a";
    if (same_run) {
      node.toss({a, b});
    } else {
      node.toss({a});
      ASSERT_EQ(node.link().code, 0);
      node.toss({b});
    }
    ASSERT_EQ(node.link().code, 0);
    std::vector<Dumped> links = dump(node.dir(), "echo");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].reply_to, 0u);
    EXPECT_EQ(links[1].reply_to, links[0].uid);
  }
}

// Without its link index file, or with a damaged one, a run reads the whole
// area and links it as completely as with the file.
TEST_P(CompleteThreads, LostOrDamagedIndexIsRebuilt) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& path);
    const char* note;
  };
  const Case cases[] = {
      {"kept", [](const std::string&) {}, nullptr},
      {"deleted", [](const std::string& path) { unlink(path.c_str()); },
       "link index missing or out of date: whole area read"},
      {"a byte changed",
       [](const std::string& path) {
         std::string bytes = read_file(path);
         bytes[bytes.size() - 3] ^= 0x10;
         write_file(path, bytes);
       },
       "link index missing or out of date: whole area read"},
      {"cut short",
       [](const std::string& path) { write_file(path, read_file(path).substr(0, 600)); },
       "link index missing or out of date: whole area read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(GetParam());
    std::vector<Message> mail(40);
    for (size_t i = 0; i < mail.size(); i++) {
      mail[i].msgid = "1:2/3 " + std::to_string(100 + i);
      if (i % 2) mail[i].reply = "1:2/3 " + std::to_string(100 + i + 7);  // answers come first
    }
    node.toss(std::vector<Message>(mail.begin(), mail.begin() + 20));
    ASSERT_EQ(node.link().code, 0);
    std::string index = node.dir() + (GetParam().kind == std::string("msg") ? "/echo/zarvik.zvi"
                                                                            : "/echo.zvi");
    ASSERT_TRUE(file_exists(index));
    c.damage(index);
    node.toss(std::vector<Message>(mail.begin() + 20, mail.end()));
    ASSERT_EQ(node.link().code, 0);
    Node::Count count = node.count();
    EXPECT_EQ(count.right, 16);
    EXPECT_EQ(count.wrong + count.missing, 0);
    std::string log = node.log();
    if (c.note)
      EXPECT_NE(log.find(c.note), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("whole area read"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompleteThreads, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program takes the lock in a break and keeps it past the wait: the
// pass fails as on a lock it never had, leaves its link state where it was,
// and the next run links everything.
TEST(LockStretches, LockTakenInABreakAndKeptFailsThePassAndLosesNothing) {
  for (const KindCase& kind : {kKinds[0], kKinds[1]}) {
    SCOPED_TRACE(kind.name);
    Node node(kind);
    Mail mail;
    node.toss(mail.next(300));
    std::string lock_file =
        node.dir() + (kind.area_kind == AreaKind::kJam ? "/echo.jhr" : "/echo.sqd");
    LockHolder holder;
    int64_t ticks = 0;
    LockSharing sharing;
    sharing.stretch_ms = 50;
    sharing.now_ms = [&] { return ++ticks; };
    sharing.released = [&] {
      if (holder.pid < 0) holder = hold_base_lock(lock_file);
    };
    PassResult pass = node.link_sharing(sharing, 50);
    EXPECT_GE(holder.pid, 0);
    release_lock(&holder);
    EXPECT_EQ(pass.failure, PassFailure::kAreaLocked);
    EXPECT_EQ(pass.lock_breaks, 1);
    EXPECT_FALSE(file_exists(node.dir() + "/echo.zvk"));
    node.toss(mail.late());
    ASSERT_EQ(node.link().code, 0);
    Node::Count count = node.count();
    EXPECT_EQ(count.wrong + count.missing, 0);
    EXPECT_GT(count.right, 150);
  }
}

// The packer's own work: a base linked before it was packed, the packed base
// put in its place beside the same link state files, new mail added. The
// run must give what a run over the packed base with no link state gives.
TEST(PackedFixture, RenumberedBaseIsLinkedAsIfNew) {
  struct Case {
    const char* kind;
    const char* marker;
    std::vector<const char*> files;
  };
  const Case cases[] = {{"squish", "$", {"echo.sqd", "echo.sqi"}},
                        {"jam", "!", {"echo.jhr", "echo.jdx", "echo.jdt"}}};
  std::vector<Message> mail;
  for (int i = 0; i < 6; i++) {
    Message m;
    m.msgid = "2:5020/99 " + std::to_string(7000 + i);
    m.subject = "Re: news";
    m.reply = "2:5020/98 00000001";  // the last one: an answer that comes before its parent
    mail.push_back(m);
  }
  mail.back().msgid = "2:5020/98 00000001";
  mail.back().reply.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string base = std::string("packed/") + c.kind;
    std::string linked = make_scratch_dir(), fresh = make_scratch_dir();
    for (const char* file : c.files) copy_tree(fixture_path(base + "/before/" + file), linked + "/" + file);
    std::string area = std::string(c.marker) + "echo";
    ASSERT_EQ(run_zarvik({"-u", area}, linked).code, 0);
    for (const std::string& dir : {linked, fresh}) {
      for (const char* file : c.files) copy_tree(fixture_path(base + "/after/" + file), dir + "/" + file);
      expect_zvarea_succeeds(dir, std::string("add ") + c.kind + " echo", tsv(mail));
    }
    ASSERT_EQ(run_zarvik({"-u", area, "-L" + linked + "/log"}, linked).code, 0);
    ASSERT_EQ(run_zarvik({"-u", area}, fresh).code, 0);
    EXPECT_EQ(run_zvarea("dump echo", linked).out, run_zvarea("dump echo", fresh).out);
    EXPECT_NE(read_file(linked + "/log").find("base renumbered since the last run"),
              std::string::npos);
    // The answer stored before its parent is linked to it.
    std::vector<Dumped> links = dump(linked, "echo");
    ASSERT_EQ(links.size(), 46u);
    for (size_t i = 40; i < 45; i++) EXPECT_EQ(links[i].reply_to, links[45].uid) << i;
  }
}

// A JAM message whose ReplyTo names a parent whose Reply1st/ReplyNext list
// leaves it out: a normal run lists it on its parent when the texts confirm
// the parent in the run's mode, and clears its ReplyTo otherwise.
TEST(JamThreadsMended, UnlistedAnswersJoinTheirParentOrLoseIt) {
  struct Case {
    const char* option;
    uint32_t second_parent;  // ReplyTo of messages 2 and 3 after the run
    uint32_t third_parent;
  };
  // 2 answers 1 by REPLY and by subject; 3 answers nothing by REPLY, but its
  // subject is that of 1 (and of 2, the latest message with that subject,
  // which linking by subject then makes its parent).
  const Case cases[] = {{nullptr, 1, 0}, {"-s", 1, 2}, {"-m", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "msgid");
    std::string dir = make_scratch_dir();
    std::vector<NewMessage> messages(4);
    const char* subjects[] = {"Plans", "Re: Plans", "Re: Plans", "Other"};
    const char* controls[] = {"\x01MSGID: 1:2/3 1", "\x01MSGID: 1:2/3 2\x01REPLY: 1:2/3 1",
                              "\x01MSGID: 1:2/3 3", "\x01MSGID: 1:2/3 4"};
    for (int i = 0; i < 4; i++) {
      snprintf(messages[i].header.subject, sizeof messages[i].header.subject, "%s", subjects[i]);
      messages[i].control = controls[i];
      messages[i].text = "Text\r";
    }
    // 2 and 3 name 1 as their parent; 1 lists only 4, which answers nothing.
    messages[1].header.reply_to = 1;
    messages[2].header.reply_to = 1;
    messages[0].header.replies[0] = 4;
    std::string error;
    ASSERT_EQ(jam_write_messages(dir + "/echo", true, messages, &error), 0) << error;
    std::vector<std::string> arguments = {"-u", "!echo", "-L" + dir + "/log"};
    if (c.option) arguments.push_back(c.option);
    ASSERT_EQ(run_zarvik(arguments, dir).code, 0);
    std::vector<Dumped> links = dump(dir, "echo");
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[1].reply_to, c.second_parent);
    EXPECT_EQ(links[2].reply_to, c.third_parent);
    // Whatever was decided, the list of 1 now holds exactly its answers.
    std::vector<uint32_t> listed;
    for (uint32_t at = links[0].first_answer; at != 0 && listed.size() < 5;
         at = links[at - 1].next_answer)
      listed.push_back(at);
    std::vector<uint32_t> answers;
    for (const Dumped& d : links)
      if (d.reply_to == 1) answers.push_back(d.uid);
    EXPECT_EQ(listed, answers);
    EXPECT_NE(read_file(dir + "/log").find("inconsistent threads mended"), std::string::npos);
  }
}

}  // namespace
