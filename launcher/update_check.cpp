// Looking for an update and staging it: nothing is staged that was not verified, and nothing
// that goes wrong here touches the running version.
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "update.h"
#include "update_feed.h"

namespace {

constexpr int64_t kDailySeconds = 24 * 60 * 60;
constexpr int kRedirectLimit = 5;

// GET that follows redirects only within the address's own scheme, host and port.
HttpResponse Get(std::string url, HttpSink sink, void* context) {
  // Taken from the first address and kept for all hops, so a chain cannot drift away step by step.
  const std::string origin = UrlOrigin(url);
  for (int hop = 0;; ++hop) {
    HttpResponse response = HttpGet(url, sink, context);
    if (response.status < 300 || response.status > 399 || response.location.empty()) return response;
    const std::string next = ResolveRedirect(url, response.location);
    // Hops count from 0, so five redirects are followed and a sixth is reported as a problem.
    if (UrlOrigin(next) != origin || hop == kRedirectLimit) {
      response.problem = "a redirect to " + next + " leaves " + origin;
      return response;
    }
    url = next;
  }
}

// A problem of the transfer comes before the status. Only 200 counts as success, so a redirect
// without a location also ends up here as an error.
std::string Problem(const std::string& url, const HttpResponse& response) {
  if (!response.problem.empty()) return url + ": " + response.problem;
  if (response.status != 200) return url + " answers " + std::to_string(response.status);
  return "";
}

struct TextBody {
  std::string text;
  std::size_t limit;
};
bool TakeText(void* context, const char* data, std::size_t size) {
  TextBody& body = *static_cast<TextBody*>(context);
  // Tested before appending, so the text never outgrows the limit; a body of exactly the limit
  // still fits.
  if (body.text.size() + size > body.limit) return false;
  body.text.append(data, size);
  return true;
}

// A small file fetched whole; empty *problem when it came.
std::string Fetch(const std::string& url, std::size_t limit, std::string* problem) {
  TextBody body{"", limit};
  *problem = Problem(url, Get(url, TakeText, &body));
  return body.text;
}

// Shared by Download and TakeFileBlock: the count and the digest grow with each block written, so
// the checks after the transfer need not read the file again for them.
struct FileBody {
  FILE* file = nullptr;
  uint64_t expected = 0;
  uint64_t written = 0;
  crypto_hash_sha256_state digest = {};
  int error = 0;
  bool tooLarge = false;
};
bool TakeFileBlock(void* context, const char* data, std::size_t size) {
  FileBody& body = *static_cast<FileBody*>(context);
  // Tested before writing, so the file never grows past the size the feed gives.
  if (body.written + size > body.expected) {
    body.tooLarge = true;
    return false;
  }
  if (std::fwrite(data, 1, size, body.file) != size) {
    // Kept at once, because later calls may change errno before Download builds its message.
    body.error = errno;
    return false;
  }
  // Only after a full write, so that digest and count cover the same bytes.
  crypto_hash_sha256_update(&body.digest, reinterpret_cast<const unsigned char*>(data), size);
  body.written += size;
  return true;
}

// Finishes the state, so it can be asked only once per download.
std::string DigestText(crypto_hash_sha256_state* state) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state, digest);
  return EncodeHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}


// The payload of the file names this application at this version.
bool CarriesApplication(const std::string& path, const std::string& applicationName, int32_t version) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  PayloadInfo payload;
  const bool good = ReadPayloadHeader(file, &payload).empty() && payload.applicationName == applicationName &&
                    payload.version == version;
  std::fclose(file);
  return good;
}

// The newline put before both texts makes a key match only at the start of a line, the first line
// included. From "version=7" and "file=x" on two lines, "version" gives 7. The first of duplicate
// keys wins, a missing key gives an empty string, and a last line without a newline runs to the
// end of the text.
std::string RecordValue(const std::string& record, const std::string& key) {
  const std::string wanted = "\n" + key + "=";
  const std::string text = "\n" + record;
  const std::size_t at = text.find(wanted);
  if (at == std::string::npos) return "";
  const std::size_t start = at + wanted.size();
  return text.substr(start, text.find('\n', start) - start);
}

// A line "Updates=off" in the file config of the data directory.
bool UpdatesTurnedOff(const std::string& dataDirectory) {
  if (dataDirectory.empty()) return false;
  const std::string config = ReadSmallFile(JoinPath(dataDirectory, "config"), 64 * 1024);
  for (std::string line : SplitLines(config)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a last line without its line end too
    if (line == "Updates=off") return true;
  }
  return false;
}

