// The order of carton-pack's pack, once its command line is read (pack_options) and checked
// (pack_request): every input and the output's place checked first, then the jars and their
// class path, the manifest, the runtime, the launcher's identity, the packed file, and a
// summary of what went in.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "manifest_version.h"
#include "pack_steps.h"
#include "packer.h"
#include "payload.h"
#include "platform.h"
#include "extractor.h"
#include "tree_removal.h"

// Turns carton-pack's command line into one packed application, or runs one of the smaller
// commands (help, version, inspect, key pair, feed). The words are matched against a table of
// options that fill a PackRequest; a Pack then carries that request through a fixed list of steps.
// Each step reads what earlier ones left in the Pack and returns an empty string, or the message
// that ends the run. The order matters: target, class path, scratch folder and manifest requests
// are settled before the steps that use them. Temporary folders go with the Pack, on success and
// on failure.
const char* const kToolVersion = "carton-pack 1.1.0";

namespace {

// Every failure of the pack ends up here: one message on stderr, status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n", message.c_str());
  return 1;
}

// For a command line that can't be understood, as opposed to input that was refused: the help
// follows the message, both on stderr, and status 2 lets a script tell this from Fail's status 1.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n%s", message.c_str(), PackUsage().c_str());
  return 2;
}

std::string Megabytes(int64_t bytes) {
  char text[32];
  // Decimal megabytes, a million bytes each: 52428800 bytes print as 52.4 MB, not 50. Even the
  // largest int64_t takes fewer than the 32 characters of the buffer.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// The pack's temporary folder, removed whatever happens.
struct Scratch {
  // Empty until a folder has been made, which is how the destructor knows there is nothing to
  // remove. A copy of this struct would remove the folder a second time, or while the original
  // still needs it, so the Pack that holds it is handed on by reference.
  std::string directory;
  ~Scratch() {
    if (!directory.empty()) RemoveDirectoryTree(directory.c_str());
  }
};

// A class's name as people write it, with dots.
std::string DottedName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

std::vector<std::string> SplitList(const std::string& text) { return SplitWords(text, ", "); }

std::string JoinList(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  // The separator goes in once there is text before it, so an empty item at the start of the list
  // leaves no separator behind.
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// As java does, an Add-Opens or Add-Exports of the manifest that names a module the runtime does
// not have is passed by (the JDK's own launcher ignores it): its option goes, with a note.
void SkipMissingModules(const std::vector<std::string>& available, ManifestRequests* asked,
                        std::vector<std::string>* modules, std::vector<std::string>* notes) {
  if (available.empty()) return;  // a runtime that names none: nothing to tell
  auto missing = [&available](const std::string& module) {
    return std::find(available.begin(), available.end(), module) == available.end();
  };
  // The requests to keep are gathered in a list of their own and swapped in at the end, as erasing
  // from asked->modules while walking it would invalidate the loop.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& module : asked->modules) {
    const bool exported = module.second == "Add-Opens" || module.second == "Add-Exports";
    // A request of another kind is kept even when its module is missing: passing it by silently
    // would change what the application gets, so the callers check what remains and refuse it by
    // name.
    if (!exported || !missing(module.first)) {
      kept.push_back(module);
      continue;
    }
    notes->push_back("the jar's " + module.second + " names the module " + module.first +
                     ", which the runtime does not have; passed by, as java does");
    modules->erase(std::remove(modules->begin(), modules->end(), module.first), modules->end());
    // The slash at the end closes the module's name: "--add-opens=java.base/" does not match an
    // option for a module called java.base.extra. Left in place, the option would name a module
    // the runtime lacks.
    const std::string prefix = (module.second == "Add-Opens" ? "--add-opens=" : "--add-exports=") + module.first + "/";
    asked->javaOptions.erase(std::remove_if(asked->javaOptions.begin(), asked->javaOptions.end(),
                                            [&prefix](const std::string& option) {
                                              return option.compare(0, prefix.size(), prefix) == 0;
                                            }),
                             asked->javaOptions.end());
  }
  asked->modules = kept;
}

// One pack, filled in by its steps in turn.
struct Pack {
  // Not just what the user typed: steps complete it as they go. ValidateInputs strips destinations
  // from addDirs and turns a JDK archive into its unpacked folder, and ExtractNativeLibraries adds
  // a folder of its own.
  PackRequest request;
  std::vector<std::string> notes;
  // The launcher's path, and its bytes. The bytes are what ApplyLauncherIdentity changes and
  // WritePacked writes.
  std::string launcher, launcherImage;
  // Null until ValidateInputs has chosen it; the later steps dereference it without asking, so
  // none of them may come before that one.
  const Target* target = nullptr;
  // A JDK given as an archive is unpacked here; every other scratch file goes into the other,
  // a folder of our own which nobody else can plant a link in.
  Scratch unpackedJdk, scratch;
  // The jars beside the main one, which is not in this list: every step that needs all jars puts
  // request.jar in front itself, as the main jar comes first on the class path.
  std::vector<ClassPathJar> classPath;
  std::vector<std::string> mainFolders;  // the main jar's Class-Path folder entries, left out
  JarFacts jar;
  std::string mainClass;     // as the launcher hands it to the JVM, with slashes
  std::string mainClassJar;  // the packed jar that holds it
  VersionChoice version;
  // The manifest as it will be packed. It begins as the one ChooseVersion returns and gains the
  // splash screen and class path in SettleManifest, while jar.manifest keeps the original to
  // compare with.
  std::string manifest;
  ManifestRequests asked;
  // Either the user's jar untouched or application.jar in the scratch folder, when the manifest or
  // the entries had to change.
  std::string jarToPack;
  PackedSettings settings;
  std::vector<std::string> modules;
  bool everyModule = false;  // jdeps could not analyse a jar: the JDK's whole set
  std::string runtimeToPack;
  std::vector<NativeLibrary> nativeLibraries;
};

// Each input file is a file, there.
std::string CheckInputFiles(const PackRequest& request) {
  std::vector<std::pair<const char*, std::string>> inputs = {{"--jar", request.jar}};
  if (!request.runtime.empty()) inputs.emplace_back("--runtime", request.runtime);
  for (const std::string& jar : request.addJars) inputs.emplace_back("--add-jar", jar);
  for (const std::string& file : request.addFiles) inputs.emplace_back("--add-file", file);
  if (!request.splash.empty()) inputs.emplace_back("--splash", request.splash);
  if (!request.icon.empty()) inputs.emplace_back("--icon", request.icon);
  for (const auto& input : inputs) {
    if (IsDirectoryPath(input.second.c_str())) {
      return input.second + " is a folder, and " + input.first + " takes a file" +
             (std::string(input.first) == "--add-file" ? " (--add-dir takes a folder)" : "");
    }
    if (!IsRegularFile(input.second.c_str())) return "no such file: " + input.second;
  }
  return "";
}

// Each --add-dir SRC=DEST: the folder, and where it goes below jre/app/ (by default its own name).
std::string SettleAddedFolders(Pack& pack) {
  PackRequest& request = pack.request;
  for (std::string& folder : request.addDirs) {
    std::string destination;
    const std::size_t equals = folder.rfind('=');
    if (!IsDirectoryPath(folder.c_str()) && equals != std::string::npos) {
      destination = folder.substr(equals + 1);
      folder.erase(equals);
      const std::string problem = CheckDestination(destination);
      if (!problem.empty()) return "--add-dir " + folder + "=" + destination + ": " + problem;
    }
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (destination.empty()) destination = FileNameOf(folder);
    request.addDirDestinations.push_back(destination);
    if (!IsDirectoryPath(folder.c_str())) return "no such folder: " + folder;
    const std::string problem = CheckAddedFolder(folder, &pack.notes);
    if (!problem.empty()) return problem;
  }
  return "";
}

// Every input and the output's place, before anything slow runs.
std::string ValidateInputs(Pack& pack) {
  PackRequest& request = pack.request;
  std::string problem = FindLauncher(request, &pack.launcher);
  if (!problem.empty()) return problem;
  problem = CheckInputFiles(request);
  if (!problem.empty()) return problem;
  problem = CheckTextOptions(request);
  if (!problem.empty()) return problem;
  problem = SettleAddedFolders(pack);
  if (!problem.empty()) return problem;
  problem = CheckApplicationName(request.name);
  if (!problem.empty()) return problem;
  problem = ReadLauncherImage(pack.launcher, &pack.launcherImage);
  if (!problem.empty()) return problem;
  // --target decides; a launcher given for it must be one of that target's.
  const Target& launcherKind = TargetOfLauncher(pack.launcher);
  pack.target = request.target.empty() ? &launcherKind : TargetNamed(request.target);
  if (pack.target != &launcherKind) {
    return std::string("the launcher ") + pack.launcher + " is a " + launcherKind.name + " launcher, and --target " +
           request.target + " packs for " + pack.target->name + ": give a " + pack.target->name +
           " launcher, or leave out --launcher";
  }
  // A native application's icon is a PNG that its desktop entry shows.
  const bool nativeIcon = !request.icon.empty() && !pack.target->identityResources;
  if (nativeIcon) {
    std::string png;
    if (!ReadFileBytes(request.icon, &png, 4 * 1024 * 1024)) return "can't read the icon " + request.icon;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.size() < 24 || png.compare(12, 4, "IHDR") != 0) {
      return "--icon " + request.icon + ": a native launcher's icon is a PNG image";
    }
  }
  const bool identityGiven = (!request.icon.empty() && !nativeIcon) || !request.productName.empty() || !request.company.empty() ||
                             !request.description.empty() || !request.copyright.empty() || !request.fileVersion.empty();
  if (identityGiven && !pack.target->identityResources) {
    return "--icon, --product-name, --company, --description, --copyright and --file-version are for a Windows "
           "launcher";
  }
  uint16_t fileVersion[4];
  if (!request.fileVersion.empty()) {
    problem = ParseFileVersion(request.fileVersion, fileVersion);
    if (!problem.empty()) return problem;
  }
  // A JDK archive, as a CI job downloads it: unpacked into a private folder, then used as one.
  if (!request.jdk.empty() && IsJdkArchive(request.jdk)) {
    pack.unpackedJdk.directory = MakeTemporaryDirectory();
    if (pack.unpackedJdk.directory.empty()) return "can't make a temporary folder: " + SystemErrorText(errno);
    problem = UnpackJdkArchive(request.jdk, pack.unpackedJdk.directory, &request.jdk);
    if (!problem.empty()) return problem;
  }
  if (!request.jdk.empty()) {
    if (!IsDirectoryPath(request.jdk.c_str())) return "no such JDK directory or archive: " + request.jdk;
    problem = CheckJdkFor(request.jdk, *pack.target);
    if (!problem.empty()) return problem;
  }
  return CheckOutputPlace(request.output);
}

