// carton-pack's command line: its own options and those of the packed settings (each setting's
// row in the settings table names its option), --help made from both, the argument file
// (@FILE), and the parser that fills in the request.
#include <string>
#include <vector>

#include "pack_steps.h"
#include "packed_settings.h"
#include "platform.h"

namespace {

// One option of carton-pack's own: its name, what it fills in the request, and its row of
// --help (written out with its value's name and continuation lines; empty when another
// option's row names it too). A heading is a line of --help of its own; one row of the table
// says where --help lists the settings' options.
struct PackOption {
  // The whole word with its dashes, compared exactly; empty in the rows that no argument can name.
  const char* name;
  OptionKind kind;  // none: a line of --help only
  // A row that takes part in parsing sets one of these three pointers, the one its kind calls for,
  // and leaves the others null. TakeOption goes by the kind and follows that pointer unchecked, so
  // build rows with the helpers below, which keep the two in step.
  bool PackRequest::*flag;
  std::string PackRequest::*value;
  std::vector<std::string> PackRequest::*values;
  // Null and "" differ: null makes PackUsage put the settings' rows here, while "" adds nothing to
  // --help and suits an option that another row describes, as --download-url.
  const char* help;  // none: the settings' options, in the settings table's order
};

constexpr PackOption FlagOption(const char* name, bool PackRequest::*member, const char* help) {
  return {name, OptionKind::kFlag, member, nullptr, nullptr, help};
}
constexpr PackOption ValueOption(const char* name, std::string PackRequest::*member, const char* help) {
  return {name, OptionKind::kValue, nullptr, member, nullptr, help};
}
constexpr PackOption RepeatedOption(const char* name, std::vector<std::string> PackRequest::*member, const char* help) {
  return {name, OptionKind::kRepeated, nullptr, nullptr, member, help};
}
// Kind kNone keeps the row out of FindOption, so an empty argument does not match its empty name
// and is refused as unknown.
constexpr PackOption Heading(const char* text) { return {"", OptionKind::kNone, nullptr, nullptr, nullptr, text}; }
// The null help is the mark PackUsage looks for. Without this row the settings' options would
// still be parsed, but --help would not list them.
constexpr PackOption SettingOptions() { return {"", OptionKind::kNone, nullptr, nullptr, nullptr, nullptr}; }

// Row order is the order of --help. FindOption takes the first row with a matching name, so a
// second row of the same name would never be reached. Two names may fill one field: --app-version
// and --version both write version, and whichever comes last on the command line wins.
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
    ValueOption("--splash", &PackRequest::splash, "  --splash IMAGE        put the image into the jar as its splash screen\n"),
    FlagOption("--extract-native-libraries", &PackRequest::extractNativeLibraries,
               "  --extract-native-libraries  install the jars' native libraries (JNA, sqlite-jdbc, JavaFX,\n"
               "                        LWJGL) below jre/app/native, so that none is unpacked at run time\n"),
    ValueOption("--update-url", &PackRequest::updateUrl,
                "  --update-url URL      the application updates itself from this signed feed (https)\n"),
    ValueOption("--update-key", &PackRequest::updateKey,
                "  --update-key FILE     update.pub when packing; update.key with --update-feed\n"),
    SettingOptions(),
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

// An option of the command line: one of carton-pack's own, or a setting's.
struct FoundOption {
  // At most one of own and setting is set, and the kind is copied from it. Both stay null, with
  // kNone, for a name nobody knows. They point into the option tables, so those must outlive the
  // search.
  const PackOption* own = nullptr;
  const SettingField* setting = nullptr;
  OptionKind kind = OptionKind::kNone;
};

// Looks through carton-pack's own options first, then the settings, so an own option hides a
// setting's option of the same name. Names must match in full: there are no abbreviations, and an
// argument still carrying =VALUE is not found.
FoundOption FindOption(const std::string& name) {
  FoundOption found;
  for (const PackOption& option : kPackOptions) {
    if (option.kind != OptionKind::kNone && name == option.name) {
      found.own = &option;
      found.kind = option.kind;
      return found;
    }
  }
  for (const SettingField& field : PackedSettingFields()) {
    // A setting without a command-line option has a null name, and comparing a std::string with
    // null is undefined, so the null test has to come first.
    if (field.option.name != nullptr && name == field.option.name) {
      found.setting = &field;
      found.kind = field.option.kind;
      return found;
    }
  }
  return found;
}

// A setting's option keeps what it was given by the setting's key: a switch the value its
// line stands for, a value the last one given (an empty one as if none), a repeated one each.
void TakeOption(const FoundOption& found, const std::string& value, PackRequest* request) {
  // The caller must have ruled out kNone: with both pointers null, the settings' branch below
  // would go through a null pointer. ParsePackArguments returns its "unknown argument" message
  // before it gets here.
  if (found.own != nullptr) {
    if (found.kind == OptionKind::kFlag) {
      request->*(found.own->flag) = true;
    } else if (found.kind == OptionKind::kValue) {
      // The last one given wins: --name A --name B leaves B. An empty value is stored as it is,
      // and for fields tested with empty(), such as icon, that equals leaving the option out.
      request->*(found.own->value) = value;
    } else {
      (request->*(found.own->values)).push_back(value);
    }
    return;
  }
  const SettingOption& option = found.setting->option;
  // The [] creates the key's entry if it is not there yet, even before the value has been looked
  // at. That is why an empty value has to erase the entry below and can't simply return.
  std::vector<std::string>& values = request->settingOptions[found.setting->key];
  if (found.kind == OptionKind::kFlag) {
    // Assigned, not appended, so a switch given twice still yields one value.
    values = {option.value};
  } else if (found.kind == OptionKind::kRepeated) {
    values.push_back(value);
  } else if (value.empty()) {
    // Also takes back an earlier value: a setting's option given first with a value and then with
    // an empty one ends as if it had never been given. The reference values is dead after this
    // line.
    request->settingOptions.erase(found.setting->key);
  } else {
    values = {value};
  }
}

}  // namespace

