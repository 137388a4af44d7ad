// The application's private runtime: made with jlink from a JDK or taken from a zip, written
// with the dependency jars and the packed JVM options, and checked for what the launcher needs.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "extractor.h"
#include "pack_steps.h"
#include "platform.h"
#include "zip.h"

namespace {

const char* const kToolSuffix = HostTarget().programSuffix;

// The feature version (17 of "17.0.9") a JDK's "release" file names; empty when unknown.
std::string FeatureVersion(const std::string& jdk) {
  const std::string release = ReadSmallFile(JoinPath(jdk, "release"), 1 << 20);
  const std::size_t at = release.find("JAVA_VERSION=\"");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 14;
  std::size_t end = start;
  while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
  return release.substr(start, end - start);
}

// The JDK whose tools run on this machine: the target JDK itself when it is one of this
// system's, else the host's own (CARTON_HOST_JDK, JAVA_HOME), which must be of the same
// feature version to link the target's modules.
std::string ToolJdk(const std::string& jdk, const Target& target, std::string* problem) {
  if (&target == &HostTarget() && IsRegularFile(JoinPath(JoinPath(jdk, "bin"), std::string("jlink") + kToolSuffix).c_str())) {
    return jdk;
  }
  for (const char* variable : {"CARTON_HOST_JDK", "JAVA_HOME"}) {
    const char* value = GetEnvironmentValue(variable);
    if (value == nullptr || value[0] == '\0') continue;
    if (!IsRegularFile(JoinPath(JoinPath(value, "bin"), std::string("jlink") + kToolSuffix).c_str())) continue;
    if (FeatureVersion(value) != FeatureVersion(jdk)) {
      *problem = std::string("the JDK in ") + value + " is version " + FeatureVersion(value) + ", and jlink links only " +
                 "the modules of its own version: the JDK " + jdk + " is version " + FeatureVersion(jdk);
      return "";
    }
    return value;
  }
  *problem = "the JDK " + jdk + " is for " + (JdkSystem(jdk).empty() ? "another system" : JdkSystem(jdk)) +
             ", so its own jlink cannot run here: set JAVA_HOME (or CARTON_HOST_JDK) to a JDK of this system of "
             "version " + FeatureVersion(jdk) + ", whose jlink links its jmods";
  return "";
}

// The value of a "KEY=\"value\"" line of a release file.
std::string ReleaseValue(const std::string& release, const std::string& key) {
  for (std::string line : SplitLines(release)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

std::vector<std::string> SplitModules(const std::string& text) { return SplitWords(text, ", "); }

// jdeps' module list: the last line that is nothing but module names and commas (warnings, such
// as a split package, come on lines of their own before it).
std::string ModuleListLine(const std::string& output) {
  std::string list;
  for (std::string line : SplitLines(output)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    bool modules = true;
    for (const std::string& name : SplitWords(line, ",")) {
      modules = modules && !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
                    std::string::npos;
    }
    if (modules) list = line;
  }
  return list;
}

// What jdeps says went wrong, in its own words: its error line, or the message of the exception
// it died of, without the exception's class.
std::string JdepsReason(const std::string& errors, const std::string& output) {
  for (const std::string& text : {errors, output}) {
    for (std::string line : SplitLines(text)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.compare(0, 1, "\t") == 0 || line.compare(0, 3, "at ") == 0) continue;
      const std::size_t exception = line.find("Exception: ");
      if (exception != std::string::npos) return line.substr(exception + 11);
      if (line.compare(0, 7, "Error: ") == 0) return line.substr(7);
      if (line.compare(0, 9, "Exception") != 0) return line;
    }
  }
  return "no reason given";
}

std::string Tool(const std::string& toolJdk, const char* name) {
  return JoinPath(JoinPath(toolJdk, "bin"), std::string(name) + kToolSuffix);
}

}  // namespace

std::string JdkSystem(const std::string& jdk) {
  const std::string name = ReleaseValue(ReadSmallFile(JoinPath(jdk, "release"), 1 << 20), "OS_NAME");
  return name == "Darwin" ? "macOS" : name;
}

std::string CheckJdkFor(const std::string& jdk, const Target& target) {
  const std::string system = JdkSystem(jdk);
  if (system.empty()) return "";
  const std::string arch = ReleaseValue(ReadSmallFile(JoinPath(jdk, "release"), 1 << 20), "OS_ARCH");
  if (system == target.jdkSystem) return "";
  // Said as --target says it: a target with a word of its own by its name, the host's alone as native.
  const bool named = target.option[0] != '\0';
  return "the JDK " + jdk + " is for " + system + (arch.empty() ? "" : " (" + arch + ")") + ", and the launcher is a " +
         (named ? target.name : "native") + " one: give " + (named ? std::string("a ") + target.name : "this system's") +
         " JDK's folder, or pack for the other target";
}

std::vector<std::string> JdkModules(const std::string& jdk) {
  std::vector<std::string> modules;
  std::vector<DirectoryEntry> entries;
  ListDirectory(JoinPath(jdk, "jmods"), &entries);
  for (const DirectoryEntry& entry : entries) {
    const std::size_t dot = entry.name.rfind(".jmod");
    if (dot != std::string::npos && dot + 5 == entry.name.size()) modules.push_back(entry.name.substr(0, dot));
  }
  return modules;
}

namespace {

// One run of jdeps: the modules it printed, or its reason for failing.
struct JdepsRun {
  bool done = false;
  std::set<std::string> modules;
  std::string reason;
};

JdepsRun RunJdeps(const std::vector<std::string>& command, const std::vector<std::string>& jars) {
  std::vector<std::string> full = command;
  full.insert(full.end(), jars.begin(), jars.end());
  std::string output, errors;
  JdepsRun run;
  run.done = RunProgram(full, &output, &errors) == 0;
  if (run.done) {
    for (const std::string& module : SplitModules(ModuleListLine(output))) run.modules.insert(module);
  } else {
    run.reason = JdepsReason(errors, output);
  }
  return run;
}

// Runs of jdeps over each set of jars, as many at once as the machine has cores (each is a JVM
// of its own that mostly waits for one core).
std::vector<JdepsRun> RunJdepsEach(const std::vector<std::string>& command,
                                   const std::vector<std::vector<std::string>>& sets) {
  std::vector<JdepsRun> runs(sets.size());
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    for (std::size_t i = next++; i < sets.size(); i = next++) runs[i] = RunJdeps(command, sets[i]);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < std::min(cores, sets.size()); ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return runs;
}

// A jar that declares a module (in its root or for a release of its own): the kind whose
// requires jdeps must resolve, and so the kind it can fail on when one is not there.
bool IsModularJar(const std::string& path) {
  unzFile jar = OpenArchive(path);
  if (jar == nullptr) return false;
  std::vector<ArchiveEntry> entries;
  ListEntries(jar, &entries);
  unzClose(jar);
  for (const ArchiveEntry& entry : entries) {
    const std::size_t size = entry.name.size();
    if (entry.name == "module-info.class" ||
        (entry.name.compare(0, 18, "META-INF/versions/") == 0 && size > 18 &&
         entry.name.compare(size - 18, 18, "/module-info.class") == 0)) {
      return true;
    }
  }
  return false;
}

// The module whose requires jdeps could not resolve, as its reason names it ("Module a not
// found, required by b"); empty when it names none.
std::string ModuleRequiring(const std::string& reason) {
  const std::string mark = "required by ";
  const std::size_t at = reason.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  std::size_t end = start;
  while (end < reason.size() && (std::isalnum(static_cast<unsigned char>(reason[end])) || reason[end] == '.' ||
                                 reason[end] == '_')) {
    ++end;
  }
  return reason.substr(start, end - start);
}

// The name a module-info.class gives its module: the Module attribute's name. Empty for a class
// file it cannot read so.
std::string ModuleNameOfClass(const std::string& data) {
  std::size_t at = 0;
  bool good = true;
  auto u1 = [&]() -> unsigned {
    if (at + 1 > data.size()) good = false;
    return good ? static_cast<unsigned char>(data[at++]) : 0;
  };
  auto u2 = [&]() -> unsigned { const unsigned high = u1(); return (high << 8) | u1(); };
  auto u4 = [&]() -> uint32_t { const uint32_t high = u2(); return (high << 16) | u2(); };
  auto skip = [&](std::size_t count) { at = at + count <= data.size() ? at + count : (good = false, data.size()); };
  if (u4() != 0xCAFEBABE) return "";
  skip(4);
  const unsigned count = u2();
  std::vector<std::string> utf8(count);
  std::vector<unsigned> moduleName(count, 0);
  for (unsigned i = 1; good && i < count; ++i) {
    const unsigned tag = u1();
    if (tag == 1) {
      const unsigned length = u2();
      if (at + length <= data.size()) utf8[i] = data.substr(at, length);
      skip(length);
    } else if (tag == 19) {
      moduleName[i] = u2();
    } else if (tag == 7 || tag == 8 || tag == 16 || tag == 20) {
      skip(2);
    } else if (tag == 15) {
      skip(3);
    } else if (tag == 3 || tag == 4 || (tag >= 9 && tag <= 12) || tag == 17 || tag == 18) {
      skip(4);
    } else if (tag == 5 || tag == 6) {
      skip(8);
      ++i;
    } else {
      return "";
    }
  }
  skip(6);
  skip(2 * static_cast<std::size_t>(u2()));  // interfaces
  for (int members = 0; members < 2 && good; ++members) {  // fields, then methods
    for (unsigned n = u2(); good && n > 0; --n) {
      skip(6);
      for (unsigned a = u2(); good && a > 0; --a) {
        skip(2);
        skip(u4());
      }
    }
  }
  for (unsigned a = u2(); good && a > 0; --a) {
    const unsigned name = u2();
    const uint32_t length = u4();
    if (good && name < count && utf8[name] == "Module" && length >= 2) {
      const unsigned module = u2();
      if (good && module < count && moduleName[module] < count) return utf8[moduleName[module]];
      return "";
    }
    skip(length);
  }
  return "";
}

// The module a jar declares (in its root, or for a release of its own); empty when none.
std::string DeclaredModule(const std::string& jar) {
  unzFile archive = OpenArchive(jar);
  if (archive == nullptr) return "";
  std::vector<ArchiveEntry> entries;
  ListEntries(archive, &entries);
  unzClose(archive);
  for (const ArchiveEntry& entry : entries) {
    const std::size_t size = entry.name.size();
    const bool declares = entry.name == "module-info.class" ||
                          (entry.name.compare(0, 18, "META-INF/versions/") == 0 && size > 18 &&
                           entry.name.compare(size - 18, 18, "/module-info.class") == 0);
    std::string data;
    if (declares && ReadArchiveEntry(jar, entry.name, 1 << 20, &data)) {
      const std::string name = ModuleNameOfClass(data);
      if (!name.empty()) return name;
    }
  }
  return "";
}

// The jars whose run together failed, read apart: the plain jars once, together, and each
// modular jar by itself, all at the same time. Should the plain jars fail too (split packages, a
// class jdeps cannot read), each of them by itself.
void FindModulesJarByJar(const std::vector<std::string>& command, const std::vector<std::string>& jars,
                         std::set<std::string>* found, std::vector<std::pair<std::string, std::string>>* unanalysable) {
  std::vector<std::string> plain;
  std::vector<std::vector<std::string>> sets(1);
  for (const std::string& jar : jars) {
    if (IsModularJar(jar)) {
      sets.push_back({jar});
    } else {
      plain.push_back(jar);
    }
  }
  if (plain.empty() || sets.size() == 1) {
    sets.clear();
    for (const std::string& jar : jars) sets.push_back({jar});
  } else {
    sets[0] = plain;
  }
  std::vector<JdepsRun> runs = RunJdepsEach(command, sets);
  if (sets.size() > 1 && sets[0].size() > 1 && !runs[0].done) {
    std::vector<std::vector<std::string>> each;
    for (const std::string& jar : sets[0]) each.push_back({jar});
    std::vector<JdepsRun> more = RunJdepsEach(command, each);
    sets.erase(sets.begin());
    runs.erase(runs.begin());
    sets.insert(sets.end(), each.begin(), each.end());
    runs.insert(runs.end(), more.begin(), more.end());
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (runs[i].done) {
      found->insert(runs[i].modules.begin(), runs[i].modules.end());
    } else {
      unanalysable->emplace_back(sets[i].front(), runs[i].reason);
    }
  }
}

}  // namespace

std::string FindModules(const std::string& jdk, const std::vector<std::string>& jars, ModuleSearch* search) {
  std::string problem;
  // jdeps reads the application's classes, whichever system the runtime is for.
  const std::string toolJdk = ToolJdk(jdk, HostTarget(), &problem);
  if (toolJdk.empty()) return problem;
  std::vector<std::string> command = {Tool(toolJdk, "jdeps"), "--print-module-deps", "--ignore-missing-deps"};
  const std::string feature = FeatureVersion(toolJdk);
  if (!feature.empty()) command.insert(command.end(), {"--multi-release", feature});
  std::set<std::string> found;
  JdepsRun whole = RunJdeps(command, jars);
  std::vector<std::string> rest = jars;
  // jdeps names the module whose requires it cannot resolve: the jar that declares it is set
  // aside and the others read again at once, with no run per jar.
  for (int round = 0; round < 16 && !whole.done; ++round) {
    const std::string module = ModuleRequiring(whole.reason);
    std::vector<std::string> kept;
    for (const std::string& jar : rest) {
      if (!module.empty() && DeclaredModule(jar) == module) {
        search->unanalysable.emplace_back(jar, whole.reason);
      } else {
        kept.push_back(jar);
      }
    }
    if (kept.size() == rest.size() || kept.empty()) break;
    rest = kept;
    whole = RunJdeps(command, rest);
  }
  if (whole.done) {
    found = whole.modules;
  } else {
    FindModulesJarByJar(command, rest, &found, &search->unanalysable);
  }
  search->modules.clear();
  for (const std::string& module : found) search->modules += (search->modules.empty() ? "" : ",") + module;
  if (search->modules.empty()) search->modules = "java.base";
  return "";
}

int64_t ExtraModuleBytes(const std::string& jdk, const std::string& needed) {
  // The modules the needed ones reach, as the host's java resolves them.
  std::set<std::string> reached;
  std::string problem, output;
  const std::string toolJdk = ToolJdk(jdk, HostTarget(), &problem);
  if (!toolJdk.empty() &&
      RunProgram({Tool(toolJdk, "java"), "--limit-modules", needed, "--list-modules"}, &output, nullptr) == 0) {
    for (const std::string& line : SplitLines(output)) reached.insert(line.substr(0, line.find_first_of("@\r ")));
  }
  for (const std::string& module : SplitModules(needed)) reached.insert(module);
  int64_t bytes = 0;
  for (const std::string& module : JdkModules(jdk)) {
    if (reached.count(module) != 0) continue;
    const int64_t size = RegularFileSize(JoinPath(JoinPath(jdk, "jmods"), module + ".jmod").c_str());
    if (size > 0) bytes += size;
  }
  return bytes;
}

std::string LinkRuntime(const std::string& jdk, const std::string& modules, const Target& target,
                        const std::string& image) {
  const std::string jmods = JoinPath(jdk, "jmods");
  if (!IsDirectoryPath(jmods.c_str())) return "the JDK " + jdk + " has no jmods directory to make a runtime from";
  std::string problem;
  const std::string toolJdk = ToolJdk(jdk, target, &problem);
  if (toolJdk.empty()) return problem;
  std::vector<std::string> command = {Tool(toolJdk, "jlink"), "--module-path", jmods, "--add-modules", modules,
                                      "--strip-debug", "--no-header-files", "--no-man-pages", "--output", image};
  // A class-data-sharing archive is made by running the new runtime, which only works here
  // when it is one of this system's.
  if (&target == &HostTarget()) command.push_back("--generate-cds-archive");
  // Its words (and the class-data dump's dozens of harmless warnings) are shown only when it fails.
  std::string words;
  const int status = RunProgram(command, &words, &words);
  if (status != 0) {
    std::fputs(words.c_str(), stderr);
    return "jlink could not make the runtime (status " + std::to_string(status) + "), as it says above";
  }
  const std::string library = PathInside(image, target.jvmLibrary);
  if (!IsRegularFile(library.c_str())) {
    return std::string("the runtime made from ") + jdk + " has no " + target.jvmLibrary +
           ": it is not a JDK for the launcher's system";
  }
  return "";
}

std::string CheckRuntime(const std::string& path, const Target& target) {
  const std::string jvmLibrary = RuntimeEntryName(target.jvmLibrary);
  unzFile runtime = OpenArchive(path);
  if (runtime == nullptr) return "can't open the runtime " + path + " as a zip archive";
  std::vector<ArchiveEntry> entries;
  const bool listed = ListEntries(runtime, &entries);
  unzClose(runtime);
  if (!listed) return "the runtime archive " + path + " is damaged";
  bool hasJvm = false;
  std::set<std::string> seen, folded;
  for (const ArchiveEntry& entry : entries) {
    if (!seen.insert(entry.name).second) return "the runtime archive holds two entries named " + entry.name;
    if (target.windowsNames) {
      const std::string problem = WindowsNameProblem(entry.name);
      if (!problem.empty()) {
        return "the runtime archive's entry '" + entry.name + "' cannot be installed on " + target.name + ": " + problem;
      }
    }
    // A system that names files without regard to case: the second would overwrite the first.
    if (target.foldsCase && !folded.insert(ToUpper(entry.name)).second) {
      return std::string("the runtime archive holds two entries whose names differ only in case, which ") +
             target.name + " takes for one file: " + entry.name;
    }
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    bool below = name.compare(0, 4, "jre/") == 0;
    for (std::size_t pos = 0; below && pos <= name.size();) {
      std::size_t end = name.find('/', pos);
      if (end == std::string::npos) end = name.size();
      if (end - pos == 2 && name.compare(pos, 2, "..") == 0) below = false;
      pos = end + 1;
    }
    if (!below) return "the runtime archive's entry '" + entry.name + "' does not lie below jre/";
    hasJvm = hasJvm || name == jvmLibrary;
  }
  if (!hasJvm) return "the runtime archive has no " + jvmLibrary + " for this launcher";
  return "";
}

std::vector<std::string> RuntimeModules(const std::string& zip) {
  std::string release;
  if (!ReadArchiveEntry(zip, RuntimeEntryName("release"), 1 << 20, &release)) return {};
  return SplitModules(ReleaseValue(release, "MODULES"));
}

bool RuntimeHasEntry(const std::string& zip, const std::string& entry) {
  unzFile archive = OpenArchive(zip);
  if (archive == nullptr) return false;
  const bool found = unzLocateFile(archive, entry.c_str(), 1) == UNZ_OK;
  unzClose(archive);
  return found;
}

std::string CheckUserRuntime(const std::string& zip) {
  unzFile runtime = OpenArchive(zip);
  if (runtime == nullptr) return "can't open the runtime " + zip + " as a zip archive";
  std::vector<ArchiveEntry> entries;
  const bool listed = ListEntries(runtime, &entries);
  unzClose(runtime);
  if (!listed) return "the runtime archive " + zip + " is damaged";
  for (const ArchiveEntry& entry : entries) {
    // One spelling a file: another ("jre//x", "jre/./x") may come to the same file as a name
    // that is checked, or that the launcher reads, once installed.
    const std::string spelling = EntryNameSpellingProblem(entry.name);
    if (!spelling.empty()) {
      return "the runtime archive " + zip + " holds the entry '" + entry.name + "', and " + spelling +
             ": carton-pack takes only names of plain segments separated by one /";
    }
    const std::string name = EntryFileKey(entry.name);
    if (name == EntryFileKey(kPackedSettingsEntry) || name == EntryFileKey(kJavaOptionsEntry)) {
      return "the runtime archive " + zip + " holds " + entry.name +
             ", a name carton-pack keeps for the settings it packs: remove it (give JVM options with --java-option)";
    }
  }
  return "";
}

namespace {

std::string CheckFolderTree(const std::string& folder, const std::string& root, const std::string& rootReal,
                            std::vector<std::string>* notes) {
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(folder, &entries)) return "can't read the folder " + folder;
  for (const DirectoryEntry& item : entries) {
    const std::string path = JoinPath(folder, item.name);
    if (item.isLink) {
      const std::string target = RealPath(path);
      const bool inside = !target.empty() && target.compare(0, rootReal.size() + 1, rootReal + kPathSeparator) == 0;
      if (!inside || !IsRegularFile(target.c_str())) {
        return "the link " + path + " in --add-dir " + root +
               " names something that is not a file inside that folder: replace it by what it names, or remove it";
      }
    } else if (IsSpecialFile(path.c_str())) {
      return path + " in --add-dir " + root + " is a named pipe, socket or device, which cannot be packed";
    } else if (item.isDirectory) {
      const std::string problem = CheckFolderTree(path, root, rootReal, notes);
      if (!problem.empty()) return problem;
      continue;
    }
    const uint32_t mode = UnixFileMode(path.c_str());
    if ((mode & ~kPackedModeBits & 07777) != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
      notes->push_back(path + " (mode " + text + ") is packed without write permission for others and set-ID bits");
    }
  }
  return "";
}

}  // namespace

