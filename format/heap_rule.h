// A heap size given as a share of the memory there is, with a floor and a cap: "50%,min=512m,
// max=8g" (or a fixed size, "2g"). carton-pack checks the rule; the launcher computes the size
// at every start from the memory of the machine it runs on.
#pragma once

#include <cstdint>
#include <string>

struct HeapRule {
  int percent = 0;     // of the memory; 0 for a fixed size
  uint64_t fixed = 0;  // bytes, for a fixed size
  uint64_t minimum = 0, maximum = 0;  // bytes; 0 for none
};

// A size in bytes, or with k, m, g or t (either case) after it. False for anything else or 0.
bool ParseByteSize(const std::string& text, uint64_t* bytes);

// The rule's problem in one sentence, or empty when it is one.
std::string ParseHeapRule(const std::string& text, HeapRule* rule);

// The heap the rule gives for that much memory, in bytes; with the memory unknown (0), the
// floor (or the fixed size), else 0 (nothing to give).
uint64_t ComputeHeapBytes(const HeapRule& rule, uint64_t memory);

// The JVM's option for the size ("-Xmx" or "-Xms" before it), in whole MiB.
std::string HeapOption(const char* prefix, uint64_t bytes);

// How --inspect says the rule: "50% of memory, at least 512m, at most 8g".
std::string DescribeHeapRule(const std::string& text);
