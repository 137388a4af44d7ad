// The --open-handler check: the class is in the packed jars and declares the handler as a
// later start calls it, read from the class file itself (no JVM needed at pack time).
#include <cstdint>
#include <string>
#include <vector>

#include "pack_steps.h"

namespace {

constexpr const char* kArgumentsForm = "([Ljava/lang/String;)V";
constexpr const char* kDirectoryForm = "([Ljava/lang/String;Ljava/lang/String;)V";
constexpr uint16_t kPublicStatic = 0x0001 | 0x0008;
constexpr std::size_t kClassFileLimit = 64 * 1024 * 1024;

// Big-endian reads within the class file; every read past its end fails from then on.
struct ClassReader {
  const std::string& bytes;
  std::size_t at = 0;
  bool ok = true;
  uint32_t Take(int size) {
    if (!ok || bytes.size() - at < static_cast<std::size_t>(size)) {
      ok = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at++]);
    return value;
  }
  void Skip(std::size_t size) {
    if (!ok || bytes.size() - at < size) ok = false;
    if (ok) at += size;
  }
};

// The constant pool's UTF-8 texts by index (other constants are skipped, as their tag sizes them).
bool ReadConstants(ClassReader* reader, std::vector<std::string>* texts) {
  const uint32_t count = reader->Take(2);
  texts->assign(count, "");
  for (uint32_t i = 1; i < count && reader->ok; ++i) {
    const uint32_t tag = reader->Take(1);
    if (tag == 1) {
      const uint32_t length = reader->Take(2);
      if (reader->ok && reader->bytes.size() - reader->at >= length) (*texts)[i] = reader->bytes.substr(reader->at, length);
      reader->Skip(length);
    } else if (tag == 5 || tag == 6) {
      reader->Skip(8);
      ++i;  // a long or a double takes two entries
    } else if (tag == 3 || tag == 4 || tag == 9 || tag == 10 || tag == 11 || tag == 12 || tag == 17 || tag == 18) {
      reader->Skip(4);
    } else if (tag == 7 || tag == 8 || tag == 16 || tag == 19 || tag == 20) {
      reader->Skip(2);
    } else if (tag == 15) {
      reader->Skip(3);
    } else {
      return false;
    }
  }
  return reader->ok;
}

void SkipMembers(ClassReader* reader, bool keep, const std::vector<std::string>& texts, const std::string& method,
                 bool* found) {
  const uint32_t count = reader->Take(2);
  for (uint32_t i = 0; i < count && reader->ok; ++i) {
    const uint32_t access = reader->Take(2);
    const uint32_t name = reader->Take(2);
    const uint32_t descriptor = reader->Take(2);
    if (keep && name < texts.size() && descriptor < texts.size() && (access & kPublicStatic) == kPublicStatic &&
        texts[name] == method && (texts[descriptor] == kArgumentsForm || texts[descriptor] == kDirectoryForm)) {
      *found = true;
    }
    const uint32_t attributes = reader->Take(2);
    for (uint32_t a = 0; a < attributes && reader->ok; ++a) {
      reader->Take(2);
      reader->Skip(reader->Take(4));
    }
  }
}

// Whether the class file declares the method in either form; false with *unreadable set when the
// bytes are no class file.
bool DeclaresHandler(const std::string& bytes, const std::string& method, bool* unreadable) {
  ClassReader reader{bytes};
  std::vector<std::string> texts;
  *unreadable = reader.Take(4) != 0xCAFEBABEu;
  reader.Skip(4);  // minor and major version
  if (*unreadable || !ReadConstants(&reader, &texts)) {
    *unreadable = true;
    return false;
  }
  reader.Skip(6);  // access, this class, superclass
  reader.Skip(2 * static_cast<std::size_t>(reader.Take(2)));  // interfaces
  bool found = false;
  SkipMembers(&reader, false, texts, method, &found);  // fields
  SkipMembers(&reader, true, texts, method, &found);   // methods
  *unreadable = !reader.ok;
  return found && reader.ok;
}

// The entry's bytes, when the jar holds it (by its exact name).
bool ReadJarEntry(const std::string& jar, const std::string& entry, std::string* bytes) {
  unzFile archive = OpenArchive(jar);
  if (archive == nullptr) return false;
  bool read = false;
  unz_file_info64 info;
  if (unzLocateFile(archive, entry.c_str(), 1) == UNZ_OK &&
      unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size <= kClassFileLimit && unzOpenCurrentFile(archive) == UNZ_OK) {
    char buffer[65536];
    int count;
    bytes->clear();
    while ((count = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) bytes->append(buffer, count);
    read = unzCloseCurrentFile(archive) == UNZ_OK && count == 0;
  }
  unzClose(archive);
  return read;
}

}  // namespace

std::string CheckOpenHandler(const std::string& handler, const std::vector<std::string>& jars) {
  const std::size_t dot = handler.rfind('.');
  if (handler.empty() || dot == std::string::npos) return "";
  std::string className = handler.substr(0, dot);
  const std::string method = handler.substr(dot + 1);
  for (char& c : className) {
    if (c == '.') c = '/';
  }
  const std::string wanted = "public static void " + method + "(String[]) or " + method + "(String[], String)";
  for (const std::string& jar : jars) {
    std::string bytes;
    if (!ReadJarEntry(jar, className + ".class", &bytes)) continue;
    bool unreadable = false;
    if (DeclaresHandler(bytes, method, &unreadable)) return "";
    if (unreadable) return "--open-handler " + handler + ": " + className + ".class in " + jar + " is no class file";
    return "--open-handler " + handler + ": the class " + className + " has no " + wanted;
  }
  return "--open-handler " + handler + ": none of the packed jars holds the class " + className;
}
