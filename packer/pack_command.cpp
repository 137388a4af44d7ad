// carton-pack's command line and the order of the pack: every input and the output's place
// checked first, then the jars and their class path, the manifest, the runtime, the launcher's
// identity, the packed file, and a summary of what went in.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "heap_rule.h"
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

// The kind decides how the parser treats an option: a flag takes no value, a value option keeps
// the last one given, a repeated one collects them in order. A heading exists for the help text
// and matches no argument.
enum class OptionKind { kFlag, kValue, kRepeated, kHeading };

// One option of carton-pack: its name, what it fills in the request, and its row of --help
// (written out with its value's name and continuation lines; empty when another option's row
// names it too). A heading is a line of --help of its own.
struct PackOption {
  const char* name;
  OptionKind kind;
  // The member pointer that belongs to the kind is set and the others are null; a heading has
  // none. The parser follows the pointer by kind without a null check, so rows are best built with
  // the helpers below, which keep kind and pointer together.
  bool PackRequest::*flag;
  std::string PackRequest::*value;
  std::vector<std::string> PackRequest::*values;
  const char* help;
};

// PackOption is an aggregate, so the values in these helpers' braces follow the order of its
// fields; moving a field means changing all four helpers.
constexpr PackOption FlagOption(const char* name, bool PackRequest::*member, const char* help) {
  return {name, OptionKind::kFlag, member, nullptr, nullptr, help};
}
constexpr PackOption ValueOption(const char* name, std::string PackRequest::*member, const char* help) {
  return {name, OptionKind::kValue, nullptr, member, nullptr, help};
}
constexpr PackOption RepeatedOption(const char* name, std::vector<std::string> PackRequest::*member, const char* help) {
  return {name, OptionKind::kRepeated, nullptr, nullptr, member, help};
}
// The empty name would equal an empty argument, which is why FindPackOption passes headings by: an
// argument of "" is then reported as unknown instead of reaching a row with no member to fill.
constexpr PackOption Heading(const char* text) { return {"", OptionKind::kHeading, nullptr, nullptr, nullptr, text}; }

