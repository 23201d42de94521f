#include "cmd/kolv/commands/selfupdate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "internal/version/version.h"
#include "platform/config/config.h"
#include "platform/crypto/crypto.h"
#include "platform/process/process.h"

namespace cmd::kolv::commands {
namespace {

namespace http = platform::httpclient;

constexpr const char* kHint = "Try running command again.";
constexpr const char* kCheckFailed = "unable to check latest version of kolv";
constexpr const char* kDownloadFailed = "unable to download latest version of kolv";
constexpr const char* kSignatureDownloadFailed = "unable to download the signature of the latest version of kolv";
constexpr std::size_t kSmallFileLimit = 64 * 1024;
constexpr std::size_t kExecutableLimit = 512u * 1024 * 1024;

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string Line(const std::string& sentence) { return "Error: " + sentence + " " + kHint; }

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

std::string SysError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

platform::Status WriteAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

UpdateOptions DefaultUpdateOptions() {
  UpdateOptions o;
  auto& store = platform::config::Default();
  if (auto v = store.GetString(kDownloadAreaKey); !v.empty()) o.downloadArea = v;
  if (auto v = store.GetString(kUpdatePublicKeyKey); !v.empty()) o.publicKey = v;
  o.build = internal::version::Build;
  o.startedByUpdate = std::getenv(kSelfUpdateMarker) != nullptr;
  return o;
}

std::string updateChannel(const std::string& release) { return release == "beta" ? "beta" : "stable"; }

std::string channelBase(const std::string& downloadArea, const std::string& channel) {
  return downloadArea + "/static/plugin-framework/downloads" + "/" + channel + "/" + kUpdatePlatform;
}

platform::Result<std::string> getLatestVersion(const http::Client& client, const std::string& base,
                                               const UpdateOptions& options) {
  auto body = Fetch(client, base + "/sha.txt", options.connectTimeout, options.checkTimeout, kSmallFileLimit, kCheckFailed);
  if (!body) return body;
  std::string latest = Trim(*body);
  // An empty answer names no build; taking it as one would update every run.
  if (latest.empty()) return platform::Fail(kCheckFailed);
  return latest;
}

platform::Result<std::string> getLatestBin(const http::Client& client, const std::string& base,
                                           const UpdateOptions& options) {
  return Fetch(client, base + "/" + kUpdateAsset, options.connectTimeout, options.downloadTimeout, kExecutableLimit,
               kDownloadFailed);
}

platform::Status verifyLatestBin(const http::Client& client, const std::string& base, const std::string& executable,
                                 const UpdateOptions& options) {
  auto key = platform::crypto::Base64Decode(Trim(options.publicKey));
  if (!key || key->size() != 32) {
    return platform::Fail(std::string("the setting ") + kUpdatePublicKeyKey + " is not a Base64 Ed25519 public key");
  }
  auto published = Fetch(client, base + "/" + kUpdateSignatureAsset, options.connectTimeout, options.checkTimeout,
                         kSmallFileLimit, kSignatureDownloadFailed);
  if (!published) return std::unexpected(published.error());
  // Published as Base64 text; the raw 64 bytes are taken as well.
  std::string signature;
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

platform::Status replaceExecutable(const std::string& path, const std::string& content) {
  // A name of our own: two runs updating at once must not write one file.
  const std::string fresh = path + ".new." + std::to_string(::getpid());
  const std::string backup = path + ".bak";
  ::unlink(fresh.c_str());
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return platform::Fail(SysError("open", fresh, errno));
  auto written = WriteAll(fd, content);
  if (written && (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)) written = platform::Fail(std::strerror(errno));
  if (::close(fd) != 0 && written) written = platform::Fail(std::strerror(errno));
  if (!written) {
    ::unlink(fresh.c_str());
    return platform::Fail("write " + fresh + ": " + written.error().Text());
  }
  bool backed_up = ::access(path.c_str(), F_OK) == 0 && ::rename(path.c_str(), backup.c_str()) == 0;
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    int e = errno;
    if (backed_up) ::rename(backup.c_str(), path.c_str());
    ::unlink(fresh.c_str());
    return platform::Fail(SysError("rename", fresh, e));
  }
  if (backed_up) ::unlink(backup.c_str());
  return {};
}

platform::Result<int> reexecute(const std::string& path, const std::vector<std::string>& arguments) {
  platform::process::Options o;
  o.argv.push_back(path);
  o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
  auto env = platform::process::Environment();
  platform::process::SetEnv(env, kSelfUpdateMarker, "1");
  o.env = std::move(env);
  o.capture = false;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Ctrl-C reaches both runs; only the new one should act on it.
  struct sigaction ignore{}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  auto outcome = platform::process::Run(o);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->exit_code;
}

platform::Result<UpdateOutcome> RunUpdate(const std::string& release, const UpdateOptions& options) {
  if (options.startedByUpdate) return UpdateOutcome{};
  auto shared = options.client ? options.client : http::Default();
  const http::Client& client = *shared;
  std::ostream& out = options.out ? *options.out : std::cout;

  const std::string channel = updateChannel(release);
  const std::string base = channelBase(options.downloadArea, channel);

  auto latest = getLatestVersion(client, base, options);
  if (!latest) return platform::Fail(Line("Failed to retrieve latest verison for kolv: " + latest.error().Text() + "."));
  if (*latest == options.build) return UpdateOutcome{};

  out << "kolv is updating to the latest " << channel << " release, please wait...\n" << std::flush;

  auto bin = getLatestBin(client, base, options);
  platform::Status checked = bin ? verifyLatestBin(client, base, *bin, options) : platform::Status{};
  if (!bin || !checked) {
    const std::string reason = bin ? checked.error().Text() : bin.error().Text();
    return platform::Fail(Line("Failed to retrieve latest kolv binary: " + reason + "."));
  }

  std::string path = options.executable;
  if (path.empty()) {
    auto self = executablePath();
    if (!self) return std::unexpected(self.error());
    path = *self;
  }
  if (auto replaced = replaceExecutable(path, *bin); !replaced) return std::unexpected(replaced.error());

  auto code = reexecute(path, options.arguments ? *options.arguments : processArguments());
  if (!code) return std::unexpected(code.error());
  return UpdateOutcome{.current = false, .exitCode = *code};
}

void Update(const std::string& release) { Update(release, DefaultUpdateOptions()); }

void Update(const std::string& release, const UpdateOptions& options) {
  auto outcome = RunUpdate(release, options);
  if (!outcome) {
    std::cout.flush();
    std::cerr << outcome.error().Text() << "\n" << std::flush;
    std::exit(1);
  }
  if (outcome->current) return;
  std::cout.flush();
  std::exit(outcome->exitCode);
}

}  // namespace cmd::kolv::commands
