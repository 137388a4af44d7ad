// The application's jars: reading them whole, their manifest, and the packed copy of the main
// jar with its manifest first.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "digest.h"
#include "extractor.h"
#include "pack_steps.h"
#include "platform.h"
#include "zip.h"

namespace {

// Must stay in upper case: WriteJarWithManifest compares it with names put through ToUpper, while
// InspectJar looks it up without regard to case.
constexpr const char* kManifestName = "META-INF/MANIFEST.MF";
// Counts a line's bytes without its line end; the blank that leads a continuation line is
// included.
constexpr std::size_t kManifestLineBytes = 72;

// Appends to data, so the caller passes an empty string. The entry is closed before count is
// looked at, so a failed read leaves nothing open. Closing is also where minizip reports a CRC
// mismatch, so true means the entry was read to its end and its checksum holds.
bool ReadCurrentEntry(unzFile archive, std::string* data) {
  if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
  char buffer[65536];
  int count;
  while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) data->append(buffer, count);
  return unzCloseCurrentFile(archive) == UNZ_OK && count == 0;
}

// One "\r\n" anywhere makes the whole manifest count as "\r\n" text, so inserted lines match the
// rest. An empty manifest gets "\n".
std::string LineEnd(const std::string& manifest) {
  return manifest.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

// "Key: value" in manifest lines: at most 72 bytes each, continuation lines led by a blank,
// never splitting a UTF-8 sequence.
std::string WrappedAttribute(const std::string& key, const std::string& value, const std::string& eol) {
  const std::string text = key + ": " + value;
  std::string out;
  std::size_t at = 0;
  std::size_t room = kManifestLineBytes;
  while (true) {
    // The cut moves back while the byte behind it is a UTF-8 continuation byte. With a two-byte
    // character at bytes 71 and 72, end goes from 72 to 71 and the character opens the next line
    // whole. The limit at + 1 takes at least one byte each pass, so malformed text cannot stop the
    // loop from advancing.
    std::size_t end = std::min(at + room, text.size());
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    out += text.substr(at, end - at) + eol;
    if (end >= text.size()) break;
    out += ' ';
    at = end;
    // The leading blank uses one of the 72 bytes: an ASCII text of 150 bytes becomes pieces of 72,
    // 71 and 7.
    room = kManifestLineBytes - 1;
  }
  return out;
}

// Offsets into the manifest text, so that callers can cut out a line and leave every other byte as
// it was. One line's end is the next one's start.
struct PhysicalLine {
  std::size_t start, end;  // end includes the line end
  std::string content;
};

// The main section's lines, up to (not including) the empty line that ends it.
std::vector<PhysicalLine> MainSectionLines(const std::string& manifest, std::size_t* sectionEnd) {
  // The offsets are summed from the sizes of the split lines plus their line ends, which relies on
  // SplitLines giving lines without them. For "A: 1\r\nB: 2\r\n\r\nName: x" the lines span 0 to 6
  // and 6 to 12, and sectionEnd is 12, where the empty line starts.
  std::vector<PhysicalLine> lines;
  std::size_t at = 0;
  for (std::string content : SplitLines(manifest)) {
    // Behind the line: its line end ("\r\n" or "\n"), or the end of the text.
    std::size_t end = at + content.size();
    const bool ended = end < manifest.size();
    if (ended) end += manifest[end] == '\r' ? 2 : 1;
    // A last line cut off between "\r" and "\n" still carries its "\r"; it is dropped from the
    // content, but the offsets keep counting it.
    if (!ended && !content.empty() && content.back() == '\r') content.pop_back();
    // Leaves before at moves on, so sectionEnd points at the empty line itself and an attribute
    // inserted there still belongs to the main section. No returned line has empty content, which
    // lets callers read content[0].
    if (content.empty()) break;
    lines.push_back({at, end, content});
    at = end;
  }
  *sectionEnd = at;
  return lines;
}

}  // namespace

// Null when the archive cannot be opened; otherwise the caller closes it with unzClose. minizip
// copies the function table, so the local one may go out of scope.
unzFile OpenArchive(const std::string& path) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  return unzOpen2_64(path.c_str(), &functions);
}