// The pack's own folder for the files it writes, made once.
std::string MakeScratch(Pack& pack) {
  // May be called by any step that is about to write a file; the second and later calls do
  // nothing, so all steps share one folder.
  if (!pack.scratch.directory.empty()) return "";
  pack.scratch.directory = MakeTemporaryDirectory();
  return pack.scratch.directory.empty() ? "can't make a temporary folder: " + SystemErrorText(errno) : "";
}

// A library whose Class-Path named folders is packed as a copy that no longer names them: the
// folders were left out, and installed the names would reach what lies around jre/app/ (class
// data cannot cover a class path with a folder on it).
std::string WithoutFolderEntries(Pack& pack) {
  for (std::size_t i = 0; i < pack.classPath.size(); ++i) {
    ClassPathJar& dependency = pack.classPath[i];
    if (dependency.folders.empty()) continue;
    JarFacts facts;
    std::string problem = InspectJar(dependency.path, &facts);
    if (!problem.empty()) return problem;
    if (facts.signedJar) {
      pack.notes.push_back("the jar " + FileNameOf(dependency.path) + " is signed, so its packed copy still names " +
                           JoinList(dependency.folders, " ") + " on its Class-Path");
      continue;
    }
    std::vector<std::string> kept;
    const std::vector<std::string> lines = SplitLines(facts.manifest);
    for (const std::string& entry : SplitWords(MainAttribute(lines, "Class-Path"), " ")) {
      // The entries are compared as written: from "lib/a.jar conf/" with conf/ among the folders,
      // lib/a.jar remains. The order of the others is kept, as it decides which jar a class is
      // found in first.
      if (std::find(dependency.folders.begin(), dependency.folders.end(), entry) == dependency.folders.end()) {
        kept.push_back(entry);
      }
    }
    problem = MakeScratch(pack);
    if (!problem.empty()) return problem;
    // The copy is numbered rather than named after the library, so a dependency called
    // application.jar can't meet the main jar's copy in the same folder. MakeRuntime installs it
    // under the original file name, which stays in path.
    dependency.packed = JoinPath(pack.scratch.directory, "library-" + std::to_string(i) + ".jar");
    problem = WriteJarWithManifest(dependency.path, dependency.packed, facts,
                                   SetMainAttribute(facts.manifest, "Class-Path", JoinList(kept, " ")));
    if (!problem.empty()) return "can't write " + pack.request.output + ": " + problem;
  }
  return "";
}

