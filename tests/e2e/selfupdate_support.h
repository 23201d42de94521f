#pragma once
// A fake download area for self-update tests: a throw-away signing key and
// the published files of a channel.

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "tests/support/support.h"

namespace tests::e2e {

class ReleaseSigner {
 public:
  ReleaseSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~ReleaseSigner() { EVP_PKEY_free(key_); }
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Base64 of the raw public key, as the update-public-key setting holds it.
  std::string PublicKey() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return platform::crypto::Base64Encode(std::string(reinterpret_cast<char*>(raw), len));
  }
  // Raw 64-byte signature.
  std::string Sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  // As published in the download area: Base64 and a line end.
  std::string SignatureFile(const std::string& message) const {
    return platform::crypto::Base64Encode(Sign(message)) + "\n";
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// A script standing for a build: the stamp line of each build identifier it
// is published as (every real build embeds its own) after the first line.
inline std::string Stamped(const std::string& script, const std::vector<std::string>& builds) {
  const auto first = script.find('\n') + 1;
  std::string stamps;
  for (const auto& b : builds) stamps += "# kolv-build: " + b + "\n";
  return script.substr(0, first) + stamps + script.substr(first);
}

inline const std::string kStableChannel = "/static/plugin-framework/downloads/stable/linux";
inline const std::string kBetaChannel = "/static/plugin-framework/downloads/beta/linux";

// Publishes a build in the channel at base: its identifier, executable and
// signature file.
inline void PublishRelease(tests::support::FakeServer& server, const std::string& base, const std::string& latest,
                           const std::string& executable, const std::string& signature) {
  using tests::support::Reply;
  server.On("GET", base + "/sha.txt", Reply{.body = latest, .content_type = "text/plain"});
  server.On("GET", base + "/kolv", Reply{.body = executable, .content_type = "application/octet-stream"});
  server.On("GET", base + "/kolv.sig", Reply{.body = signature, .content_type = "text/plain"});
}

inline std::vector<std::string> RequestedPaths(const tests::support::FakeServer& server) {
  std::vector<std::string> paths;
  for (const auto& r : server.Requests()) paths.push_back(r.path);
  return paths;
}

}  // namespace tests::e2e
