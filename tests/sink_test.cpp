// The sink: text-mode line ends, buffering, and failure that sticks.
#include "core/sink.h"

#include <gtest/gtest.h>

namespace kvn {
namespace {

// Every line feed gains a CR whatever stands before it, so "b\r\n" comes out with two CRs.
TEST(Sink, WritesLineFeedsAsCrLf) {
  MemorySink sink;
  sink.Write("a\nb\r\n\n");
  sink.Put('c');
  sink.PutRaw("de");
  EXPECT_EQ(sink.str(), "a\r\nb\r\r\n\r\ncde");
}

TEST(Sink, KeepsOrderAcrossFlushesAndLargeWrites) {
  MemorySink sink;
  std::string expected;
  // Over twice the capacity, so it cannot be held whole: the "ab" put just before must still come
  // out ahead of it.
  const std::string big(Sink::kCapacity * 2 + 17, 'x');
  for (int i = 0; i < 3; ++i) {
    sink.PutRaw("ab");
    sink.PutRaw(big);
    char* room = sink.Reserve(3);
    room[0] = '1', room[1] = '2', room[2] = '3';
    sink.Commit(3);
    expected += "ab" + big + "123";
  }
  EXPECT_EQ(sink.str(), expected);
}

class FailingSink final : public Sink {
 public:
  int deliveries = 0;

 private:
  // Counts calls as well as refusing them, since Flush returns false whether or not it tried
  // again.
  bool Accept(const char*, size_t) override {
    ++deliveries;
    return false;
  }
};

TEST(Sink, AFailedDeliveryIsRememberedAndNothingMoreIsSent) {
  FailingSink sink;
  sink.PutRaw("a");
  EXPECT_FALSE(sink.Flush());
  sink.PutRaw("b");
  EXPECT_FALSE(sink.Flush());
  EXPECT_FALSE(sink.ok());
  // Still 1 after "b" and a second Flush: the first refusal stands, and Accept is not called
  // again.
  EXPECT_EQ(sink.deliveries, 1);
}

}  // namespace
}  // namespace kvn