// Downloads the feed's executable to a new file of carton's name beside the running one (or in
// the install directory when that folder cannot be written) and verifies it. Empty *problem
// when the file at *path is the verified executable.
std::string Download(const UpdateScope& scope, const UpdateFeed& feed, std::string* path) {
  std::string problem = CheckUpdateUrl(feed.url);
  if (!problem.empty()) return "the feed's download address is refused: " + problem;
  FILE* file = CreateUniqueFile(SiblingPrefix(scope.modulePath, kNewSibling), path);
  if (file == nullptr) {
    Trace("update: the folder of %s cannot be written; downloading into %s", scope.modulePath.c_str(),
          scope.installDirectory.c_str());
    file = CreateUniqueFile(JoinPath(scope.installDirectory, "carton-update-new-"), path);
  }
  if (file == nullptr) return "no file can be made for the download: " + SystemErrorText(errno);
  FileBody body;
  body.file = file;
  body.expected = feed.size;
  // Must precede Get, whose blocks go into this digest.
  crypto_hash_sha256_init(&body.digest);
  const HttpResponse response = Get(feed.url, TakeFileBlock, &body);
  // Closed before the checks, since CarriesApplication opens the file again by its path and needs
  // the buffered bytes in it.
  const bool closed = std::fclose(file) == 0;
  // The sink's own findings come first, because they say more exactly than the response why a
  // block was turned down.
  if (body.tooLarge) {
    problem = "the download has more bytes than the feed's " + std::to_string(feed.size);
  } else if (body.error != 0) {
    problem = "the download cannot be written: " + SystemErrorText(body.error);
  } else if (!closed) {
    problem = "the download cannot be written: " + SystemErrorText(errno);
  } else {
    problem = Problem(feed.url, response);
  }
  // Catches a body that ended early; too long a one was stopped by the sink. Each check from here
  // on runs only while no problem is known, so the first one found is reported.
  if (problem.empty() && body.written != feed.size) {
    problem = "the download has " + std::to_string(body.written) + " bytes, not " + std::to_string(feed.size);
  }
  if (problem.empty() && DigestText(&body.digest) != feed.sha256) problem = "the download's SHA-256 differs from the feed's";
  if (problem.empty() && !CarriesApplication(*path, feed.name, feed.version)) {
    problem = "the download is no executable of " + feed.name + " version " + std::to_string(feed.version);
  }
  // The signer matters only when the running executable has one; an empty result skips the
  // comparison.
  const std::string runningSigner = problem.empty() ? AuthenticodeSigner(scope.modulePath) : "";
  if (!runningSigner.empty() && AuthenticodeSigner(*path) != runningSigner) {
    problem = "the download is not signed by the signer of the running executable";
  }
  if (!problem.empty()) DeleteFilePath(path->c_str());
  return problem;
}

// Relies on UpdateResult starting out as kFailed, so only the reason is set.
UpdateResult Failed(const std::string& why) {
  UpdateResult result;
  result.why = why;
  return result;
}

}  // namespace

// For app.exe and "new" this gives app.exe.carton-new-. DiscardStagedUpdate looks for that middle
// part before it deletes a file, so the two must change together.
std::string SiblingPrefix(const std::string& modulePath, const char* kind) {
  return modulePath + ".carton-" + kind + "-";
}

// The conditions run from the packed settings to the time of the last look. Writing the new time
// comes last, so a start that is not due leaves the old one alone. A look that fails later still
// counts as made.
bool UpdateCheckDue(const UpdateScope& scope, std::string* why) {
  const PackedSettings& settings = scope.settings;
  if (settings.updateUrl.empty() || settings.updateKey.empty()) {
    *why = "the application was packed without an update feed";
  } else if (UpdatesTurnedOff(scope.dataDirectory)) {
    *why = "Updates=off in config";
  } else if (settings.updateCheck == "never") {
    *why = "the application looks only when started with ---update";
  } else if (scope.installDirectory.empty()) {
    *why = "no install directory";
  } else {
    const std::string checked = JoinPath(scope.installDirectory, kCheckedRecord);
    // The file's modification time is what counts; the number written into it is not read here. A
    // negative value means there is no earlier time.
    const int64_t last = ModificationTime(checked.c_str());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // A time in the future, as after the clock was set back, does not hold up the look. With a
    // last look at 1000, the next is due from 87400 on.
    if (settings.updateCheck != "start" && last >= 0 && now >= last && now - last < kDailySeconds) {
      *why = "the last look was less than a day ago";
    } else if (!WriteWholeFile(checked, std::to_string(now) + "\n")) {
      *why = "the time of the look cannot be remembered in " + scope.installDirectory;
    } else {
      return true;
    }
  }
  return false;
}