// The main class, searched as java -cp searches it: the main jar, then every jar of its class path.
std::string FindMainClass(Pack& pack) {
  // Entries in a jar are named with slashes, as pack.mainClass is by now: com/example/Main.class.
  // ReadClassPath has to have converted the name and read pack.jar before it calls this.
  const std::string entry = pack.mainClass + ".class";
  pack.mainClassJar = pack.request.jar;
  if (HasEntry(pack.jar, entry)) return "";
  for (const ClassPathJar& dependency : pack.classPath) {
    JarFacts facts;
    const std::string problem = InspectJar(dependency.path, &facts);
    if (!problem.empty()) return problem;
    // The first jar that holds the class wins, as on a class path, and the jars after it are not
    // opened. The result serves the summary; the class path itself does not change.
    if (HasEntry(facts, entry)) {
      pack.mainClassJar = dependency.path;
      return "";
    }
  }
  return std::string("no packed jar holds the class ") + DottedName(pack.mainClass) + " (looked in " +
         FileNameOf(pack.request.jar) + (pack.classPath.empty() ? "" : " and the jars of its class path") + ")";
}

// The jars, read whole (a damaged one would otherwise fail at every start), their class path,
// and the main class.
std::string ReadClassPath(Pack& pack) {
  const PackRequest& request = pack.request;
  std::string problem = TestArchive(request.jar, "the jar");
  if (!problem.empty()) return problem;
  if (request.allowMissingClassPath) {
    pack.notes.push_back("--allow-missing-class-path is what carton-pack does anyway now: a Class-Path entry that is "
                         "not there is left out with a note (--strict-class-path refuses it)");
  }
  problem = CollectClassPath(request.jar, request.addJars, request.strictClassPath, &pack.classPath, &pack.notes,
                             &pack.mainFolders);
  if (!problem.empty()) return problem;
  std::vector<std::string> jarPaths;
  for (const ClassPathJar& jar : pack.classPath) jarPaths.push_back(jar.path);
  problem = TestArchives(jarPaths, "the jar");
  if (!problem.empty()) return problem;
  std::set<std::string> installedNames;
  for (const ClassPathJar& jar : pack.classPath) {
    // Installed jars share one folder and lose their own: a/util.jar and b/util.jar would both
    // become util.jar there, and one would replace the other.
    if (!installedNames.insert(FileNameOf(jar.path)).second) {
      return "two added jars are named " + FileNameOf(jar.path) + ": they would land on one file";
    }
  }
  for (const std::string& added : request.addFiles) {
    if (!installedNames.insert(FileNameOf(added)).second) return "two things to add are named " + FileNameOf(added);
  }
  // Folders may share a parent below jre/app/ (jedit/modes, jedit/macros), never a place: not
  // one inside another, not one where a jar or file goes.
  const std::vector<std::string>& folders = request.addDirDestinations;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Jars and files lie directly in jre/app/, so just the first part of a folder's destination
    // can meet one of them: jedit/modes is looked up as jedit.
    const std::string top = folders[i].substr(0, folders[i].find('/'));
    if (installedNames.count(top) != 0) return "two things to add are named " + top;
    for (std::size_t j = 0; j < i; ++j) {
      // The slash at the end makes the prefix test go by whole parts. "jedit/mod/" is no prefix of
      // "jedit/modes/", while "jedit/" is, and an equal pair is a prefix of itself.
      const std::string a = folders[i] + "/", b = folders[j] + "/";
      if (a.compare(0, b.size(), b) == 0 || b.compare(0, a.size(), a) == 0) {
        return "two folders to add land on one place: " + folders[j] + " and " + folders[i];
      }
    }
  }
  problem = WithoutFolderEntries(pack);
  if (!problem.empty()) return problem;
  if (!request.runtime.empty()) {
    problem = TestArchive(request.runtime, "the runtime");
    if (problem.empty()) problem = CheckUserRuntime(request.runtime);
    if (!problem.empty()) return problem;
  }
  problem = InspectJar(request.jar, &pack.jar);
  if (!problem.empty()) return problem;
  const std::vector<std::string> lines = SplitLines(pack.jar.manifest);
  pack.mainClass = request.mainClass.empty() ? MainAttribute(lines, "Main-Class") : request.mainClass;
  if (pack.mainClass.empty()) return "no main class: give --main-class or a Main-Class line in the jar's manifest";
  // The form the launcher hands to the JVM. A name typed with slashes already passes through
  // unchanged, and DottedName turns it back for messages.
  std::replace(pack.mainClass.begin(), pack.mainClass.end(), '.', '/');
  return FindMainClass(pack);
}

