/*
 * Joins a launcher executable, a runtime zip and an application jar into one file, or prints what
 * such a file holds. RunPacker checks the options, the jar, the main class, the version and the
 * runtime before it writes anything. A jar whose manifest has a version line goes in byte for
 * byte; otherwise WriteVersionedJar first makes a temporary copy that has one. WritePackedLauncher
 * then writes the parts and their lengths to a temporary file and renames it to the output. The
 * checking and writing steps return an empty string or the problem, which RunPacker reports with
 * status 1; a wrong command line gives 2.
 */
#include "packer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "manifest_version.h"
#include "payload.h"
#include "platform.h"
#include "unzip.h"
#include "zip.h"

namespace {

constexpr const char* kManifestName = "META-INF/MANIFEST.MF";
constexpr const char* kUsage =
    "usage: carton-pack --launcher FILE --jar FILE --runtime ZIP --name NAME\n"
    "                   [--main-class CLASS] [--version N] --output FILE\n"
    "       carton-pack --inspect FILE\n";

// Local to this file, with fewer fields than the struct of the same name in pack_steps.h. An empty
// string stands for an option that was not given; --name alone is told apart from an empty value,
// in RunPacker.
struct PackRequest {
  std::string launcher, jar, runtime, name, mainClass, version, output, inspect;
};

// Every failure of the packer ends up here: one message on stderr, status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n", message.c_str());
  return 1;
}

// Each option takes exactly one value, so the loop consumes arguments in pairs and there are no
// positional ones. The value is taken as it stands, even if it begins with dashes, and a repeated
// option keeps its last value. On false, *problem is set and *request may be partly filled.
bool ParseArguments(int argc, char** argv, PackRequest* request, std::string* problem) {
  // The map points straight into *request, so a new option needs only a field and an entry here.
  std::map<std::string, std::string*> options = {
      {"--launcher", &request->launcher}, {"--jar", &request->jar},         {"--runtime", &request->runtime},
      {"--name", &request->name},         {"--main-class", &request->mainClass},
      {"--version", &request->version},   {"--output", &request->output},   {"--inspect", &request->inspect}};
  for (int i = 1; i < argc; ++i) {
    auto found = options.find(argv[i]);
    if (found == options.end()) {
      *problem = std::string("unknown argument ") + argv[i];
      return false;
    }
    if (i + 1 >= argc) {
      *problem = std::string(argv[i]) + " needs a value";
      return false;
    }
    *found->second = argv[++i];
  }
  return true;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// unchanged.
std::string ToUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The name becomes a Windows mutex name, a directory name and the base of the jar's file
// name, so it must be a plain Windows file name.
std::string CheckApplicationName(const std::string& name) {
  if (name.empty()) return "the application name is empty";
  if (name.size() > 200) return "the application name is longer than 200 bytes";
  // The unsigned type keeps UTF-8 bytes from 0x80 up from counting as negative and so as control
  // characters. The test against 0x20 must come first: strchr would also match a zero byte, at the
  // terminator of its list.
  for (unsigned char c : name) {
    if (c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) {
      return "the application name '" + name + "' holds a character that Windows file names cannot hold";
    }
  }
  if (name.back() == ' ' || name.back() == '.') {
    return "the application name '" + name + "' ends in a blank or a dot, which Windows drops from file names";
  }
  // Windows reserves a device name whatever extension follows it, so only the part before the
  // first dot counts: "con.tools" gives the stem "CON" and is refused, while "console" passes.
  std::string stem = ToUpper(name.substr(0, name.find('.')));
  static const char* kReserved[] = {"CON", "PRN", "AUX", "NUL"};
  bool reserved = false;
  for (const char* word : kReserved) reserved = reserved || stem == word;
  // COM1 to COM9 and LPT1 to LPT9 are the numbered devices; the length test lets "COM10" and
  // "COMX1" through.
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
      stem[3] <= '9') {
    reserved = true;
  }
  if (reserved) return "the application name '" + name + "' is a reserved device name on Windows";
  return "";
}

unzFile OpenArchive(const std::string& path) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  return unzOpen2_64(path.c_str(), &functions);
}

