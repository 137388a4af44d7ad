// Linux side of the desktop layer: a freedesktop desktop entry (menu entry, extensions and URL
// schemes in one file), a shared-mime-info package for the extensions, the user's default
// handlers where nobody has one, and the desktop's databases refreshed. The Windows calls have
// nothing to do here.
#include "desktop.h"

#include <cstdio>

#include "platform.h"
#include "tree_removal.h"

// Keeps an application's menu entry, extensions and URL schemes in one desktop entry under the
// user's data home, and answers the Windows-only calls with fixed results. WriteDesktopEntry
// checks who owns an existing entry, writes the icon and the MIME package, then the entry,
// refreshes the databases and last claims the defaults that nobody held. On the way an EntryRecord
// gathers the files, folders and defaults, and is saved in the entry under the X-Carton keys.
// RemoveDesktopEntry reads those keys back and undoes what they list, so the entry's text is the
// state the two share between runs.
std::string GetShellFolder(ShellFolder) { return ""; }
bool AddMenuShortcut(const MenuShortcut&) { return false; }
void RemoveMenuShortcut(const std::string&, const std::string&) {}
bool RegisterUninstaller(const UninstallRegistration&) { return false; }
void UnregisterUninstaller(const std::string&) {}
bool AssociateExtension(const ExtensionAssociation&) { return false; }
void DissociateExtension(const std::string&, const std::string&) {}
void NotifyAssociationsChanged() {}
// The reason is written without a check, so why must point to a string.
bool RegisterUrlScheme(const SchemeRegistration&, std::string* why) {
  *why = "a native application's schemes are in its desktop entry";
  return false;
}
void UnregisterUrlScheme(const std::string&, const std::string&) {}
// No box is shown here: the answer is yes at once, so a caller goes on as if the user had agreed.
bool AskYesNo(const std::string&) { return true; }
void ShowInformation(const std::string&) {}
void RemoveAfterExit(const std::string&, const std::string&) {}
// False lets the start go on as an ordinary one; no helper is ever started on this side.
bool RemoveAfterExitIfAsked() { return false; }

namespace {

// The entry's own keys: whose it is, and what it wrote besides itself.
constexpr char kOwnerKey[] = "X-Carton-Application";
// Full paths of the icon, the MIME package and, when it did not exist before, mimeapps.list.
constexpr char kFilesKey[] = "X-Carton-Files";
// Folders that MakeParents had to create, parents before children; removal walks them backwards.
constexpr char kFoldersKey[] = "X-Carton-Folders";
// MIME types the application was made the default for, which tells DropDefaults the lines to look
// at.
constexpr char kDefaultsKey[] = "X-Carton-Defaults";
constexpr uint64_t kEntryLimit = 64 * 1024;

// Only an absolute path counts, so a relative value of the variable is passed over like an unset
// one. With HOME=/home/u and no XDG_DATA_HOME the data home is /home/u/.local/share; with neither
// usable the result is empty, which callers of DataHome take as nowhere to write.
std::string XdgHome(const char* variable, const char* belowHome) {
  const char* value = GetEnvironmentValue(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = GetEnvironmentValue("HOME");
  return home != nullptr && home[0] == '/' ? std::string(home) + "/" + belowHome : "";
}
std::string DataHome() { return XdgHome("XDG_DATA_HOME", ".local/share"); }
std::string ConfigHome() { return XdgHome("XDG_CONFIG_HOME", ".config"); }

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as
// they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A string value of a desktop entry.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

// The program as Exec's first argument: quoted when it holds anything but plain characters, with the characters a shell or the field codes
// would take up escaped, then escaped as any string value.
std::string ExecArgument(const std::string& path) {
  // Quoted only when it must be: simpler readers of Exec (xdg-open's own) take words as they are.
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-,:@") ==
      std::string::npos) {
    return path;
  }
  // Two layers, in this order: the quoting of Exec first, then the escaping of any string value
  // over it. So /opt/a b/$x gets \$ inside the quotes here, and Escaped doubles that backslash:
  // the file holds "/opt/a b/\\$x". A percent sign is doubled, or it would begin a field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return Escaped(quoted + "\"");
}

std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else if (c == '"') escaped += "&quot;";
    else escaped += c;
  }
  return escaped;
}

// An extension's type of the application's own.
std::string ExtensionType(const std::string& id, const std::string& extension) {
  // Dots and underscores become hyphens and all is lower case: id org.example.My_App with
  // extension TXT gives application/x-org-example-my-app-txt. WriteDesktopEntry and MimePackage
  // must both get the name here, or the entry would claim a type that the package does not define.
  std::string name = Lower(id);
  for (char& c : name) {
    if (c == '.' || c == '_') c = '-';
  }
  return "application/x-" + name + "-" + Lower(extension);
}

