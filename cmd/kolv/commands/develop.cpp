// develop extension: the session, its pre-release prompts, the quiet
// submission and the worker threads (watcher, re-scan, keep-alive).

#include "cmd/kolv/commands/develop.h"
#include "cmd/kolv/commands/submit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/prompt.h"
#include "cmd/kolv/commands/registryclient.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/controller/utils.h"
#include "internal/packager/packager.h"
#include "internal/service/develop/develop.h"
#include "platform/exits/exits.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"
#include "platform/fsutil/walk.h"
#include "platform/gofmt/gofmt.h"
#include "platform/loopback/loopback.h"
#include "platform/table/printable.h"

namespace cmd::kolv::commands {
namespace {

namespace fsutil = platform::fsutil;
namespace fswatch = platform::fswatch;
namespace entities = internal::entities;
using platform::gofmt::Sprintf;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrereleaseQuestion = "Would you like to create a new prerelease version?";
constexpr const char* kPrereleaseYes = "Yes";
constexpr const char* kPrereleaseNo = "No, I'm not going to develop right now";
constexpr const char* kVersionQuestion = "What prerelease version would you like to create? (e.g., 1.0.0-SNAPSHOT)";
constexpr const char* kContinueLabel = "How would you like to proceed";
constexpr const char* kContinue = "Continue";
constexpr const char* kPause = "Pause development to resolve errors";
constexpr const char* kPausing = "Pausing development session";
constexpr const char* kAlreadyRunning = "You already have 'kolv develop' running in a different process.";

FlowResult failed(const platform::Error& e) { return FlowResult{e.Text(), e}; }

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// A wait setting in seconds; fractions allowed, zero and below refused, and
// nothing past a year, whose nanoseconds would not fit.
platform::Result<double> secondsSetting(std::string_view key, double fallback) {
  auto span = SettingSeconds(key, fallback, 366.0 * 86400);
  if (!span) return platform::Fail(span.error());
  return std::chrono::duration<double>(*span).count();
}

// The hand-over queue of worker reports: a sender waits until the
// command's thread took its report (or forever, once the first was taken:
// the process then ends without waiting for it).
class ReportQueue {
 public:
  void Send(DevelopError report) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_.has_value() && !taken_; });
    slot_ = std::move(report);
    cv_.notify_all();
    // Held here for good: the first report ends the process.
    cv_.wait(lock, [] { return false; });
  }
  DevelopError Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value(); });
    taken_ = true;
    cv_.notify_all();
    return std::move(*slot_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<DevelopError> slot_;
  bool taken_ = false;
};

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void watchingForChangesMessage(bool synced) {
  if (synced) std::cout << "Changes synced. Refresh to see changes\n\n";
  std::cout << "Watching for changes...\n" << std::flush;
}

platform::Status addFilesToWatcher(fswatch::Watcher& watcher, const fsutil::Root& root) {
  // Walked by descriptor: a directory exchanged for a link is not entered,
  // so nothing outside the extension is ever watched.
  return root.Walk(".", [&](const std::string& path, const std::string& rel, const fsutil::DirEntry* entry,
                            const platform::Error* err) -> platform::Result<fsutil::WalkAction> {
    if (err != nullptr) {
      // A directory removed while the walk passes is no failure: its watch
      // is gone with it, and ending development over it would be wrong.
      if (entry != nullptr && fsutil::IsNotExist(*err)) return fsutil::WalkAction::kSkipDir;
      return platform::Fail(*err);
    }
    if (!entry->IsDir()) return fsutil::WalkAction::kContinue;
    if (entry->name == "node_modules" && rel != ".") return fsutil::WalkAction::kSkipDir;
    if (auto added = watcher.Add(path); !added) {
      if (fsutil::IsNotExist(added.error())) return fsutil::WalkAction::kSkipDir;
      // The session is ending: nothing is left to watch, and nothing to say.
      if (platform::error::Is<fswatch::Closed>(added.error())) return fsutil::WalkAction::kSkipAll;
      std::cerr << localTimestamp() << " Error adding directory: " << platform::table::PrintableLine(added.error().Text())
                << std::endl;
    }
    return fsutil::WalkAction::kContinue;
  });
}

