// carton-pack's command line and the order of the pack.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "manifest_version.h"
#include "payload.h"
#include "pack_steps.h"
#include "packer.h"
#include "platform.h"
#include "tree_removal.h"

const char* const kPackUsage =
    "usage: carton-pack --launcher FILE --jar FILE (--runtime ZIP | --jdk DIR [--modules LIST])\n"
    "                   --name NAME [--main-class CLASS] [--version N] [--add-jar FILE]...\n"
    "                   [--java-option OPTION]... [--icon FILE.ico] [--product-name TEXT]\n"
    "                   [--company TEXT] [--description TEXT] [--copyright TEXT]\n"
    "                   [--file-version A.B.C.D] --output FILE\n"
    "       carton-pack --inspect FILE\n"
    "       carton-pack --help\n"
    "\n"
    "  --launcher FILE       carton-launcher (or carton-launcher.exe), or an application packed\n"
    "                        before: its payload is replaced\n"
    "  --jar FILE            the application's jar\n"
    "  --runtime ZIP         a private runtime, its entries below jre/\n"
    "  --jdk DIR             make the runtime with jlink from this JDK's jmods instead\n"
    "  --modules LIST        the runtime's modules (default: what jdeps finds in the jars)\n"
    "  --name NAME           the application's name: its install directory and guard\n"
    "  --main-class CLASS    default: the jar manifest's Main-Class\n"
    "  --version N           the version that decides updates, when the manifest has none\n"
    "                        (or one that is not a whole number)\n"
    "  --add-jar FILE        a jar the application needs, put on its class path\n"
    "  --java-option OPTION  a JVM option given at every start, before those typed\n"
    "  --output FILE         the packed application (written whole, then renamed)\n"
    "  Windows launchers only (what Explorer, the taskbar and Task Manager show):\n"
    "  --icon FILE.ico       the application's icon, in one or more sizes\n"
    "  --product-name TEXT   default: the name\n"
    "  --description TEXT    FileDescription, what Task Manager shows; default: the name\n"
    "  --company TEXT, --copyright TEXT\n"
    "  --file-version A.B.C.D  default: 0.0.0.<version>\n"
    "  Sign the packed .exe afterwards with any Authenticode tool; the payload stays readable.\n"
    "  --inspect FILE        print what a packed application holds\n";

namespace {

// Every failure of the pack ends up here: one message on stderr, status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n%s", message.c_str(), kPackUsage);
  return 2;
}

bool IsWholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= INT32_MAX;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}


// Temporary files of the pack, removed whatever happens.
struct Scratch {
  std::vector<std::string> files;
  std::string directory;
  ~Scratch() {
    for (const std::string& file : files) DeleteFilePath(file.c_str());
    if (!directory.empty()) RemoveDirectoryTree(directory.c_str());
  }
};

}  // namespace

std::string ParsePackArguments(int argc, char** argv, PackRequest* request) {
  std::map<std::string, std::string*> single = {
      {"--launcher", &request->launcher}, {"--jar", &request->jar},         {"--runtime", &request->runtime},
      {"--jdk", &request->jdk},           {"--modules", &request->modules}, {"--name", &request->name},
      {"--main-class", &request->mainClass}, {"--version", &request->version}, {"--output", &request->output},
      {"--inspect", &request->inspect}, {"--icon", &request->icon}, {"--product-name", &request->productName},
      {"--company", &request->company}, {"--description", &request->description},
      {"--copyright", &request->copyright}, {"--file-version", &request->fileVersion}};
  std::map<std::string, std::vector<std::string>*> repeated = {{"--add-jar", &request->addJars},
                                                               {"--java-option", &request->javaOptions}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      request->help = true;
      continue;
    }
    const bool known = single.count(option) != 0 || repeated.count(option) != 0;
    if (!known) return "unknown argument " + option;
    if (i + 1 >= argc) return option + " needs a value";
    if (single.count(option) != 0) {
      *single[option] = argv[++i];
    } else {
      repeated[option]->push_back(argv[++i]);
    }
    if (option == "--name") request->nameGiven = true;
  }
  return "";
}