std::string CheckAddedFolder(const std::string& folder, std::vector<std::string>* notes) {
  return CheckFolderTree(folder, folder, RealPath(folder), notes);
}

bool IsJdkArchive(const std::string& path) {
  auto endsWith = [&path](const char* suffix) {
    const std::string end = suffix;
    return path.size() > end.size() && ToUpper(path.substr(path.size() - end.size())) == ToUpper(end);
  };
  return IsRegularFile(path.c_str()) && (endsWith(".zip") || endsWith(".tar.gz") || endsWith(".tgz"));
}

std::string UnpackJdkArchive(const std::string& archive, const std::string& folder, std::string* jdk) {
  const std::string upper = ToUpper(archive);
  if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".ZIP") == 0) {
    const std::string back = GetCurrentDirectoryPath();
    ExtractionRequest request;
    request.archive = archive;
    request.target = folder;
    request.quiet = true;
    request.existing = ExistingFiles::kReplace;
    const ExtractionOutcome unpacked = ExtractArchive(request);
    ChangeDirectory(back.c_str());
    if (!unpacked.done()) {
      return "can't unpack the JDK archive " + archive + (unpacked.problem.empty() ? "" : ": " + unpacked.problem);
    }
  } else {
    std::string words;
    if (RunProgram({"tar", "-xzf", archive, "-C", folder}, &words, &words) != 0) {
      const std::vector<std::string> said = SplitLines(words);
      return "can't unpack the JDK archive " + archive + " with tar" + (said.empty() ? "" : ": " + said.front());
    }
  }
  // The JDK is the archive's top folder (or the archive itself), or macOS's Contents/Home in it.
  std::vector<std::string> candidates = {folder};
  std::vector<DirectoryEntry> entries;
  ListDirectory(folder, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (!entry.isDirectory || entry.isLink) continue;
    candidates.push_back(JoinPath(folder, entry.name));
    candidates.push_back(JoinPath(JoinPath(JoinPath(folder, entry.name), "Contents"), "Home"));
  }
  for (const std::string& candidate : candidates) {
    if (IsDirectoryPath(JoinPath(candidate, "jmods").c_str()) || IsRegularFile(JoinPath(candidate, "release").c_str())) {
      *jdk = candidate;
      return "";
    }
  }
  return "the archive " + archive + " holds no JDK (no folder with jmods or a release file)";
}
