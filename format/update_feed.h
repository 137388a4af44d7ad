// An application's update feed, as carton-pack writes it and the launcher reads it: a JSON
// object naming the newer executable, signed with Ed25519 over its exact bytes, and the rules
// for the addresses it may be fetched from.
#pragma once

#include <cstdint>
#include <string>

// The detached signature lives beside the feed, under the feed's address with this ending.
constexpr const char* kFeedSignatureSuffix = ".sig";
constexpr int kFeedFormat = 1;
// A feed is a few lines: anything larger is no feed.
constexpr std::size_t kFeedLimit = 64 * 1024;
// Raw bytes of an Ed25519 public key, secret key and signature.
constexpr std::size_t kUpdatePublicKeyBytes = 32;
constexpr std::size_t kUpdateSecretKeyBytes = 64;
constexpr std::size_t kFeedSignatureBytes = 64;

struct UpdateFeed {
  int format = kFeedFormat;
  std::string name;       // the application's name
  int32_t version = 0;    // the payload version of the executable it names
  std::string url;        // where that executable is downloaded from
  uint64_t size = 0;      // its size in bytes
  std::string sha256;     // its SHA-256, 64 lower-case hex digits
  std::string notes;      // what is new, for people
};

std::string EncodeUpdateFeed(const UpdateFeed& feed);
// Gives an empty string, or what is wrong with the text as a feed.
std::string DecodeUpdateFeed(const std::string& text, UpdateFeed* feed);

// An address updates may use: https, or plain http to this machine alone (127.0.0.1, ::1,
// localhost). Gives an empty string, or what is wrong with it.
std::string CheckUpdateUrl(const std::string& url);
// The scheme, host and port of an address, in lower case: a redirect keeps them or is refused.
std::string UrlOrigin(const std::string& url);
// A redirect's target made whole against the address that sent it.
std::string ResolveRedirect(const std::string& from, const std::string& location);

std::string EncodeHex(const std::string& bytes);
// The SHA-256 (lowercase hex) and size of a file, read in blocks; false when it cannot be read whole.
bool DigestFile(const std::string& path, std::string* sha256, uint64_t* size);
// False for anything but hex digits of exactly that many bytes.
bool DecodeHex(const std::string& text, std::size_t bytes, std::string* decoded);
// The key as --inspect shows it: "SHA256:" and the hex SHA-256 of its raw bytes.
std::string UpdateKeyFingerprint(const std::string& publicKeyHex);
// The signature over the feed's exact bytes was made by the key's owner.
bool FeedSignatureValid(const std::string& feed, const std::string& signature, const std::string& publicKeyHex);
