// The table that the signal handlers read: entries taken once each, a fixed table that runs out, a
// growing one that does not, and a handler that only ever uses an entry that stayed live and whole
// while it read it.
#include "core/posix/signal_safe_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kvn::platform::posix {
namespace {

// Two halves that an owner always writes alike: a handler that sees them differ read an entry
// while it changed.
struct Pair {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
};

template <typename Table>
std::vector<int> LiveValues(Table& table) {
  std::vector<int> values;
  table.VisitLive([](const Pair& pair) { return pair.first.load(std::memory_order_relaxed); },
                  [&](Pair&, int value) {
                    values.push_back(value);
                    return false;
                  });
  return values;
}

TEST(SignalSafeTableTest, AFixedTableRunsOutAndAGrowingOneDoesNot) {
  SignalSafeTable<Pair, 4, TableGrowth::Fixed> fixed;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fixed.Take(), i);
  EXPECT_EQ(fixed.Take(), -1);
  fixed.Free(2);
  EXPECT_EQ(fixed.Take(), 2);
  EXPECT_EQ(fixed.Take(), -1);

  // Static, as the blocks it adds are never freed.
  static SignalSafeTable<Pair, 4, TableGrowth::ByBlocks> growing;
  std::set<Pair*> entries;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(growing.Take(), i);
    growing[i].first = i;
    entries.insert(&growing[i]);
  }
  EXPECT_EQ(entries.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(growing[i].first, i);
  // A freed entry is taken again before the table grows further, in any block.
  growing.Free(9);
  growing.Free(1);
  EXPECT_EQ(growing.Take(), 1);
  EXPECT_EQ(growing.Take(), 9);
  EXPECT_EQ(growing.Take(), 11);
}

TEST(SignalSafeTableTest, TheHandlerSeesOnlyLiveEntries) {
  static SignalSafeTable<Pair, 2, TableGrowth::ByBlocks> table;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(table.Take(), i);
    table[i].first = 10 + i;
  }
  EXPECT_EQ(LiveValues(table), std::vector<int>{});  // filled, not yet published
  table.Publish(0);
  table.Publish(3);
  table.Publish(4);
  EXPECT_EQ(LiveValues(table), (std::vector<int>{10, 13, 14}));
  table.Free(3);
  EXPECT_EQ(LiveValues(table), (std::vector<int>{10, 14}));
  // A use that returns true ends the visit.
  int uses = 0;
  table.VisitLive([](const Pair&) { return 0; }, [&](Pair&, int) { return ++uses == 1; });
  EXPECT_EQ(uses, 1);
}

// An entry freed and taken again, or freed, while the handler reads it is passed over: what was
// read may be half of one owner's and half of the next.
TEST(SignalSafeTableTest, AnEntryThatChangedWhileReadIsPassedOver) {
  SignalSafeTable<Pair, 4, TableGrowth::Fixed> table;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(table.Take(), i);
    table[i].first = i;
    table.Publish(i);
  }
  std::vector<int> used;
  table.VisitLive(
      [&](const Pair& pair) {
        const int value = pair.first.load();
        if (value == 0) {
          table.Free(0);
          EXPECT_EQ(table.Take(), 0);
          table[0].first = 100;
          table.Publish(0);
        }
        if (value == 1) table.Free(1);
        return value;
      },
      [&](Pair&, int value) {
        used.push_back(value);
        return false;
      });
  EXPECT_EQ(used, std::vector<int>{2});
  EXPECT_EQ(LiveValues(table), (std::vector<int>{100, 2}));
}

// Owners on several threads take, fill, publish and free entries (growing the table as they go)
// while a handler reads it: every entry it uses is one owner's, whole.
TEST(SignalSafeTableTest, AHandlerReadingAlongsideOwnersUsesOnlyWholeEntries) {
  static SignalSafeTable<Pair, 4, TableGrowth::ByBlocks> table;
  constexpr int kOwners = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> owning{kOwners};
  std::vector<std::thread> owners;
  for (int owner = 0; owner < kOwners; ++owner) {
    owners.emplace_back([&, owner] {
      for (int round = 0; round < kRounds; ++round) {
        const int index = table.Take();
        if (index < 0) break;
        const int token = owner * kRounds + round;
        table[index].first.store(token, std::memory_order_relaxed);
        table[index].second.store(token, std::memory_order_relaxed);
        table.Publish(index);
        table.Free(index);
      }
      owning.fetch_sub(1);
    });
  }
  long torn = 0, used = 0;
  while (owning.load() > 0) {
    table.VisitLive(
        [](const Pair& pair) {
          return std::pair(pair.first.load(std::memory_order_relaxed),
                           pair.second.load(std::memory_order_relaxed));
        },
        [&](Pair&, const std::pair<int, int>& halves) {
          ++used;
          if (halves.first != halves.second) ++torn;
          return false;
        });
  }
  for (std::thread& thread : owners) thread.join();
  EXPECT_EQ(torn, 0) << "of " << used << " entries used";
  EXPECT_EQ(table.Take(), 0);  // every entry was given back
}

}  // namespace
}  // namespace kvn::platform::posix
