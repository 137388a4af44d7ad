#include "payload_copy.h"

#include <cerrno>
#include <string>
#include <vector>

#include "names.h"
#include "packed_settings.h"
#include "platform.h"

namespace {

constexpr uint64_t kCopyBlockSize = 256 * 1024;

}  // namespace

Failure ReadPayload(const std::string& modulePath, FILE* executable, PayloadInfo* payload) {
  std::string problem = ReadPayloadHeader(executable, payload);
  if (problem.empty()) problem = CheckApplicationName(payload->applicationName);
  // Settings that --inspect would not show are no settings of the application's.
  if (problem.empty()) problem = CheckSettingsEntryNames(modulePath, *payload);
  if (problem.empty()) return Failure();
  Trace("payload of %s: %s", modulePath.c_str(), problem.c_str());
  return Fail(FailureKind::kDamagedDownload, modulePath + " holds no valid application: " + problem);
}

Failure WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive, const std::string& directory,
                         const char* name) {
  const uint64_t size = PayloadArchiveSize(info, archive);
  const std::string destination = JoinPath(directory, name);
  FILE* out = OpenFile(destination.c_str(), "wb");
  if (out == nullptr) return SystemFailure(std::string("can't create ") + name, errno);

  // Streamed in blocks, so that memory stays small whatever the archive's size.
  Failure failure;
  std::vector<char> block(static_cast<std::size_t>(size < kCopyBlockSize ? size : kCopyBlockSize));
  // An empty archive needs no seek and no loop; it leaves an empty file.
  if (size > 0 && SeekStream(stream, static_cast<int64_t>(PayloadArchiveStart(info, archive)), SEEK_SET) != 0) {
    failure = Fail(FailureKind::kDamagedDownload, "the launcher's payload cannot be read");
  }
  for (uint64_t left = size; !failure && left > 0;) {
    const std::size_t count = static_cast<std::size_t>(left < block.size() ? left : block.size());
    if (std::fread(block.data(), count, 1, stream) != 1) {
      failure = Fail(FailureKind::kDamagedDownload, "the launcher's payload cannot be read");
    } else if (std::fwrite(block.data(), count, 1, out) != 1) {
      failure = SystemFailure("", errno);
    }
    left -= count;
  }
  // Buffered bytes may reach the disk only at the close, so its result decides too, unless an
  // earlier failure is already held.
  if (std::fclose(out) != 0 && !failure) failure = SystemFailure("", errno);
  if (!failure) return failure;
  // Done after the close, as Windows does not normally delete a file that is still open.
  DeleteFilePath(destination.c_str());
  // "can't write X: <what failed>", with the system's text where the system failed.
  const std::string detail = failure.message.compare(0, 2, ": ") == 0 ? failure.message.substr(2) : failure.message;
  return Fail(failure.kind, std::string("can't write ") + name + ": " + detail);
}