// The manifest: version, class path, splash screen, and what it asks of the JVM; the jar is
// written anew when its manifest changes.
std::string SettleManifest(Pack& pack) {
  const PackRequest& request = pack.request;
  JarFacts& jar = pack.jar;
  std::vector<std::string> lines = SplitLines(jar.manifest);
  // Comes first, since it starts from the jar's own manifest; the splash screen and class path
  // below are then written on top of its result.
  std::string problem = ChooseVersion(request, jar, lines, &pack.version);
  if (!problem.empty()) return problem;
  pack.manifest = pack.version.manifest;
  std::vector<std::pair<std::string, std::string>> jarAdditions;
  // The jar's own SplashScreen-Image serves as it is; --splash is shown in its place.
  if (!request.splash.empty()) {
    const std::string own = MainAttribute(lines, "SplashScreen-Image");
    if (!own.empty()) {
      pack.notes.push_back("the jar names its own splash screen (" + own + "); --splash " +
                           FileNameOf(request.splash) + " is shown instead");
    }
    // Beside the jar's own entries, never over one of them.
    std::string entry = FileNameOf(request.splash);
    // An image called logo.png becomes carton-splash-logo.png when the jar has a logo.png already,
    // so the application's own file keeps its content.
    if (HasEntry(jar, entry)) entry = "carton-splash-" + entry;
    jarAdditions.emplace_back(entry, request.splash);
    pack.manifest = SetMainAttribute(pack.manifest, "SplashScreen-Image", entry);
    // The facts about the jar must match what will be written: ReadManifestRequests below gets
    // them along with a manifest that now names this image.
    jar.entries.push_back({entry, {}});
  }
  if (!pack.classPath.empty() || !pack.mainFolders.empty()) {
    std::vector<std::string> installed;
    for (const ClassPathJar& dependency : pack.classPath) installed.push_back(dependency.path);
    // The old Class-Path is taken from lines, which still holds the jar's original manifest here;
    // it is split anew just below. Folders left out of the pack are passed along, which is why a
    // jar with nothing but folder entries comes this way too.
    pack.manifest =
        SetMainAttribute(pack.manifest, "Class-Path", ClassPathValue(MainAttribute(lines, "Class-Path"), installed, pack.mainFolders));
  }
  // Split again so that the requests are read from the manifest as it will be packed, with the new
  // splash screen in it.
  lines = SplitLines(pack.manifest);
  problem = ReadManifestRequests(lines, jar, &pack.asked);
  if (!problem.empty()) return "the jar " + request.jar + "'s manifest: " + problem;

  // Made here even when the jar needs no copy, as ExtractNativeLibraries and MakeRuntime write
  // into this folder without making it themselves.
  problem = MakeScratch(pack);
  if (!problem.empty()) return problem;
  pack.jarToPack = request.jar;
  // A jar without a manifest is written anew in any case, and so is one that gains an image;
  // otherwise the user's file is packed as it is.
  if (pack.manifest != jar.manifest || !jar.hasManifest || !jarAdditions.empty()) {
    if (jar.signedJar) {
      return "the jar " + request.jar +
             " is signed, and its manifest would have to change (its version line or class path), which breaks "
             "the signature: put \"Version: " + std::to_string(pack.version.version) +
             "\" (and the Class-Path) into the manifest before signing, or leave out --version";
    }
    pack.jarToPack = JoinPath(pack.scratch.directory, "application.jar");
    problem = WriteJarWithManifest(request.jar, pack.jarToPack, jar, pack.manifest, jarAdditions);
    if (!problem.empty()) return "can't write " + request.output + ": " + problem;
  }
  return "";
}

