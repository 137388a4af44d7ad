/*
 * Builds a plain-text support report and keeps a bounded log of failed starts in the install
 * directory. WriteSupportReport collects everything in one string: the helpers return or append
 * text, DescribeInstallation adds what is on disk, and the user names are masked last, before the
 * string goes to a new file in the temporary folder. The log side shares one variable, the log's
 * path, so KeepFailedStartsIn has to run before RecordFailedStart has any effect. The report finds
 * the log through the install directory instead and doesn't need that call.
 */
#include "diagnose.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "install_location.h"
#include "installation.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"
#include "runtime_layout.h"
#include "support_facts.h"
#include "update_feed.h"

namespace {

constexpr const char* kCartonVersion = "carton 1.1.0";
// Each half of the log of failed starts; the report shows both.
constexpr int64_t kFailedStartsLimit = 32 * 1024;
// A file shown in the report is shown up to this size.
constexpr uint64_t kShownFileLimit = 16 * 1024;

// Empty until KeepFailedStartsIn sets it; while it is empty, failed starts are not recorded.
std::string failedStartsLog;

std::string Section(const char* title) { return std::string("\n== ") + title + "\n"; }

std::string Line(const std::string& key, const std::string& value) { return key + ": " + value + "\n"; }

// A small text file, as it is, or a note that it is not there or too large to show.
std::string ShownFile(const std::string& path) {
  if (!PathExists(path.c_str())) return "(none)\n";
  const int64_t size = RegularFileSize(path.c_str());
  std::string text = ReadSmallFile(path, kShownFileLimit);
  // The size decides, whatever the read above gave: a file of 16384 bytes is still shown, one of
  // 16385 is only named by its size.
  if (size > static_cast<int64_t>(kShownFileLimit)) return "(" + std::to_string(size) + " bytes, not shown)\n";
  // Ends the text with a newline, so that the next heading or file starts on its own line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text.empty() ? "(empty)\n" : text;
}

// A variable that is set but empty still counts as set; only a null value is reported as not set.
std::string Flagged(const char* variable) {
  const char* value = GetEnvironmentValue(variable);
  if (value == nullptr) return Line(variable, "not set");
  return Line(variable, std::string("SET, the JVM takes it at every start: ") + value);
}

// The folder's entries with their sizes, folders one level deep.
void ListFolder(const std::string& folder, const std::string& indent, int depth, std::string* report) {
  std::vector<DirectoryEntry> entries;
  // Called first after the failure, so errno still holds the reason when it is turned into text.
  if (!ListDirectory(folder, &entries)) {
    *report += indent + "(cannot be listed: " + SystemErrorText(errno) + ")\n";
    return;
  }
  for (const DirectoryEntry& item : entries) {
    const std::string path = JoinPath(folder, item.name);
    // Links are tested before directories and never entered, so a link to a folder can't lead the
    // listing out of the installation or round in a circle.
    if (item.isLink) {
      *report += indent + item.name + " (a link)\n";
    } else if (item.isDirectory) {
      *report += indent + item.name + "/\n";
      // The depth is the number of levels still to enter. Called with 1, the listing shows lib/
      // and what is in it, but of a folder inside lib/ only the name.
      if (depth > 0) ListFolder(path, indent + "  ", depth - 1, report);
    } else {
      *report += indent + item.name + " " + std::to_string(RegularFileSize(path.c_str())) + " bytes\n";
    }
  }
}

// The JVM's crash logs in the folder, each shown.
void CrashLogs(const std::string& folder, std::string* report) {
  std::vector<DirectoryEntry> entries;
  ListDirectory(folder, &entries);
  for (const DirectoryEntry& entry : entries) {
    // The 10 is the length of the prefix, so hs_err_pid4711.log matches whatever follows the
    // prefix.
    if (entry.isDirectory || entry.name.compare(0, 10, "hs_err_pid") != 0) continue;
    *report += "-- " + JoinPath(folder, entry.name) + "\n" + ShownFile(JoinPath(folder, entry.name));
  }
}

// What carton-pack --inspect --json shows of the payload and its settings.
std::string PackedFacts(const PayloadInfo& payload, const PackedSettings& settings) {
  std::string json = "{\"name\": \"" + payload.applicationName + "\", \"mainClass\": \"" + payload.mainClassName +
                     "\", \"version\": " + std::to_string(payload.version) +
                     ", \"jarBytes\": " + std::to_string(payload.jarSize) +
                     ", \"runtimeBytes\": " + std::to_string(payload.runtimeSize);
  for (SettingScope scope : {SettingScope::kEvery, SettingScope::kDesktop}) {
    for (const SettingRow& row : DescribePackedSettings(settings, scope)) {
      // Settings that are off still appear, as false; texts and lists that are empty are left out
      // further down.
      std::string value = row.isFlag ? (row.flag ? "true" : "false") : "\"" + row.text + "\"";
      if (row.separator != nullptr) {
        if (row.items.empty()) continue;
        // The quoted text set above must go first, because an empty value is what marks the first
        // item: txt and md become ["txt", "then, with the bracket added after the loop, ["txt",
        // "md"].
        value.clear();
        for (const std::string& item : row.items) value += (value.empty() ? "[\"" : ", \"") + item + "\"";
        value += "]";
      } else if (!row.isFlag && row.text.empty()) {
        continue;
      }
      json += std::string(", \"") + row.label + "\": " + value;
    }
  }
  return json + "}\n";
}

// Every name the user goes by becomes <user> where it is a folder's name in a path.
void HideUserNames(std::string* report) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  for (const std::string& name : UserNames()) {
    // Searching on from the next character also gets past a replacement. A user named "user" is
    // found again inside <user>, but the < before it is no separator, so it stays and the loop
    // moves on.
    for (std::size_t at = report->find(name); at != std::string::npos; at = report->find(name, at + 1)) {
      const std::size_t end = at + name.size();
      // The end of the report counts as a space, so a name that is the very last text is still
      // masked.
      const unsigned char after = end < report->size() ? static_cast<unsigned char>((*report)[end]) : ' ';
      // The name must not run on into a longer one: with the name ann, /home/ann/app is masked,
      // while /home/anna and /home/ann.old stay. A byte from 0x80 up is taken as part of a longer
      // name, as it belongs to a non-ASCII character in UTF-8.
      const bool wholePart = after < 0x80 && !std::isalnum(after) && after != '_' && after != '-' && after != '.';
      if (at > 0 && separator((*report)[at - 1]) && wholePart) report->replace(at, name.size(), "<user>");
    }
  }
}