// Goes from cheap checks to the costly download: feed, signature, name, version, refused version,
// an update already staged. Only then is the executable fetched, and the record that makes it
// count as staged is written at the end.
UpdateResult FetchAndStageUpdate(const UpdateScope& scope) {
  const std::string& url = scope.settings.updateUrl;
  std::string problem = CheckUpdateUrl(url);
  if (!problem.empty()) return Failed("the packed feed address is refused: " + problem);
  const std::string text = Fetch(url, kFeedLimit, &problem);
  if (!problem.empty()) return Failed("the feed cannot be fetched: " + problem);
  const std::string signature = Fetch(url + kFeedSignatureSuffix, kFeedSignatureBytes, &problem);
  if (!problem.empty()) return Failed("the feed's signature cannot be fetched: " + problem);
  // Checked on the text exactly as fetched and before decoding, so no field of an unsigned feed is
  // acted on.
  if (!FeedSignatureValid(text, signature, scope.settings.updateKey)) {
    return Failed("the feed's signature is not the packed key's");
  }
  UpdateFeed feed;
  problem = DecodeUpdateFeed(text, &feed);
  if (!problem.empty()) return Failed(problem);
  // A feed with a valid signature can still belong to another application packed with the same
  // key.
  if (feed.name != scope.payload.applicationName) return Failed("the feed is for " + feed.name);
  UpdateResult result;
  result.version = feed.version;
  // The same or an older version is never installed over this one, even when the feed is properly
  // signed.
  if (feed.version <= scope.payload.version) {
    result.outcome = UpdateOutcome::kNothingNewer;
    return result;
  }
  const std::string refused = ReadSmallFile(JoinPath(scope.installDirectory, kRefusedRecord), 64);
  // A refused version also blocks those below it: after 5 is refused, 4 and 5 are turned down and
  // 6 is fetched.
  if (!refused.empty() && feed.version <= std::atoi(refused.c_str())) {
    return Failed("version " + std::to_string(feed.version) + " could not start here before");
  }
  StagedUpdate staged;
  // An intact download of this version or a later one is kept instead of being fetched again. If
  // its file was changed or is gone, a new download follows.
  if (ReadStagedUpdate(scope.installDirectory, &staged) && staged.version >= feed.version &&
      StagedFileIntact(staged, feed.name)) {
    result.outcome = UpdateOutcome::kStaged;
    result.version = staged.version;
    return result;
  }
  std::string path;
  problem = Download(scope, feed, &path);
  if (!problem.empty()) return Failed(problem);
  MakeExecutable(path.c_str());
  // One key=value per line, the form RecordValue reads. It is written only after the file was
  // verified and made executable, so it does not name an unfinished download.
  const std::string record = "version=" + std::to_string(feed.version) + "\nfile=" + path +
                             "\nsize=" + std::to_string(feed.size) + "\nsha256=" + feed.sha256 + "\n";
  // Read before the write below replaces the old record, which holds the only mention of the
  // earlier file.
  const bool hadStaged = ReadStagedUpdate(scope.installDirectory, &staged);
  if (!WriteWholeFile(JoinPath(scope.installDirectory, kStagedRecord), record)) {
    DeleteFilePath(path.c_str());
    return Failed("the update cannot be recorded in " + scope.installDirectory + ": " + SystemErrorText(errno));
  }
  // Deleted once the new record stands, so the record on disk does not point at a file removed
  // here.
  if (hadStaged && staged.file != path) DeleteFilePath(staged.file.c_str());
  result.outcome = UpdateOutcome::kStaged;
  return result;
}

// Fills the fields even when it returns false, so callers must go by the result. A missing or
// unreadable version becomes 0 and fails the test at the end, as does a digest that is not 64 hex
// digits long.
bool ReadStagedUpdate(const std::string& installDirectory, StagedUpdate* staged) {
  if (installDirectory.empty()) return false;
  const std::string record = ReadSmallFile(JoinPath(installDirectory, kStagedRecord), 64 * 1024);
  staged->version = std::atoi(RecordValue(record, "version").c_str());
  staged->file = RecordValue(record, "file");
  staged->size = std::strtoull(RecordValue(record, "size").c_str(), nullptr, 10);
  staged->sha256 = RecordValue(record, "sha256");
  return staged->version > 0 && !staged->file.empty() && staged->sha256.size() == 64;
}

bool StagedFileIntact(const StagedUpdate& staged, const std::string& applicationName) {
  std::string sha256;
  uint64_t size = 0;
  // The payload is compared as well, so a record whose version differs from the one inside the
  // file does not pass.
  return DigestFile(staged.file, &sha256, &size) && size == staged.size && sha256 == staged.sha256 &&
         CarriesApplication(staged.file, applicationName, staged.version);
}

void DiscardStagedUpdate(const std::string& installDirectory, const StagedUpdate& staged) {
  // The record goes first: a stop between the two steps leaves a stray file, not a record of a
  // file that is gone.
  DeleteFilePath(JoinPath(installDirectory, kStagedRecord).c_str());
  // Only a file of carton's own naming is removed.
  if (staged.file.find(".carton-new-") != std::string::npos || staged.file.find("carton-update-new-") != std::string::npos) {
    DeleteFilePath(staged.file.c_str());
  }
}

// Holds a single version, the latest one refused, which FetchAndStageUpdate compares with the
// feed's.
void RefuseVersion(const std::string& installDirectory, int32_t version) {
  if (!installDirectory.empty()) WriteWholeFile(JoinPath(installDirectory, kRefusedRecord), std::to_string(version) + "\n");
}