// The jars' native libraries, installed below jre/app/native as an added folder, with the
// properties that make their libraries load them from there.
std::string ExtractNativeLibraries(Pack& pack) {
  PackRequest& request = pack.request;
  if (!request.extractNativeLibraries) return "";
  std::vector<std::string> jars = {request.jar};
  for (const ClassPathJar& dependency : pack.classPath) jars.push_back(dependency.path);
  std::string problem = FindNativeLibraries(jars, *pack.target, &pack.nativeLibraries);
  // Ends the step both ways: with the message when the search failed, and with an empty string
  // when the jars hold no library for this target.
  if (!problem.empty() || pack.nativeLibraries.empty()) return problem;
  for (const std::string& added : request.addDirDestinations) {
    if (added.substr(0, added.find('/')) == kNativeLibraryFolder) return "two things to add are named native";
  }
  const std::string folder = JoinPath(pack.scratch.directory, kNativeLibraryFolder);
  problem = WriteNativeLibraries(pack.nativeLibraries, folder);
  if (!problem.empty()) return problem;
  // From here on the libraries are an --add-dir like any other, and MakeRuntime packs them without
  // a case of its own.
  request.addDirs.push_back(folder);
  request.addDirDestinations.push_back(kNativeLibraryFolder);
  // Added to the manifest's options, which MakeRuntime writes ahead of those from --java-option.
  for (const std::string& option : NativeLibraryOptions(pack.nativeLibraries, *pack.target)) pack.asked.javaOptions.push_back(option);
  pack.settings.nativeLibraries = DescribeNativeLibraries(pack.nativeLibraries);
  return "";
}

