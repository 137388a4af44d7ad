/*
 * Pins how a heap rule text is parsed, applied to a memory size, turned into a JVM option and put
 * into words, and which texts are refused. The parser answers with a text that is empty on
 * success, so each use of a rule asserts that first.
 */
#include "heap_rule.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr uint64_t kMiB = 1024ull * 1024;

TEST(HeapRule, ShareFloorAndCap) {
  HeapRule rule;
  ASSERT_EQ(ParseHeapRule("50%,min=512m,max=8g", &rule), "");
  // Half of 1 GiB is the floor itself; half of 64 GiB is 32 GiB, cut to the 8 GiB cap; no memory
  // still gets the floor.
  struct Case {
    uint64_t memory, heap;
  } cases[] = {{1 * kGiB, 512 * kMiB}, {8 * kGiB, 4 * kGiB}, {64 * kGiB, 8 * kGiB}, {0, 512 * kMiB}};
  for (const Case& c : cases) EXPECT_EQ(ComputeHeapBytes(rule, c.memory), c.heap) << c.memory;
  EXPECT_EQ(HeapOption("-Xmx", 4 * kGiB), "-Xmx4096m");
  // A size under one MiB must not become 0m.
  EXPECT_EQ(HeapOption("-Xms", 1000), "-Xms1m");
  EXPECT_EQ(DescribeHeapRule("50%,min=512m,max=8g"), "50% of memory, at least 512m, at most 8g");

  ASSERT_EQ(ParseHeapRule("2G", &rule), "");
  EXPECT_EQ(ComputeHeapBytes(rule, 64 * kGiB), 2 * kGiB);
  // The same object is parsed into again: a floor left from the first rule would show below as 512
  // MiB.
  ASSERT_EQ(ParseHeapRule("25%", &rule), "");
  EXPECT_EQ(ComputeHeapBytes(rule, 0), 0u);  // nothing to give: the JVM's own default
}

TEST(HeapRule, RefusesWhatIsNoRule) {
  HeapRule rule;
  for (const char* text : {"", "0%", "101%", "50", "1023k", "x%", "50%,min=", "50%,min=1g,max=512m", "50%,low=1g",
                           "50%,min=1q", "2g,max=4g", "50%,max=1g,max=2g", "50%,", "-1g", "1.5g", "99999999999999999999"}) {
    EXPECT_NE(ParseHeapRule(text, &rule), "") << text;
  }
  uint64_t bytes = 0;
  EXPECT_FALSE(ParseByteSize("0", &bytes));
  EXPECT_FALSE(ParseByteSize("20000000t", &bytes));  // past 2^64
  EXPECT_TRUE(ParseByteSize("1k", &bytes));
  EXPECT_EQ(bytes, 1024u);
}

}  // namespace
