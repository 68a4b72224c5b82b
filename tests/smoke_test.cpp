/*
 * Feeds one in-memory title item through the filter and compares the full, ordered list of emitted
 * calls.
 */
#include <gtest/gtest.h>

#include "tests/support/run_filter.h"

namespace kelmo::test {
namespace {

TEST(Smoke, TitleInMovieUserData) {
  Bytes items;
  // Close() patches the size to 15: 8 header bytes plus a 7-byte record.
  items.Open("\xA9nam").Append(TextRecord(0, "abc")).Close();
  FilterRun run = RunBytes(InMovieUserData(items));
  // 61 to 63 are "abc" in hex.
  EXPECT_EQ(run.Emitted(), (std::vector<std::string>{"SOOpenTag a0010004 bb bb", "SOCharSet 30100",
                                                     "SOEmitChar 61", "SOEmitChar 62",
                                                     "SOEmitChar 63", "SOCloseTag a0010004 bb"}));
  EXPECT_TRUE(run.result.ended);
}

}  // namespace
}  // namespace kelmo::test
