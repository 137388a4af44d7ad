// carton-pack's side of updates: the publisher's signing key pair, the signed feed that
// announces a newer executable, and the feed and public key an application is packed with.
#include <sodium.h>

#include <cerrno>
#include <cstdio>

#include "pack_steps.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"
#include "update_feed.h"

namespace {

constexpr const char* kSecretKeyFile = "update.key";
constexpr const char* kPublicKeyFile = "update.pub";

// Returns 1, the failing result, so that a caller can report and leave in one statement.
int Refuse(const std::string& message) {
  std::fprintf(stderr, "carton-pack: %s\n", message.c_str());
  return 1;
}

// A key file holds its key as one line of hex digits.
std::string ReadKeyText(const std::string& path) {
  // RunUpdateKeygen ends each key with a newline, and an editor may add a carriage return or
  // spaces. They have to go, as callers decode the text as hex and UpdateSettingsFor stores it as
  // it stands.
  std::string text = ReadSmallFile(path, 1024);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

bool WriteAll(FILE* file, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first in the expression so that it also runs after a short write. Its result
  // counts because buffered bytes may only fail to reach the disk here.
  return std::fclose(file) == 0 && written;
}

}  // namespace

// Writes the secret key first, then the public one, and takes the secret back if the public one
// fails: a lone update.key would make the next run refuse the folder.
int RunUpdateKeygen(const PackRequest& request) {
  const std::string& directory = request.updateKeygen;
  if (!IsDirectoryPath(directory.c_str()) && MakeDirectory(directory.c_str()) != 0) {
    return Refuse("can't make the folder " + directory + ": " + SystemErrorText(errno));
  }
  const std::string secretPath = JoinPath(directory, kSecretKeyFile);
  const std::string publicPath = JoinPath(directory, kPublicKeyFile);
  // Both names are checked before a key is made, so a folder holding just one of them is refused
  // as well.
  for (const std::string& path : {secretPath, publicPath}) {
    if (PathExists(path.c_str())) return Refuse(path + " exists: a signing key is never overwritten");
  }
  // A repeated call returns 1, which is no failure; only a negative result is.
  if (sodium_init() < 0) return Refuse("the cryptography library cannot start");
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  // The 64 key bytes become 128 hex digits and a newline.
  std::string secretText = EncodeHex(std::string(reinterpret_cast<const char*>(secretKey), sizeof secretKey)) + "\n";
  sodium_memzero(secretKey, sizeof secretKey);
  FILE* secret = CreatePrivateFile(secretPath);
  // Kept at once, as the calls below may change errno before the message is built.
  const int error = errno;
  const bool secretWritten = secret != nullptr && WriteAll(secret, secretText);
  // Wiped before the result is looked at, so that success and failure both pass through here.
  sodium_memzero(&secretText[0], secretText.size());
  if (!secretWritten) {
    // A null file means this run created nothing, so whatever lies at that path is left alone.
    if (secret != nullptr) DeleteFilePath(secretPath.c_str());
    return Refuse("can't write " + secretPath + ": " + SystemErrorText(secret == nullptr ? error : errno));
  }
  const std::string publicHex = EncodeHex(std::string(reinterpret_cast<const char*>(publicKey), sizeof publicKey));
  if (!WriteWholeFile(publicPath, publicHex + "\n")) {
    DeleteFilePath(secretPath.c_str());
    return Refuse("can't write " + publicPath + ": " + SystemErrorText(errno));
  }
  std::printf("wrote %s (secret: keep it off the web and out of version control) and %s\n", secretPath.c_str(),
              publicPath.c_str());
  std::printf("key fingerprint %s\n", UpdateKeyFingerprint(publicHex).c_str());
  return 0;
}

int RunUpdateFeed(const PackRequest& request) {
  if (request.downloadUrl.empty() || request.updateKey.empty() || request.output.empty()) {
    return Refuse("--update-feed needs --download-url, --update-key (update.key) and --output");
  }
  std::string problem = CheckUpdateUrl(request.downloadUrl);
  if (!problem.empty()) return Refuse("--download-url " + problem);
  std::string secretKey;
  std::string keyText = ReadKeyText(request.updateKey);
  // The length tells the two kinds of key apart: the text of update.pub is too short to decode as
  // a secret key.
  const bool isSecret = DecodeHex(keyText, kUpdateSecretKeyBytes, &secretKey);
  sodium_memzero(&keyText[0], keyText.size());
  if (!isSecret) {
    return Refuse(request.updateKey + " is no secret key of carton-pack --update-keygen (update.key signs feeds)");
  }
  UpdateFeed feed;
  FILE* executable = OpenFile(request.updateFeed.c_str(), "rb");
  if (executable == nullptr) return Refuse("can't read " + request.updateFeed + ": " + SystemErrorText(errno));
  PayloadInfo payload;
  // The feed's name and version come from the executable's own header, not from options, so they
  // match what is announced.
  problem = ReadPayloadHeader(executable, &payload);
  std::fclose(executable);
  if (!problem.empty()) return Refuse(request.updateFeed + " is no packed application: " + problem);
  if (!DigestFile(request.updateFeed, &feed.sha256, &feed.size)) {
    return Refuse("can't read " + request.updateFeed + ": " + SystemErrorText(errno));
  }
  feed.name = payload.applicationName;
  feed.version = payload.version;
  feed.url = request.downloadUrl;
  feed.notes = request.updateNotes;
  // The signature covers exactly these bytes, and the same string is written below; encoding the
  // feed again in between could make the two disagree.
  const std::string text = EncodeUpdateFeed(feed);
  if (sodium_init() < 0) return Refuse("the cryptography library cannot start");
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.data()));
  // libsodium's secret key is the 32-byte seed followed by the 32-byte public key, so the tail
  // from byte 32 is the public half. It must be taken before the wipe.
  const std::string publicHex = EncodeHex(secretKey.substr(crypto_sign_SEEDBYTES));
  sodium_memzero(&secretKey[0], secretKey.size());
  const std::string signaturePath = request.output + kFeedSignatureSuffix;
  if (!WriteWholeFile(request.output, text) ||
      !WriteWholeFile(signaturePath, std::string(reinterpret_cast<const char*>(signature), sizeof signature))) {
    return Refuse("can't write " + request.output + ": " + SystemErrorText(errno));
  }
  std::printf("wrote %s and %s: %s version %d, %llu bytes, signed by %s\n", request.output.c_str(),
              signaturePath.c_str(), feed.name.c_str(), feed.version, static_cast<unsigned long long>(feed.size),
              UpdateKeyFingerprint(publicHex).c_str());
  return 0;
}