// The one list behind both the parser and --help: a row's place here is its place in the help. A
// row with empty help text still parses but prints nothing, so its name has to appear in some
// other row, as --category does in the row of --app-id.
const PackOption kPackOptions[] = {
    ValueOption("--jar", &PackRequest::jar, "  --jar FILE            the application's jar\n"),
    ValueOption("--runtime", &PackRequest::runtime, "  --runtime ZIP         a private runtime, its entries below jre/\n"),
    ValueOption("--jdk", &PackRequest::jdk,
                "  --jdk DIR|ARCHIVE     make the runtime with jlink from this JDK's jmods instead (a folder,\n"
                "                        or the .zip or .tar.gz a JDK is downloaded as)\n"),
    ValueOption("--modules", &PackRequest::modules,
                "  --modules LIST        the runtime's modules, instead of what jdeps finds in the jars\n"),
    ValueOption("--add-modules", &PackRequest::addModules,
                "  --add-modules LIST    modules the runtime needs beyond what jdeps finds\n"),
    ValueOption("--name", &PackRequest::name, "  --name NAME           the application's name: its install directory and guard\n"),
    ValueOption("--output", &PackRequest::output,
                "  --output FILE         the packed application (written whole, then renamed)\n"),
    ValueOption("--launcher", &PackRequest::launcher,
                "  --launcher FILE       carton-launcher (or carton-launcher.exe), or an application packed\n"
                "                        before: its payload is replaced. Default: the installed launcher of\n"
                "                        the target\n"),
    ValueOption("--target", &PackRequest::target, "  --target native|windows  which installed launcher (default: this system's)\n"),
    FlagOption("--console", &PackRequest::console,
               "  --console             a command-line tool: standard output is the tool's alone (the\n"
               "                        launcher's words go to standard error); for Windows, the console build\n"),
    ValueOption("--main-class", &PackRequest::mainClass, "  --main-class CLASS    default: the jar manifest's Main-Class\n"),
    ValueOption("--app-version", &PackRequest::version,
                "  --app-version N       the version that decides updates; default: the manifest's Version\n"
                "                        line, else one taken from the packing time (--version N too)\n"),
    // --version alone asks for carton-pack's own version (the parser tells the two apart).
    ValueOption("--version", &PackRequest::version, ""),
    RepeatedOption("--add-jar", &PackRequest::addJars,
                   "  --add-jar FILE        a jar the application needs, put on its class path (the jars its\n"
                   "                        Class-Path names come along)\n"),
    FlagOption("--allow-missing-class-path", &PackRequest::allowMissingClassPath,
               "  --allow-missing-class-path  accepted and changes nothing: such an entry is a note anyway\n"),
    FlagOption("--strict-class-path", &PackRequest::strictClassPath,
               "  --strict-class-path   refuse a Class-Path entry that is not there (by default it is left\n"
               "                        out with a note, as java leaves it out)\n"),
    RepeatedOption("--add-dir", &PackRequest::addDirs,
                   "  --add-dir DIR[=DEST]  a folder installed in jre/app/ beside the jars (at jre/app/DEST when\n"
                   "                        given; the application finds it from the system property\n"
                   "                        carton.app.dir, or as $APPDIR in --java-option)\n"),
    RepeatedOption("--add-file", &PackRequest::addFiles, "  --add-file FILE       a file installed in jre/app/ beside the jars\n"),
    RepeatedOption("--java-option", &PackRequest::javaOptions,
                   "  --java-option OPTION  a JVM option given at every start, before those typed; $APPDIR\n"
                   "                        (the folder of the added jars and folders) and $INSTALLDIR (the\n"
                   "                        install directory) become full paths at every start\n"),
    RepeatedOption("--app-argument", &PackRequest::appArguments,
                   "  --app-argument ARG    an argument the application gets before the user's (repeatable)\n"),
    FlagOption("--single-instance", &PackRequest::singleInstance,
               "  --single-instance     a second start hands its arguments to the copy that runs and ends\n"),
    ValueOption("--open-handler", &PackRequest::openHandler,
                "  --open-handler CLASS.METHOD  receives them: public static void METHOD(String[] [, String dir])\n"),
    ValueOption("--user-java-options", &PackRequest::userJavaOptions,
                "  --user-java-options none|heap|any  what JavaOption= lines of the user's and the machine's\n"
                "                        config may set (default heap: -Xmx, -Xms, -XX:*RAMPercentage, -D)\n"),
    ValueOption("--max-heap", &PackRequest::maxHeap,
                "  --max-heap RULE       the heap's size, computed at every start from the memory there is:\n"
                "                        50%,min=512m,max=8g (a share, a floor, a cap) or a size (2g)\n"),
    ValueOption("--initial-heap", &PackRequest::initialHeap,
                "  --initial-heap RULE   the heap's size at the start, likewise (never above the max heap)\n"),
    ValueOption("--working-directory", &PackRequest::workingDirectory,
                "  --working-directory launch|install  where the application runs (default: install, the\n"
                "                        install directory; launch: where the user started it)\n"),
    ValueOption("--splash", &PackRequest::splash, "  --splash IMAGE        put the image into the jar as its splash screen\n"),
    FlagOption("--extract-native-libraries", &PackRequest::extractNativeLibraries,
               "  --extract-native-libraries  install the jars' native libraries (JNA, sqlite-jdbc, JavaFX,\n"
               "                        LWJGL) below jre/app/native, so that none is unpacked at run time\n"),
    FlagOption("--no-app-cds", &PackRequest::noAppClassData,
               "  --no-app-cds          no class-data archive of the application's own classes\n"),
    ValueOption("--app-cds", &PackRequest::appClassData,
                "  --app-cds static|dynamic  how the archive is made: static (default), from the list of\n"
                "                        classes the first run loads, by a copy of the launcher at the lowest\n"
                "                        priority after it; dynamic, by the JVM as the first run ends (it also\n"
                "                        covers classes of the application's own class loaders)\n"),
    ValueOption("--update-url", &PackRequest::updateUrl,
                "  --update-url URL      the application updates itself from this signed feed (https)\n"),
    ValueOption("--update-key", &PackRequest::updateKey,
                "  --update-key FILE     update.pub when packing; update.key with --update-feed\n"),
    ValueOption("--update-check", &PackRequest::updateCheck,
                "  --update-check start|daily|never  how often a start looks for an update (default: daily)\n"),
    Heading("\nUpdates (own commands):\n"),
    ValueOption("--update-keygen", &PackRequest::updateKeygen,
                "  --update-keygen DIR   write a signing key pair: DIR/update.key (secret) and DIR/update.pub\n"),
    ValueOption("--update-feed", &PackRequest::updateFeed,
                "  --update-feed NEW-EXE --download-url URL --update-key update.key --output update.json\n"
                "                        write the signed feed that announces NEW-EXE (and update.json.sig)\n"),
    ValueOption("--download-url", &PackRequest::downloadUrl, ""),
    ValueOption("--update-notes", &PackRequest::updateNotes, "  --update-notes TEXT   what is new, in the feed\n"),
    Heading("\nWindows launchers only (what Explorer, the taskbar and Task Manager show):\n"),
    ValueOption("--icon", &PackRequest::icon, "  --icon FILE.ico       the application's icon, in one or more sizes\n"),
    ValueOption("--product-name", &PackRequest::productName, "  --product-name TEXT   default: the name\n"),
    ValueOption("--description", &PackRequest::description,
                "  --description TEXT    FileDescription, what Task Manager shows; default: the name\n"),
    ValueOption("--company", &PackRequest::company, "  --company TEXT        CompanyName, and the uninstall entry's publisher\n"),
    ValueOption("--copyright", &PackRequest::copyright, "  --copyright TEXT      LegalCopyright\n"),
    ValueOption("--file-version", &PackRequest::fileVersion, "  --file-version A.B.C.D  default: 0.0.0.<version>\n"),
    FlagOption("--start-menu", &PackRequest::startMenu,
               "  --start-menu          a Start-menu shortcut\n"),
    ValueOption("--start-menu-folder", &PackRequest::startMenuFolder,
                "  --start-menu-folder NAME  the shortcut in that folder of the Start menu\n"),
    FlagOption("--uninstall-entry", &PackRequest::uninstallEntry,
               "  --uninstall-entry     an entry in Settings > Apps that removes the installation\n"),
    RepeatedOption("--file-association", &PackRequest::fileAssociations,
                   "  --file-association EXT[=DESCRIPTION]  open .EXT files with the application (repeatable)\n"),
    RepeatedOption("--url-scheme", &PackRequest::urlSchemes,
                   "  --url-scheme NAME     open NAME://... links with the application (repeatable)\n"),
    ValueOption("--app-id", &PackRequest::appId,
                "  --app-id ID           a Linux launcher's desktop entry id (com.example.MyApp; default: the\n"
                "                        name); --category NAME (repeatable): its menu categories\n"),
    RepeatedOption("--category", &PackRequest::categories, ""),
    ValueOption("--install-root", &PackRequest::installRoot,
                "  --install-root local  install below %LOCALAPPDATA% instead of %APPDATA%\n"),
    Heading("\nAfter packing (sign a Windows .exe with any Authenticode tool; the payload stays readable):\n"),
    ValueOption("--inspect", &PackRequest::inspect, "  --inspect FILE        print what a packed application holds\n"),
    FlagOption("--json", &PackRequest::json, "  --json                with --inspect: as one JSON object\n"),
    FlagOption("--about", &PackRequest::about, "  --about               print carton-pack's own version (so does --version alone)\n"),
    FlagOption("--help", &PackRequest::help, "  -h, --help            print this help\n"),
    FlagOption("-h", &PackRequest::help, ""),
};