// The text's lines as SplitLines gives them, each with the "\r" of a "\r\n" end given back: the
// desktop's files are LF files, read as written, and the user's are written back byte for byte.
std::vector<std::string> LinesAsWritten(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  std::size_t end = 0;  // where the line's end lies in the text
  for (std::string& line : lines) {
    end += line.size();
    if (end < text.size() && text[end] == '\r') {
      line += '\r';
      ++end;
    }
    ++end;
  }
  return lines;
}

// The value of a key of the entry's text; empty when it has none.
std::string EntryValue(const std::string& text, const std::string& key) {
  for (const std::string& line : LinesAsWritten(text)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Empty items are dropped, so "a;;b;" gives a and b, and the closing semicolon that JoinList
// writes adds nothing. Neither function escapes a semicolon within an item.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t end = value.find(';', at);
    if (end == std::string::npos) end = value.size();
    if (end > at) items.push_back(value.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string value;
  for (const std::string& item : items) value += item + ";";
  return value;
}

void AddOnce(std::vector<std::string>* items, const std::string& item) {
  for (const std::string& have : *items) {
    if (have == item) return;
  }
  items->push_back(item);
}

// Makes the folders on the way to a file; those made are added to the list.
bool MakeParents(const std::string& file, std::vector<std::string>* made) {
  // Starts at 1 to skip the root, and stops at the last slash, so the file's own name is never
  // made a folder. Parents enter the list before their children, an order that RemoveDesktopEntry
  // relies on. After a failure the folders made so far stay on disk and in the list.
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (IsDirectoryPath(folder.c_str())) continue;
    if (MakeDirectory(folder.c_str()) != 0) return false;
    AddOnce(made, folder);
  }
  return true;
}

// The desktop-file id of the program that opens the type by default; empty when nobody does.
bool QueryDefault(const std::string& type, std::string* handler) {
  std::string output, errors;
  // False means that the question could not be asked, which differs from true with an empty
  // handler (nobody opens the type). The caller takes a default only in the second case.
  if (RunProgram({"xdg-mime", "query", "default", type}, &output, &errors) != 0) return false;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  *handler = output;
  return true;
}

// The user's own choice for the type in mimeapps.list, even one naming a program that is gone:
// it is theirs to keep.
bool UserChoseDefault(const std::string& mimeapps, const std::string& type) {
  std::string text;
  if (!ReadFileBytes(mimeapps, &text, 1024 * 1024)) return false;
  std::string section;
  for (const std::string& line : LinesAsWritten(text)) {
    if (!line.empty() && line[0] == '[') section = line;
    if (section == "[Default Applications]" && line.compare(0, type.size() + 1, type + "=") == 0) return true;
  }
  return false;
}

// Output and exit codes are ignored: the files are already written or removed, and a desktop
// without these tools is no reason to fail. The MIME database is rebuilt only when a package came
// or went.
void RefreshDatabases(const std::string& dataHome, bool types) {
  std::string ignored;
  RunProgram({"update-desktop-database", JoinPath(dataHome, "applications")}, &ignored, &ignored);
  if (types) RunProgram({"update-mime-database", JoinPath(dataHome, "mime")}, &ignored, &ignored);
}

}  // namespace

namespace {

// What an earlier entry of the application recorded, carried into the new one.
struct EntryRecord {
  std::vector<std::string> files, folders, defaults;
};

std::string MimePackage(const DesktopEntry& entry) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + XmlEscaped(entry.application) +
                    ", by carton -->\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto& extension : entry.extensions) {
    // Without a description the type is named after the application: "Demo" and "dmo" give "Demo
    // dmo file".
    const std::string said = extension.second.empty() ? entry.application + " " + extension.first + " file"
                                                      : extension.second;
    xml += "  <mime-type type=\"" + ExtensionType(entry.id, extension.first) + "\">\n    <comment>" +
           XmlEscaped(said) + "</comment>\n    <glob pattern=\"*." + XmlEscaped(extension.first) +
           "\"/>\n  </mime-type>\n";
  }
  return xml + "</mime-info>\n";
}

std::string EntryText(const DesktopEntry& entry, const std::vector<std::string>& types, const EntryRecord& record) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + Escaped(entry.application) + "\n";
  // %U lets the program get links as well as files, so one scheme is enough to choose it; with
  // extensions only it is %F, and with neither the program starts without arguments.
  text += "Exec=" + ExecArgument(entry.program) + (entry.schemes.empty() ? entry.extensions.empty() ? "" : " %F" : " %U") + "\n";
  // The icon is given by name, not by path: the theme finds the file that WriteIcon stored as
  // <id>.png.
  text += "Icon=" + entry.id + "\nStartupWMClass=" + Escaped(entry.windowClass) + "\nTerminal=false\n";
  if (!entry.inMenu) text += "NoDisplay=true\n";
  if (!types.empty()) text += "MimeType=" + JoinList(types) + "\n";
  if (!entry.categories.empty()) text += "Categories=" + JoinList(entry.categories) + "\n";
  text += std::string(kOwnerKey) + "=" + Escaped(entry.application) + "\n";
  text += std::string(kFilesKey) + "=" + JoinList(record.files) + "\n";
  text += std::string(kFoldersKey) + "=" + JoinList(record.folders) + "\n";
  text += std::string(kDefaultsKey) + "=" + JoinList(record.defaults) + "\n";
  return text;
}