int RunPacker(int argc, char** argv) {
  PackRequest request;
  std::string problem = ParsePackArguments(argc, argv, &request);
  if (!problem.empty()) return UsageError(problem);
  if (request.help) {
    std::fputs(kPackUsage, stdout);
    return 0;
  }
  if (!request.inspect.empty()) return InspectPacked(request.inspect);
  if (request.launcher.empty() || request.jar.empty() || (request.runtime.empty() && request.jdk.empty()) ||
      !request.nameGiven || request.output.empty()) {
    return UsageError("--launcher, --jar, --runtime or --jdk, --name and --output are required");
  }
  if (!request.runtime.empty() && !request.jdk.empty()) return UsageError("give --runtime or --jdk, not both");
  if (!request.modules.empty() && request.jdk.empty()) return UsageError("--modules goes with --jdk");

  std::vector<std::string> inputs = {request.launcher, request.jar};
  if (!request.runtime.empty()) inputs.push_back(request.runtime);
  inputs.insert(inputs.end(), request.addJars.begin(), request.addJars.end());
  for (const std::string& path : inputs) {
    if (!IsRegularFile(path.c_str())) return Fail("no such file: " + path);
  }
  if (!request.jdk.empty() && !IsDirectoryPath(request.jdk.c_str())) return Fail("no such JDK directory: " + request.jdk);
  problem = CheckApplicationName(request.name);
  if (!problem.empty()) return Fail(problem);

  std::string launcherImage;
  problem = ReadLauncherImage(request.launcher, &launcherImage);
  if (!problem.empty()) return Fail(problem);
  const bool windowsTarget = IsWindowsLauncher(request.launcher);
  const bool identityGiven = !request.icon.empty() || !request.productName.empty() || !request.company.empty() ||
                             !request.description.empty() || !request.copyright.empty() || !request.fileVersion.empty();
  if (identityGiven && !windowsTarget) {
    return Fail("--icon, --product-name, --company, --description, --copyright and --file-version are for a Windows "
                "launcher");
  }
  if (!request.icon.empty() && !IsRegularFile(request.icon.c_str())) return Fail("no such file: " + request.icon);
  uint16_t fileVersion[4];
  if (!request.fileVersion.empty()) {
    problem = ParseFileVersion(request.fileVersion, fileVersion);
    if (!problem.empty()) return Fail(problem);
  }

  // Every archive is read whole now: a damaged one would otherwise fail at every start.
  problem = TestArchive(request.jar, "the jar");
  if (!problem.empty()) return Fail(problem);
  std::set<std::string> addedNames;
  for (const std::string& jar : request.addJars) {
    problem = TestArchive(jar, "the jar");
    if (!problem.empty()) return Fail(problem);
    if (!addedNames.insert(FileNameOf(jar)).second) {
      return Fail("two added jars are named " + FileNameOf(jar) + ": they would land on one file");
    }
  }
  if (!request.runtime.empty()) {
    problem = TestArchive(request.runtime, "the runtime");
    if (!problem.empty()) return Fail(problem);
  }

  JarFacts jar;
  problem = InspectJar(request.jar, &jar);
  if (!problem.empty()) return Fail(problem);
  const std::vector<std::string> lines = SplitLines(jar.manifest);

  std::string mainClass = request.mainClass.empty() ? MainAttribute(lines, "Main-Class") : request.mainClass;
  if (mainClass.empty()) return Fail("no main class: give --main-class or a Main-Class line in the jar's manifest");
  for (char& c : mainClass) {
    if (c == '.') c = '/';
  }
  bool classFound = false;
  for (const ArchiveEntry& entry : jar.entries) classFound = classFound || entry.name == mainClass + ".class";
  if (!classFound) return Fail("the jar " + request.jar + " holds no class " + mainClass);

  int32_t version = 0;
  if (!request.version.empty() && !IsWholeNumber(request.version)) {
    return Fail("--version takes a whole number from 0 to 2147483647, not " + request.version);
  }
  if (!request.version.empty()) version = static_cast<int32_t>(std::stol(request.version));
  std::string manifest = jar.manifest;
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
    if (IsWholeNumber(value) && readable) {
      if (!request.version.empty() && version != launcherReads) {
        return Fail("--version " + request.version + " differs from the jar manifest's version " +
                    std::to_string(launcherReads) + ": the installation would be refreshed at every start");
      }
      version = launcherReads;
    } else if (request.version.empty()) {
      return Fail("the manifest line '" + *versionLine + "' is not a whole number, and the launcher would read it as " +
                  (readable ? std::to_string(launcherReads) : std::string("no version at all")) +
                  ", so updates would go wrong: give the manifest a whole number or give --version N");
    } else {
      manifest = ReplaceVersionLine(manifest, version);
    }
  } else if (request.version.empty()) {
    return Fail("the jar's manifest has no line beginning with \"Version\": give --version");
  } else {
    manifest = SetMainAttribute(manifest, "Version", std::to_string(version));
  }
  if (!request.addJars.empty()) {
    manifest = SetMainAttribute(manifest, "Class-Path", ClassPathValue(MainAttribute(lines, "Class-Path"), request.addJars));
  }

  Scratch scratch;
  std::string jarToPack = request.jar;
  if (manifest != jar.manifest || !jar.hasManifest) {
    if (jar.signedJar) {
      return Fail("the jar " + request.jar +
                  " is signed, and its manifest would have to change (its version line or class path), which breaks "
                  "the signature: put \"Version: N\" (and the Class-Path) into the manifest before signing");
    }
    jarToPack = request.output + ".carton-pack-jar";
    scratch.files.push_back(jarToPack);
    problem = WriteJarWithManifest(request.jar, jarToPack, jar, manifest);
    if (!problem.empty()) return Fail(problem);
  }

  RuntimeContents contents;
  contents.zip = request.runtime;
  if (!request.jdk.empty()) {
    std::string modules = request.modules;
    if (modules.empty()) {
      std::vector<std::string> jars = {request.jar};
      jars.insert(jars.end(), request.addJars.begin(), request.addJars.end());
      problem = FindModules(request.jdk, jars, &modules);
      if (!problem.empty()) return Fail(problem);
    }
    scratch.directory = MakeTemporaryDirectory();
    if (scratch.directory.empty()) return Fail("can't make a temporary directory for the runtime");
    problem = LinkRuntime(request.jdk, modules, windowsTarget, scratch.directory + kPathSeparator + "jre");
    if (!problem.empty()) return Fail(problem);
    contents.zip.clear();
    contents.image = scratch.directory;
  }
  for (const std::string& added : request.addJars) contents.files.emplace_back(kAddedJarFolder + FileNameOf(added), added);
  for (const std::string& option : request.javaOptions) {
    if (option.find_first_of("\r\n") != std::string::npos) return Fail("a --java-option cannot hold a line break");
    contents.javaOptions += option + "\n";
  }
  std::string runtimeToPack = request.runtime;
  if (!contents.image.empty() || !contents.files.empty() || !contents.javaOptions.empty()) {
    runtimeToPack = request.output + ".carton-pack-runtime";
    scratch.files.push_back(runtimeToPack);
    problem = WriteRuntimeArchive(contents, runtimeToPack);
    if (!problem.empty()) return Fail(problem);
  }
  problem = CheckRuntime(runtimeToPack, JvmLibraryFor(request.launcher), windowsTarget);
  if (!problem.empty()) return Fail(problem);

  if (windowsTarget) {
    // The packed application shows itself, not carton, wherever Windows names it.
    Identity identity;
    identity.icon = request.icon;
    identity.productName = request.productName.empty() ? request.name : request.productName;
    identity.description = request.description.empty() ? request.name : request.description;
    identity.company = request.company;
    identity.copyright = request.copyright;
    identity.fileVersion = request.fileVersion.empty() ? "0.0.0." + std::to_string(version & 0xFFFF) : request.fileVersion;
    if (request.fileVersion.empty() && version > 0xFFFF) {
      identity.fileVersion = "0.0." + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
    }
    identity.internalName = request.name;
    identity.originalFilename = FileNameOf(request.output);
    problem = ApplyIdentity(&launcherImage, identity);
    if (!problem.empty()) return Fail(problem);
  }
  problem = WritePackedLauncher(launcherImage, request.name, mainClass, version, runtimeToPack, jarToPack,
                                request.output);
  if (!problem.empty()) return Fail(problem);
  return 0;
}
