// The launcher as the pack takes it (its image alone, whatever was appended to it before) and
// the packed file: that image, the payload behind it, written whole and then renamed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "executable_image.h"
#include "pack_steps.h"
#include "payload.h"
#include "platform.h"

namespace {

// A signature of the old file says nothing about the new one: its directory entry goes.
void DropSignatureEntry(std::string* image) {
  PeImage pe;
  if (!ReadPeImage(ByteView(*image), &pe, false) || pe.directoryCount <= kPeSecurityDirectory) return;
  const uint64_t security = pe.DirectoryOffset(kPeSecurityDirectory);
  if (security + 8 <= image->size()) StoreLittle(&(*image)[security], 0, 8);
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

}  // namespace

std::string ReadLauncherImage(const std::string& path, std::string* image) {
  std::string file;
  if (!ReadWholeFile(path, &file)) return "can't read the launcher " + path + ": " + std::strerror(errno);
  const uint64_t end = ExecutableImageEnd(ByteView(file));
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
  const std::string header = EncodePayloadHeader(name, mainClass, version);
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
  const std::string trailer = EncodePayloadTrailer(runtimeSize, jarSize);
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