// The installation as it is, and what a start would do with it; read only.
void DescribeInstallation(const std::string& modulePath, const PayloadInfo& payload, const PackedSettings& settings,
                          std::string* report) {
  std::string installDirectory, dataDirectory;
  *report += Section("installation");
  if (!FindInstallDirectory(payload.applicationName.c_str(), settings.localInstallRoot, &installDirectory,
                            &dataDirectory)) {
    *report += "not installed\n";
  } else {
    *report += Line("install directory", installDirectory) + Line("data directory", dataDirectory);
    const std::vector<std::string> damaged = FindDamagedRuntimeFiles(modulePath, payload, installDirectory);
    // The loop below uses an empty text to tell the first file, which works because the text set
    // here for the sound case comes only with an empty list.
    std::string check = damaged.empty() ? "every runtime file is there as packed" : "";
    for (const std::string& file : damaged) check += (check.empty() ? "missing or damaged: " : ", ") + file;
    *report += Line("runtime check", check);
    ListFolder(installDirectory, "  ", 1, report);
    *report += Section("config") + ShownFile(JoinPath(dataDirectory, "config"));
    // The options file is looked up through RuntimeFile, the other two directly in the install
    // directory.
    for (const char* own : {"carton.version", "carton.installed", "carton-java-options"}) {
      const std::string path = std::string(own) == "carton-java-options"
                                   ? RuntimeFile(installDirectory, kPackedJavaOptionsFile)
                                   : JoinPath(installDirectory, own);
      *report += Section(own) + ShownFile(path);
    }
    *report += Section("start, as it would go (nothing is run)");
    const std::string stamp = ReadSmallFile(JoinPath(installDirectory, "carton.version"), 64);
    const bool unfinished = PathExists(JoinPath(installDirectory, "carton.unfinished").c_str());
    // No stamp counts as older than any executable, and a stamp that isn't a number reads as 0.
    // With 3 installed, version 4 refreshes and version 3 doesn't. The unfinished marker takes
    // precedence over this in the line below.
    const bool newer = stamp.empty() || std::atoll(stamp.c_str()) < payload.version;
    *report += Line("update", unfinished ? "the last install did not finish: it is done again"
                             : newer    ? "the executable's version " + std::to_string(payload.version) +
                                           " is newer than the installed one: a start refreshes"
                                        : "none: the installed version is the executable's or newer");
    const std::string jvm = RuntimeFile(installDirectory, HostTarget().jvmLibrary);
    *report += Line("JVM library", jvm + (IsRegularFile(jvm.c_str()) ? " (there)" : " (MISSING)"));
    std::vector<std::string> packed;
    if (!ReadPackedJavaOptions(installDirectory, &packed)) *report += Line("packed JVM options", "UNREADABLE");
    for (const std::string& option : packed) *report += Line("packed JVM option", option);
    *report += Section("failed starts") + ShownFile(JoinPath(installDirectory, std::string(kFailedStartsLog) + ".1")) +
              ShownFile(JoinPath(installDirectory, kFailedStartsLog));
    *report += Section("JVM crash logs");
    CrashLogs(installDirectory, report);
  }
}

}  // namespace