struct ArchiveEntry {
  std::string name;
  unz_file_info64 info;
};

// Appends to *entries in directory order. When it returns false, the entries read before the
// failure stay in the list, so a caller must look at the result before relying on it.
bool ListEntries(unzFile archive, std::vector<ArchiveEntry>* entries) {
  int status = unzGoToFirstFile(archive);
  while (status == UNZ_OK) {
    ArchiveEntry entry;
    // A zip entry's name length is a 16-bit number, at most 65535, so the longest name still fits
    // with its terminating zero.
    char name[65536];
    if (unzGetCurrentFileInfo64(archive, &entry.info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    entry.name = name;
    entries->push_back(entry);
    status = unzGoToNextFile(archive);
  }
  // Reaching the end of the list is the one good way out of the loop; any other status means the
  // directory could not be followed.
  return status == UNZ_END_OF_LIST_OF_FILE;
}

// Appends the uncompressed bytes of the entry the archive is positioned on.
bool ReadCurrentEntry(unzFile archive, std::string* data) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
  char buffer[8192];
  int count;
  while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) data->append(buffer, count);
  // Both tests are needed: a negative count is a read or inflate error, and minizip reports a
  // wrong CRC only when an entry that was read to its end is closed.
  return unzCloseCurrentFile(archive) == UNZ_OK && count == 0;
}

// Splits at line feeds and drops a carriage return before one, so "a\r\nb" gives "a" and "b".
// Empty lines are kept, since MainAttribute ends the main section at the first of them; a line
// feed at the very end adds no further empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The value of a main-section attribute, continuation lines joined.
std::string MainAttribute(const std::vector<std::string>& lines, const std::string& key) {
  for (std::size_t i = 0; i < lines.size() && !lines[i].empty(); ++i) {
    // Comparing the colon too keeps a key from matching a longer one that begins the same way. The
    // case of the key does not matter.
    if (ToUpper(lines[i].substr(0, key.size() + 1)) != ToUpper(key) + ":") continue;
    std::string value = lines[i].substr(key.size() + 1);
    // A manifest line that begins with a blank continues the one before, and only that one blank
    // is dropped: "Main-Class: com.exa" followed by " mple.App" gives "com.example.App".
    for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty() && lines[j][0] == ' '; ++j) {
      value += lines[j].substr(1);
    }
    std::size_t first = value.find_first_not_of(" \t");
    std::size_t last = value.find_last_not_of(" \t");
    // A blank value gives an empty string, the same as a missing attribute, so callers cannot tell
    // the two apart.
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return "";
}

// The manifest with "Version: N" as the last line of its main section.
std::string AddVersionLine(const std::string& manifest, int32_t version) {
  // The new line takes the manifest's own line ending; one CR LF anywhere in it decides for CR LF.
  std::string eol = manifest.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string line = "Version: " + std::to_string(version) + eol;
  if (manifest.empty()) return "Manifest-Version: 1.0" + eol + line + eol;
  // The main section ends at the first empty line.
  std::size_t pos = 0;
  while (pos < manifest.size()) {
    std::size_t end = manifest.find('\n', pos);
    if (end == std::string::npos) break;
    std::string content = manifest.substr(pos, end - pos);
    // Here pos is the start of the empty line, so the version goes in just before it. With
    // "Manifest-Version: 1.0\n\nName: a\n" and version 7, pos is 22 and "Version: 7\n" lands
    // between the first line and the empty one. Put after the empty line, it would no longer
    // belong to the main section.
    if (content.empty() || content == "\r") return manifest.substr(0, pos) + line + manifest.substr(pos);
    pos = end + 1;
  }
  std::string text = manifest;
  // No empty line was found, so the whole text is the main section. Without this line ending, the
  // version would be glued to an unfinished last line.
  if (text.back() != '\n') text += eol;
  return text + line + eol;
}

// What RunPacker needs to know of the jar, gathered by InspectJar in one opening of the archive.
// The manifest text is empty both when there is none and when it is an empty entry; hasManifest
// tells which.
struct JarFacts {
  std::vector<ArchiveEntry> entries;
  bool hasManifest = false;
  std::string manifest;
  bool signedJar = false;
};

