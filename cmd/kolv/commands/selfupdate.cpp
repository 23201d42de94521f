/*
 * Implements the self-update. RunUpdate reads sha.txt from the channel's directory and compares it
 * with our build. When they differ, it streams the executable into a private file beside the
 * running one, reads it back, and checks both its Ed25519 signature and its embedded build stamp.
 * Only then does it commit the file in place and run it again, with the same arguments and the
 * channel in the marker variable. The private file is a Replacement, so a return before Commit
 * leaves the old executable alone. Update turns the outcome into the process's end: a failure line
 * and code 1, or the new run's code or signal.
 */
#include "cmd/kolv/commands/selfupdate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include "internal/version/version.h"
#include "platform/config/config.h"
#include "platform/crypto/crypto.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/path.h"
#include "platform/process/process.h"

namespace cmd::kolv::commands {
namespace {

namespace http = platform::httpclient;

constexpr const char* kHint = "Try running command again.";
constexpr const char* kCheckFailed = "unable to check latest version of kolv";
constexpr const char* kDownloadFailed = "unable to download latest version of kolv";
constexpr const char* kSignatureDownloadFailed = "unable to download the signature of the latest version of kolv";
// These caps limit response bodies: 64 KiB for sha.txt and the signature file, and 512 MiB for the
// executable.
constexpr std::size_t kSmallFileLimit = 64 * 1024;
constexpr std::size_t kExecutableLimit = 512u * 1024 * 1024;

// Strips spaces, tabs, CR and LF from both ends, so " abc123-stable\r\n" becomes "abc123-stable".
// All-blank input gives "".
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Every user-facing failure has the shape "Error: <sentence> Try running command again.", and
// callers end the sentence with their own period.
std::string Line(const std::string& sentence) { return "Error: " + sentence + " " + kHint; }

// Buffers a whole small file, following redirects. A transport error or a final status other than
// 200 becomes the single failure text given, so the underlying cause is not passed on.
platform::Result<std::string> Fetch(const http::Client& client, const std::string& url, std::chrono::milliseconds connect,
                                    std::chrono::milliseconds total, std::size_t limit, const char* failure) {
  http::Request req;
  req.url = url;
  req.connect_timeout = connect;
  req.timeout = total;
  req.follow_redirects = true;
  req.max_body_bytes = limit;
  auto resp = client.Do(req);
  if (!resp || resp->status != 200) return platform::Fail(failure);
  return std::move(resp->body);
}

// Why a written download failed, kept apart from the download's own failure.
struct WriteFailure {};

// The system's text for a file failure, as strerror gives it.
std::string Reason(const platform::Error& e) {
  const auto* sys = e.Find<platform::fsutil::SysErrno>();
  // Falls back to EIO when the error carries no errno, so there is always a system text.
  return std::strerror(sys != nullptr ? sys->code : EIO);
}

}  // namespace

UpdateOptions DefaultUpdateOptions(UpdateTrigger trigger) {
  UpdateOptions o;
  auto& store = platform::config::Default();
  // Empty configured values keep the built-in defaults instead of clearing them.
  if (auto v = store.GetString(kDownloadAreaKey); !v.empty()) o.downloadArea = v;
  if (auto v = store.GetString(kUpdatePublicKeyKey); !v.empty()) o.publicKey = v;
  o.build = internal::version::Build;
  // A marker set to the empty string still counts as set. It becomes "1", as from older builds, so
  // RunUpdate's loop guard still stops an automatic check.
  if (const char* marker = std::getenv(kSelfUpdateMarker)) o.updatedTo = *marker != '\0' ? marker : "1";
  o.automatic = trigger == UpdateTrigger::kAutomatic;
  return o;
}

std::string updateChannel(const std::string& release) { return release == "beta" ? "beta" : "stable"; }

std::string channelBase(const std::string& downloadArea, const std::string& channel) {
  return downloadArea + "/static/plugin-framework/downloads" + "/" + channel + "/" + kUpdatePlatform;
}

platform::Result<std::string> getLatestVersion(const http::Client& client, const std::string& base,
                                               const UpdateOptions& options) {
  // The version check uses the check time-out and the small-file cap; Fetch's failure text is
  // returned unchanged.
  auto body = Fetch(client, base + "/sha.txt", options.connectTimeout, options.checkTimeout, kSmallFileLimit, kCheckFailed);
  if (!body) return body;
  std::string latest = Trim(*body);
  // An empty answer names no build; taking it as one would update every run.
  if (latest.empty()) return platform::Fail(kCheckFailed);
  return latest;
}

platform::Status getLatestBin(const http::Client& client, const std::string& base, const UpdateOptions& options,
                              platform::fsutil::File& into) {
  // Unlike Fetch, the body is not buffered: each piece is written to the file as it arrives.
  http::Request req;
  req.url = base + "/" + kUpdateAsset;
  req.connect_timeout = options.connectTimeout;
  req.timeout = options.downloadTimeout;
  req.follow_redirects = true;
  std::size_t received = 0;
  platform::Status written;
  // Returning false stops the transfer, either once more than 512 MiB has arrived or when a write
  // fails.
  req.body_sink = [&](std::string_view piece) {
    received += piece.size();
    if (received > kExecutableLimit) return false;
    written = into.WriteAll(piece);
    return written.has_value();
  };
  auto resp = client.Do(req);
  // The write status is checked before the response, because a failed write also aborts the
  // transfer and makes resp fail. Checked the other way round, a full disk would read as a
  // download failure. A cap overrun leaves written successful and so reports as a download
  // failure.
  if (!written) return platform::Fail(platform::Error(written.error().Text()).With(WriteFailure{}));
  if (!resp || resp->status != 200) return platform::Fail(kDownloadFailed);
  return {};
}

platform::Status verifyLatestBin(const http::Client& client, const std::string& base, const std::string& executable,
                                 const UpdateOptions& options) {
  // The key must decode to exactly 32 bytes. It is checked before the signature request is made.
  auto key = platform::crypto::Base64Decode(Trim(options.publicKey));
  if (!key || key->size() != 32) {
    return platform::Fail(std::string("the setting ") + kUpdatePublicKeyKey + " is not a Base64 Ed25519 public key");
  }
  auto published = Fetch(client, base + "/" + kUpdateSignatureAsset, options.connectTimeout, options.checkTimeout,
                         kSmallFileLimit, kSignatureDownloadFailed);
  if (!published) return std::unexpected(published.error());
  // Published as Base64 text; the raw 64 bytes are taken as well.
  std::string signature;
  // Base64 is tried first, so an 88-character text decoding to 64 bytes is used. Otherwise a body
  // of exactly 64 bytes is taken raw, and anything else is malformed.
  if (auto text = platform::crypto::Base64Decode(Trim(*published)); text && text->size() == 64) {
    signature = *text;
  } else if (published->size() == 64) {
    signature = *published;
  } else {
    return platform::Fail("the signature of the latest version of kolv is malformed");
  }
  if (!platform::crypto::VerifyEd25519(*key, executable, signature)) {
    return platform::Fail("the signature of the latest version of kolv does not match");
  }
  return {};
}

bool namesBuild(std::string_view executable, const std::string& build) {
  // An empty build never matches. The trailing line feed keeps build "def456" from matching inside
  // the stamp of "def456-beta".
  if (build.empty()) return false;
  std::string stamp(internal::version::kBuildStampPrefix);
  stamp += build;
  stamp += '\n';
  return std::search(executable.begin(), executable.end(), std::boyer_moore_horspool_searcher(stamp.begin(), stamp.end())) !=
         executable.end();
}

platform::Result<platform::fsutil::Replacement> newExecutableFile(const std::string& path) {
  // A name of our own: two runs updating at once must not write one file.
  const std::string fresh = path + ".new." + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // left by an earlier run of this process id
  // The temporary and backup files are named by base name beside path, for example "kolv.new.4242"
  // and "kolv.bak".
  auto made = platform::fsutil::Replacement::BeginPath(
      path, {.perm = 0755,
             .exact = true,
             .in_place = false,
             .temp = platform::fsutil::Base(fresh),
             .backup = platform::fsutil::Base(path) + ".bak"});
  // The error names the temporary file and the system reason, for example "open
  // /opt/kolv.new.4242: Permission denied".
  if (!made) return platform::Fail("open " + fresh + ": " + Reason(made.error()));
  return made;
}

platform::Status installExecutable(const std::string& path, platform::fsutil::Replacement& fresh) {
  (void)path;
  if (auto placed = fresh.Commit(); !placed) return platform::Fail(placed.error().Text());
  return {};
}

platform::Status replaceExecutable(const std::string& path, const std::string& content) {
  auto fresh = newExecutableFile(path);
  if (!fresh) return std::unexpected(fresh.error());
  // The content is written in one go, whereas RunUpdate streams into the file. On a failed write,
  // fresh goes out of scope without Commit.
  if (auto written = fresh->Out().WriteAll(content); !written) return platform::Fail(written.error().Text());
  return installExecutable(path, *fresh);
}

platform::Result<platform::process::Outcome> reexecute(const std::string& path,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& channel) {
  platform::process::Options o;
  // argv[0] is the replaced path, so the new run finds itself under the same name.
  o.argv.push_back(path);
  o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
  auto env = platform::process::Environment();
  // The marker carries the channel, which RunUpdate in the new run compares with the channel it is
  // asked for.
  platform::process::SetEnv(env, kSelfUpdateMarker, channel);
  o.env = std::move(env);
  o.capture = false;
  // Buffered output is flushed first, so this run's text comes before the child's on the shared
  // streams.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Ctrl-C reaches both runs and a kill only this one: the new run alone
  // acts on either, and this one passes on how it ended. The new run starts
  // with the default dispositions (platform/process).
  platform::exits::ForwardSignals forward;
  // The child's pid is handed over as soon as it starts, so signals arriving while this run waits
  // can be passed on.
  o.started = [&](int pid) { forward.Child(pid); };
  return platform::process::Run(o);
}

namespace {

// The whole downloaded file, for the signature check.
platform::Result<std::string> readBack(platform::fsutil::File& file) {
  auto info = file.Stat();
  if (!info) return std::unexpected(info.error());
  // The buffer is sized from Stat and then shrunk to the count ReadAt returned, so a short read
  // leaves no trailing zeros.
  std::string content(static_cast<std::size_t>(info->size), '\0');
  auto n = file.ReadAt(content.data(), content.size(), 0);
  if (!n) return std::unexpected(n.error());
  content.resize(*n);
  return content;
}

}  // namespace

platform::Result<UpdateOutcome> RunUpdate(const std::string& release, const UpdateOptions& options) {
  const std::string channel = updateChannel(release);
  // The update loop stops here; what the user asked for does not.
  if (!options.updatedTo.empty() && (options.automatic || options.updatedTo == channel)) return UpdateOutcome{};
  // The shared_ptr keeps the chosen client alive while the reference below is used.
  auto shared = options.client ? options.client : http::Default();
  const http::Client& client = *shared;
  std::ostream& out = options.out ? *options.out : std::cout;

  const std::string base = channelBase(options.downloadArea, channel);

  auto latest = getLatestVersion(client, base, options);
  if (!latest) return platform::Fail(Line("Failed to retrieve latest verison for kolv: " + latest.error().Text() + "."));
  // This is an exact comparison after trimming. The same build gives no notice and makes no
  // further request.
  if (*latest == options.build) return UpdateOutcome{};

  out << "kolv is updating to the latest " << channel << " release, please wait...\n" << std::flush;

  std::string path = options.executable;
  // executablePath caches its first answer, so this is the path the process started from.
  if (path.empty()) {
    auto self = executablePath();
    if (!self) return std::unexpected(self.error());
    path = *self;
  }
  // The download goes straight into the new file, which is ours (and so
  // removed on every way out) until it is in place.
  auto fresh = newExecutableFile(path);
  if (!fresh) return std::unexpected(fresh.error());
  auto got = getLatestBin(client, base, options, fresh->Out());
  // A write failure is returned with its own text, without the Line wrapper.
  if (!got && platform::Is<WriteFailure>(got.error())) return platform::Fail(got.error().Text());
  platform::Result<std::string> bin =
      got ? readBack(fresh->Out()) : platform::Result<std::string>(std::unexpected(got.error()));
  // When bin failed, checked stays successful, so the message below takes bin's error.
  platform::Status checked = bin ? verifyLatestBin(client, base, *bin, options) : platform::Status{};
  // A valid signature only says the key's owner built it: an older build or
  // the other channel's is signed as well. Its own bytes say which it is.
  if (bin && checked && !namesBuild(*bin, *latest)) {
    checked = platform::Fail("the downloaded kolv is validly signed but is not the build that sha.txt names");
  }
  if (!bin || !checked) {
    const std::string reason = bin ? checked.error().Text() : bin.error().Text();
    return platform::Fail(Line("Failed to retrieve latest kolv binary: " + reason + "."));
  }
  // From here on the new build is in place, even if starting it fails below.
  if (auto installed = installExecutable(path, *fresh); !installed) return std::unexpected(installed.error());

  auto ended = reexecute(path, options.arguments ? *options.arguments : processArguments(), channel);
  if (!ended) return std::unexpected(ended.error());
  return UpdateOutcome{.current = false, .exitCode = ended->exit_code, .signal = ended->signal};
}

void Update(const std::string& release, UpdateTrigger trigger) { Update(release, DefaultUpdateOptions(trigger)); }

void Update(const std::string& release, const UpdateOptions& options) {
  auto outcome = RunUpdate(release, options);
  if (!outcome) {
    std::cout.flush();
    std::cerr << outcome.error().Text() << "\n" << std::flush;
    // Exits through std::exit.
    std::exit(1);
  }
  if (outcome->current) return;
  std::cout.flush();
  // A signal that ended the new run is passed on by ExitBySignal, so the caller sees the same kind
  // of ending.
  if (outcome->signal != 0) platform::exits::ExitBySignal(outcome->signal);
  std::exit(outcome->exitCode);
}

}  // namespace cmd::kolv::commands