// Takes the application's id out of the user's defaults for the types; gives whether the file is
// left holding no default at all.
bool DropDefaults(const std::string& path, const std::string& desktopId, const std::vector<std::string>& types) {
  std::string text;
  if (!ReadFileBytes(path, &text, kEntryLimit)) return false;
  std::string kept, section;
  bool anyLeft = false;
  for (std::string line : LinesAsWritten(text)) {
    if (!line.empty() && line[0] == '[') section = line;
    const std::size_t equals = line.find('=');
    if (section == "[Default Applications]" && equals != std::string::npos) {
      bool ours = false;
      for (const std::string& type : types) ours = ours || line.compare(0, equals, type) == 0;
      if (ours) {
        std::vector<std::string> handlers;
        for (const std::string& handler : SplitList(line.substr(equals + 1))) {
          if (handler != desktopId) handlers.push_back(handler);
        }
        if (handlers.empty()) continue;
        line = line.substr(0, equals + 1) + JoinList(handlers);
      }
    }
    if (equals != std::string::npos) anyLeft = true;
    kept += line + "\n";
  }
  if (kept != text) WriteWholeFile(path, kept);
  return !anyLeft;
}

// The icon, in the hicolor theme at its own size; empty when there is none to show.
std::string WriteIcon(const DesktopEntry& entry, const std::string& dataHome, EntryRecord* record) {
  std::string png;
  // A PNG has 8 bytes of signature, then the first chunk's length (4), its type at 12, the width
  // at 16 and the height at 20: hence the 24 bytes needed before any of it is read.
  if (entry.iconFile.empty() || !ReadFileBytes(entry.iconFile, &png, 4 * 1024 * 1024) || png.size() < 24 ||
      png.compare(12, 4, "IHDR") != 0) {
    return "";
  }
  // Reads four bytes, highest first: 00 00 01 00 is 256. The step through unsigned char keeps a
  // byte of 0x80 or more from being sign-extended where char is signed.
  const auto big = [&png](std::size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  const uint32_t width = big(16), height = big(20);
  if (width == 0 || width > 1024 || height == 0 || height > 1024) return "";
  // The theme's folder is named after the size, so a 256 by 256 image goes to
  // icons/hicolor/256x256/apps.
  const std::string path = JoinPath(dataHome, "icons/hicolor/" + std::to_string(width) + "x" +
                                                  std::to_string(height) + "/apps/" + entry.id + ".png");
  if (!MakeParents(path, &record->folders) || !WriteWholeFile(path, png)) return "";
  AddOnce(&record->files, path);
  return path;
}

}  // namespace

