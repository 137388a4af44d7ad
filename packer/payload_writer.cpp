// The launcher as the pack takes it (its image alone, whatever was appended to it before) and
// the packed file: that image, the payload behind it, written whole and then renamed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "packer.h"
#include "payload.h"
#include "platform.h"

namespace {

uint64_t Little(const std::string& bytes, std::size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void PutLittle(std::string* bytes, std::size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the executable's own image ends, by its headers: whatever lies behind (a payload, a
// signature) is no part of it. 0 when the headers make no sense.
uint64_t ImageEnd(const std::string& file) {
  const uint64_t size = file.size();
  if (size >= 64 && file.compare(0, 4, "\x7f" "ELF") == 0 && file[4] == 2) {
    uint64_t end = 64;
    const uint64_t sectionTable = Little(file, 0x28, 8);
    const uint64_t sectionSize = Little(file, 0x3A, 2), sections = Little(file, 0x3C, 2);
    const uint64_t programTable = Little(file, 0x20, 8);
    const uint64_t programSize = Little(file, 0x36, 2), programs = Little(file, 0x38, 2);
    if (sectionTable > size || sections * sectionSize > size - sectionTable || programTable > size ||
        programs * programSize > size - programTable || sectionSize < 64 || programSize < 56) {
      return 0;
    }
    end = std::max(end, sectionTable + sections * sectionSize);
    for (uint64_t i = 0; i < sections; ++i) {
      const uint64_t at = sectionTable + i * sectionSize;
      if (Little(file, at + 4, 4) != 8) end = std::max(end, Little(file, at + 0x18, 8) + Little(file, at + 0x20, 8));
    }
    for (uint64_t i = 0; i < programs; ++i) {
      const uint64_t at = programTable + i * programSize;
      end = std::max(end, Little(file, at + 8, 8) + Little(file, at + 0x20, 8));
    }
    return end <= size ? end : 0;
  }
  if (size >= 64 && file.compare(0, 2, "MZ") == 0) {
    const uint64_t pe = Little(file, 0x3C, 4);
    if (pe > size - 24 || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
    const uint64_t sections = Little(file, pe + 6, 2), optionalSize = Little(file, pe + 20, 2);
    const uint64_t table = pe + 24 + optionalSize;
    if (optionalSize < 64 || table + sections * 40 > size) return 0;
    uint64_t end = Little(file, pe + 24 + 60, 4);  // SizeOfHeaders
    for (uint64_t i = 0; i < sections; ++i) {
      const uint64_t at = table + i * 40;
      const uint64_t raw = Little(file, at + 16, 4), pointer = Little(file, at + 20, 4);
      if (raw > 0) end = std::max(end, pointer + raw);
    }
    const uint64_t symbols = Little(file, pe + 8, 4), symbolCount = Little(file, pe + 12, 4);
    if (symbols != 0 && symbols + symbolCount * 18 + 4 <= size) {
      const uint64_t strings = symbols + symbolCount * 18;
      end = std::max(end, strings + Little(file, strings, 4));
    }
    return end <= size ? end : 0;
  }
  return 0;
}

// A signature of the old file says nothing about the new one: its directory entry goes.
void DropSignatureEntry(std::string* image) {
  if (image->compare(0, 2, "MZ") != 0) return;
  const uint64_t pe = Little(*image, 0x3C, 4);
  const uint64_t optional = pe + 24;
  const uint64_t magic = Little(*image, optional, 2);
  const uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
  const uint64_t security = directories + 4 * 8;
  if (security + 8 <= image->size()) PutLittle(image, security, 0, 8);
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> buffer(1 << 16);
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) data->append(buffer.data(), count);
  const bool good = !std::ferror(file);
  std::fclose(file);
  return good;
}

bool AppendFile(FILE* out, const std::string& path, uint64_t* size) {
  FILE* in = OpenFile(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> buffer(1 << 16);
  std::size_t count;
  *size = 0;
  bool good = true;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    good = good && std::fwrite(buffer.data(), 1, count, out) == count;
    *size += count;
  }
  good = good && !std::ferror(in);
  std::fclose(in);
  return good;
}

uint64_t FileSize(const std::string& path) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return 0;
  SeekStream(file, 0, SEEK_END);
  const int64_t size = TellStream(file);
  std::fclose(file);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

void AppendInteger(std::string* bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string ReadLauncherImage(const std::string& path, std::string* image) {
  std::string file;
  if (!ReadWholeFile(path, &file)) return "can't read the launcher " + path + ": " + std::strerror(errno);
  const uint64_t end = ImageEnd(file);
  // Made at run time, so that carton-pack's own file does not carry the mark.
  const std::string mark = std::string("carton-launcher") + "-mark:1";
  if (end == 0 || file.find(mark) >= end) {
    return path + " is not a carton launcher: give build/native/carton-launcher or build/windows/carton-launcher.exe "
                  "(or an application packed before)";
  }
  *image = file.substr(0, end);
  DropSignatureEntry(image);
  return "";
}

std::string WritePackedLauncher(const std::string& launcherImage, const std::string& name,
                                const std::string& mainClass, int32_t version, const std::string& runtime,
                                const std::string& jar, const std::string& output) {
  const std::string temporary = output + ".carton-pack-tmp";
  FILE* out = OpenFile(temporary.c_str(), "wb");
  if (out == nullptr) return "can't create " + temporary + ": " + std::strerror(errno);
  std::string header = mainClass + name;
  AppendInteger(&header, static_cast<uint32_t>(mainClass.size()), 4);
  AppendInteger(&header, static_cast<uint32_t>(name.size()), 4);
  AppendInteger(&header, static_cast<uint32_t>(version), 4);
  uint64_t runtimeSize = 0, jarSize = 0;
  // A Windows executable is made a whole number of 8-byte units long (zeros in front of the
  // payload, which is found from the end): a signing tool then appends its certificate table
  // right behind the payload, where the launcher looks for it, instead of padding first.
  std::string padding;
  const bool windows = launcherImage.compare(0, 2, "MZ") == 0;
  if (windows) {
    const uint64_t total = launcherImage.size() + header.size() + FileSize(runtime) + FileSize(jar) + 16;
    padding.assign((8 - total % 8) % 8, '\0');
  }
  bool good = std::fwrite(launcherImage.data(), 1, launcherImage.size(), out) == launcherImage.size() &&
              std::fwrite(padding.data(), 1, padding.size(), out) == padding.size() &&
              std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              AppendFile(out, runtime, &runtimeSize) && AppendFile(out, jar, &jarSize);
  std::string trailer;
  AppendInteger(&trailer, runtimeSize, 8);
  AppendInteger(&trailer, jarSize, 8);
  good = good && std::fwrite(trailer.data(), 1, trailer.size(), out) == trailer.size();
  const int savedErrno = errno;
  good = std::fclose(out) == 0 && good;
  if (good && windows && !FixPeChecksum(temporary).empty()) good = false;
  if (!good || !RenameReplacing(temporary.c_str(), output.c_str())) {
    DeleteFilePath(temporary.c_str());
    return "can't write " + output + ": " + std::strerror(good ? errno : savedErrno);
  }
  MakeExecutable(output.c_str());
  return "";
}
