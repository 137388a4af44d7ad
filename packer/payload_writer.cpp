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

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where a launcher of that file name is: installed beside carton-pack (the prefix's
// lib/carton), in carton-pack's own folder, or in the other build of a build tree.
std::string FindInstalledLauncher(const std::string& file, std::vector<std::string>* looked) {
  const std::string tool = DirectoryOf(GetModulePath());
  const char separator = kPathSeparator;
  const std::string parent = tool + separator + "..";
  const std::vector<std::string> candidates = {
      parent + separator + "lib" + separator + "carton" + separator + file, tool + separator + file,
      parent + separator + "windows" + separator + file, parent + separator + "native" + separator + file};
  for (const std::string& candidate : candidates) {
    looked->push_back(candidate);
    if (IsRegularFile(candidate.c_str())) return candidate;
  }
  return "";
}

int SubsystemOf(const std::string& path) {
  std::string head(4096, '\0');
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return 0;
  head.resize(std::fread(&head[0], 1, head.size(), file));
  std::fclose(file);
  PeImage image;
  return ReadPeImage(ByteView(head), &image, false) ? image.subsystem : 0;
}

}  // namespace

std::string FindLauncher(const PackRequest& request, std::string* launcher) {
  std::vector<std::string> looked;
  if (!request.launcher.empty()) {
    if (!IsRegularFile(request.launcher.c_str())) return "no such file: " + request.launcher;
    *launcher = request.launcher;
    // A Windows launcher of the GUI build, and the console build asked for: the console build
    // installed beside carton-pack (what is packed behind either is the same).
    if (!request.console || SubsystemOf(request.launcher) != kPeSubsystemGui) return "";
    *launcher = FindInstalledLauncher("carton-launcher-console.exe", &looked);
    if (!launcher->empty()) return "";
    return "--console needs the console build of the launcher, carton-launcher-console.exe (looked for it in " +
           looked.front() + " and beside carton-pack)";
  }
  const Target* target = request.target.empty() ? &HostTarget() : TargetNamed(request.target);
  if (target == nullptr) target = &HostTarget();
  const std::string file = request.console && target->consoleLauncher[0] != '\0' ? target->consoleLauncher
                                                                                 : target->launcher;
  *launcher = FindInstalledLauncher(file, &looked);
  if (!launcher->empty()) return "";
  return "no launcher was given and " + file + " is not installed beside carton-pack (looked for " + looked.front() +
         "): give --launcher FILE";
}

std::string ReadLauncherImage(const std::string& path, std::string* image) {
  std::string file;
  if (!ReadFileBytes(path, &file)) return "can't read the launcher " + path + ": " + std::strerror(errno);
  const uint64_t end = ExecutableImageEnd(ByteView(file));
  // Made at run time, so that carton-pack's own file does not carry the mark.
  const std::string mark = std::string("carton-launcher") + "-mark:1";
  if (end == 0 || file.find(mark) >= end) {
    return path + " is not a carton launcher: give carton-launcher or carton-launcher.exe (or an application packed "
                  "before), or leave --launcher out to use the installed one";
  }
  *image = file.substr(0, end);
  DropSignatureEntry(image);
  return "";
}

std::string WritePackedLauncher(const std::string& launcherImage, const std::string& name,
                                const std::string& mainClass, int32_t version, const std::string& runtime,
                                const std::string& jar, const std::string& output) {
  // Beside the output, so that it is renamed over it whole; created new under a name nobody can
  // guess, never through a link planted at a known name.
  std::string temporary;
  FILE* out = CreateUniqueFile(output + ".carton-pack-", &temporary);
  if (out == nullptr) return "can't create a new file beside " + output + ": " + std::strerror(errno);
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