// Appends in the order of the central directory. On failure the entries read so far stay in the
// list, so the result has to be checked before the list is taken as complete.
bool ListEntries(unzFile archive, std::vector<ArchiveEntry>* entries) {
  int status = unzGoToFirstFile(archive);
  while (status == UNZ_OK) {
    ArchiveEntry entry;
    // A zip name's length is a 16-bit field, at most 65535 bytes, so this size always leaves room
    // for the terminating zero.
    std::vector<char> name(65536);
    if (unzGetCurrentFileInfo64(archive, &entry.info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    entry.name = name.data();
    entries->push_back(entry);
    status = unzGoToNextFile(archive);
  }
  return status == UNZ_END_OF_LIST_OF_FILE;
}

// Reads every entry through, and stops at the first problem. Returns an empty string when there is
// none, which includes an archive that is merely empty. The word in what names the kind of file in
// the messages.
std::string TestArchive(const std::string& path, const std::string& what) {
  bool empty = false;
  std::string problem;
  // The end record checked against every record of the central directory, as the launcher's
  // extraction checks it: a directory that undercounts would install with files missing.
  unzFile archive = OpenCheckedArchive(path, &empty, &problem, true);
  if (!problem.empty()) return what + " " + path + " is damaged: " + problem;
  if (archive == nullptr) return empty ? "" : "can't open " + what + " " + path + " as a zip archive";
  std::set<std::string> seen;
  int status = unzGoToFirstFile(archive);
  while (problem.empty() && status == UNZ_OK) {
    unz_file_info64 info;
    std::vector<char> name(65536);
    // Leaving here keeps status at UNZ_OK, which the check behind the loop turns into "is
    // damaged".
    if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // Fresh for each entry, because ReadCurrentEntry appends and the size is compared afterwards.
    std::string data;
    if (!seen.insert(name.data()).second) {
      // Installed, the second would silently replace the first; asked about, nobody answers.
      problem = what + " " + path + " holds two entries named " + name.data();
    } else if ((info.flag & 1) != 0) {
      // Tested before the entry is read, so that the message names the encryption and not damage.
      problem = what + " " + path + " holds the encrypted entry " + name.data() + ", which cannot be unpacked";
    } else if (!ReadCurrentEntry(archive, &data) || data.size() != info.uncompressed_size) {
      // Reached on a failed read or checksum, and also when the data is not as long as the
      // directory says.
      problem = what + " " + path + " is damaged: its entry " + std::string(name.data()) + " does not read back whole";
    }
    status = unzGoToNextFile(archive);
  }
  if (problem.empty() && status != UNZ_END_OF_LIST_OF_FILE) problem = what + " " + path + " is damaged";
  unzClose(archive);
  return problem;
}

// Tests the archives in parallel and reports the first problem in the order of paths, whichever
// thread finishes first, so the same input gives the same message.
std::string TestArchives(const std::vector<std::string>& paths, const std::string& what) {
  std::vector<std::string> problems(paths.size());
  std::atomic<std::size_t> next{0};
  // The shared counter hands each index to exactly one thread, and a thread writes only the slots
  // of its own indexes, so the vector needs no lock.
  auto work = [&]() {
    for (std::size_t i = next++; i < paths.size(); i = next++) problems[i] = TestArchive(paths[i], what);
  };
  // hardware_concurrency may return 0 when the number is unknown.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  // Counts from 1 because this thread works too: 8 cores and 3 archives give two extra threads.
  // With no paths none is started and work returns at once.
  for (std::size_t i = 1; i < std::min(cores, paths.size()); ++i) workers.emplace_back(work);
  work();
  // The threads hold references to locals of this function, so all must have ended before the
  // results are read.
  for (std::thread& worker : workers) worker.join();
  for (const std::string& problem : problems) {
    if (!problem.empty()) return problem;
  }
  return "";
}

// A jar without a manifest is no problem: hasManifest is then not set and the manifest is left as
// it came.
std::string InspectJar(const std::string& path, JarFacts* facts) {
  unzFile jar = OpenArchive(path);
  if (jar == nullptr) return "can't open the jar " + path + " as a zip archive";
  std::string problem;
  if (!ListEntries(jar, &facts->entries)) problem = "the jar " + path + " is damaged";
  for (const ArchiveEntry& entry : facts->entries) {
    const std::string upper = ToUpper(entry.name);
    // A signature file lies directly in META-INF and has a name before its ending:
    // "META-INF/APP.SF" counts, "META-INF/x/APP.SF" does not, and neither does the bare
    // "META-INF/.SF" with its 12 characters.
    if (upper.compare(0, 9, "META-INF/") == 0 && upper.size() > 12 && upper.find('/', 9) == std::string::npos &&
        upper.compare(upper.size() - 3, 3, ".SF") == 0) {
      facts->signedJar = true;
    }
  }
  // The 2 makes minizip ignore case. A successful lookup also makes the entry the current one,
  // which ReadCurrentEntry then reads.
  if (problem.empty() && unzLocateFile(jar, kManifestName, 2) == UNZ_OK) {
    facts->hasManifest = true;
    if (!ReadCurrentEntry(jar, &facts->manifest)) problem = "the manifest of " + path + " cannot be read";
  }
  unzClose(jar);
  return problem;
}

// Replaces the first main attribute of that name, or adds it at the end of the main section. The
// sections behind it, which describe single entries, keep their bytes.
std::string SetMainAttribute(const std::string& manifest, const std::string& key, const std::string& value) {
  const std::string eol = LineEnd(manifest);
  const std::string attribute = WrappedAttribute(key, value, eol);
  if (manifest.empty()) return "Manifest-Version: 1.0" + eol + attribute + eol;
  std::size_t sectionEnd = 0;
  const std::vector<PhysicalLine> lines = MainSectionLines(manifest, &sectionEnd);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The colon is part of the comparison, so the key "Class-Path" does not match a longer name
    // that starts the same way. Case is ignored, as manifest attribute names ignore it.
    if (ToUpper(lines[i].content.substr(0, key.size() + 1)) != ToUpper(key) + ":") continue;
    // The continuation lines belong to the old value and go with it; left behind, they would be
    // read as a continuation of the new one.
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].content[0] == ' ') ++j;
    const std::size_t end = j < lines.size() ? lines[j].start : lines[j - 1].end;
    return manifest.substr(0, lines[i].start) + attribute + manifest.substr(end);
  }
  std::string head = manifest.substr(0, sectionEnd);
  // Without this, "Manifest-Version: 1.0" lacking a line end would run into the new attribute on
  // one line.
  if (!head.empty() && head.back() != '\n') head += eol;
  std::string rest = manifest.substr(sectionEnd);
  if (rest.empty()) rest = eol;  // the empty line that ends the main section
  return head + attribute + rest;
}