// The modules of a runtime made from the JDK: what jdeps finds (or --modules), what is added,
// and what the manifest asks; every one the JDK has.
std::string ChooseModules(Pack& pack) {
  const PackRequest& request = pack.request;
  std::string found = request.modules;
  const std::vector<std::string> known = JdkModules(request.jdk);
  std::vector<std::string>& modules = pack.modules;
  // A list given with --modules replaces the search, so jdeps does not run at all then;
  // --add-modules and the manifest's requests are still added to it.
  if (found.empty()) {
    std::vector<std::string> jars = {request.jar};
    for (const ClassPathJar& dependency : pack.classPath) jars.push_back(dependency.path);
    ModuleSearch search;
    const std::string problem = FindModules(request.jdk, jars, &search);
    if (!problem.empty()) return problem;
    found = search.modules;
    if (!search.unanalysable.empty() && !known.empty()) {
      // java -cp offers such a class path every module of the JDK: so does its runtime.
      std::vector<std::string> named;
      for (const auto& jar : search.unanalysable) named.push_back(FileNameOf(jar.first) + " (it says: " + jar.second + ")");
      pack.notes.push_back("jdeps cannot analyse " + JoinList(named, ", ") + ": the runtime holds every module of the "
                           "JDK, as java -cp offers them (" + std::to_string(known.size()) + " modules, about " +
                           Megabytes(ExtraModuleBytes(request.jdk, found)) + " more than the other jars need); " +
                           "name the modules the application needs with --modules to trim it");
      found = JoinList(known, ",");
      pack.everyModule = true;
    }
  }
  modules = SplitList(found);
  for (const std::string& module : SplitList(request.addModules)) modules.push_back(module);
  for (const auto& module : pack.asked.modules) modules.push_back(module.first);
  // Sorted because unique drops just the duplicates that stand next to each other, and the same
  // module often comes from several sources.
  std::sort(modules.begin(), modules.end());
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  // Has to come before the check below: a missing module named by Add-Opens or Add-Exports is a
  // note, and would otherwise be refused along with the rest.
  SkipMissingModules(known, &pack.asked, &modules, &pack.notes);
  for (const std::string& module : modules) {
    // When the JDK's modules can't be listed, known is empty and the check is skipped, as every
    // module would look missing.
    if (!known.empty() && std::find(known.begin(), known.end(), module) == known.end()) {
      std::string who = "--modules or --add-modules";
      for (const auto& asking : pack.asked.modules) {
        if (asking.first == module) who = "the jar's " + asking.second;
      }
      return who + " names the module " + module + ", which the JDK " + request.jdk + " does not have";
    }
  }
  return "";
}

