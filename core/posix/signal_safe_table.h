// A table whose entries a signal handler may read at any moment, on any thread, while their owners
// take, fill and give them back: atomics and no lock. The shrink guard keeps its mappings in one
// (mapped_source.cpp), the cleanup on signals its named temporaries (signals.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace kvn::platform::posix {

// Fixed: Take fails once every entry is taken. ByBlocks: the table is a chain of blocks, the first
// in the table itself, the others added when every entry is taken. Blocks are never freed: the
// handler may walk them up to the process's last moment.
enum class TableGrowth { Fixed, ByBlocks };

// An entry goes Free -> Filling (its owner writes it) -> Live (the handler may use it) -> Free.
// Its stamp holds that state in the low bits and counts the changes above them, so that the
// handler can tell that what it read of an entry is of one entry still live: the stamp is the same
// before and after. Only the owner changes an entry and its state; the handler only reads it, and
// marks it at most through an atomic of the entry's own. Indices count on from block to block.
template <typename Entry, int kPerBlock, TableGrowth kGrowth>
class SignalSafeTable {
 public:
  constexpr SignalSafeTable() = default;
  SignalSafeTable(const SignalSafeTable&) = delete;
  SignalSafeTable& operator=(const SignalSafeTable&) = delete;

  // A free entry made the caller's to fill, or -1: every entry of a fixed table is taken, or no
  // block could be added. Never in the handler, as adding a block allocates.
  int Take() {
    Block* block = &first_;
    for (int first = 0;; first += kPerBlock) {
      for (int i = 0; i < kPerBlock; ++i) {
        if (TakeSlot(block->slots[i])) return first + i;
      }
      if constexpr (kGrowth == TableGrowth::Fixed) {
        return -1;
      } else {
        block = NextOrAdded(*block);
        if (block == nullptr) return -1;
      }
    }
  }

  Entry& operator[](int index) { return SlotAt(index).entry; }

  // The filled entry is live: a handler that finds it so sees all that was written to it.
  void Publish(int index) { Change(SlotAt(index), kLive); }
  // The entry is free again, no longer the handler's to use.
  void Free(int index) { Change(SlotAt(index), kFree); }

  // For the handler, async-signal-safe: for each live entry, `read(entry)` takes what the handler
  // needs of it, and `use(entry, taken)` gets that only where the entry stayed the same live entry
  // while it was read. Stops at the first use that returns true.
  template <typename Read, typename Use>
  void VisitLive(Read read, Use use) {
    for (Block* block = &first_; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
      for (Slot& slot : block->slots) {
        const uint64_t before = slot.stamp.load(std::memory_order_acquire);
        if ((before & kStateBits) != kLive) continue;
        const auto taken = read(static_cast<const Entry&>(slot.entry));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.stamp.load(std::memory_order_relaxed) != before) continue;
        if (use(slot.entry, taken)) return;
      }
    }
  }

 private:
  static constexpr uint64_t kFree = 0, kFilling = 1, kLive = 2, kStateBits = 3;
  static constexpr uint64_t kChange = kStateBits + 1;

  struct Slot {
    std::atomic<uint64_t> stamp{kFree};
    Entry entry;
  };
  struct Block {
    Slot slots[kPerBlock];
    std::atomic<Block*> next{nullptr};
  };
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  static_assert(std::atomic<Block*>::is_always_lock_free);

  static bool TakeSlot(Slot& slot) {
    uint64_t stamp = slot.stamp.load(std::memory_order_relaxed);
    if ((stamp & kStateBits) != kFree) return false;
    const uint64_t filling = ((stamp & ~kStateBits) + kChange) | kFilling;
    if (!slot.stamp.compare_exchange_strong(stamp, filling, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      return false;
    }
    // A handler that reads what the owner writes now sees the stamp changed after it.
    std::atomic_thread_fence(std::memory_order_release);
    return true;
  }

  static void Change(Slot& slot, uint64_t state) {
    const uint64_t stamp = slot.stamp.load(std::memory_order_relaxed);
    slot.stamp.store(((stamp & ~kStateBits) + kChange) | state, std::memory_order_release);
  }

  Slot& SlotAt(int index) {
    Block* block = &first_;
    for (; index >= kPerBlock; index -= kPerBlock) {
      block = block->next.load(std::memory_order_acquire);
    }
    return block->slots[index];
  }

  // Made here rather than in the handler, which may not allocate.
  static Block* NextOrAdded(Block& block) {
    Block* next = block.next.load(std::memory_order_acquire);
    if (next != nullptr) return next;
    std::unique_ptr<Block> added(new (std::nothrow) Block);
    if (added == nullptr) return nullptr;
    if (block.next.compare_exchange_strong(next, added.get(), std::memory_order_acq_rel)) {
      next = added.release();
    }
    return next;
  }

  Block first_;
};

}  // namespace kvn::platform::posix
