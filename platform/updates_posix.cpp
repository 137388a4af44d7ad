// Updates on Linux: HTTP through libcurl (which takes https_proxy and no_proxy from the
// environment), private files with POSIX modes. Linux executables carry no signature.
#include "updates.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// A connection that makes no progress for this long is given up; the start never waits for it.
constexpr long kConnectSeconds = 30;
constexpr long kStalledSeconds = 60;

// Lives on HttpGet's stack, which is long enough because curl_easy_perform returns only when the
// transfer is over. The flag tells a stop asked for by the sink from a failure of the network.
struct Transfer {
  HttpSink sink;
  void* context;
  CURL* curl;
  bool refused = false;
};

// libcurl takes a count short of what it offered as a write error and ends the transfer, so
// returning 0 passes the sink's refusal on.
size_t TakeBlock(char* data, size_t size, size_t count, void* raw) {
  Transfer& transfer = *static_cast<Transfer*>(raw);
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return size * count;  // an error page is read and dropped
  if (!transfer.sink(transfer.context, data, size * count)) {
    transfer.refused = true;
    return 0;
  }
  return size * count;
}

}  // namespace

HttpResponse HttpGet(const std::string& url, HttpSink sink, void* context) {
  // The global setup must come before the first handle and is done once, even when several threads
  // make their first request together.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.problem = "no HTTP client";
    return response;
  }
  Transfer transfer{sink, context, curl};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which does not go well with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Below 1 byte per second for 60 seconds counts as stalled. A slow download that keeps moving
  // has no limit on its total time.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBlock);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "carton-launcher");
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  // The status stays 0 when no answer came. A 200 whose body is cut short gives reached and a
  // problem together, so a caller has to look at both.
  response.reached = status != 0;
  char* location = nullptr;
  // The string belongs to the handle, so it is copied before the cleanup below frees it.
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    response.location = location;
  }
  if (result != CURLE_OK) {
    response.problem = transfer.refused ? "the download was refused" : curl_easy_strerror(result);
  }
  curl_easy_cleanup(curl);
  return response;
}

FILE* CreatePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close and unlink can change errno, so the error of fdopen is kept across them.
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
  }
  return file;
}

std::string AuthenticodeSigner(const std::string&) { return ""; }

bool SwapExecutable(const std::string& running, const std::string& replacement, const std::string& aside) {
  // link fails when the aside name exists, so an older copy is not overwritten. Neither link nor
  // rename crosses file systems: all three paths must be on the same one.
  if (link(running.c_str(), aside.c_str()) != 0) return false;
  if (rename(replacement.c_str(), running.c_str()) == 0) return true;
  const int error = errno;
  unlink(aside.c_str());
  errno = error;
  return false;
}

bool PutBackExecutable(const std::string& executable, const std::string& aside, const std::string&) {
  return rename(aside.c_str(), executable.c_str()) == 0;
}