bool WriteDesktopEntry(const DesktopEntry& entry, std::string* why) {
  const std::string dataHome = DataHome();
  // Recorded paths are kept in lists split at semicolons, on one line each; a data home holding
  // either separator would be read back as other paths.
  if (dataHome.empty() || dataHome.find_first_of(";\n") != std::string::npos) {
    *why = "neither XDG_DATA_HOME nor HOME names a folder a desktop entry can be written in";
    return false;
  }
  const std::string desktopId = entry.id + ".desktop";
  const std::string path = JoinPath(JoinPath(dataHome, "applications"), desktopId);
  EntryRecord record;
  if (PathExists(path.c_str())) {
    const std::string old = ReadSmallFile(path, kEntryLimit);
    if (EntryValue(old, kOwnerKey) != Escaped(entry.application)) {
      *why = path + " is not " + entry.application + "'s, and stays as it is";
      return false;
    }
    // The old record is carried over because a second run finds its folders present and its
    // defaults set, and would record neither; removal would then leave them behind.
    record = EntryRecord{SplitList(EntryValue(old, kFilesKey)), SplitList(EntryValue(old, kFoldersKey)),
                         SplitList(EntryValue(old, kDefaultsKey))};
  }
  std::vector<std::string> types;
  for (const auto& extension : entry.extensions) types.push_back(ExtensionType(entry.id, extension.first));
  for (const std::string& scheme : entry.schemes) types.push_back("x-scheme-handler/" + scheme);
  // Asked before the entry exists, which would otherwise answer for itself.
  const std::string icon = WriteIcon(entry, dataHome, &record);
  if (!entry.iconFile.empty() && icon.empty()) Trace("desktop entry: the icon %s is not shown", entry.iconFile.c_str());
  const std::string mimeapps = JoinPath(ConfigHome(), "mimeapps.list");
  std::vector<std::string> taking;
  for (const std::string& type : types) {
    std::string handler;
    // Three conditions: the question was answered, nobody opens the type, and the user's file
    // names no choice. On a rewrite the application's own id is usually the answer, so the type is
    // not taken again but stays in the carried record.
    if (QueryDefault(type, &handler) && handler.empty() && !UserChoseDefault(mimeapps, type)) taking.push_back(type);
    if (!handler.empty() && handler != desktopId) Trace("desktop entry: %s stays with %s", type.c_str(), handler.c_str());
  }
  if (!entry.extensions.empty()) {
    const std::string package = JoinPath(dataHome, "mime/packages/" + entry.id + ".xml");
    if (!MakeParents(package, &record.folders) || !WriteWholeFile(package, MimePackage(entry))) {
      *why = "can't write " + package;
      return false;
    }
    AddOnce(&record.files, package);
  }
  // mimeapps.list is recorded as the application's only when it is about to come into being
  // through the defaults set below. One that existed is the user's, and removal just edits it.
  if (!taking.empty() && !PathExists(mimeapps.c_str())) {
    MakeParents(mimeapps, &record.folders);
    AddOnce(&record.files, mimeapps);
  }
  for (const std::string& type : taking) AddOnce(&record.defaults, type);
  // The entry follows the icon and the package because its text holds the finished record of them.
  if (!MakeParents(path, &record.folders) || !WriteWholeFile(path, EntryText(entry, types, record))) {
    *why = "can't write " + path;
    return false;
  }
  RefreshDatabases(dataHome, !entry.extensions.empty());
  std::string ignored;
  // Runs once the entry that the default names is in place. A failure here is harmless to removal,
  // which takes out only this desktop id where it finds it.
  for (const std::string& type : taking) RunProgram({"xdg-mime", "default", desktopId, type}, &ignored, &ignored);
  return true;
}

void RemoveDesktopEntry(const std::string& application, const std::string& id) {
  const std::string dataHome = DataHome();
  if (dataHome.empty()) return;
  const std::string desktopId = id + ".desktop";
  const std::string path = JoinPath(JoinPath(dataHome, "applications"), desktopId);
  const std::string text = ReadSmallFile(path, kEntryLimit);
  // An entry that is missing or cannot be read gives empty text, and then nothing at all is
  // removed.
  if (text.empty() || EntryValue(text, kOwnerKey) != Escaped(application)) {
    if (!text.empty()) Trace("desktop entry: %s is not %s's, and stays", path.c_str(), application.c_str());
    return;
  }
  const std::string mimeapps = JoinPath(ConfigHome(), "mimeapps.list");
  // Must come before the files are deleted: whether mimeapps.list may go depends on what is left
  // in it.
  const bool emptied = DropDefaults(mimeapps, desktopId, SplitList(EntryValue(text, kDefaultsKey)));
  bool types = false;
  for (const std::string& file : SplitList(EntryValue(text, kFilesKey))) {
    // Only what lies below the user's own folders, whatever the entry says.
    const bool below = file.compare(0, dataHome.size() + 1, dataHome + "/") == 0 || file == mimeapps;
    // A recorded mimeapps.list is kept while it holds any key, since the user or other programs
    // may have added to it after it was created.
    if (!below || file.find("/../") != std::string::npos || (file == mimeapps && !emptied)) continue;
    types = types || file.find("/mime/packages/") != std::string::npos;
    DeleteFilePath(file.c_str());
  }
  // The entry goes before the refresh, so that the rebuilt databases no longer list it.
  DeleteFilePath(path.c_str());
  RefreshDatabases(dataHome, types);
  std::vector<std::string> folders = SplitList(EntryValue(text, kFoldersKey));
  // The databases of folders that carton made hold nothing but what the refresh wrote of them.
  for (const std::string& folder : folders) {
    // The tree goes only if its packages folder could be removed as empty, that is when no other
    // application's package is left to need the database.
    if (folder == JoinPath(dataHome, "mime") && IsDirectoryPath(JoinPath(folder, "packages").c_str()) &&
        RemoveEmptyDirectory(JoinPath(folder, "packages").c_str())) {
      RemoveDirectoryTree(folder.c_str());
    }
    // This cache is written by update-desktop-database, and would keep the folder from being empty
    // below.
    if (folder == JoinPath(dataHome, "applications")) DeleteFilePath(JoinPath(folder, "mimeinfo.cache").c_str());
  }
  // Backwards, so that children go before their parents: applications must be gone before the
  // share folder above it can be empty.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveEmptyDirectory(it->c_str());
}