// The log goes with every way out, and the redirection is undone first by
// whatever ends the process meanwhile: the failure that a worker reports
// while the submission runs still reaches the console.
FlowResult runQuietly(const std::function<FlowResult()>& flow) {
  auto log = fsutil::CreateTemp(fsutil::TempDir(), "submitExtensionLog.*.txt", 0600);
  if (!log) return failed(log.error());

  std::cout.flush();
  std::cerr.flush();
  FlowResult result;
  {
    platform::exits::StandardStreamsTo quiet(log->file.Fd());
    result = flow();
    std::cout.flush();
    std::cerr.flush();
  }

  if (!result.ok()) {
    char buf[64 * 1024];
    std::uint64_t at = 0;
    for (;;) {
      auto n = log->file.ReadAt(buf, sizeof buf, at);
      if (!n || *n == 0) break;
      std::cout.write(buf, static_cast<std::streamsize>(*n));
      at += *n;
    }
    std::cout.flush();
  }
  return result;
}

FlowResult Develop::submitExtensionHook(bool quiet) const {
  FlowResult result = quiet ? runQuietly([this] { return SubmitExtension(false); }) : SubmitExtension(false);
  broadcastSse("page", eventClients());
  return result;
}

platform::Result<bool> Develop::promptUpdateManifestVersionToPrerelease() {
  platform::terminal::Select select;
  select.label = kPrereleaseQuestion;
  select.items = {kPrereleaseYes, kPrereleaseNo};
  auto choice = RunPrompt(select);
  if (!choice) return std::unexpected(choice.error());
  if (choice->label == kPrereleaseYes) return true;
  return platform::Fail(userError("Cannot develop on non-prerelease version.",
                                  "Create a new prerelease version and rerun 'kolv develop extension'."));
}

platform::Result<std::string> Develop::promptSelectPrereleaseVersion(const std::string& current) {
  internal::prompt::Prompt p;
  p.Question = kVersionQuestion;
  if (auto next = entities::NextPreReleaseVersion(current, "SNAPSHOT")) p.Default = *next;
  for (;;) {
    auto answer = RunInputPrompt(p);
    if (!answer) return std::unexpected(answer.error());
    auto tag = entities::GetPreReleaseTag(*answer);
    if (tag && !tag->empty()) return *answer;
  }
}

platform::Status Develop::promptToContinue(const std::string& errorText) {
  std::cout << "\nError Detected\n\n"
            << platform::table::Printable(errorText) << "\n\nResolve the error before continuing" << std::flush;
  platform::terminal::Select select;
  select.label = kContinueLabel;
  select.items = {kContinue, kPause};
  select.hide_help = true;
  auto choice = ContinueRunPrompt(select);
  // Input that ends pauses; input that is no answer ends development with
  // its own error, as at every question.
  if (!choice && !platform::terminal::EndedByUser(choice.error())) return std::unexpected(choice.error());
  if (!choice || choice->index != 0) return platform::Fail(kPausing);
  watchingForChangesMessage(false);
  return {};
}

Develop newDevelop() {
  Develop d;
  d.RunPrompt = [](const platform::terminal::Select& s) { return runPrompt(s); };
  d.ContinueRunPrompt = [](const platform::terminal::Select& s) { return runPrompt(s); };
  d.RunInputPrompt = [](const internal::prompt::Prompt& p) { return runInputPrompt(p); };
  d.GetDevelopController = [](std::shared_ptr<RegistryClient> client) {
    internal::controller::DevelopController c;
    c.DevelopService = internal::service::develop::NewService(internal::service::develop::NewWebRepository(client));
    c.Logger = controllerLogger(initLogger());
    return c;
  };
  d.SubmitExtension = [](bool) { return commands::SubmitExtension(); };
  d.logger = initLogger();
  return d;
}

namespace {

// Which watcher events move the next sync: those for a path the sync would
// send, and those that change what it sends (an ignore file, a plugin's
// directory). A path the ignore files leave out is passed over, so a log
// the author keeps back may be written all day without holding a sync up.
class ChangeFilter {
 public:
  explicit ChangeFilter(const fsutil::Root& root) : root_(root) { Refresh(); }
  // Reads the ignore files again; while they cannot be read, every change
  // counts (the sync reports why).
  void Refresh() {
    ignore_.reset();
    const scheme::apppackage::Warn quiet = [](const std::string&) {};
    if (auto read = SyncIgnore::Read(root_, quiet); read && read->Spent()) ignore_.emplace(std::move(*read));
  }
  bool Counts(const fswatch::Event& event) {
    if (!(event.ops & (fswatch::kCreate | fswatch::kWrite | fswatch::kRemove | fswatch::kRename))) return false;
    auto rel = root_.RelOf(event.path);
    if (!rel) return true;
    if (ShapesTheIgnoreSet(*rel)) {
      Refresh();
      return true;
    }
    if (!ignore_ || !ignore_->Excludes(root_, *rel)) return true;
    // A wildcard's expansion may lose the entry removed: the sync reads the
    // patterns afresh.
    return (event.ops & (fswatch::kRemove | fswatch::kRename)) != 0 && ignore_->HasWildcards();
  }