void KeepFailedStartsIn(const std::string& installDirectory) {
  failedStartsLog = JoinPath(installDirectory, kFailedStartsLog);
}

// The size is checked before the message is added, so a log can pass the limit by one message; the
// next failed start then moves it aside, replacing the previous older half.
void RecordFailedStart(const std::string& message) {
  if (failedStartsLog.empty()) return;
  // Bounded: a full log becomes the older half, and a new one begins.
  if (RegularFileSize(failedStartsLog.c_str()) > kFailedStartsLimit) {
    RenameReplacing(failedStartsLog.c_str(), (failedStartsLog + ".1").c_str());
  }
  // Opened for appending, which keeps earlier entries and starts a new file after the rename
  // above.
  FILE* log = OpenFile(failedStartsLog.c_str(), "ab");
  if (log == nullptr) return;
  // The formatted time takes 23 characters and the terminator, so it fits.
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  std::fprintf(log, "%s %s\n", when, message.c_str());
  std::fclose(log);
}

int WriteSupportReport(const std::string& modulePath, const PayloadInfo& payload, const PackedSettings& settings) {
  std::string report = "Support report of " + payload.applicationName + "\n";
  report += Section("carton") + Line("version", kCartonVersion);
  const int64_t size = RegularFileSize(modulePath.c_str());
  report += Section("executable") + Line("path", modulePath) + Line("size", std::to_string(size) + " bytes");
  std::string sha256;
  uint64_t read = 0;
  // The digest call is the condition, so sha256 is filled before it is read, and errno is read
  // only after a failure.
  report += Line("SHA-256", DigestFile(modulePath, &sha256, &read) ? sha256 : "(cannot be read: " + SystemErrorText(errno) + ")");
  // Judged by position alone: bytes after the payload's end are reported as a certificate table,
  // and the signature itself is not verified.
  report += Line("signature", payload.end < size ? "a certificate table follows the payload" : "none");
  report += Section("packed application (as carton-pack --inspect --json shows it)") + PackedFacts(payload, settings);
  report += Section("system") + Line("version", DescribeSystemVersion()) + Line("locale", DescribeUserLocale()) +
            Line("display scale", DescribeDisplayScale());
  report += Section("Java environment") + Flagged("JAVA_TOOL_OPTIONS") + Flagged("_JAVA_OPTIONS");
  DescribeInstallation(modulePath, payload, settings, &report);
  // CrashLogs writes no heading, so this has to follow DescribeInstallation directly, whose last
  // section for an installed application is the crash logs.
  CrashLogs(GetCurrentDirectoryPath(), &report);
  // Has to come after the last addition: text appended later would keep the user's name in its
  // paths.
  HideUserNames(&report);

  std::string path;
  FILE* file = CreateUniqueFile(JoinPath(TemporaryFolderPath(), payload.applicationName + "-report-"), &path);
  const bool written = file != nullptr && std::fwrite(report.data(), 1, report.size(), file) == report.size();
  // Buffered data may reach the disk only on closing, so a full write count alone doesn't prove
  // that the report is complete.
  if (file != nullptr && std::fclose(file) != 0) return 1;
  FILE* stream = LauncherMessageStream();
  if (!written) {
    std::fprintf(stream, "can't write the support report into %s\n", TemporaryFolderPath().c_str());
    return 1;
  }
  std::fprintf(stream, "the support report of %s is in %s\n", payload.applicationName.c_str(), path.c_str());
  std::fflush(stream);
  ShowFileIfUnseen(path);
  return 0;
}
