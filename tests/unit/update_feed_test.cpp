/*
 * Pins down which feed addresses are accepted, how redirects resolve, which feed texts decode and
 * which signatures verify. CheckUpdateUrl and DecodeUpdateFeed answer with a string, where empty
 * means accepted and anything else is a refusal. The signature test makes fresh key pairs with
 * libsodium, so it needs no stored keys.
 */
#include "update_feed.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

TEST(UpdateFeed, AddressesTakenAndRefused) {
  const struct {
    const char* url;
    bool taken;
  } cases[] = {
      {"https://example.com/feed.json", true},     {"HTTPS://Example.com:8443/a/b?c", true},
      {"http://127.0.0.1:8080/feed.json", true},   {"http://localhost/feed.json", true},
      {"http://[::1]:99/feed.json", true},         {"http://example.com/feed.json", false},
      {"http://127.0.0.1.example.com/f", false},   {"http://localhost.evil.com/f", false},
      {"ftp://example.com/f", false},              {"file:///etc/passwd", false},
      {"https://user@example.com/f", false},       {"https://example.com:80x/f", false},
      {"example.com/feed.json", false},            {"https:///path", false},
      {"https://exa mple.com/f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckUpdateUrl(c.url).empty(), c.taken) << c.url;
}

TEST(UpdateFeed, RedirectsResolveAgainstTheirOrigin) {
  // The origin has its host in lower case and the default port written out, so two origins can be
  // compared as plain strings.
  EXPECT_EQ(UrlOrigin("https://Example.com/a"), "https://example.com:443");
  EXPECT_EQ(UrlOrigin("http://127.0.0.1:81/a"), "http://127.0.0.1:81");
  EXPECT_EQ(ResolveRedirect("https://e.com/a/b?x", "/c"), "https://e.com/c");
  // A relative target replaces the last path segment and drops the query: /a/b?x with c gives
  // /a/c. A target starting with two slashes, as in the next case, keeps only the scheme.
  EXPECT_EQ(ResolveRedirect("https://e.com/a/b?x", "c"), "https://e.com/a/c");
  EXPECT_EQ(ResolveRedirect("https://e.com/a/b", "//other.com/c"), "https://other.com/c");
  EXPECT_EQ(ResolveRedirect("https://e.com/a", "https://f.com/c"), "https://f.com/c");
  EXPECT_NE(UrlOrigin(ResolveRedirect("https://e.com/a", "//other.com/c")), UrlOrigin("https://e.com/a"));
  EXPECT_NE(UrlOrigin("http://e.com/a"), UrlOrigin("https://e.com/a"));
}

TEST(UpdateFeed, RoundTripAndBadFeeds) {
  UpdateFeed feed;
  feed.name = "Demo";
  feed.version = 7;
  feed.url = "https://e.com/demo.exe";
  // Needs more than 32 bits, so a size narrowed on the way would not come back equal.
  feed.size = 123456789012ULL;
  feed.sha256 = std::string(64, 'a');
  // The quote, backslash and newline each need escaping in JSON.
  feed.notes = "quotes \" and \\ and\nlines";
  UpdateFeed read;
  ASSERT_EQ(DecodeUpdateFeed(EncodeUpdateFeed(feed), &read), "");
  EXPECT_EQ(read.name, "Demo");
  EXPECT_EQ(read.version, 7);
  EXPECT_EQ(read.size, feed.size);
  EXPECT_EQ(read.notes, feed.notes);
  // Holds the members without the opening brace or the format, so that each start below can supply
  // its own beginning; the closing brace is added at the use.
  const std::string good = R"("name":"D","version":2,"url":"https://e.com/x","size":5,"sha256":")" +
                           std::string(64, '0') + "\"";
  const char* bad[] = {"", "[]", "{", "null", "{\"format\":1}", "{\"format\":2,", "{\"format\":\"1\","};
  for (const char* start : bad) {
    EXPECT_NE(DecodeUpdateFeed(std::string(start) + good + "}", &read), "") << start;
  }
  // The same members decode with format 1, which shows that the refusals above come from the
  // starts alone.
  EXPECT_EQ(DecodeUpdateFeed("{\"format\":1," + good + "}", &read), "");
  // Each field out of its range or form, the others as they were.
  const std::string sha = "\"sha256\":\"" + std::string(64, '0') + "\"";
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number holds; cut to 32 bits
  // it would pass as 0. The last row removes the url together with its comma, so the text stays
  // well-formed JSON and only the missing field can be at fault.
  const char* wrong[][2] = {{"\"version\":2", "\"version\":-1"}, {"\"version\":2", "\"version\":4294967296"},
                            {"\"version\":2", "\"version\":2.5"}, {"\"size\":5", "\"size\":-5"},
                            {"\"name\":\"D\"", "\"name\":5"}, {"\"url\":\"https://e.com/x\",", ""}};
  for (const auto& change : wrong) {
    std::string text = "{\"format\":1," + good + "}";
    // Each left-hand text must occur in good exactly as written: if find fails, replace throws
    // std::out_of_range.
    text.replace(text.find(change[0]), std::strlen(change[0]), change[1]);
    EXPECT_NE(DecodeUpdateFeed(text, &read), "") << text;
  }
  std::string shortDigest = "{\"format\":1," + good + "}";
  shortDigest.replace(shortDigest.find(sha), sha.size(), "\"sha256\":\"abc\"");
  EXPECT_NE(DecodeUpdateFeed(shortDigest, &read), "");
  EXPECT_NE(DecodeUpdateFeed(std::string(kFeedLimit + 1, ' '), &read), "");
}

TEST(UpdateFeed, SignatureOfTheKeysOwnerOnly) {
  // sodium_init gives 0 the first time, 1 if it has already run and a negative number on failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  crypto_sign_keypair(otherPk, otherSk);
  const std::string feed = "{\"format\":1}\n";
  unsigned char signature[crypto_sign_BYTES];
  // The length pointer may be null because a detached signature has the fixed size
  // crypto_sign_BYTES.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(feed.data()), feed.size(), sk);
  const std::string sig(reinterpret_cast<const char*>(signature), sizeof signature);
  const std::string key = EncodeHex(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  const std::string otherKey = EncodeHex(std::string(reinterpret_cast<const char*>(otherPk), sizeof otherPk));
  EXPECT_TRUE(FeedSignatureValid(feed, sig, key));
  EXPECT_FALSE(FeedSignatureValid(feed + " ", sig, key));
  EXPECT_FALSE(FeedSignatureValid(feed, sig, otherKey));
  EXPECT_FALSE(FeedSignatureValid(feed, sig.substr(1), key));
  EXPECT_FALSE(FeedSignatureValid(feed, "", key));
  // Two hex digits are one byte, so this key is a byte short.
  EXPECT_FALSE(FeedSignatureValid(feed, sig, key.substr(2)));
  std::string flipped = sig;
  // Changes a single bit and keeps the length, so only the verification itself can refuse it.
  flipped[5] ^= 1;
  EXPECT_FALSE(FeedSignatureValid(feed, flipped, key));
  EXPECT_EQ(UpdateKeyFingerprint(key).size(), 7u + 64u);
  EXPECT_NE(UpdateKeyFingerprint(key), UpdateKeyFingerprint(otherKey));
}