// The runtime, with the modules everything asks for, the added jars, folders and files, the
// JVM options and the packed settings.
std::string MakeRuntime(Pack& pack) {
  const PackRequest& request = pack.request;
  const Target& target = *pack.target;
  std::string problem = SettingsFor(request, pack.asked, target, &pack.settings, &pack.notes);
  if (!problem.empty()) return problem;
  std::vector<std::string> jars = {request.jar};
  for (const ClassPathJar& dependency : pack.classPath) jars.push_back(dependency.path);
  problem = CheckOpenHandler(pack.settings.openHandler, jars);
  if (!problem.empty()) return problem;
  RuntimeContents contents;
  contents.zip = request.runtime;
  if (!request.jdk.empty()) {
    problem = ChooseModules(pack);
    if (!problem.empty()) return problem;
    const std::string image = JoinPath(pack.scratch.directory, "image");
    if (!CreateDirectoryOnce(image.c_str())) return "can't make a temporary folder: " + SystemErrorText(errno);
    problem = LinkRuntime(request.jdk, JoinList(pack.modules, ","), target, JoinPath(image, kRuntimeFolder));
    if (!problem.empty()) return problem;
    contents.zip.clear();
    contents.image = image;
  } else {
    pack.modules = RuntimeModules(request.runtime);
    std::vector<std::string> none;
    SkipMissingModules(pack.modules, &pack.asked, &none, &pack.notes);
    for (const auto& module : pack.asked.modules) {
      if (!pack.modules.empty() && std::find(pack.modules.begin(), pack.modules.end(), module.first) == pack.modules.end()) {
        return "the jar's " + module.second + " needs the module " + module.first + ", which the runtime " +
               request.runtime + " does not have";
      }
    }
  }
  for (const ClassPathJar& dependency : pack.classPath) {
    contents.files.emplace_back(kAddedJarFolder + FileNameOf(dependency.path), dependency.packed);
  }
  for (const std::string& file : request.addFiles) contents.files.emplace_back(kAddedJarFolder + FileNameOf(file), file);
  for (std::size_t i = 0; i < request.addDirs.size(); ++i) {
    contents.folders.emplace_back(kAddedJarFolder + request.addDirDestinations[i], request.addDirs[i]);
  }
  for (const std::string& option : pack.asked.javaOptions) contents.javaOptions += option + "\n";
  for (const std::string& option : request.javaOptions) contents.javaOptions += option + "\n";
  contents.settings = EncodePackedSettings(pack.settings);
  if (!request.icon.empty() && !target.identityResources) {
    contents.files.emplace_back(RuntimeEntryName(kPackedIconFile), request.icon);
  }
  pack.runtimeToPack = request.runtime;
  if (!contents.image.empty() || !contents.files.empty() || !contents.folders.empty() ||
      !contents.javaOptions.empty() || !contents.settings.empty()) {
    pack.runtimeToPack = JoinPath(pack.scratch.directory, "runtime.zip");
    problem = WriteRuntimeArchive(contents, pack.runtimeToPack);
    if (!problem.empty()) return "can't write " + request.output + ": " + problem;
  }
  problem = CheckRuntime(pack.runtimeToPack, target);
  if (!problem.empty()) return problem;
  if (!pack.settings.splashImage.empty() &&
      !RuntimeHasEntry(pack.runtimeToPack, RuntimeEntryName(target.splashLibrary))) {
    return "the jar shows a splash screen, and the runtime has no splash library (the module java.desktop)";
  }
  return "";
}

// The packed application shows itself, not carton, wherever Windows names it.
std::string ApplyLauncherIdentity(Pack& pack) {
  // A target without such resources is left alone; ValidateInputs has refused the identity options
  // for it by then.
  if (!pack.target->identityResources) return "";
  const PackRequest& request = pack.request;
  Identity identity;
  identity.icon = request.icon;
  identity.productName = request.productName.empty() ? request.name : request.productName;
  identity.description = request.description.empty() ? request.name : request.description;
  identity.company = request.company;
  identity.copyright = request.copyright;
  const int32_t v = pack.version.version;
  identity.fileVersion = request.fileVersion.empty()
                             ? "0.0." + std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF)
                             : request.fileVersion;
  identity.internalName = request.name;
  identity.originalFilename = FileNameOf(request.output);
  identity.manifestName = request.name;
  // Changes the bytes in memory; the launcher's file on disk stays as it was.
  return ApplyIdentity(&pack.launcherImage, identity);
}

