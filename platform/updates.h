// What the application's updates need of the system: one HTTP request, a private file for a
// signing key, and (Windows) the signer of an executable's Authenticode signature.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The end of one GET. Redirects are never followed: the caller decides on the location.
struct HttpResponse {
  bool reached = false;  // an answer came (whatever its status)
  int status = 0;
  std::string location;  // a redirect's target, as sent
  std::string problem;   // why no whole answer came (no connection, a cut body, the sink refused)
};
// Takes each block of the body; false stops the transfer.
using HttpSink = bool (*)(void* context, const char* data, std::size_t size);
// GET of an http or https URL through the system's proxy settings; TLS certificates are checked
// against the system's authorities. The body reaches the sink only for a 200.
HttpResponse HttpGet(const std::string& url, HttpSink sink, void* context);

// A new file only its owner can read and write, created exclusively (never through a link,
// never over an existing file), open for writing in binary mode. Null with errno set.
FILE* CreatePrivateFile(const std::string& path);

// The certificate (its encoded bytes) that made the executable's Authenticode signature; empty
// when the file carries none (always, where executables carry no such signature). Its chain is
// not judged here: an update's bytes are already pinned by the signed feed, and the signer
// only has to stay the one the running file has.
std::string AuthenticodeSigner(const std::string& path);

// Puts the replacement in the running executable's place and keeps the old file under the aside
// name (which must not exist). Natively the old file is linked to the aside name first and the
// replacement renamed over it, so the executable's name never goes missing; on Windows, where a
// running executable can be renamed but not replaced, the old one is renamed aside first. False
// (errno set) with everything as it was.
bool SwapExecutable(const std::string& running, const std::string& replacement, const std::string& aside);
// Puts the aside file back in the executable's place; what stood there is renamed to the
// failed name first where a running file cannot be replaced (Windows). False with errno set.
bool PutBackExecutable(const std::string& executable, const std::string& aside, const std::string& failed);