 private:
  // An ignore file, "plugins" or a directory name in it.
  static bool ShapesTheIgnoreSet(const std::string& rel) {
    const std::string plugins = std::string(internal::packager::kPluginsDir) + "/";
    if (rel == internal::packager::kIgnoreFileName || rel == internal::packager::kPluginsDir) return true;
    if (!rel.starts_with(plugins)) return false;
    const std::string_view below = std::string_view(rel).substr(plugins.size());
    const auto slash = below.find('/');
    return slash == std::string_view::npos || below.substr(slash + 1) == internal::packager::kIgnoreFileName;
  }
  const fsutil::Root& root_;
  std::optional<SyncIgnore> ignore_;
};

}  // namespace

void watchForChanges(const Develop& self, fswatch::Watcher& watcher, const fsutil::Root& watchRoot,
                     const std::function<void(const DevelopError&)>& report,
                     const internal::transaction::Context& ctx) {
  ChangeFilter filter(watchRoot);
  const auto debounce = seconds(self.timings.debounce);
  const auto forcedEvery = seconds(self.timings.forcedSync);
  // A debounce set longer than the bound is kept: it is the user's choice.
  const auto bound = std::max(debounce, seconds(kMaxSyncDelaySeconds));
  // The forced sync's time is kept apart: changes never move it.
  auto forced = Clock::now() + forcedEvery;
  std::optional<Clock::time_point> due, burstStart;
  auto changed = [&] {
    const auto now = Clock::now();
    if (!burstStart) burstStart = now;
    due = std::min(now + debounce, *burstStart + bound);
  };
  for (;;) {
    auto got = watcher.Wait(due ? std::min(*due, forced) : forced);
    switch (got.kind) {
      case fswatch::Next::Kind::kClosed:
        return;
      case fswatch::Next::Kind::kTimeout:
        break;
      case fswatch::Next::Kind::kError:
        // The watches are made again; after a lost event a sync follows.
        (void)addFilesToWatcher(watcher, watchRoot);
        if (got.error.Text() == fswatch::kOverflow) changed();
        break;
      case fswatch::Next::Kind::kEvent:
        if (filter.Counts(got.event)) changed();
        break;
    }
    // Judged after every wake: a stream of events never holds a due sync.
    const auto now = Clock::now();
    if (now < forced && (!due || now < *due)) continue;
    due.reset();
    burstStart.reset();
    forced = now + forcedEvery;
    auto synced = self.deepSync(ctx);
    filter.Refresh();
    if (!synced.ok()) report(DevelopError{*synced.error, synced.message});
  }
}

