// CV::MessageCenter and CV::MessageRecipient: IDs, order, thresholds,
// lifetimes and the undo of half-done registrations.
#include <CV/MessageCenter.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using CarbonMemoryTesting::Operation;

namespace {

struct Note {
  int value;
};
using Center = CV::MessageCenter<Note>;

// Appends its name and each message's value to a shared log.
class Listener : public CV::MessageRecipient<Note> {
 public:
  Listener(std::string name, std::string& log) : fName(std::move(name)), fLog(log) {}
  void ReceiveMessage(const Note& n) override {
    fLog += fName + std::to_string(n.value) + " ";
    if (fThrowOn == n.value) throw 7L;
  }
  // The last ID recorded for center, or none.
  std::vector<std::uint64_t> IDsFor(const Center* center) const {
    std::vector<std::uint64_t> ids;
    for (unsigned long i = 0; i < GetTrackers().GetCount(); ++i) {
      if (GetTrackers()[i].fCenter == center) ids.push_back(GetTrackers()[i].fLastMessageID);
    }
    return ids;
  }
  int fThrowOn = -1;

 private:
  std::string fName;
  std::string& fLog;
};

// Counts the calls a center gets, to show that none reach a destroyed one.
class CountingCenter : public Center {
 public:
  explicit CountingCenter(int& calls) : fCalls(calls) {}
  void UnregisterRecipient(Recipient* r) override {
    ++fCalls;
    Center::UnregisterRecipient(r);
  }
  int& fCalls;
};

class MessageCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CarbonMemoryTesting::ClearFaults();
    fLive = CarbonMemoryTesting::LiveHandleCount();
  }
  void TearDown() override {
    CarbonMemoryTesting::ClearFaults();
    EXPECT_EQ(CarbonMemoryTesting::LiveHandleCount(), fLive) << "a block leaked";
  }
  static std::uint64_t NextID(Center& c) {
    std::uint64_t id = 0;
    c.GetNextMessageID(id);
    return id;
  }
  std::string fLog;
  long fLive = 0;
};

TEST_F(MessageCenterTest, IDsCountFromOneWhetherOrNotAnybodyListens) {
  Center c;
  EXPECT_EQ(NextID(c), 1u);
  c.DistributeMessage({1}, 0);  // nobody registered: the ID is still used up
  EXPECT_EQ(NextID(c), 2u);
  Listener a("a", fLog);
  c.RegisterRecipient(&a);
  c.DistributeMessage({2}, 0);
  EXPECT_EQ(a.IDsFor(&c), std::vector<std::uint64_t>{2});
  EXPECT_EQ(NextID(c), 3u);
  c.UnregisterRecipient(&a);
}

TEST_F(MessageCenterTest, LastRegisteredHearsFirst) {
  Center c;
  Listener a("a", fLog), b("b", fLog), cc("c", fLog);
  for (Listener* l : {&a, &b, &cc}) c.RegisterRecipient(l);
  EXPECT_EQ(c.CountRecipients(), 3u);
  c.DistributeMessage({1}, 0);
  EXPECT_EQ(fLog, "c1 b1 a1 ");
}

TEST_F(MessageCenterTest, ThresholdPassesOverRecipientsThatMissedEarlierMessages) {
  Center c;
  Listener old("old", fLog);
  c.RegisterRecipient(&old);
  c.DistributeMessage({1}, 0);  // ID 1 to old
  Listener fresh("new", fLog);
  c.RegisterRecipient(&fresh);
  fLog.clear();

  c.DistributeMessage({2}, 1);  // ID 2: only who has 1 or later
  EXPECT_EQ(fLog, "old2 ");
  c.DistributeMessage({3}, 0);  // ID 3 reaches everybody
  EXPECT_EQ(fLog, "old2 new3 old3 ");
  c.DistributeMessage({4}, 3);  // both have 3 now
  EXPECT_EQ(fLog, "old2 new3 old3 new4 old4 ");
  fLog.clear();
  c.DistributeMessage({5}, 6);  // a threshold above every last ID: nobody
  EXPECT_EQ(fLog, "");
  EXPECT_EQ(old.IDsFor(&c), std::vector<std::uint64_t>{4});
}