std::string InspectJar(const std::string& path, JarFacts* facts) {
  unzFile jar = OpenArchive(path);
  if (jar == nullptr) return "can't open the jar " + path + " as a zip archive";
  std::string problem;
  if (!ListEntries(jar, &facts->entries)) problem = "the jar " + path + " is damaged";
  for (const ArchiveEntry& entry : facts->entries) {
    std::string upper = ToUpper(entry.name);
    // A signature file lies directly in META-INF and ends in .SF. "META-INF/" has 9 characters and
    // ".SF" has 3, so more than 12 means there is a name between them; a further slash means a
    // subfolder, which does not count.
    if (upper.compare(0, 9, "META-INF/") == 0 && upper.size() > 12 && upper.find('/', 9) == std::string::npos &&
        upper.compare(upper.size() - 3, 3, ".SF") == 0) {
      facts->signedJar = true;
    }
  }
  // The 2 asks minizip to ignore case, so a manifest spelled in another case is found too.
  // WriteVersionedJar matches names the same way when it leaves the old manifest out.
  if (problem.empty() && unzLocateFile(jar, kManifestName, 2) == UNZ_OK) {
    facts->hasManifest = true;
    if (!ReadCurrentEntry(jar, &facts->manifest)) problem = "the manifest of " + path + " cannot be read";
  }
  unzClose(jar);
  return problem;
}

// A copy of the jar whose manifest, its first entry, carries the version; every other entry is
// copied as it is stored, compressed bytes, times and attributes unchanged.
std::string WriteVersionedJar(const std::string& source, const std::string& destination, const JarFacts& facts,
                              int32_t version) {
  unzFile in = OpenArchive(source);
  zipFile out = zipOpen64(destination.c_str(), APPEND_STATUS_CREATE);
  // Either open may have succeeded without the other, so each handle is closed by itself.
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) unzClose(in);
    if (out != nullptr) zipClose(out, nullptr);
    return "can't write " + destination;
  }
  std::string manifest = AddVersionLine(facts.manifest, version);
  bool good = true;
  auto writeManifest = [&]() {
    zip_fileinfo info = {};
    // The manifest takes the time of the jar's first entry, or 1 January 1980, the earliest DOS
    // date (0x21 is month 1 times 32 plus day 1). No clock is read, so the same jar gives the same
    // time again.
    info.dosDate = facts.entries.empty() ? 0x21 << 16 : static_cast<uLong>(facts.entries.front().info.dosDate);
    good = good && zipOpenNewFileInZip64(out, kManifestName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    good = good && zipWriteInFileInZip(out, manifest.data(), static_cast<unsigned>(manifest.size())) == ZIP_OK;
    good = good && zipCloseFileInZip(out) == ZIP_OK;
  };
  // First, so that the launcher's version probe finds it at the start of the directory.
  writeManifest();

  int status = unzGoToFirstFile(in);
  while (good && status == UNZ_OK) {
    unz_file_info64 info;
    char name[65536];
    std::vector<char> extra(65536);
    good = unzGetCurrentFileInfo64(in, &info, name, sizeof name, extra.data(), extra.size(), nullptr, 0) == UNZ_OK;
    if (!good) break;
    // The manifest was already written above. Every entry of that name, in any case, is skipped
    // here, or the copy would hold two.
    if (ToUpper(name) != kManifestName) {
      int method = 0, level = 0;
      // The last argument opens the entry raw: reads give the compressed bytes, and method and
      // level are handed back for the new header.
      good = unzOpenCurrentFile2(in, &method, &level, 1) == UNZ_OK;
      std::vector<char> localExtra(65536);
      int localSize = good ? unzGetLocalExtrafield(in, localExtra.data(), static_cast<unsigned>(localExtra.size())) : 0;
      zip_fileinfo zi = {};
      zi.dosDate = info.dosDate;
      zi.internal_fa = info.internal_fa;
      zi.external_fa = info.external_fa;
      // Sizes from 0xffffffff up do not fit the 32-bit header fields, so such an entry needs the
      // zip64 form from the start.
      bool zip64 = info.uncompressed_size >= 0xffffffffULL || info.compressed_size >= 0xffffffffULL;
      // The local and the central extra fields are separate in a zip and are copied separately.
      // Flag bit 3 is cleared because it announces sizes and CRC behind the data, whereas minizip
      // goes back and puts them in the local header.
      good = good && zipOpenNewFileInZip4_64(out, name, &zi, localExtra.data(), localSize > 0 ? localSize : 0,
                                             extra.data(), info.size_file_extra, nullptr, method, level, 1, -MAX_WBITS,
                                             DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                             info.flag & ~0x8UL, zip64) == ZIP_OK;
      char buffer[65536];
      int count = 0;
      while (good && (count = unzReadCurrentFile(in, buffer, sizeof buffer)) > 0) {
        good = zipWriteInFileInZip(out, buffer, static_cast<unsigned>(count)) == ZIP_OK;
      }
      good = good && count == 0;
      unzCloseCurrentFile(in);
      // The output side sees only compressed bytes, so the uncompressed size and the CRC have to
      // come from the source's directory.
      good = good && zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK;
    }
    if (good) status = unzGoToNextFile(in);
  }
  good = good && status == UNZ_END_OF_LIST_OF_FILE;
  unzClose(in);
  // zipClose stands first in the expression so that it runs even after a failure: it writes the
  // central directory and releases the file, which is then removed if anything went wrong.
  good = zipClose(out, nullptr) == ZIP_OK && good;
  if (!good) {
    std::remove(destination.c_str());
    return "can't copy the jar " + source + " with its version line";
  }
  return "";
}