// Looks for the line with exact case. A line spelled "version: 3" is passed over here but found by
// SetMainAttribute at the end, which ignores case, so no second one is added.
std::string ReplaceVersionLine(const std::string& manifest, int32_t version) {
  std::size_t sectionEnd = 0;
  const std::vector<PhysicalLine> lines = MainSectionLines(manifest, &sectionEnd);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].content.compare(0, 7, "Version") != 0) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].content[0] == ' ') ++j;
    const std::size_t end = j < lines.size() ? lines[j].start : lines[j - 1].end;
    // Needs no wrapping: the key and the longest int32_t value come to 20 bytes.
    return manifest.substr(0, lines[i].start) + "Version: " + std::to_string(version) + LineEnd(manifest) +
           manifest.substr(end);
  }
  return SetMainAttribute(manifest, "Version", std::to_string(version));
}

// Writes the manifest, then the source's other entries, then the added files, given as pairs of
// entry name and file path. Source and destination must be different files, since the destination
// is created anew while the source is read. A failure leaves no destination behind.
std::string WriteJarWithManifest(const std::string& source, const std::string& destination, const JarFacts& facts,
                                 const std::string& manifest,
                                 const std::vector<std::pair<std::string, std::string>>& added) {
  unzFile in = OpenArchive(source);
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  zipFile out = zipOpen2_64(destination.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) unzClose(in);
    if (out != nullptr) zipClose(out, nullptr);
    return "can't write " + destination;
  }
  // First, so that the launcher's version probe finds it at the start of the directory.
  zip_fileinfo info = {};
  // The manifest and the added files take the time of the source's first entry, not the clock's,
  // so packing the same jar again gives the same times.
  info.dosDate = facts.entries.empty() ? 0x21 << 16 : static_cast<uLong>(facts.entries.front().info.dosDate);
  bool good = zipOpenNewFileInZip64(out, kManifestName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
              zipWriteInFileInZip(out, manifest.data(), static_cast<unsigned>(manifest.size())) == ZIP_OK &&
              zipCloseFileInZip(out) == ZIP_OK;
  // The old manifest is left out however its name is cased; otherwise the jar would hold two.
  good = good && CopyArchiveEntries(in, out, [](const std::string& name) { return ToUpper(name) != kManifestName; });
  unzClose(in);
  for (const auto& entry : added) {
    std::string data;
    FILE* file = OpenFile(entry.second.c_str(), "rb");
    // After a failure the remaining files are still opened and closed, but nothing more is
    // written.
    good = good && file != nullptr;
    if (file != nullptr) {
      char buffer[65536];
      std::size_t count;
      while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, count);
      std::fclose(file);
    }
    good = good && zipOpenNewFileInZip64(out, entry.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
           zipWriteInFileInZip(out, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
           zipCloseFileInZip(out) == ZIP_OK;
  }
  // zipClose comes first so that it runs even after a failure. Its own result counts too, because
  // it writes the central directory.
  good = zipClose(out, nullptr) == ZIP_OK && good;
  if (!good) {
    DeleteFilePath(destination.c_str());
    return "can't copy the jar " + source + " with its new manifest";
  }
  return "";
}

// Starts at the first entry whatever the current one is, and leaves both archives open for the
// caller. keep is asked with each entry's name; false skips it.
bool CopyArchiveEntries(unzFile in, zipFile out, const std::function<bool(const std::string&)>& keep) {
  bool good = true;
  int status = unzGoToFirstFile(in);
  std::vector<char> name(65536), extra(65536), localExtra(65536), buffer(65536);
  while (good && status == UNZ_OK) {
    unz_file_info64 info;
    good = unzGetCurrentFileInfo64(in, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                                   static_cast<uLong>(extra.size()), nullptr, 0) == UNZ_OK;
    if (!good) break;
    if (keep(name.data())) {
      int method = 0, level = 0;
      // The final 1 opens the entry raw: reads give the bytes still compressed, and method and
      // level are filled in for the new entry's header.
      good = unzOpenCurrentFile2(in, &method, &level, 1) == UNZ_OK;
      // The local header's extra field is read separately because it may differ from the central
      // directory's; an error counts as no field.
      const int localSize =
          good ? unzGetLocalExtrafield(in, localExtra.data(), static_cast<unsigned>(localExtra.size())) : 0;
      zip_fileinfo zi = {};
      zi.dosDate = info.dosDate;
      zi.internal_fa = info.internal_fa;
      zi.external_fa = info.external_fa;
      // Sizes that do not fit the 32-bit header fields need the zip64 form, chosen before any data
      // is written.
      const bool zip64 = info.uncompressed_size >= 0xffffffffULL || info.compressed_size >= 0xffffffffULL;
      // Copied as stored: compressed bytes, times and attributes unchanged.
      good = good && zipOpenNewFileInZip4_64(out, name.data(), &zi, localExtra.data(), localSize > 0 ? localSize : 0,
                                             extra.data(), static_cast<uInt>(info.size_file_extra), nullptr, method, level, 1,
                                             -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                             info.flag & ~0x8UL, zip64) == ZIP_OK;
      int count = 0;
      while (good && (count = unzReadCurrentFile(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        good = zipWriteInFileInZip(out, buffer.data(), static_cast<unsigned>(count)) == ZIP_OK;
      }
      good = good && count == 0;
      unzCloseCurrentFile(in);
      // minizip saw only compressed bytes, so the uncompressed size and CRC come from the source's
      // directory. They go back into the local header, which is why flag 0x8, the mark of a data
      // descriptor behind the data, was cleared when the entry was opened.
      good = good && zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK;
    }
    if (good) status = unzGoToNextFile(in);
  }
  return good && status == UNZ_END_OF_LIST_OF_FILE;
}

// A class-path URL, relative to the installed jar: bytes outside the plain ones are escaped.
std::string ClassPathUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url;
  // Unsigned, so that bytes from 0x80 up give table indexes from 8 to 15 and not negative ones.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-._~/+", c)) {
      url += static_cast<char>(c);
    } else {
      // A blank must be escaped because blanks separate Class-Path entries: "a b.jar" becomes
      // "a%20b.jar".
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Added jars come first and so win on the class path. An existing entry with an added jar's file
// name is dropped: with "/x/a.jar" added, "lib/a.jar lib/b.jar" keeps only "lib/b.jar" behind the
// new entry. Entries of leftOut must match the existing text exactly.
std::string ClassPathValue(const std::string& existing, const std::vector<std::string>& addJars,
                           const std::vector<std::string>& leftOut) {
  std::set<std::string> added;
  std::string value;
  for (const std::string& jar : addJars) {
    added.insert(FileNameOf(jar));
    value += (value.empty() ? "" : " ") + ClassPathUrl(kAddedJarFolder + FileNameOf(jar));
  }
  for (const std::string& entry : SplitWords(existing, " ")) {
    const bool gone = std::find(leftOut.begin(), leftOut.end(), entry) != leftOut.end();
    if (added.count(FileNameOf(entry)) == 0 && !gone) value += (value.empty() ? "" : " ") + entry;
  }
  return value;
}

// Both separators count on every platform. A path that ends in one gives an empty name.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares with exact case, as the JVM looks up classes and resources in a jar.
bool HasEntry(const JarFacts& jar, const std::string& name) {
  for (const ArchiveEntry& entry : jar.entries) {
    if (entry.name == name) return true;
  }
  return false;
}

namespace {

// Anything with "://" counts too, so that the caller does not put the jar's folder in front of a
// URL. An empty entry is false.
bool IsMachinePath(const std::string& entry) {
  const bool drive = entry.size() > 1 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':';
  return entry[0] == '/' || entry[0] == '\\' || drive || entry.compare(0, 5, "file:") == 0 ||
         entry.find("://") != std::string::npos;
}

// A jar that cannot be inspected gives no entries and no error.
std::vector<std::string> ClassPathEntries(const std::string& jar) {
  JarFacts facts;
  std::vector<std::string> entries;
  if (!InspectJar(jar, &facts).empty()) return entries;
  return SplitWords(MainAttribute(SplitLines(facts.manifest), "Class-Path"), " ");
}

std::string ReadWhole(const std::string& path) {
  std::string data;
  ReadFileBytes(path, &data);
  return data;
}

}  // namespace

// Follows Class-Path entries from jar to jar and appends each jar found to jars, which must come
// in empty because it is indexed in step with naming. If the main jar names a and b, and a names
// c, the result is a, b, c. Returns a message only when strict; otherwise problems become notes.
std::string CollectClassPath(const std::string& mainJar, const std::vector<std::string>& addJars, bool strict,
                             std::vector<ClassPathJar>* jars, std::vector<std::string>* notes,
                             std::vector<std::string>* mainFolders) {
  // Starting with the main jar's digest keeps a library that names it back from packing it again.
  std::set<std::string> contents = {Sha256(ReadWhole(mainJar))};
  std::vector<std::pair<std::string, std::string>> queue;  // jar, who named it
  for (const std::string& jar : addJars) queue.emplace_back(jar, "");
  std::vector<std::string> naming = {mainJar};
  // The queue is emptied before the next jar's Class-Path is read, so the jars of addJars are
  // taken before any found by name. Jars that name each other in a circle end the loop, since each
  // content enters naming once.
  for (std::size_t next = 0; next < naming.size() || !queue.empty();) {
    // The jars already taken are read for their own Class-Path, breadth first.
    if (!queue.empty()) {
      const auto item = queue.front();
      queue.erase(queue.begin());
      if (!contents.insert(Sha256(ReadWhole(item.first))).second) continue;  // once, by content
      jars->push_back({item.first, item.second, {}, item.first});
      // Pushed together with the entry in jars; the index arithmetic below depends on it.
      naming.push_back(item.first);
      continue;
    }
    const std::size_t index = next++;
    const std::string jar = naming[index];
    // naming[0] is the main jar; naming[k] was taken as (*jars)[k - 1].
    std::vector<std::string>* folders = index == 0 ? mainFolders : &(*jars)[index - 1].folders;
    const std::string folder = jar.find_last_of("/\\") == std::string::npos ? "" : jar.substr(0, jar.find_last_of("/\\") + 1);
    // Only the queue grows in this loop, so the folders pointer into jars stays valid.
    for (const std::string& url : ClassPathEntries(jar)) {
      std::string entry = ClassPathEntryPath(url);
      if (entry.compare(0, 5, "file:") == 0) entry.erase(0, entry.compare(0, 7, "file://") == 0 ? 7 : 5);
      // A path of this machine is followed as the JVM follows it (Debian's jars name their
      // dependencies so): the jar it names is packed like any other.
      const std::string path = IsMachinePath(entry) ? entry : folder + entry;
      std::string problem, advice;
      if (entry.find("://") != std::string::npos) {
        problem = "the jar " + jar + " names " + url + " on its Class-Path, which is no file";
        advice = "pack the jar it means with --add-jar";
      } else if (!entry.empty() && (entry.back() == '/' || IsDirectoryPath(path.c_str()))) {
        // A library's folder gives a note even when strict; only the main jar's folder can end the
        // packing.
        if (jar != mainJar) {
          // A library's folder entry: what its own distribution kept beside it, never a jar.
          notes->push_back("the jar " + FileNameOf(jar) + " names the folder " + url +
                           " on its Class-Path; left out (pack what it holds with --add-dir)");
          if (folders != nullptr) folders->push_back(url);
          continue;
        }
        problem = "the jar " + jar + " names the folder " + url + " on its Class-Path";
        advice = "pack what it holds as jars with --add-jar, or with --add-dir";
        if (folders != nullptr) folders->push_back(url);
      } else if (!IsRegularFile(path.c_str())) {
        // java -cp passes such an entry by without a word: it is nothing, so it is packed as nothing.
        problem = "the jar " + jar + " names " + url + " on its Class-Path, which is not there (looked for " + path +
                  ")";
      }
      if (problem.empty()) {
        queue.emplace_back(path, jar);
      } else if (strict) {
        return problem + (advice.empty() ? "" : ": " + advice) + " (without --strict-class-path it is left out with a note)";
      } else {
        notes->push_back(problem + "; left out, as java leaves it out" + (advice.empty() ? "" : " (" + advice + ")"));
      }
    }
  }
  return "";
}

std::string ReadManifestRequests(const std::vector<std::string>& lines, const JarFacts& jar, ManifestRequests* requests) {
  // Add-Opens and Add-Exports: "module/package" pairs, opened or exported to the application,
  // which runs in the unnamed module.
  for (const char* attribute : {"Add-Opens", "Add-Exports"}) {
    for (const std::string& pair : SplitWords(MainAttribute(lines, attribute), " ")) {
      // Exactly one slash with text on both sides passes: "java.base/java.lang" does, "java.base"
      // and "a/b/c" are refused.
      const std::size_t slash = pair.find('/');
      if (slash == std::string::npos || slash == 0 || slash + 1 == pair.size() || pair.find('/', slash + 1) != std::string::npos) {
        return std::string(attribute) + " holds " + pair + ", which is no module/package pair";
      }
      // The fifth character tells the attributes apart, O for Opens and E for Exports.
      // "java.base/java.lang" under Add-Opens gives "--add-opens=java.base/java.lang=ALL-UNNAMED".
      const std::string option = std::string(attribute[4] == 'O' ? "--add-opens=" : "--add-exports=") + pair +
                                 "=ALL-UNNAMED";
      requests->javaOptions.push_back(option);
      // Each module is kept with the attribute that asked for it.
      requests->modules.emplace_back(pair.substr(0, slash), attribute);
    }
  }
  const std::string nativeAccess = MainAttribute(lines, "Enable-Native-Access");
  if (!nativeAccess.empty()) {
    if (nativeAccess != "ALL-UNNAMED") return "Enable-Native-Access may only be ALL-UNNAMED, not " + nativeAccess;
    requests->javaOptions.push_back("--enable-native-access=ALL-UNNAMED");
  }
  requests->launcherAgent = MainAttribute(lines, "Launcher-Agent-Class");
  if (!requests->launcherAgent.empty()) {
    // The class name is turned into its entry name for the lookup: "app.Agent" becomes
    // "app/Agent.class". The name in requests keeps its dots.
    std::string entry = requests->launcherAgent;
    for (char& c : entry) {
      if (c == '.') c = '/';
    }
    if (!HasEntry(jar, entry + ".class")) {
      return "Launcher-Agent-Class names " + requests->launcherAgent + ", which the jar does not hold";
    }
    // The java.lang.instrument API that agents use is in this module.
    requests->modules.emplace_back("java.instrument", "Launcher-Agent-Class");
  }
  requests->splashImage = MainAttribute(lines, "SplashScreen-Image");
  if (!requests->splashImage.empty()) {
    // The attribute already holds an entry path, so it is looked up unchanged.
    if (!HasEntry(jar, requests->splashImage)) {
      return "SplashScreen-Image names " + requests->splashImage + ", which the jar does not hold";
    }
    requests->modules.emplace_back("java.desktop", "SplashScreen-Image");
  }
  return "";
}