TEST_F(MessageCenterTest, TrackerHoldsTheIDOfTheLastMessageReceived) {
  Center c;
  for (int i = 1; i <= 4; ++i) c.DistributeMessage({i}, 0);
  Listener a("a", fLog);
  c.RegisterRecipient(&a);
  EXPECT_EQ(a.IDsFor(&c), std::vector<std::uint64_t>{0});
  c.DistributeMessage({5}, 0);
  EXPECT_EQ(a.IDsFor(&c), std::vector<std::uint64_t>{5});
}

TEST_F(MessageCenterTest, RecipientRegisteredTwiceHearsTwiceAndUnregistersOneAtATime) {
  Center c;
  Listener a("a", fLog);
  c.RegisterRecipient(&a);
  c.RegisterRecipient(&a);
  EXPECT_EQ(c.CountRecipients(), 2u);
  EXPECT_EQ(a.GetTrackers().GetCount(), 2u);
  c.DistributeMessage({1}, 0);
  EXPECT_EQ(fLog, "a1 a1 ");
  c.UnregisterRecipient(&a);
  EXPECT_TRUE(c.IsRegistered(&a));
  EXPECT_EQ(a.GetTrackers().GetCount(), 1u);
  c.UnregisterRecipient(&a);
  EXPECT_FALSE(c.IsRegistered(&a));
  EXPECT_EQ(a.GetTrackers().GetCount(), 0u);
}

TEST_F(MessageCenterTest, UnregisteringAStrangerChangesNothing) {
  Center c;
  Listener a("a", fLog), stranger("s", fLog);
  c.RegisterRecipient(&a);
  c.UnregisterRecipient(&stranger);
  EXPECT_EQ(c.CountRecipients(), 1u);
  EXPECT_TRUE(c.IsRegistered(&a));
  EXPECT_FALSE(c.IsRegistered(&stranger));
  EXPECT_EQ(a.GetTrackers().GetCount(), 1u);
}

TEST_F(MessageCenterTest, EitherSideMayGoFirst) {
  // The center goes first: its recipients forget it and never call it again.
  int calls = 0;
  auto a = std::make_unique<Listener>("a", fLog);
  auto b = std::make_unique<Listener>("b", fLog);
  {
    CountingCenter c(calls);
    c.RegisterRecipient(a.get());
    c.RegisterRecipient(b.get());
  }
  EXPECT_EQ(a->GetTrackers().GetCount(), 0u);
  EXPECT_EQ(b->GetTrackers().GetCount(), 0u);
  const int callsAtCenterEnd = calls;
  a.reset();
  b.reset();
  EXPECT_EQ(calls, callsAtCenterEnd) << "a recipient called into a destroyed center";

  // A recipient goes first: the center no longer lists it.
  Center c;
  Listener stays("s", fLog);
  {
    Listener shortLived("x", fLog);
    c.RegisterRecipient(&shortLived);
    c.RegisterRecipient(&stays);
    c.RegisterRecipient(&shortLived);
  }
  EXPECT_EQ(c.CountRecipients(), 1u);
  EXPECT_TRUE(c.IsRegistered(&stays));
  c.DistributeMessage({1}, 0);
  EXPECT_EQ(fLog, "s1 ");
}

// A tracker whose center does not list the recipient (out of step) must not
// keep the recipient registered with the centers remembered before it.
TEST_F(MessageCenterTest, DestroyedRecipientLeavesEveryCenterEvenWhenOneIsOutOfStep) {
  int calls = 0;
  Center first, last;
  CountingCenter stranger(calls);
  {
    Listener r("r", fLog);
    first.RegisterRecipient(&r);
    r.RememberMessageCenter(&stranger);  // a tracker without an entry
    last.RegisterRecipient(&r);
  }
  EXPECT_EQ(last.CountRecipients(), 0u);
  EXPECT_EQ(first.CountRecipients(), 0u) << "an earlier center kept a dangling recipient";
  EXPECT_EQ(calls, 1) << "the out-of-step center is asked once, like every other";
  first.DistributeMessage({1}, 0);
  last.DistributeMessage({2}, 0);
  EXPECT_EQ(fLog, "");
}