FlowResult Develop::developExtension() {
  auto ctx = contextWithTransaction(Context::Background());
  if (!ctx) return failed(ctx.error());
  auto client = createRegistryServiceClient(*ctx);

  auto port = SettingPort(settings::kDevelopEventsPort, 49494);
  if (!port) return failed(port.error());
  if (auto st = applyLoopbackSettings(); !st) return failed(st.error());
  for (auto [key, fallback, out] : {std::tuple{settings::kDevelopDebounce, 1.0, &timings.debounce},
                                    std::tuple{settings::kDevelopForcedSync, 3600.0, &timings.forcedSync},
                                    std::tuple{settings::kDevelopRescanInterval, 10.0, &timings.rescan},
                                    std::tuple{settings::kDevelopKeepaliveInterval, 60.0, &timings.keepAlive}}) {
    auto value = secondsSetting(key, fallback);
    if (!value) return failed(value.error());
    *out = *value;
  }

  auto root = loadPath(flags::path);
  if (!root) return failed(root.error());
  // Opened once: every sync, the watcher and the re-scan work below it,
  // whatever its path comes to name meanwhile.
  extensionRoot = *root;
  auto opened = internal::controller::OpenExtensionRoot(*root);
  if (!opened) return failed(opened.error());
  const fsutil::Root* dir = *opened;
  auto manifest = internal::controller::ReadManifestContentsFromFile(*dir);
  if (!manifest) return failed(manifest.error());
  version = manifest->Version;

  auto tag = entities::GetPreReleaseTag(version);
  if (!tag || tag->empty()) {
    if (auto yes = promptUpdateManifestVersionToPrerelease(); !yes) return failed(yes.error());
    auto next = promptSelectPrereleaseVersion(version);
    if (!next) return failed(next.error());
    manifest->Version = *next;
    version = *next;
    if (auto written = manifest->WriteExtensionManifest(*dir); !written) return failed(written.error());
    if (auto submitted = submitExtensionHook(true); !submitted.ok()) return submitted;
  }

  developController = GetDevelopController(client);
  extensionID = manifest->ID;
  auto& service = *developController.DevelopService;

  auto listening = EventStreamServer::Listen(*port, extensionID, eventClients());
  if (!listening) {
    if (platform::Is<platform::loopback::AddressInUse>(listening.error())) {
      logger->Info(userError(kAlreadyRunning, ""));
      std::cout.flush();
      std::fflush(nullptr);
      platform::exits::Exit(1);
    }
    logger->Info(userError(Sprintf("Failed to establish autorefresh connection: %v.", listening.error().Text()),
                           "Try running command again."));
  } else {
    server = std::move(*listening);
  }

  auto session = service.Create(*ctx, extensionID, version);
  if (!session) return failed(session.error());
  if (session->IsEmpty()) {
    logger->Infof("Submitting extension version %s...", version);
    if (auto submitted = submitExtensionHook(false); !submitted.ok()) return submitted;
    session = service.Create(*ctx, extensionID, version);
    if (!session) return failed(session.error());
  }

  auto context = service.Get(*ctx, extensionID, version);
  if (!context) return failed(context.error());
  *developContext = std::move(*context);

  logger->Infof("Starting development session: %v\nWatching for changes...", session->DevSessionID);

  if (auto synced = deepSync(*ctx); !synced.ok()) return synced;

  auto made = fswatch::Watcher::New();
  if (!made) return failed(made.error());
  std::shared_ptr<fswatch::Watcher> watcher = std::move(*made);
  (void)addFilesToWatcher(*watcher, *dir);

  auto reports = std::make_shared<ReportQueue>();
  const fsutil::OpenedRoot watchRoot = *root;
  const Develop self = *this;
  const Context runCtx = *ctx;

  std::thread([self, watcher, reports, watchRoot, runCtx] {
    watchForChanges(self, *watcher, *watchRoot, [&](const DevelopError& e) { reports->Send(e); }, runCtx);
  }).detach();

  std::thread([watcher, reports, watchRoot, interval = timings.rescan] {
    for (;;) {
      std::this_thread::sleep_for(seconds(interval));
      if (auto added = addFilesToWatcher(*watcher, *watchRoot); !added) {
        reports->Send(DevelopError{added.error(), added.error().Text()});
      }
    }
  }).detach();

  std::thread([controller = developController, reports, runCtx, id = extensionID, v = version,
               interval = timings.keepAlive] {
    int failures = 0;
    for (;;) {
      std::this_thread::sleep_for(seconds(interval));
      auto renewed = controller.DevelopService->Create(runCtx, id, v);
      if (renewed) {
        failures = 0;
        continue;
      }
      if (++failures >= 3) reports->Send(DevelopError{renewed.error(), renewed.error().Text()});
    }
  }).detach();

  DevelopError first = reports->Take();
  watcher->Close();
  return FlowResult{first.ErrorMessage, first.Error};
}

// The process ends here, whatever its workers are doing: blocked threads
// are not waited for. A worker may still hold a select list (the terminal
// raw) or a quiet submission (standard output and error in its log): the
// console is put back before the last words.
int runDevelopExtension(const Invocation&) {
  Develop d = newDevelop();
  const std::string message = d.developExtension().message;
  platform::exits::RestoreConsole();
  if (!message.empty()) d.logger->Info("\n" + message);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  platform::exits::Exit(1);
}

void registerDevelopCommands(CLI::App& root) {
  auto* develop = AddCommand(root, {.name = "develop", .shortHelp = "Develop a resource"});
  auto* extension = AddCommand(*develop, {.name = "extension",
                                          .shortHelp = "Develop an extension with live sync and browser reload",
                                          .longHelp = "Starts a develop session for the extension: changed files are "
                                                      "synced to the platform as you save them and connected browsers "
                                                      "reload. The manifest's version must be a pre-release.",
                                          .action = runDevelopExtension});
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath to the extension root directory. The default value is the current working directory");
}

}  // namespace cmd::kolv::commands