// Returns an empty string on success, otherwise the message. The settings stay untouched until
// every check has passed. The key option names the public key here, but the secret one in
// RunUpdateFeed.
std::string UpdateSettingsFor(const PackRequest& request, PackedSettings* settings) {
  if (request.updateUrl.empty()) {
    if (!request.updateKey.empty() || request.settingOptions.count("update-check") != 0) {
      return "--update-key and --update-check go with --update-url";
    }
    return "";
  }
  std::string problem = CheckUpdateUrl(request.updateUrl);
  if (!problem.empty()) return "--update-url " + problem;
  if (request.updateKey.empty()) return "--update-url needs --update-key update.pub, the key that signs the feed";
  const std::string keyText = ReadKeyText(request.updateKey);
  std::string key;
  // The secret length is tried first so that this mix-up gets its own message instead of the
  // general one below.
  if (DecodeHex(keyText, kUpdateSecretKeyBytes, &key)) {
    return request.updateKey + " is the secret key: pack with update.pub, and keep update.key to yourself";
  }
  if (!DecodeHex(keyText, kUpdatePublicKeyBytes, &key)) {
    return request.updateKey + " is no public key of carton-pack --update-keygen (update.pub)";
  }
  settings->updateUrl = request.updateUrl;
  // The hex text is stored; the decoded bytes served only to check it.
  settings->updateKey = keyText;
  return "";
}
