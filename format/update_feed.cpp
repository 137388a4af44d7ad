/*
 * Turns update feeds into JSON text and back, judges the addresses updates may use, and does the
 * hashing and Ed25519 verification through libsodium. CheckUpdateUrl, UrlOrigin and
 * ResolveRedirect share SplitUrl, so they agree on what counts as an address. DecodeUpdateFeed
 * looks at form alone: the signature and the url's rules are left to FeedSignatureValid, which
 * needs the same bytes, and to CheckUpdateUrl.
 */
#include "update_feed.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform.h"

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct UrlParts {
  std::string scheme, host, port, path;
};

// scheme "://" authority path; false when the address is not of that form or carries a user.
bool SplitUrl(const std::string& url, UrlParts* parts) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  parts->scheme = Lower(url.substr(0, colon));
  const std::size_t start = colon + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The query and fragment stay in the path; ResolveRedirect cuts them off itself.
  parts->path = end == std::string::npos ? "/" : url.substr(end);
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\') return false;
  }
  // The colons inside a bracketed IPv6 address are no port mark: in "[::1]" the last colon stands
  // before the bracket and is dropped, in "[::1]:8080" it stands behind it and the port is 8080.
  std::size_t portColon = authority.rfind(':');
  if (authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    if (portColon != std::string::npos && portColon < close) portColon = std::string::npos;
  }
  parts->host = Lower(authority.substr(0, portColon));
  parts->port = portColon == std::string::npos ? "" : authority.substr(portColon + 1);
  if (parts->host.empty()) return false;
  for (char c : parts->port) {
    if (c < '0' || c > '9') return false;
  }
  if (parts->port.empty()) parts->port = parts->scheme == "https" ? "443" : "80";
  return true;
}

// 127.x.y.z written as four numbers, [::1] or localhost: never a name that merely begins so.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Digits and dots alone may follow, so the name "127.0.0.1.example.com" is refused here.
  if (host.rfind("127.", 0) != 0 || host.find_first_not_of("0123456789.") != std::string::npos) return false;
  int dots = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '.') continue;
    if (i + 1 == host.size() || host[i + 1] == '.') return false;
    ++dots;
  }
  return dots == 3;
}

}  // namespace

// ordered_json writes the keys in the order they are set here. A signature has to be made over the
// returned string as it is, final line end included.
std::string EncodeUpdateFeed(const UpdateFeed& feed) {
  nlohmann::ordered_json json;
  json["format"] = feed.format;
  json["name"] = feed.name;
  json["version"] = feed.version;
  json["url"] = feed.url;
  json["size"] = feed.size;
  json["sha256"] = feed.sha256;
  json["notes"] = feed.notes;
  return json.dump(2) + "\n";
}

std::string DecodeUpdateFeed(const std::string& text, UpdateFeed* feed) {
  if (text.size() > kFeedLimit) return "the feed is too large";
  // The false turns parse exceptions off: malformed text gives a discarded value, tested next.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "the feed is no JSON object";
  // Has to come before each json[key] below: on a const object, operator[] with an absent key is
  // undefined behaviour.
  const auto has = [&json](const char* key, bool (nlohmann::json::*is)() const noexcept) {
    const auto found = json.find(key);
    return found != json.end() && ((*found).*is)();
  };
  if (!has("format", &nlohmann::json::is_number_integer) || json["format"].get<int64_t>() != kFeedFormat) {
    return "the feed is not of format 1";
  }
  if (!has("name", &nlohmann::json::is_string) || !has("url", &nlohmann::json::is_string) ||
      !has("sha256", &nlohmann::json::is_string) || !has("version", &nlohmann::json::is_number_integer) ||
      !has("size", &nlohmann::json::is_number_unsigned)) {
    return "the feed lacks its name, version, url, size or sha256";
  }
  // Read as 64 bits before narrowing, so 2147483648 is refused and does not wrap to a negative
  // int32_t.
  const int64_t version = json["version"].get<int64_t>();
  if (version < 0 || version > INT32_MAX) return "the feed's version is out of range";
  // From here on *feed is overwritten, so a malformed sha256 gives a message but leaves the fields
  // filled in.
  feed->format = kFeedFormat;
  feed->name = json["name"].get<std::string>();
  feed->version = static_cast<int32_t>(version);
  feed->url = json["url"].get<std::string>();
  feed->size = json["size"].get<uint64_t>();
  // Lower case matches what DigestFile produces, so the two can be compared as text.
  feed->sha256 = Lower(json["sha256"].get<std::string>());
  feed->notes = has("notes", &nlohmann::json::is_string) ? json["notes"].get<std::string>() : "";
  std::string digest;
  if (!DecodeHex(feed->sha256, crypto_hash_sha256_BYTES, &digest)) return "the feed's sha256 is not 64 hex digits";
  return "";
}

std::string CheckUpdateUrl(const std::string& url) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return url + " is no address of the form https://host/path";
  if (parts.scheme == "https") return "";
  if (parts.scheme == "http" && IsLoopbackHost(parts.host)) return "";
  if (parts.scheme == "http") return url + ": plain http is taken only for this machine (127.0.0.1); use https";
  return url + ": only https addresses are taken";
}

std::string UrlOrigin(const std::string& url) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return "";
  return parts.scheme + "://" + parts.host + ":" + parts.port;
}

std::string ResolveRedirect(const std::string& from, const std::string& location) {
  UrlParts parts;
  if (location.find("://") != std::string::npos || !SplitUrl(from, &parts)) return location;
  const std::string origin = from.substr(0, from.find('/', from.find("://") + 3));
  if (location.rfind("//", 0) == 0) return parts.scheme + ":" + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  const std::string path = parts.path.substr(0, parts.path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

std::string EncodeHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Takes either case. A wrong length leaves *decoded untouched, while a bad digit leaves the bytes
// decoded before it.
bool DecodeHex(const std::string& text, std::size_t bytes, std::string* decoded) {
  if (text.size() != bytes * 2) return false;
  decoded->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
      if (c >= '0' && c <= '9') {
        value = value * 16 + (c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = value * 16 + (c - 'a' + 10);
      } else {
        return false;
      }
    }
    *decoded += static_cast<char>(value);
  }
  return true;
}

// Hashes the decoded bytes, not the text, so a key written in upper or lower case has one
// fingerprint.
std::string UpdateKeyFingerprint(const std::string& publicKeyHex) {
  std::string key;
  if (!DecodeHex(publicKeyHex, kUpdatePublicKeyBytes, &key)) return "not a key";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return "SHA256:" + EncodeHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool FeedSignatureValid(const std::string& feed, const std::string& signature, const std::string& publicKeyHex) {
  std::string key;
  // libsodium gets bare pointers and reads fixed lengths from them, so both sizes must be right
  // before the call.
  if (signature.size() != kFeedSignatureBytes || !DecodeHex(publicKeyHex, kUpdatePublicKeyBytes, &key)) return false;
  // Repeated calls are fine: sodium_init gives 1 when it has already run, and only a negative
  // result is a failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(feed.data()), feed.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

bool DigestFile(const std::string& path, std::string* sha256, uint64_t* size) {
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string block(64 * 1024, '\0');
  *size = 0;
  std::size_t count;
  // A short block is hashed by its count: 100000 bytes go in as 65536 and 34464.
  while ((count = std::fread(&block[0], 1, block.size(), file)) > 0) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), count);
    *size += count;
  }
  // fread gives 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before fclose. After a read error the outputs describe only the part that was read.
  const bool read = !std::ferror(file);
  std::fclose(file);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  *sha256 = EncodeHex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
  return read;
}