// The runtime's entries all lie below "jre", and it carries the JVM library that the
// launcher will load.
std::string CheckRuntime(const std::string& path, const std::string& jvmLibrary) {
  unzFile runtime = OpenArchive(path);
  if (runtime == nullptr) return "can't open the runtime " + path + " as a zip archive";
  std::vector<ArchiveEntry> entries;
  bool listed = ListEntries(runtime, &entries);
  unzClose(runtime);
  if (!listed) return "the runtime archive " + path + " is damaged";
  bool hasJvm = false;
  for (const ArchiveEntry& entry : entries) {
    std::string name = entry.name;
    // Backslashes count as separators, so that "jre\..\x" is judged like "jre/../x". The message
    // further down still shows the entry's name as it is stored.
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    bool below = name.compare(0, 4, "jre/") == 0;
    // Walks the path component by component: "jre/../x" is refused for its second component, while
    // "jre/a..b" passes because only a component that is exactly ".." counts.
    for (std::size_t pos = 0; below && pos <= name.size();) {
      std::size_t end = name.find('/', pos);
      if (end == std::string::npos) end = name.size();
      if (name.compare(pos, end - pos, "..") == 0 && end - pos == 2) below = false;
      pos = end + 1;
    }
    if (!below) return "the runtime archive's entry '" + entry.name + "' does not lie below jre/";
    hasJvm = hasJvm || name == jvmLibrary;
  }
  if (!hasJvm) return "the runtime archive has no " + jvmLibrary + " for this launcher";
  return "";
}

// The JVM library that the given launcher will load, by the kind of executable it is.
std::string JvmLibraryFor(const std::string& launcher) {
  FILE* file = std::fopen(launcher.c_str(), "rb");
  char magic[2] = {0, 0};
  if (file != nullptr) {
    // A file shorter than two bytes is treated like any other that does not begin with "MZ".
    if (std::fread(magic, 1, 2, file) != 2) magic[0] = 0;
    std::fclose(file);
  }
  // "MZ" begins every Windows executable. Anything else, even a file that cannot be opened, gets
  // the Linux path.
  return magic[0] == 'M' && magic[1] == 'Z' ? "jre/bin/server/jvm.dll" : "jre/lib/server/libjvm.so";
}