// Takes the final form of each part: the launcher's bytes after ApplyLauncherIdentity, and the jar
// and runtime that may be scratch copies. It has to run while the scratch folder still exists.
std::string WritePacked(Pack& pack) {
  return WritePackedLauncher(pack.launcherImage, pack.request.name, pack.mainClass, pack.version.version,
                             pack.runtimeToPack, pack.jarToPack, pack.request.output);
}

// What went in.
std::string PrintSummary(Pack& pack) {
  const PackRequest& request = pack.request;
  std::vector<std::string> jarNames = {FileNameOf(request.jar)};
  for (const ClassPathJar& dependency : pack.classPath) {
    // A jar pulled in by another's Class-Path is shown with the one that named it, so an
    // unexpected library can be traced to its origin.
    jarNames.push_back(FileNameOf(dependency.path) +
                       (dependency.namedBy.empty() ? "" : " (named by " + FileNameOf(dependency.namedBy) + ")"));
  }
  std::printf("carton-pack: packed %s\n", request.output.c_str());
  std::printf("  application  %s, version %d (from %s)\n", request.name.c_str(), pack.version.version,
              pack.version.origin.c_str());
  std::printf("  main class   %s, from %s\n", DottedName(pack.mainClass).c_str(), FileNameOf(pack.mainClassJar).c_str());
  std::printf("  class path   %s\n", JoinList(jarNames, ", ").c_str());
  // With every module of the JDK in the runtime the count is printed instead of a very long list;
  // with no module known, nothing is.
  const std::string modules = pack.everyModule ? ", every module of the JDK (" + std::to_string(pack.modules.size()) + ")"
                              : pack.modules.empty() ? "" : ", modules " + JoinList(pack.modules, ",");
  std::printf("  runtime      %s%s\n", Megabytes(RegularFileSize(pack.runtimeToPack.c_str())).c_str(), modules.c_str());
  if (!pack.settings.nativeLibraries.empty()) {
    std::printf("  native       %s\n", JoinList(pack.settings.nativeLibraries, ", ").c_str());
  }
  std::printf("  launcher     %s\n", pack.launcher.c_str());
  std::printf("  output       %s\n", Megabytes(RegularFileSize(request.output.c_str())).c_str());
  // The notes gathered by all steps come out here, at the end. When a step fails they are not
  // printed, and the error stands alone.
  for (const std::string& note : pack.notes) std::printf("  note: %s\n", note.c_str());
  return "";
}

using PackStep = std::string (*)(Pack&);
// The order is part of the design. ValidateInputs sets the target, ReadClassPath the jars,
// SettleManifest the version and the scratch folder; ExtractNativeLibraries adds to the folders
// and options that MakeRuntime then packs. A new step goes after the ones whose results it reads,
// and returns an empty string to let the pack go on.
constexpr PackStep kPackSteps[] = {
    ValidateInputs, ReadClassPath, SettleManifest, ExtractNativeLibraries, MakeRuntime, ApplyLauncherIdentity, WritePacked, PrintSummary,
};

}  // namespace

// The Pack lives in this function, so its temporary folders are removed on every return, after a
// failed step too. Returns the exit status: 0 for done, 1 through Fail, 2 through UsageError, or
// whatever the separate commands return.
int RunPacker(int argc, char** argv) {
  Pack pack;
  PackRequest& request = pack.request;
  std::string problem = ParsePackArguments(argc, argv, &request);
  if (!problem.empty()) return UsageError(problem);
  // Reached after the whole command line has been parsed, so an unknown option beside --help is
  // still a usage error. Of several commands given together, the first one tested here wins and
  // the others are ignored.
  if (request.help) {
    std::fputs(PackUsage().c_str(), stdout);
    return 0;
  }
  if (request.about) {
    std::printf("%s\n", kToolVersion);
    return 0;
  }
  if (!request.inspect.empty()) return InspectPacked(request.inspect, request.json);
  if (!request.updateKeygen.empty()) return RunUpdateKeygen(request);
  if (!request.updateFeed.empty()) return RunUpdateFeed(request);
  problem = CheckRequest(request);
  if (!problem.empty()) return UsageError(problem);
  for (PackStep step : kPackSteps) {
    problem = step(pack);
    if (!problem.empty()) return Fail(problem);
  }
  return 0;
}
