/*
 * Turns the text of a heap rule into numbers, and those into a JVM option. ParseHeapRule splits
 * the text at commas, reads the first part as a share or a fixed size and the rest as bounds, and
 * answers with a sentence when something is wrong. ComputeHeapBytes applies a parsed rule to an
 * amount of memory, and HeapOption writes the result. Zero stands for "not given" in every field
 * of the rule, which works because ParseByteSize refuses a size of 0.
 */
#include "heap_rule.h"

#include <vector>

namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

// Empty pieces are kept, so the result has at least one part, and "50%," yields an empty second
// part that ParseHeapRule then refuses.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', at)) {
    parts.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  parts.push_back(text.substr(at));
  return parts;
}

}  // namespace

bool ParseByteSize(const std::string& text, uint64_t* bytes) {
  uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before the multiplication, so that ten times the value plus a digit of 9 still fits.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // At least one digit, and at most one character after the digits: "2g" passes, "2gb" and "g" do
  // not.
  if (i == 0 || i + 1 < text.size()) return false;
  int shift = 0;
  if (i < text.size()) {
    switch (text[i]) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      case 't': case 'T': shift = 40; break;
      default: return false;
    }
  }
  // Shifting the limit down instead of the value up finds an overflow before it happens. "2g" is 2
  // shifted by 30, or 2147483648. The output is written only on success.
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  *bytes = value << shift;
  return true;
}

std::string ParseHeapRule(const std::string& text, HeapRule* rule) {
  *rule = HeapRule();
  const std::vector<std::string> parts = SplitAtCommas(text);
  const std::string& share = parts[0];
  if (!share.empty() && share.back() == '%') {
    const std::string number = share.substr(0, share.size() - 1);
    // The length and digit tests come first because std::stoi throws on text that is no number or
    // too large.
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(number) < 1 || std::stoi(number) > 100) {
      return "takes a share of 1% to 100% of the memory, not " + share;
    }
    rule->percent = std::stoi(number);
  } else if (!ParseByteSize(share, &rule->fixed)) {
    return "takes a share of the memory (50%) or a size (2g, 512m), not " + share;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool floor = part.compare(0, 4, "min=") == 0;
    if (!floor && part.compare(0, 4, "max=") != 0) return "takes min=SIZE and max=SIZE after the share, not " + part;
    uint64_t* bound = floor ? &rule->minimum : &rule->maximum;
    // A bound that is no longer 0 was set by an earlier part.
    if (*bound != 0) return "names " + part.substr(0, 3) + "= twice";
    if (!ParseByteSize(part.substr(4), bound)) return "takes a size such as 512m or 8g after " + part.substr(0, 4);
  }
  // HeapOption writes whole MiB, so a smaller size could not be expressed.
  for (uint64_t size : {rule->fixed, rule->minimum, rule->maximum}) {
    if (size != 0 && size < kMebibyte) return "names a size below 1m, too small for any heap: " + text;
  }
  if (rule->percent == 0 && (rule->minimum != 0 || rule->maximum != 0)) {
    return "takes min= and max= only with a share of the memory";
  }
  if (rule->minimum != 0 && rule->maximum != 0 && rule->minimum > rule->maximum) {
    return "has a floor (min=) above its cap (max=)";
  }
  return "";
}

uint64_t ComputeHeapBytes(const HeapRule& rule, uint64_t memory) {
  if (rule.percent == 0) return rule.fixed;
  if (memory == 0) return rule.minimum;
  const uint64_t percent = static_cast<uint64_t>(rule.percent);
  // Splitting off the remainder avoids the overflow of memory * percent. For 1050 bytes at 50%, 10
  // * 50 is 500 and 50 * 50 / 100 is 25, together 525.
  uint64_t bytes = memory / 100 * percent + memory % 100 * percent / 100;
  // With "50%,min=512m,max=8g", 32 GiB would give 16 GiB and is cut to 8 GiB, while 512 MiB would
  // give 256 MiB and is raised to 512 MiB.
  if (rule.maximum != 0 && bytes > rule.maximum) bytes = rule.maximum;
  if (rule.minimum != 0 && bytes < rule.minimum) bytes = rule.minimum;
  return bytes;
}

std::string HeapOption(const char* prefix, uint64_t bytes) {
  // Rounds down, but never to 0: 1.5 MiB and 100 bytes both become "1m".
  const uint64_t mebibytes = bytes / kMebibyte > 0 ? bytes / kMebibyte : 1;
  return prefix + std::to_string(mebibytes) + "m";
}

std::string DescribeHeapRule(const std::string& text) {
  HeapRule rule;
  if (!ParseHeapRule(text, &rule).empty()) return text + " (not a rule this launcher knows)";
  if (rule.percent == 0) return SplitAtCommas(text)[0];
  std::string said = std::to_string(rule.percent) + "% of memory";
  // Walks the text again rather than the parsed numbers, which keeps the sizes as they were
  // spelled, "8g" and not a byte count.
  for (const std::string& part : SplitAtCommas(text)) {
    if (part.compare(0, 4, "min=") == 0) said += ", at least " + part.substr(4);
    if (part.compare(0, 4, "max=") == 0) said += ", at most " + part.substr(4);
  }
  return said;
}