// Copies the file to the current position of out and counts the bytes in *size. The count is only
// to be used when the result is true: after a failed write the loop still reads on and counts, but
// writes no more.
bool AppendFile(FILE* out, const std::string& path, uint64_t* size) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  char buffer[1 << 16];
  std::size_t count;
  *size = 0;
  bool good = true;
  while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    good = good && std::fwrite(buffer, 1, count, out) == count;
    *size += count;
  }
  good = good && !std::ferror(in);
  std::fclose(in);
  return good;
}

// Writes the lowest byte first, whatever the machine's byte order: 258 in a width of 4 becomes 02
// 01 00 00.
void AppendInteger(std::string* bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes, in this order, the launcher, the main class, the name, three 4-byte numbers (both text
// lengths and the version), the runtime, the jar, and two 8-byte sizes. Since lengths follow what
// they measure, the file can be read backwards from its end without knowing the launcher's size.
// Any change of order or width must be matched by the code that reads the payload.
std::string WritePackedLauncher(const PackRequest& request, const std::string& jarPath, const std::string& mainClass,
                                int32_t version) {
  std::string temporary = request.output + ".carton-pack-tmp";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return "can't create " + temporary + ": " + std::strerror(errno);
  uint64_t launcherSize = 0, runtimeSize = 0, jarSize = 0;
  // For the class "app/Main", the name "Demo" and version 3, the header is "app/MainDemo" and then
  // 8, 4 and 3 as 4-byte numbers, 24 bytes in all.
  std::string header = mainClass + request.name;
  AppendInteger(&header, static_cast<uint32_t>(mainClass.size()), 4);
  AppendInteger(&header, static_cast<uint32_t>(request.name.size()), 4);
  AppendInteger(&header, static_cast<uint32_t>(version), 4);
  bool good = AppendFile(out, request.launcher, &launcherSize) &&
              std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              AppendFile(out, request.runtime, &runtimeSize) && AppendFile(out, jarPath, &jarSize);
  std::string trailer;
  // The sizes are those counted while copying, not looked up beforehand, so they describe the
  // bytes that really went in.
  AppendInteger(&trailer, runtimeSize, 8);
  AppendInteger(&trailer, jarSize, 8);
  good = good && std::fwrite(trailer.data(), 1, trailer.size(), out) == trailer.size();
  // Closing flushes the last buffered bytes and can itself fail, so its result counts too, and it
  // must come before the rename. Until then nothing at the output path has been touched.
  good = std::fclose(out) == 0 && good;
  if (!good || std::rename(temporary.c_str(), request.output.c_str()) != 0) {
    std::remove(temporary.c_str());
    return "can't write " + request.output + ": " + std::strerror(errno);
  }
#ifndef _WIN32
  // fopen creates files without execute permission, so the packed launcher could not be started
  // without this.
  chmod(request.output.c_str(), 0755);
#endif
  return "";
}

int Inspect(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Fail("can't open " + path + ": " + std::strerror(errno));
  PayloadInfo info;
  std::string problem = ReadPayloadHeader(file, &info);
  std::fclose(file);
  if (!problem.empty()) return Fail(path + " holds no valid application: " + problem);
  std::printf("name: %s\nmain class: %s\nversion: %d\njar bytes: %llu\nruntime bytes: %llu\n",
              info.applicationName.c_str(), info.mainClassName.c_str(), info.version,
              static_cast<unsigned long long>(info.jarSize), static_cast<unsigned long long>(info.runtimeSize));
  return 0;
}

// Takes digits only, so a sign or a blank is refused. At most ten digits keep the sum below
// 10000000000, far inside 64 bits, and the range test then refuses 2147483648 and above. *version
// is set only on success.
bool ParseVersionOption(const std::string& text, int32_t* version) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  *version = static_cast<int32_t>(value);
  return true;
}

// Follows symbolic links and accepts regular files only, so a folder given as the jar is reported
// as no such file.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

int RunPacker(int argc, char** argv) {
  PackRequest request;
  std::string problem;
  if (!ParseArguments(argc, argv, &request, &problem)) {
    std::fprintf(stderr, "carton-pack: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  // --inspect wins over all other options, which are then ignored.
  if (!request.inspect.empty()) return Inspect(request.inspect);
  bool nameGiven = false;
  // Looks at the arguments again because an empty request.name could also mean an empty value.
  // With --name "" the user gets CheckApplicationName's message instead of the list of required
  // options.
  for (int i = 1; i < argc; ++i) nameGiven = nameGiven || std::strcmp(argv[i], "--name") == 0;
  if (request.launcher.empty() || request.jar.empty() || request.runtime.empty() || !nameGiven ||
      request.output.empty()) {
    std::fprintf(stderr, "carton-pack: --launcher, --jar, --runtime, --name and --output are required\n%s", kUsage);
    return 2;
  }
  for (const std::string* path : {&request.launcher, &request.jar, &request.runtime}) {
    if (!FileExists(*path)) return Fail("no such file: " + *path);
  }
  problem = CheckApplicationName(request.name);
  if (!problem.empty()) return Fail(problem);

  JarFacts jar;
  problem = InspectJar(request.jar, &jar);
  if (!problem.empty()) return Fail(problem);
  std::vector<std::string> lines = SplitLines(jar.manifest);

  std::string mainClass = request.mainClass.empty() ? MainAttribute(lines, "Main-Class") : request.mainClass;
  if (mainClass.empty()) return Fail("no main class: give --main-class or a Main-Class line in the jar's manifest");
  // The jar's entries and the packed header both use the slash form: "com.example.Main" becomes
  // "com/example/Main", looked up as "com/example/Main.class". The comparison respects case.
  for (char& c : mainClass) {
    if (c == '.') c = '/';
  }
  bool classFound = false;
  for (const ArchiveEntry& entry : jar.entries) classFound = classFound || entry.name == mainClass + ".class";
  if (!classFound) return Fail("the jar " + request.jar + " holds no class " + mainClass);

  bool hasVersionLine = false;
  int32_t manifestVersion = 0;
  // The first version line decides, in whichever section it stands; later ones are not looked at.
  for (const std::string& line : lines) {
    if (!IsVersionLine(line)) continue;
    hasVersionLine = true;
    if (!ParseVersionNumber(line, &manifestVersion)) {
      return Fail("the manifest line '" + line + "' ends in no version number the launcher can read");
    }
    break;
  }
  int32_t version = 0;
  if (!request.version.empty() && !ParseVersionOption(request.version, &version)) {
    return Fail("--version takes a whole number from 0 to 2147483647, not " + request.version);
  }
  if (hasVersionLine && !request.version.empty() && version != manifestVersion) {
    return Fail("--version " + request.version + " differs from the jar manifest's version " +
                std::to_string(manifestVersion) + ": the installation would be refreshed at every start");
  }
  if (!hasVersionLine && request.version.empty()) {
    return Fail("the jar's manifest has no line beginning with \"Version\": give --version");
  }
  // From here on version is settled. A manifest that gives 5 packs as 5 with --version 5 or with
  // none, and is refused with --version 6; without a version line, the value of --version is used.
  if (hasVersionLine) version = manifestVersion;

  problem = CheckRuntime(request.runtime, JvmLibraryFor(request.launcher));
  if (!problem.empty()) return Fail(problem);

  std::string jarToPack = request.jar;
  std::string versionedJar;
  if (!hasVersionLine) {
    if (jar.signedJar) {
      return Fail("the jar " + request.jar +
                  " is signed and its manifest has no \"Version\" line; adding one would break the signature, so "
                  "add \"Version: " + std::to_string(version) + "\" to the manifest before signing");
    }
    // The copy lies beside the output, so that folder needs room for a second jar while packing.
    versionedJar = request.output + ".carton-pack-jar";
    problem = WriteVersionedJar(request.jar, versionedJar, jar, version);
    if (!problem.empty()) return Fail(problem);
    jarToPack = versionedJar;
  }
  problem = WritePackedLauncher(request, jarToPack, mainClass, version);
  // Removed before the result is looked at, so the temporary jar goes away whether or not the pack
  // succeeded.
  if (!versionedJar.empty()) std::remove(versionedJar.c_str());
  if (!problem.empty()) return Fail(problem);
  return 0;
}
