// The version that decides updates: the --version given, the manifest's whole number, or for a
// jar that has none, the seconds since 2020 at packing time, which every later pack exceeds.
#include <ctime>

#include "manifest_version.h"
#include "pack_steps.h"

namespace {

// Accepts digits only, so a sign, a dot or a blank inside the text makes it fail.
bool IsWholeNumber(const std::string& text) {
  // Ten digits at most keep the sum far inside int64_t, so the loop can't overflow before the
  // range is checked.
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Ten digits can still be too many: 2147483647 passes, 2147483648 doesn't.
  return value <= INT32_MAX;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

}  // namespace

// Gives an empty string on success, otherwise the message that says why packing can't go on.
std::string ChooseVersion(const PackRequest& request, const JarFacts& jar, const std::vector<std::string>& lines,
                          VersionChoice* choice) {
  choice->manifest = jar.manifest;
  // Checked ahead of std::stol, which would throw on "abc" and read "12abc" as 12.
  if (!request.version.empty() && !IsWholeNumber(request.version)) {
    return "--app-version takes a whole number from 0 to 2147483647, not " + request.version;
  }
  if (!request.version.empty()) choice->version = static_cast<int32_t>(std::stol(request.version));
  // Points into lines, and the first version line found decides.
  const std::string* versionLine = nullptr;
  for (const std::string& line : lines) {
    if (IsVersionLine(line)) {
      versionLine = &line;
      break;
    }
  }
  if (versionLine != nullptr) {
    const std::size_t colon = versionLine->find(':');
    const std::string value = Trimmed(colon == std::string::npos ? "" : versionLine->substr(colon + 1));
    int32_t launcherReads = 0;
    const bool readable = ParseVersionNumber(*versionLine, &launcherReads);
    // Both must hold: the text is a plain number, and the launcher's own parser gets a number from
    // that line.
    if (IsWholeNumber(value) && readable) {
      // When both numbers agree, the manifest stays untouched and counts as the origin.
      if (!request.version.empty() && choice->version != launcherReads) {
        // The packed copy says what the executable says, or every start would refresh.
        choice->manifest = ReplaceVersionLine(jar.manifest, choice->version);
        choice->origin = "--version, written over the manifest's " + std::to_string(launcherReads);
        return "";
      }
      choice->version = launcherReads;
      choice->origin = "the jar's manifest";
      return "";
    }
    // An unusable line is an error only without a given version; otherwise that version replaces
    // it below.
    if (request.version.empty()) {
      return "the manifest line '" + *versionLine + "' is not a whole number, and the launcher would read it as " +
             (readable ? std::to_string(launcherReads) : std::string("no version at all")) +
             ", so updates would go wrong: give the manifest a whole number or give --app-version N";
    }
    choice->manifest = ReplaceVersionLine(jar.manifest, choice->version);
    choice->origin = "--version";
    return "";
  }
  if (request.version.empty()) {
    constexpr std::time_t k2020 = 1577836800;  // 2020-01-01T00:00:00Z
    // One day after the start of 2020 gives 86400; the count fits int32_t until January 2088.
    choice->version = static_cast<int32_t>(std::time(nullptr) - k2020);
    choice->origin = "the packing time, as the jar names no Version: a later pack refreshes the installation";
  } else {
    choice->origin = "--version";
  }
  // Reached only without a version line, so the chosen number is written into the manifest here.
  choice->manifest = SetMainAttribute(jar.manifest, "Version", std::to_string(choice->version));
  return "";
}