TEST_F(MessageCenterTest, RecipientKnowsEachOfSeveralCenters) {
  Center c1, c2;
  Listener a("a", fLog);
  c1.RegisterRecipient(&a);
  c2.RegisterRecipient(&a);
  c2.DistributeMessage({1}, 0);
  c2.DistributeMessage({2}, 0);
  c1.DistributeMessage({3}, 0);
  EXPECT_EQ(a.IDsFor(&c1), std::vector<std::uint64_t>{1});
  EXPECT_EQ(a.IDsFor(&c2), std::vector<std::uint64_t>{2});
  c1.UnregisterRecipient(&a);
  EXPECT_EQ(a.IDsFor(&c2), std::vector<std::uint64_t>{2});
  EXPECT_TRUE(a.IDsFor(&c1).empty());
}

TEST_F(MessageCenterTest, ThrowingRecipientEndsTheDistributionAfterTheIDAdvanced) {
  Center c;
  Listener a("a", fLog), b("b", fLog), cc("c", fLog);
  for (Listener* l : {&a, &b, &cc}) c.RegisterRecipient(l);
  b.fThrowOn = 1;
  EXPECT_THROW(c.DistributeMessage({1}, 0), long);
  EXPECT_EQ(fLog, "c1 b1 ");
  EXPECT_EQ(NextID(c), 2u);
}

// Each step of a registration that can run out of memory, and what must hold
// afterwards: the center and the recipient still agree.
TEST_F(MessageCenterTest, HalfDoneRegistrationsAreUndone) {
  struct Case {
    const char* name;
    Operation kind;
    unsigned nth;
  };
  // Registering: 1st resize is the center's append, 2nd the recipient's.
  const Case registering[] = {
      {"center's append fails", Operation::kGrow, 1},
      {"recipient's append fails", Operation::kGrow, 2},
  };
  for (const Case& c : registering) {
    SCOPED_TRACE(c.name);
    Center center;
    Listener a("a", fLog), other("o", fLog);
    center.RegisterRecipient(&other);
    CarbonMemoryTesting::FailNth(c.kind, c.nth);
    EXPECT_THROW(center.RegisterRecipient(&a), long);
    EXPECT_FALSE(CarbonMemoryTesting::FaultPending());
    EXPECT_FALSE(center.IsRegistered(&a));
    EXPECT_EQ(center.CountRecipients(), 1u);
    EXPECT_EQ(a.GetTrackers().GetCount(), 0u);
    EXPECT_EQ(GetHandleSize(a.GetTrackers().GetStorage()), 8);
  }
  // Unregistering: 1st resize is the recipient's removal of its tracker, 2nd
  // the center's removal of the entry, whose failure puts the tracker back.
  const Case unregistering[] = {
      {"recipient's removal fails", Operation::kShrink, 1},
      {"center's removal fails", Operation::kShrink, 2},
  };
  for (const Case& c : unregistering) {
    SCOPED_TRACE(c.name);
    Center center;
    Listener a("a", fLog);
    center.RegisterRecipient(&a);
    CarbonMemoryTesting::FailNth(c.kind, c.nth);
    EXPECT_THROW(center.UnregisterRecipient(&a), long);
    EXPECT_FALSE(CarbonMemoryTesting::FaultPending());
    EXPECT_TRUE(center.IsRegistered(&a));
    EXPECT_EQ(a.IDsFor(&center), std::vector<std::uint64_t>{0});
    fLog.clear();
    center.DistributeMessage({9}, 0);
    EXPECT_EQ(fLog, "a9 ");
  }
}

}  // namespace
