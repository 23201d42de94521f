#pragma once
// Keeping the tool current. The download area publishes, per release channel,
// the latest build identifier ("sha.txt"), that build's executable and a
// detached Ed25519 signature of it. When the latest build differs from our
// own, the new executable is downloaded, its signature checked, put in place
// of the running one, and the same command line runs again in it.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/kolv/commands/selfupdate_platform.h"
#include "platform/error/error.h"
#include "platform/httpclient/httpclient.h"

namespace cmd::kolv::commands {

// Configuration keys and their built-in defaults.
inline constexpr const char* kDownloadAreaKey = "download-area";
inline constexpr const char* kDefaultDownloadArea = "https://downloads.veyla.corvantis.com";
// Base64 of the raw 32-byte Ed25519 public key that release builds are
// signed with.
inline constexpr const char* kUpdatePublicKeyKey = "update-public-key";
inline constexpr const char* kDefaultUpdatePublicKey = "WGmREfTEb1zdjZ8sRf87SoC1SzW8tBCGvffp3PDI4hg=";

// Set in the environment of the run that a self-update starts; such a run
// never updates again, even when "sha.txt" and its own build disagree.
inline constexpr const char* kSelfUpdateMarker = "KOLV_SELF_UPDATED";

struct UpdateOptions {
  std::string downloadArea = kDefaultDownloadArea;
  std::string publicKey = kDefaultUpdatePublicKey;
  std::string build;       // our own build identifier
  bool startedByUpdate = false;  // this run was started by a self-update
  std::string executable;  // the file to replace; empty: the running one
  std::optional<std::vector<std::string>> arguments;  // for the new run; unset: ours
  std::shared_ptr<const platform::httpclient::Client> client;  // null: the process's client
  std::ostream* out = nullptr;  // progress notice; null: standard output
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(10)};
};

// The options of this process: download area and public key from the
// configuration store (falling back to the defaults), our Build, and the
// marker from the environment.
UpdateOptions DefaultUpdateOptions();

struct UpdateOutcome {
  bool current = true;  // nothing replaced: the command goes on
  int exitCode = 0;     // the new run's exit code when not current
};

// "beta" only for exactly "beta"; "stable" otherwise.
std::string updateChannel(const std::string& release);
// <area>/static/plugin-framework/downloads/<channel>/<platform>
std::string channelBase(const std::string& downloadArea, const std::string& channel);

platform::Result<std::string> getLatestVersion(const platform::httpclient::Client& client, const std::string& base,
                                               const UpdateOptions& options);
platform::Result<std::string> getLatestBin(const platform::httpclient::Client& client, const std::string& base,
                                           const UpdateOptions& options);
// Downloads the published signature and checks the executable against it.
platform::Status verifyLatestBin(const platform::httpclient::Client& client, const std::string& base,
                                 const std::string& executable, const UpdateOptions& options);
// Writes content beside path and renames it into place with bits 0755; the
// previous file is kept as path + ".bak" meanwhile and restored on failure.
platform::Status replaceExecutable(const std::string& path, const std::string& content);
// Runs the executable with the arguments, our environment plus the marker and
// our standard streams; gives its exit code.
platform::Result<int> reexecute(const std::string& path, const std::vector<std::string>& arguments);

// The whole check. A failure's text is the line to print.
platform::Result<UpdateOutcome> RunUpdate(const std::string& release, const UpdateOptions& options);

// Returns only when the tool is current; otherwise ends the process, with the
// new run's exit code or, after a failure line on standard error, with 1.
void Update(const std::string& release);
void Update(const std::string& release, const UpdateOptions& options);

}  // namespace cmd::kolv::commands
