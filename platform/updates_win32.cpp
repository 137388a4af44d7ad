// Updates on Windows: HTTP through WinHTTP (with the system's proxy settings), private files,
// and the signer of an executable's Authenticode signature through CryptoAPI.
#include "updates.h"

#include "win32_text.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <vector>

namespace {

constexpr int kConnectMilliseconds = 30000;
constexpr int kStalledMilliseconds = 60000;

// Closes a WinHTTP handle at the end of its scope.
struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// Call it straight after the failing call, before another one overwrites the thread's last error.
std::string LastProblem() { return WindowsErrorText(GetLastError()); }

// The body of a 200 answer, block by block, to the sink.
bool ReadBody(HINTERNET request, HttpSink sink, void* context, HttpResponse* response) {
  std::vector<char> block(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, block.data(), static_cast<DWORD>(block.size()), &read)) {
      response->problem = LastProblem();
      return false;
    }
    // A successful read of zero bytes is how WinHTTP marks the end of the body.
    if (read == 0) return true;
    if (!sink(context, block.data(), read)) {
      response->problem = "the download was refused";
      return false;
    }
  }
}

}  // namespace

HttpResponse HttpGet(const std::string& url, HttpSink sink, void* context) {
  HttpResponse response;
  std::wstring wideUrl = Wide(url.c_str());
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into wideUrl instead of a copy. The
  // parts are therefore not terminated: they are copied by length below, while wideUrl is still
  // alive. The query is a part of its own, so a URL ending in "/feed?x=1" gives "/feed" and
  // "?x=1", joined again for the request.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) {
    response.problem = "no such address: " + url;
    return response;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The three handles are closed in reverse order of declaration: request, connection, session.
  InternetHandle session{WinHttpOpen(L"carton-launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.handle == nullptr) {
    response.problem = LastProblem();
    return response;
  }
  // The limits are, in order, for resolving the name, connecting, sending and receiving. They
  // bound single steps, not the whole download.
  WinHttpSetTimeouts(session.handle, kConnectMilliseconds, kConnectMilliseconds, kStalledMilliseconds,
                     kStalledMilliseconds);
  InternetHandle connection{WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0)};
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  // A failed connection leaves the request null as well, so one check below reports either
  // failure.
  InternetHandle request{connection.handle == nullptr
                             ? nullptr
                             : WinHttpOpenRequest(connection.handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure)};
  if (request.handle == nullptr) {
    response.problem = LastProblem();
    return response;
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // WinHTTP follows redirects by itself unless told not to; the caller would then not see the
  // redirect's status or its location.
  WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr)) {
    response.problem = LastProblem();
    return response;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.reached = true;
  response.status = static_cast<int>(status);
  wchar_t location[4096];
  // The size counts bytes and the query before has changed it, so it is set again. A missing
  // header, or one too long for the buffer, makes the query fail and leaves the location empty.
  size = sizeof location;
  if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    response.location = Narrow(location);
  }
  // The result can be dropped because ReadBody records a failure in the response. Reached and the
  // status stay set then, so a cut body shows only in the problem.
  if (status == 200) ReadBody(request.handle, sink, context, &response);
  return response;
}

FILE* CreatePrivateFile(const std::string& path) {
  // Below the user's profile a new file takes the profile's own (private) permissions; a new
  // file only, never an existing one or one a link names.
  HANDLE handle = CreateFileW(WidePath(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return nullptr;
  }
  // Ownership moves along with each success: the descriptor takes over the handle, and the stream
  // takes over the descriptor. Closing the stream later closes all three.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    // Only the outermost owner is closed, since _close also closes the handle below it. This comes
    // before the deletion because the file was opened without sharing and could not be deleted
    // while open. errno is set last, so that the cleanup cannot change it.
    if (fd < 0) CloseHandle(handle); else _close(fd);
    DeleteFileW(WidePath(path.c_str()).c_str());
    errno = EIO;
  }
  return file;
}

std::string AuthenticodeSigner(const std::string& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  const std::wstring wide = WidePath(path.c_str());
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
    return "";
  }
  std::string signer;
  DWORD size = 0;
  // The first call only asks for the size, the second fills the buffer. Index 0 means that the
  // first signer is the one looked at.
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> buffer(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
      // The search goes by issuer and serial number, so only these are filled in. Both point into
      // buffer, which must outlive the search.
      CERT_INFO wanted = {};
      wanted.Issuer = info->Issuer;
      wanted.SerialNumber = info->SerialNumber;
      PCCERT_CONTEXT certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                              CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (certificate != nullptr) {
        // The certificate itself, byte for byte, is the signer's identity.
        signer.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
        CertFreeCertificateContext(certificate);
      }
    }
  }
  // Reached with or without a signer found, so both handles are released on each path after a
  // successful query. The result holds its own copy of the bytes.
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return signer;
}

bool SwapExecutable(const std::string& running, const std::string& replacement, const std::string& aside) {
  const std::wstring runningPath = WidePath(running.c_str());
  const std::wstring asidePath = WidePath(aside.c_str());
  // Without the flag for replacing, the move fails when the aside name exists, so an older copy is
  // kept. Without the flag for copying, the paths must be on one volume.
  if (!MoveFileExW(runningPath.c_str(), asidePath.c_str(), MOVEFILE_WRITE_THROUGH)) return Failed();
  if (MoveFileExW(WidePath(replacement.c_str()).c_str(), runningPath.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  // Moving the old file back can overwrite the last error, so the code of the failure that matters
  // is put back before Failed() is called.
  const DWORD error = GetLastError();
  MoveFileExW(asidePath.c_str(), runningPath.c_str(), MOVEFILE_WRITE_THROUGH);
  SetLastError(error);
  return Failed();
}

bool PutBackExecutable(const std::string& executable, const std::string& aside, const std::string& failed) {
  const std::wstring executablePath = WidePath(executable.c_str());
  const std::wstring failedPath = WidePath(failed.c_str());
  // The name must be free before the aside file can take it, so the order is executable to failed,
  // then aside to executable. The failed name must not exist yet, or this first move fails and
  // nothing has changed.
  if (!MoveFileExW(executablePath.c_str(), failedPath.c_str(), MOVEFILE_WRITE_THROUGH)) return Failed();
  if (MoveFileExW(WidePath(aside.c_str()).c_str(), executablePath.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  MoveFileExW(failedPath.c_str(), executablePath.c_str(), MOVEFILE_WRITE_THROUGH);
  SetLastError(error);
  return Failed();
}