// Built anew at each call, from the fixed opening and then the table's rows in order. RunPacker
// prints it on stdout for --help, and on stderr after the message of a usage error.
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
  for (const PackOption& option : kPackOptions) {
    if (option.help != nullptr) {
      usage += option.help;
      continue;
    }
    // A new row in the settings table shows up in --help here without a change to this file.
    for (const SettingField& field : PackedSettingFields()) usage += field.option.help;
  }
  return usage;
}

namespace {

// The words of an argument file, as the JDK's tools read them: separated by white space, a word
// in single or double quotes may hold it, and a line that begins with # is a comment.
std::string ReadArgumentFile(const std::string& path, std::vector<std::string>* words) {
  // A pipe or a device would be read until its writer ends, if ever.
  if (PathExists(path.c_str()) && !IsRegularFile(path.c_str())) {
    return "the argument file " + path + " is not a regular file, and carton-pack reads arguments only from one";
  }
  // A path that does not exist passes the test above and is left to this read, which has a message
  // of its own.
  std::string text;
  if (!ReadFileBytes(path, &text, 1 << 20)) return "can't read the argument file " + path;
  std::string word;
  // Kept apart from word being empty, so that a quoted empty word counts: --company "" gives two
  // words, the second one empty, where testing word.empty() would lose it.
  bool inWord = false;
  // The quote character that is open, or 0 outside quotes. The other kind is plain text in
  // between, so "it's" gives it's.
  char quote = 0;
  bool lineStart = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // A closing quote ends the quoting but not the word; only white space or the file's end does
      // that. So --name="My App" is the single word --name=My App.
      if (c == quote) {
        quote = 0;
      } else {
        // Everything up to the closing quote is kept, line breaks and # included. A backslash is
        // an ordinary character, in quotes or out, so C:\apps\a.jar needs no doubling.
        word += c;
      }
      continue;
    }
    if (lineStart && !inWord && c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The loop's own ++i steps over the newline, so the line below never sees it. lineStart is
      // still true from before the #, which lets the next line be a comment as well.
      continue;
    }
    // Any character but a newline clears it, a blank too: an indented # begins a word, and so does
    // one after other words on the line.
    lineStart = c == '\n';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // In a run of blanks only the first finds a word open, so indentation and empty lines add no
      // empty words.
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
  if (quote != 0) return "the argument file " + path + " ends inside a quoted word";
  // The last word, when the file does not end in white space.
  if (inWord) words->push_back(word);
  return "";
}

}  // namespace

// Works in two passes: argument files are first expanded into one flat list, then options are
// matched with their values. So an option at the end of a file may take its value from the command
// line after it. Returns "" or the message of a usage error; after an error the request may be
// partly filled in.
std::string ParsePackArguments(int argc, char** argv, PackRequest* request) {
  // @file: the words of the file in its place (not within a file: no loops).
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // This runs before it is known which words are values, so --company @home reads the file home,
    // while --company=@home keeps the text, as the word does not begin with @. A lone @ is an
    // ordinary argument.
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
    // The word is cut at its first = and only if the part before names an option that takes a
    // value, so later ones stay in the value: --java-option=-Da=b gives -Da=b. A flag is not cut:
    // --json=1 is looked up whole and refused as unknown.
    const OptionKind named = equals == std::string::npos ? OptionKind::kNone : FindOption(option.substr(0, equals)).kind;
    if (option.compare(0, 2, "--") == 0 && named != OptionKind::kNone && named != OptionKind::kFlag) {
      value = option.substr(equals + 1);
      option.erase(equals);
      joined = true;
    }
    // Looked up again, since the name may just have been cut free of its value; from here on both
    // spellings take the same path.
    const FoundOption found = FindOption(option);
    if (found.kind == OptionKind::kFlag) {
      TakeOption(found, "", request);
      continue;
    }
    // --version alone asks for carton-pack's own; with a number it is --app-version's old spelling.
    if (option == "--version" && !joined &&
        (i + 1 >= arguments.size() || arguments[i + 1].compare(0, 2, "--") == 0)) {
      // With --version last, or followed by a word such as --name, this asks for the tool's
      // version. --version 7 goes on below and stores 7 in the request's version.
      request->about = true;
      continue;
    }
    if (found.kind == OptionKind::kNone) return "unknown argument " + option;
    // --json may stand anywhere, even between --inspect and its file.
    if (!joined && option == "--inspect" && i + 1 < arguments.size() &&
        arguments[i + 1] == "--json") {
      request->json = true;
      // Steps onto --json, so the value read below is the word after it: --inspect --json app
      // takes app. With nothing after --json, the message is that --inspect needs a value.
      ++i;
    }
    if (!joined) {
      if (i + 1 >= arguments.size()) return option + " needs a value";
      // The next word is taken whatever it looks like, which lets --java-option --enable-preview
      // through. A value therefore counts as missing only at the end of the list.
      value = arguments[++i];
    }
    TakeOption(found, value, request);
    // Set for --name= too: it records that the option was given, whatever its value.
    if (option == "--name") request->nameGiven = true;
  }
  return "";
}