// The match is exact, case included, and the first row with the name wins. The pointer leads into
// the static table, so it stays valid for the whole run; null means no such option.
const PackOption* FindPackOption(const std::string& name) {
  for (const PackOption& option : kPackOptions) {
    if (option.kind != OptionKind::kHeading && name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

std::string PackUsage() {
  std::string usage =
      "usage: carton-pack --jar FILE (--runtime ZIP | --jdk DIR|ARCHIVE) --name NAME --output FILE [OPTIONS]\n"
      "       carton-pack --inspect FILE [--json]\n"
      "       carton-pack --help | --version | --about\n"
      "       carton-pack @FILE ...   (the words of FILE in its place; # starts a comment line)\n"
      "\n"
      "  Every option that takes a value takes it as --option VALUE or --option=VALUE.\n"
      "  Exit status: 0 done, 1 refused input or a failed step, 2 a usage error.\n"
      "\n";
  // Headings need no case of their own: they carry nothing but help text, and the rows are joined
  // in table order. Each text brings its own line breaks.
  for (const PackOption& option : kPackOptions) usage += option.help;
  return usage;
}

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

bool IsWholeNumber(const std::string& text) {
  // Ten digits are as many as 2147483647 has, and the largest ten-digit number fits easily in 64
  // bits, so the sum below can't overflow before it is compared. It also refuses longer spellings
  // with leading zeros, such as 00000000007.
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // 2147483647 passes and 2147483648 does not. Signs and blanks have failed in the loop already,
  // so a text that passes here converts to an int32_t without loss, which ChooseVersion relies on
  // when it calls std::stol.
  return value <= INT32_MAX;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  // A text of nothing but blanks has no first character to find and gives an empty string; without
  // that case substr would be called with npos and throw. "  7 " gives "7".
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // A slash at the very start is kept, so "/app" lies in "/" and not in an empty path, while a
  // bare "app" lies in ".". Both kinds of slash count on every system.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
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

// A place below jre/app/: relative, forward slashes, no part that leaves it or Windows refuses.
std::string CheckDestination(const std::string& destination) {
  if (destination.empty()) return "the destination is empty";
  // A leading slash would make the path absolute, and on Windows a backslash separates folders and
  // a colon names a drive: "/etc", "a\\b" and "C:/x" are all refused, whatever the target is.
  if (destination[0] == '/' || destination.find('\\') != std::string::npos || destination.find(':') != std::string::npos) {
    return "the destination is a path below jre/app/, written with /";
  }
  // Whole parts are compared, so "lib/../x" is refused while a folder called "..data" passes this
  // test.
  for (const std::string& part : SplitWords(destination, "/")) {
    if (part == "." || part == "..") return "the destination may not name . or ..";
  }
  return WindowsNameProblem(destination);
}

// Text that becomes a settings line, a resource string or a registry value holds no control
// character: a line break would smuggle in a line of its own.
std::string CheckTextOptions(const PackRequest& request) {
  // Pairs of the option's name, for the message, and a pointer to its text. The pointers lead into
  // the request, which outlives this call.
  std::vector<std::pair<const char*, const std::string*>> texts = {
      {"--name", &request.name},           {"--main-class", &request.mainClass},
      {"--product-name", &request.productName}, {"--company", &request.company},
      {"--description", &request.description},  {"--copyright", &request.copyright},
      {"--file-version", &request.fileVersion}, {"--start-menu-folder", &request.startMenuFolder},
      {"--version", &request.version},     {"--modules", &request.modules},
      {"--add-modules", &request.addModules}};
  // The loop variables here are references on purpose: the address kept is that of the element in
  // the request. A loop variable held by value would leave a pointer to a string that is gone
  // after its turn.
  for (const std::string& option : request.javaOptions) texts.emplace_back("--java-option", &option);
  for (const std::string& association : request.fileAssociations) texts.emplace_back("--file-association", &association);
  for (const std::string& scheme : request.urlSchemes) texts.emplace_back("--url-scheme", &scheme);
  texts.emplace_back("--app-id", &request.appId);
  for (const std::string& category : request.categories) texts.emplace_back("--category", &category);
  for (const std::string& argument : request.appArguments) texts.emplace_back("--app-argument", &argument);
  texts.emplace_back("--open-handler", &request.openHandler);
  for (const std::string& folder : request.addDirs) texts.emplace_back("--add-dir", &folder);
  for (const auto& text : texts) {
    // The bytes must be read as unsigned. Where char is signed, the bytes of any non-ASCII UTF-8
    // letter would be negative, count as below 0x20, and a name such as "Café" would be refused. A
    // tab is a control character too and is refused.
    for (unsigned char c : *text.second) {
      if (c < 0x20 || c == 0x7F) return std::string(text.first) + " cannot hold a line break or another control character";
    }
  }
  return "";
}

// The output must be writable where it goes, before anything slow runs.
std::string CheckOutputPlace(const std::string& output) {
  if (IsDirectoryPath(output.c_str())) return "the output " + output + " is a folder";
  const std::string folder = DirectoryOf(output);
  // The folder is not created on the user's behalf: a mistyped path ends here with a message that
  // names the missing folder.
  if (!IsDirectoryPath(folder.c_str())) return "can't write " + output + ": the folder " + folder + " does not exist";
  // A new file of a name nobody can guess, never one a link at a known name leads to.
  std::string probe;
  // Making a real file beside the output asks the file system itself, so a read-only folder or a
  // full permission check shows up here. The probe takes the output's path as its prefix, so it
  // lands in the same folder, and it is deleted again before the pack goes on.
  FILE* file = CreateUniqueFile(output + ".carton-pack-", &probe);
  if (file == nullptr) return "can't write " + output + ": " + SystemErrorText(errno);
  std::fclose(file);
  DeleteFilePath(probe.c_str());
  return "";
}

// The version that decides updates: the --version given, the manifest's whole number, or for a
// jar that has none, the seconds since 2020 at packing time, which every later pack exceeds.
struct VersionChoice {
  int32_t version = 0;
  std::string manifest;  // the manifest with the line written, when it changes
  std::string origin;    // how it was chosen, for the summary
};

std::string ChooseVersion(const PackRequest& request, const JarFacts& jar, const std::vector<std::string>& lines,
                          VersionChoice* choice) {
  // Starts as the jar's own manifest, so the paths below that change nothing leave it identical.
  // SettleManifest compares the two texts to decide whether the jar has to be written anew.
  choice->manifest = jar.manifest;
  if (!request.version.empty() && !IsWholeNumber(request.version)) {
    return "--app-version takes a whole number from 0 to 2147483647, not " + request.version;
  }
  if (!request.version.empty()) choice->version = static_cast<int32_t>(std::stol(request.version));
  const std::string* versionLine = nullptr;
  // The first line that counts as a version line decides; later ones are not looked at. The lines
  // are those of the jar's manifest as it came, before anything is written into it.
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
    // The value is judged twice: as a strict whole number, and as ParseVersionNumber, the
    // launcher's reading, takes the same line. A line such as "Version: 1.2" fails the strict
    // test, and the number the launcher would make of it goes into the message.
    const bool readable = ParseVersionNumber(*versionLine, &launcherReads);
    if (IsWholeNumber(value) && readable) {
      // With "Version: 7" in the manifest, --app-version 9 rewrites the line to 9, while
      // --app-version 7 changes nothing and the jar can be packed as it is. That difference
      // matters for a signed jar, whose manifest can't be rewritten.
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
    // A line that is no whole number is refused unless a version was given, in which case the
    // given one replaces the line below.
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
    // One day after the start of 2020 gives 86400. The seconds fit an int32_t until early 2088. A
    // jar packed this way has a large number, so if it later gets a small one, such as Version: 5,
    // the new pack counts as lower than the old.
    choice->version = static_cast<int32_t>(std::time(nullptr) - k2020);
    choice->origin = "the packing time, as the jar names no Version: a later pack refreshes the installation";
  } else {
    choice->origin = "--version";
  }
  // Reached when the jar has no version line at all, so the manifest gains one here whichever way
  // the number was chosen. A signed jar without a version line is therefore refused in
  // SettleManifest.
  choice->manifest = SetMainAttribute(jar.manifest, "Version", std::to_string(choice->version));
  return "";
}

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

// The pack-time choices the launcher reads from the runtime archive.
std::string SettingsFor(const PackRequest& request, const ManifestRequests& asked, const Target& target,
                        PackedSettings* settings, std::vector<std::string>* notes) {
  // Each choice with a fixed set of words is checked before it is stored, and an empty one means
  // the default. The first problem found ends the function, so settings may be half filled then;
  // the pack stops and does not use them.
  if (!request.workingDirectory.empty() && request.workingDirectory != "launch" &&
      request.workingDirectory != "install") {
    return "--working-directory takes launch or install, not " + request.workingDirectory;
  }
  settings->keepLaunchDirectory = request.workingDirectory == "launch";
  settings->launcherAgent = asked.launcherAgent;
  settings->splashImage = asked.splashImage;
  // Takes in the folder that ExtractNativeLibraries adds to addDirs, so that step has to run
  // before this one. Otherwise an application whose one addition is its native libraries would be
  // packed as if nothing lay beside its jars.
  settings->applicationFiles = !request.addDirs.empty() || !request.addFiles.empty();
  settings->applicationClassData = !request.noAppClassData;
  if (!request.appClassData.empty() && request.appClassData != "static" && request.appClassData != "dynamic") {
    return "--app-cds takes static or dynamic, not " + request.appClassData;
  }
  settings->dynamicClassData = request.appClassData == "dynamic";
  settings->commandLineTool = request.console;
  settings->applicationArguments = request.appArguments;
  if (!request.openHandler.empty() && !request.singleInstance) return "--open-handler goes with --single-instance";
  if (request.singleInstance && request.console) {
    return "--single-instance is for applications with windows: a command-line tool runs once per start";
  }
  const std::size_t dot = request.openHandler.rfind('.');
  // The last dot parts class from method. "com.example.App.open" passes; "open" has no dot,
  // ".open" no class and "App." no method. Slashes, blanks, semicolons and parentheses are refused
  // too, so a class written as com/example/App or a method with its signature does not get
  // through.
  if (!request.openHandler.empty() &&
      (dot == std::string::npos || dot == 0 || dot + 1 == request.openHandler.size() ||
       request.openHandler.find_first_of("/ ;()") != std::string::npos)) {
    return "--open-handler takes CLASS.METHOD (a public static void METHOD(String[]) of the application), not " +
           request.openHandler;
  }
  settings->singleInstance = request.singleInstance;
  settings->openHandler = request.openHandler;
  if (!request.userJavaOptions.empty()) {
    if (!IsUserJavaOptionsPolicy(request.userJavaOptions)) {
      return "--user-java-options takes none, heap or any, not " + request.userJavaOptions;
    }
    settings->userJavaOptions = request.userJavaOptions;
  }
  // The rules are parsed here just to report a mistake while packing; the parsed form is dropped
  // and the text itself is stored, as the size is computed anew at every start.
  for (const auto& heap : {std::make_pair("--max-heap", &request.maxHeap),
                           std::make_pair("--initial-heap", &request.initialHeap)}) {
    HeapRule rule;
    const std::string problem = heap.second->empty() ? "" : ParseHeapRule(*heap.second, &rule);
    if (!problem.empty()) return std::string(heap.first) + " " + problem;
  }
  settings->maxHeap = request.maxHeap;
  settings->initialHeap = request.initialHeap;
  const std::string updateProblem = UpdateSettingsFor(request, settings);
  if (!updateProblem.empty()) return updateProblem;
  if (!request.installRoot.empty() && request.installRoot != "local" && request.installRoot != "roaming") {
    return "--install-root takes local or roaming, not " + request.installRoot;
  }
  std::vector<std::string> schemes;
  const std::string schemeProblem = CheckUrlSchemes(request.urlSchemes, &schemes);
  if (!schemeProblem.empty()) return schemeProblem;
  const std::string desktopProblem = CheckDesktopEntry(request, &settings->categories);
  if (!desktopProblem.empty()) return desktopProblem;
  settings->appId = request.appId;
  // These options are no mistake for another target, just without effect: they lead to a note and
  // the pack goes on. Their values have been checked above all the same, so --install-root
  // elsewhere is refused on every target.
  const bool windowsOnly = !request.startMenuFolder.empty() || request.uninstallEntry || !request.installRoot.empty();
  if (target.system != TargetSystem::kWindows) {
    if (windowsOnly) {
      notes->push_back("--start-menu-folder, --uninstall-entry and --install-root are for a Windows launcher: this "
                       "application installs as every native one does");
    }
    // A folder given with --start-menu-folder implies the menu entry itself, here as on Windows.
    // The folder's name is not stored for a native target.
    settings->startMenu = request.startMenu || !request.startMenuFolder.empty();
    settings->urlSchemes = schemes;
    return CheckAssociations(request, settings);
  }
  settings->localInstallRoot = request.installRoot == "local";
  settings->startMenu = request.startMenu || !request.startMenuFolder.empty();
  settings->startMenuFolder = request.startMenuFolder;
  // Slashes, colons and the other characters Windows refuses in file names are ruled out first, so
  // the name stays a single folder; WindowsNameProblem below then looks at the name as a whole.
  if (settings->startMenuFolder.find_first_of("<>:\"/\\|?*") != std::string::npos) {
    return "--start-menu-folder takes a folder name, not a path: " + settings->startMenuFolder;
  }
  settings->uninstallEntry = request.uninstallEntry;
  settings->urlSchemes = schemes;
  settings->publisher = request.company;
  if (!settings->startMenuFolder.empty()) {
    const std::string problem = WindowsNameProblem(settings->startMenuFolder);
    if (!problem.empty()) return "--start-menu-folder " + settings->startMenuFolder + ": " + problem;
  }
  return CheckAssociations(request, settings);
}

}  // namespace

namespace {

// The words of an argument file, as the JDK's tools read them: separated by white space, a word
// in single or double quotes may hold it, and a line that begins with # is a comment.
std::string ReadArgumentFile(const std::string& path, std::vector<std::string>* words) {
  // A pipe or a device would be read until its writer ends, if ever.
  if (PathExists(path.c_str()) && !IsRegularFile(path.c_str())) {
    // A path that does not exist is let through to the read below, which then gives the plainer
    // message that the file can't be read.
    return "the argument file " + path + " is not a regular file, and carton-pack reads arguments only from one";
  }
  std::string text;
  if (!ReadFileBytes(path, &text, 1 << 20)) return "can't read the argument file " + path;
  std::string word;
  // Kept apart from the word's text, because a quoted empty word is a word: "" in the file hands
  // on an empty argument, where a test for an empty text would drop it.
  bool inWord = false;
  char quote = 0;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // The closing quote ends the quoting but not the word, so a"b c"d reads as the single word
      // ab cd. The other kind of quote, blanks, line breaks and # are plain text inside, and a
      // backslash is an ordinary character everywhere.
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    // A # counts in the first column and nowhere else: after a blank, or later in the line, it
    // belongs to a word. "--jar a.jar # note" therefore yields # and note as two more arguments.
    if (lineStart && !inWord && c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The loop's own step passes over the line break. lineStart has not been touched and is
      // still true, so a second comment line right below is recognised as well.
      continue;
    }
    lineStart = c == '\n';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // A quote left open would swallow the rest of the file into one word, with every option in it;
  // the message points at the file instead of at some odd value later on.
  if (quote != 0) return "the argument file " + path + " ends inside a quoted word";
  // The last word, when the file ends without a line break.
  if (inWord) words->push_back(word);
  return "";
}

}  // namespace

// Works in two passes: argument files are first replaced by their words, then the flat list is
// read option by option. This lets an option stand on the command line and its value come from a
// file, or the other way round. Returns the message of a usage error, or an empty string; nothing
// is checked here beyond the options' names and the presence of values.
std::string ParsePackArguments(int argc, char** argv, PackRequest* request) {
  // @file: the words of the file in its place (not within a file: no loops).
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // This pass knows nothing of options, so a value that begins with @ is taken for a file as
    // well: --company @acme reads the file acme. Written as --company=@acme it stays a value. A
    // lone @ is an ordinary word.
    if (argument.size() > 1 && argument[0] == '@') {
      const std::string problem = ReadArgumentFile(argument.substr(1), &arguments);
      if (!problem.empty()) return problem;
    } else {
      arguments.push_back(argument);
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    // --option=value, as the JDK's tools take it.
    std::string value;
    bool joined = false;
    const std::size_t equals = option.find('=');
    // The text is split at the first equals sign, and just when an option's name stands before it:
    // --java-option=-Dkey=value gives the value -Dkey=value. A value with an equals sign in an
    // argument of its own is not looked at here.
    const PackOption* named = equals == std::string::npos ? nullptr : FindPackOption(option.substr(0, equals));
    // A flag is left whole, so --console=yes is looked up under that full text below and reported
    // as an unknown argument, rather than turned on with its value ignored.
    if (option.compare(0, 2, "--") == 0 && named != nullptr && named->kind != OptionKind::kFlag) {
      value = option.substr(equals + 1);
      option.erase(equals);
      joined = true;
    }
    const PackOption* found = FindPackOption(option);
    if (found != nullptr && found->kind == OptionKind::kFlag) {
      request->*(found->flag) = true;
      continue;
    }
    // --version alone asks for carton-pack's own; with a number it is --app-version's old spelling.
    if (option == "--version" && !joined &&
        (i + 1 >= arguments.size() || arguments[i + 1].compare(0, 2, "--") == 0)) {
      // "--version --jar a.jar" and a --version at the end ask for the tool's version; "--version
      // 7" and "--version=7" fall through and set the application's. The test looks at nothing but
      // two leading dashes in the next word.
      request->about = true;
      continue;
    }
    if (found == nullptr) return "unknown argument " + option;
    // --json may stand anywhere, even between --inspect and its file.
    if (!joined && option == "--inspect" && i + 1 < arguments.size() &&
        arguments[i + 1] == "--json") {
      // Without this step "--inspect --json app" would take --json for the file's name. The flag
      // is set and skipped, and the word after it becomes the value; if none is left, the option
      // is reported as lacking one.
      request->json = true;
      ++i;
    }
    if (!joined) {
      if (i + 1 >= arguments.size()) return option + " needs a value";
      // Taken as it stands, leading dashes included, because JVM options look like that:
      // --java-option --enable-preview has to work. The price is that a forgotten value swallows
      // the next option's name.
      value = arguments[++i];
    }
    if (found->kind == OptionKind::kValue) {
      // A second --name or --output replaces the first, so an option typed after an @file
      // overrides the one in the file.
      request->*(found->value) = value;
    } else {
      (request->*(found->values)).push_back(value);
    }
    // Records that the option was given, even with an empty value. CheckRequest asks for the
    // option's presence by this flag, and ValidateInputs leaves the judgement of the name itself
    // to CheckApplicationName.
    if (option == "--name") request->nameGiven = true;
  }
  return "";
}

namespace {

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

// Options that go together, and none missing: a usage error.
std::string CheckRequest(const PackRequest& request) {
  // Looks at the request alone and opens no file. RunPacker calls it after the commands that pack
  // nothing have returned, so --inspect needs none of these options.
  if (request.jar.empty() || (request.runtime.empty() && request.jdk.empty()) || !request.nameGiven ||
      request.output.empty()) {
    return "--jar, --runtime or --jdk, --name and --output are required";
  }
  if (!request.runtime.empty() && !request.jdk.empty()) return "give --runtime or --jdk, not both";
  if ((!request.modules.empty() || !request.addModules.empty()) && request.jdk.empty()) {
    return "--modules and --add-modules go with --jdk";
  }
  if (!request.target.empty() && TargetNamed(request.target) == nullptr) {
    return "--target takes native or windows, not " + request.target;
  }
  return "";
}

// Every input and the output's place, before anything slow runs.
std::string ValidateInputs(Pack& pack) {
  PackRequest& request = pack.request;
  std::string problem = FindLauncher(request, &pack.launcher);
  if (!problem.empty()) return problem;
  // Files named by options are gathered with the option's name, so that one loop gives them the
  // same two answers: a folder where a file belongs, or no such file.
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
  problem = CheckTextOptions(request);
  if (!problem.empty()) return problem;
  for (std::string& folder : request.addDirs) {
    // SRC=DEST: the folder, and where it goes below jre/app/ (by default its own name).
    std::string destination;
    const std::size_t equals = folder.rfind('=');
    // A folder whose own name holds an equals sign is taken whole when it exists. Otherwise the
    // last sign splits: "res=data/img" installs the folder res at jre/app/data/img, and "res=" is
    // refused for its empty destination.
    if (!IsDirectoryPath(folder.c_str()) && equals != std::string::npos) {
      destination = folder.substr(equals + 1);
      folder.erase(equals);
      problem = CheckDestination(destination);
      if (!problem.empty()) return "--add-dir " + folder + "=" + destination + ": " + problem;
    }
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (destination.empty()) destination = FileNameOf(folder);
    // One destination is added for each folder, at the same index, and later steps walk both lists
    // side by side. Whoever adds to one must add to the other.
    request.addDirDestinations.push_back(destination);
    if (!IsDirectoryPath(folder.c_str())) return "no such folder: " + folder;
    problem = CheckAddedFolder(folder, &pack.notes);
    if (!problem.empty()) return problem;
  }
  problem = CheckApplicationName(request.name);
  if (!problem.empty()) return problem;
  problem = ReadLauncherImage(pack.launcher, &pack.launcherImage);
  if (!problem.empty()) return problem;
  // --target decides; a launcher given for it must be one of that target's.
  const Target& launcherKind = TargetOfLauncher(pack.launcher);
  pack.target = request.target.empty() ? &launcherKind : TargetNamed(request.target);
  // The targets are compared by address, so TargetOfLauncher and TargetNamed have to hand out the
  // same objects for the same target; copies would make every explicit --target look like a
  // mismatch.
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
    // A PNG starts with an 8-byte signature, then the IHDR chunk: 4 bytes of length, the type at
    // offset 12, and width and height in bytes 16 to 23, hence at least 24. The size is tested
    // before offset 12 is read, as compare throws for a position past the end.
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
    // The four numbers are not kept; the call is there so that a malformed version is refused
    // early. ApplyLauncherIdentity passes on the text.
    problem = ParseFileVersion(request.fileVersion, fileVersion);
    if (!problem.empty()) return problem;
  }
  // A JDK archive, as a CI job downloads it: unpacked into a private folder, then used as one.
  if (!request.jdk.empty() && IsJdkArchive(request.jdk)) {
    pack.unpackedJdk.directory = MakeTemporaryDirectory();
    if (pack.unpackedJdk.directory.empty()) return "can't make a temporary folder: " + SystemErrorText(errno);
    // Replaces the request's archive with the folder found inside, so every later step sees a
    // plain JDK folder. The folder belongs to the Pack and has to last until the runtime has been
    // linked from it.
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
  // SettingsFor has already refused a handler that is not CLASS.METHOD. That order is needed, as
  // CheckOpenHandler answers a name without a dot with no problem at all.
  problem = CheckOpenHandler(request.openHandler, jars);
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
    // With a ready runtime there is no module list to trim, so an empty one takes that part; what
    // counts here is that the options for missing modules go before they are written below.
    std::vector<std::string> none;
    SkipMissingModules(pack.modules, &pack.asked, &none, &pack.notes);
    for (const auto& module : pack.asked.modules) {
      // What SkipMissingModules kept is needed, not optional, and a finished runtime can't be
      // given another module. A runtime that names no modules can't be checked and passes.
      if (!pack.modules.empty() && std::find(pack.modules.begin(), pack.modules.end(), module.first) == pack.modules.end()) {
        return "the jar's " + module.second + " needs the module " + module.first + ", which the runtime " +
               request.runtime + " does not have";
      }
    }
  }
  for (const ClassPathJar& dependency : pack.classPath) {
    // The entry's name comes from the library's own path and its content from packed, which may be
    // the numbered copy in the scratch folder.
    contents.files.emplace_back(kAddedJarFolder + FileNameOf(dependency.path), dependency.packed);
  }
  for (const std::string& file : request.addFiles) contents.files.emplace_back(kAddedJarFolder + FileNameOf(file), file);
  for (std::size_t i = 0; i < request.addDirs.size(); ++i) {
    contents.folders.emplace_back(kAddedJarFolder + request.addDirDestinations[i], request.addDirs[i]);
  }
  // One option to a line, which is why CheckTextOptions refuses line breaks in --java-option. The
  // manifest's options come first and the user's after them; where the JVM reads a setting twice,
  // such as -Xmx, the later one counts.
  for (const std::string& option : pack.asked.javaOptions) contents.javaOptions += option + "\n";
  for (const std::string& option : request.javaOptions) contents.javaOptions += option + "\n";
  contents.settings = EncodePackedSettings(pack.settings);
  if (!request.icon.empty() && !target.identityResources) {
    contents.files.emplace_back(RuntimeEntryName(kPackedIconFile), request.icon);
  }
  pack.runtimeToPack = request.runtime;
  // With nothing to add, the user's zip is packed as it is; anything else, or a runtime made from
  // a JDK, is written to a new archive first.
  if (!contents.image.empty() || !contents.files.empty() || !contents.folders.empty() ||
      !contents.javaOptions.empty() || !contents.settings.empty()) {
    pack.runtimeToPack = JoinPath(pack.scratch.directory, "runtime.zip");
    problem = WriteRuntimeArchive(contents, pack.runtimeToPack);
    if (!problem.empty()) return "can't write " + request.output + ": " + problem;
  }
  // Looks at the archive that is really packed, not at the one given, so additions are covered as
  // well.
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
