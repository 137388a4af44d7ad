// The desktop's choices of carton-pack: URL schemes, file associations and the Linux desktop
// entry's id and categories, checked before anything is packed.
#include <algorithm>
#include <cctype>
#include <set>

#include "manifest_version.h"
#include "pack_steps.h"
#include "packed_settings.h"

namespace {

// Changes ASCII letters only, whatever the locale, and works on its own copy of the text.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Returns an empty string when every scheme is accepted, otherwise the message for the first one
// refused. Schemes accepted before that one have already been appended, so the list counts only
// after an empty result.
std::string CheckUrlSchemes(const std::vector<std::string>& requested, std::vector<std::string>* schemes) {
  for (const std::string& given : requested) {
    const std::string scheme = LowerCase(given);
    const bool wellFormed = !scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z' &&
                            scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
    if (!wellFormed) {
      return "--url-scheme takes a scheme's name (a letter, then letters, digits, +, - or .) without ://, not " + given;
    }
    for (const char* reserved : {"http", "https", "file", "mailto", "ftp", "javascript", "data", "shell"}) {
      // The prefix test refuses the whole ms- family, such as ms-settings, which no list of names
      // could cover.
      if (scheme == reserved || scheme.compare(0, 3, "ms-") == 0) {
        return "--url-scheme " + given + ": links of " + scheme +
               ": belong to the system, browsers or mail, and no application may take them over";
      }
    }
    // Compared in lower case, so "MyApp" and "myapp" count as the same scheme.
    if (std::find(schemes->begin(), schemes->end(), scheme) != schemes->end()) {
      return "--url-scheme names " + scheme + " twice";
    }
    schemes->push_back(scheme);
  }
  return "";
}

// The extensions of --file-association; those that start programs or belong to Windows are
// refused, on every system (a packed application may go to either).
std::string CheckAssociations(const PackRequest& request, PackedSettings* settings) {
  std::set<std::string> extensions;
  for (const std::string& association : request.fileAssociations) {
    const std::size_t equals = association.find('=');
    // Without a = the position is npos and substr takes the whole text, so a description is
    // optional.
    std::string extension = association.substr(0, equals);
    // Only one leading dot is dropped: ".txt" becomes "txt", while "..txt" keeps a dot and is
    // refused below, as is "tar.gz".
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (extension.empty() || extension.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789_-") != std::string::npos) {
      return "--file-association takes an extension of letters and digits (and =Description), not " + association;
    }
    // What starts programs or holds the system's own links: a user must never lose how these open.
    for (const char* kept : {"EXE", "COM", "BAT", "CMD", "LNK", "PIF", "SCR", "MSI", "MSP", "MSC", "PS1", "PSM1",
                             "VBS", "VBE", "JS", "JSE", "WSF", "WSH", "HTA", "CPL", "REG", "DLL", "SYS", "INF", "URL",
                             "SCF", "APPX", "MSIX"}) {
      if (ToUpper(extension) == kept) {
        return "--file-association " + extension + ": files of ." + extension +
               " start programs or belong to Windows itself, and no application may take them over";
      }
    }
    // The set holds upper-case forms just for this comparison; the settings keep the case that was
    // given.
    if (!extensions.insert(ToUpper(extension)).second) {
      return "--file-association names ." + extension + " twice (Windows does not tell extensions apart by case)";
    }
    // Split at the first = only: ".cfg=a=b" is stored as "cfg" with the description "a=b".
    settings->fileAssociations.emplace_back(extension, equals == std::string::npos ? "" : association.substr(equals + 1));
  }
  return "";
}

// The Linux desktop entry's id (reverse-DNS segments of letters, digits, _ and -) and categories.
std::string CheckDesktopEntry(const PackRequest& request, std::vector<std::string>* categories) {
  const std::string& id = request.appId;
  // An empty id is accepted, and testing that first keeps front and back off an empty string. The
  // dot tests rule out empty segments.
  bool wellFormed = id.empty() || (id.size() <= 255 && id.front() != '.' && id.back() != '.' &&
                                   id.find("..") == std::string::npos);
  for (std::size_t i = 0; wellFormed && i < id.size(); ++i) {
    const char c = id[i];
    const bool segmentStart = i == 0 || id[i - 1] == '.';
    // A digit or - is taken only inside a segment: "com.example.app2" passes, "com.example.2app"
    // stops at the 2. The cast matters because isalpha and isdigit are undefined for negative char
    // values.
    wellFormed = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                 (!segmentStart && (std::isdigit(static_cast<unsigned char>(c)) || c == '-'));
  }
  if (!wellFormed) {
    return "--app-id takes a reverse-DNS name such as com.example.MyApp (letters, digits, _ and -, no segment "
           "starting with a digit), not " + id;
  }
  for (const std::string& category : request.categories) {
    if (category.empty() || category.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789-_") != std::string::npos) {
      return "--category takes a menu category such as Utility or Graphics, not " + category;
    }
    categories->push_back(category);
  }
  return "";
}

