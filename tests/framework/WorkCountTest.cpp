// Work counts are kept only while a counting lives, and each outermost counting starts them
// from zero: a test reads the work of what it did, not what earlier tests left.
#include <gtest/gtest.h>

#include <optional>

#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace work_count_test {

TWorkCount Done;

TEST(WorkCount, CountsOnlyWhileACountingLivesAndFromZeroForEachOutermostOne) {
  Done.Add(5);
  EXPECT_FALSE(TWorkCount::Active());
  EXPECT_EQ(Done.Value(), 0) << "nothing is kept outside a counting";
  {
    TCounting counting;
    EXPECT_TRUE(TWorkCount::Active());
    EXPECT_EQ(Done.Value(), 0);
    Done.Add();
    Done.Add(2);
    EXPECT_EQ(Done.Value(), 3);
    {
      TCounting inner;  // nested: the outer counting's work goes on
      Done.Add();
      EXPECT_EQ(Done.Value(), 4);
    }
    EXPECT_EQ(Done.Value(), 4);
  }
  EXPECT_FALSE(TWorkCount::Active());
  Done.Add(7);
  EXPECT_EQ(Done.Value(), 4) << "the last counting's work stays readable";
  std::optional<TCounting> again(std::in_place);
  EXPECT_EQ(Done.Value(), 0) << "a new counting starts from zero";
  Done.Add();
  EXPECT_EQ(Done.Value(), 1);
  again.reset();
}

}  // namespace work_count_test
}  // namespace quorvel
