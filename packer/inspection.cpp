// --inspect: what a packed application holds, read as the launcher reads it: the payload, the
// jars on the class path, the runtime's modules, the packed JVM options and choices, and for a
// Windows executable its identity, icon sizes, build and signature.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pack_steps.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"

namespace {

constexpr int kInspectFormat = 1;

// One entry of an archive inside the packed file (the jar or the runtime), found by name
// without regard to case; empty when it is not there.
std::string PayloadEntry(const std::string& path, const PayloadInfo& info, PayloadArchive archive,
                         const std::string& entry) {
  ArchiveSlice slice;
  std::string data;
  if (unzFile opened = OpenPayloadArchive(path, info, archive, &slice)) {
    if (unzLocateFile(opened, entry.c_str(), 2) == UNZ_OK && unzOpenCurrentFile(opened) == UNZ_OK) {
      char buffer[65536];
      int count;
      while ((count = unzReadCurrentFile(opened, buffer, sizeof buffer)) > 0 && data.size() < (16u << 20)) {
        data.append(buffer, static_cast<std::size_t>(count));
      }
      unzCloseCurrentFile(opened);
    }
    unzClose(opened);
  }
  return data;
}

std::string ReleaseModules(const std::string& release) {
  const std::size_t at = release.find("MODULES=\"");
  if (at == std::string::npos) return "";
  const std::size_t end = release.find('"', at + 9);
  return end == std::string::npos ? "" : release.substr(at + 9, end - at - 9);
}

// What --inspect shows, in order: each row once, printed as "key: value" lines or as one JSON
// object whose keys are the same words in camelCase.
struct Report {
  struct Item {
    std::string key, text, json;  // an empty text: a key of the JSON object only
  };
  std::vector<Item> items;

  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }
  // A row that is shown only when it has a value.
  void Text(const std::string& key, const std::string& value) {
    if (!value.empty()) items.push_back({key, value, Quoted(value)});
  }
  void Number(const std::string& key, unsigned long long value) {
    items.push_back({key, std::to_string(value), std::to_string(value)});
  }
  void Flag(const std::string& key, bool value, const std::string& yes = "yes", const std::string& no = "no") {
    items.push_back({key, value ? yes : no, value ? "true" : "false"});
  }
  // A setting's row, as the settings describe it. In JSON a choice is its word ("launch", not
  // the words that explain it) and a setting that is only shown when set is true.
  void Row(const SettingRow& row) {
    const std::string label = row.label;
    if (row.separator != nullptr) {
      List(row.label, row.items, row.separator);
    } else if (row.isFlag) {
      Flag(row.label, row.flag);
    } else if (label == "working directory" || label == "install root" || label == "application files") {
      if (!row.text.empty()) items.push_back({label, row.text, Quoted(row.text.substr(0, row.text.find(' ')))});
    } else if (label == "start menu") {
      items.push_back({label, row.text, "true"});
      const std::string folder = ", in the folder ";
      const std::size_t at = row.text.find(folder);
      if (at != std::string::npos) items.push_back({"start menu folder", "", Quoted(row.text.substr(at + folder.size()))});
    } else if (row.text.compare(0, 3, "yes") == 0 &&
               (label == "command-line tool" || label == "single instance" || label == "uninstall entry" ||
                label == "uninstaller")) {
      items.push_back({label, row.text, "true"});
    } else {
      Text(row.label, row.text);
    }
  }
  // Shown as one row of the items joined, or as a JSON array (of numbers when they are).
  void List(const std::string& key, const std::vector<std::string>& values, const std::string& separator,
            bool numbers = false) {
    if (values.empty()) return;
    std::string text, json;
    for (const std::string& value : values) {
      text += (text.empty() ? "" : separator) + value;
      json += (json.empty() ? "" : ",") + (numbers ? value : Quoted(value));
    }
    items.push_back({key, text, "[" + json + "]"});
  }
  void Print(bool json) const {
    if (!json) {
      for (const Item& item : items) {
        if (!item.text.empty()) std::printf("%s: %s\n", item.key.c_str(), item.text.c_str());
      }
      return;
    }
    std::printf("{");
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::printf("%s%s: %s", i == 0 ? "" : ", ", Quoted(CamelCase(items[i].key)).c_str(), items[i].json.c_str());
    }
    std::printf("}\n");
  }
  static std::string CamelCase(const std::string& key) {
    std::string out;
    bool upper = false;
    for (std::size_t i = 0; i < key.size(); ++i) {
      const char c = key[i];
      if (c == ' ' || c == '-') {
        upper = true;
      } else if (out.empty() && c >= 'A' && c <= 'Z') {
        out += static_cast<char>(c - 'A' + 'a');
      } else {
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
      }
    }
    return out;
  }
};

}  // namespace

int InspectPacked(const std::string& path, bool json) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "carton-pack: can't open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  PayloadInfo info;
  std::string problem = ReadPayloadHeader(file, &info);
  std::fclose(file);
  if (problem.empty()) problem = CheckSettingsEntryNames(path, info);
  if (!problem.empty()) {
    std::fprintf(stderr, "carton-pack: %s holds no valid application: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  WindowsFacts windows;
  const bool forWindows = ReadWindowsFacts(path, &windows);
  Report report;
  // Which layout of this object a reader gets: raised when a key changes its meaning.
  report.items.push_back({"format", "", std::to_string(kInspectFormat)});
  report.Text("name", info.applicationName);
  report.Text("target", forWindows ? "windows" : "native");
  std::string mainClass = info.mainClassName;
  for (char& c : mainClass) {
    if (c == '/') c = '.';
  }
  report.Text("main class", mainClass);
  report.items.push_back({"version", std::to_string(info.version), std::to_string(info.version)});
  report.Number("jar bytes", info.jarSize);
  report.Number("runtime bytes", info.runtimeSize);

  const std::vector<std::string> manifest = SplitLines(PayloadEntry(path, info, PayloadArchive::kJar,
                                                                    "META-INF/MANIFEST.MF"));
  report.List("class path", SplitWords(MainAttribute(manifest, "Class-Path"), " "), " ");
  report.List("runtime modules",
              SplitWords(ReleaseModules(PayloadEntry(path, info, PayloadArchive::kRuntime, RuntimeEntryName("release"))),
                         " "),
              " ");
  report.List("java options", SplitWords(PayloadEntry(path, info, PayloadArchive::kRuntime, kJavaOptionsEntry), "\r\n"),
              " ");

  const PackedSettings settings = ReadPackedSettings(path, info);
  for (const SettingRow& row : DescribePackedSettings(settings, SettingScope::kEvery)) report.Row(row);

  if (forWindows) {
    report.Text("build", windows.subsystem == 3 ? "console" : "GUI");
    report.Flag("signed", windows.isSigned);
    report.Text("signature digest", windows.digestCheck);
    for (const auto& item : windows.strings) report.Text(item.first, item.second);
    std::vector<std::string> sizes;
    for (int size : windows.iconSizes) sizes.push_back(std::to_string(size));
    report.List("icon sizes", sizes, ", ", true);
    report.Text("manifest identity", windows.manifestIdentity);
    for (const SettingRow& row : DescribePackedSettings(settings, SettingScope::kDesktop)) report.Row(row);
  } else {
    // What a Linux desktop entry's StartupWMClass names.
    report.Text("window class", WindowClassOf(info.mainClassName));
  }
  report.Print(json);
  return 0;
}
