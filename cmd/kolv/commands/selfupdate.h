#pragma once
// Keeping the tool current. The download area publishes, per release channel,
// the latest build identifier ("sha.txt"), that build's executable and a
// detached Ed25519 signature of it. When the latest build differs from our
// own, the new executable is downloaded, its signature checked, and its own
// embedded build identifier compared with "sha.txt" (a validly signed older
// build, or the other channel's, is refused); then it is put in place of the
// running one, and the same command line runs again in it.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/kolv/commands/selfupdate_platform.h"
#include "platform/error/error.h"
#include "platform/fsutil/replace.h"
#include "platform/httpclient/httpclient.h"
#include "platform/process/process.h"

namespace cmd::kolv::commands {

// Configuration keys and their built-in defaults.
inline constexpr const char* kDownloadAreaKey = "download-area";
inline constexpr const char* kDefaultDownloadArea = "https://downloads.veyla.corvantis.com";
// Base64 of the raw 32-byte Ed25519 public key that release builds are
// signed with.
inline constexpr const char* kUpdatePublicKeyKey = "update-public-key";
inline constexpr const char* kDefaultUpdatePublicKey = "WGmREfTEb1zdjZ8sRf87SoC1SzW8tBCGvffp3PDI4hg=";

// Set, to the channel updated to, in the environment of the run that a
// self-update starts. Such a run never checks again before its command, even
// when "sha.txt" and its own build disagree, and the update command does not
// update it again to that channel; it may still ask for the other one.
inline constexpr const char* kSelfUpdateMarker = "KOLV_SELF_UPDATED";

struct UpdateOptions {
  std::string downloadArea = kDefaultDownloadArea;
  std::string publicKey = kDefaultUpdatePublicKey;
  std::string build;       // our own build identifier
  // The channel of the self-update that started this run ("1" from older
  // builds); empty when the user started it.
  std::string updatedTo;
  bool automatic = false;  // the check before a command, not the update command
  std::string executable;  // the file to replace; empty: the running one
  std::optional<std::vector<std::string>> arguments;  // for the new run; unset: ours
  std::shared_ptr<const platform::httpclient::Client> client;  // null: the process's client
  std::ostream* out = nullptr;  // progress notice; null: standard output
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(10)};
};

// Who asks: the check before every command, or the update command.
enum class UpdateTrigger { kCommand, kAutomatic };

// The options of this process: download area and public key from the
// configuration store (falling back to the defaults), our Build, and the
// marker from the environment.
UpdateOptions DefaultUpdateOptions(UpdateTrigger trigger = UpdateTrigger::kCommand);

struct UpdateOutcome {
  bool current = true;  // nothing replaced: the command goes on
  int exitCode = 0;     // the new run's exit code when not current
  int signal = 0;       // the signal that ended the new run, if one did
};

// "beta" only for exactly "beta"; "stable" otherwise.
std::string updateChannel(const std::string& release);
// <area>/static/plugin-framework/downloads/<channel>/<platform>
std::string channelBase(const std::string& downloadArea, const std::string& channel);

platform::Result<std::string> getLatestVersion(const platform::httpclient::Client& client, const std::string& base,
                                               const UpdateOptions& options);
// Downloads the executable into into; a failure to write it is reported as
// it is, any other failure as the download's.
platform::Status getLatestBin(const platform::httpclient::Client& client, const std::string& base,
                              const UpdateOptions& options, platform::fsutil::File& into);
// Downloads the published signature and checks the executable against it.
platform::Status verifyLatestBin(const platform::httpclient::Client& client, const std::string& base,
                                 const std::string& executable, const UpdateOptions& options);
// Whether the executable's bytes carry the stamp of build (every build
// embeds its own: internal::version::kBuildStampPrefix, the identifier, a
// line feed).
bool namesBuild(std::string_view executable, const std::string& build);
// The file beside path that a new build is written to, "<path>.new.<pid>"
// with bits 0600 until it is put in place; every way out of the process
// removes it until then.
platform::Result<platform::fsutil::Replacement> newExecutableFile(const std::string& path);
// Puts fresh in place of path with bits 0755 in one rename; the previous
// file stays reachable as path + ".bak" meanwhile, and a failure leaves it
// in place. Path names a working executable at every moment.
platform::Status installExecutable(const std::string& path, platform::fsutil::Replacement& fresh);
// Writes content beside path and puts it in place (the two steps above).
platform::Status replaceExecutable(const std::string& path, const std::string& content);
// Runs the executable with the arguments, our environment plus the marker
// (the channel) and our standard streams, and waits for it: the signals that
// stop a command go to it alone meanwhile. Gives its exit code or signal.
platform::Result<platform::process::Outcome> reexecute(const std::string& path,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& channel);

// The whole check. A failure's text is the line to print.
platform::Result<UpdateOutcome> RunUpdate(const std::string& release, const UpdateOptions& options);

// Returns only when the tool is current; otherwise ends the process, with the
// new run's exit code (or its signal) or, after a failure line on standard
// error, with 1.
void Update(const std::string& release, UpdateTrigger trigger = UpdateTrigger::kCommand);
void Update(const std::string& release, const UpdateOptions& options);

}  // namespace cmd::kolv::commands
