#pragma once
// Live development: the develop command and its workers, the deep sync that
// compares local and stored files by ETag, the local ETags with the
// normalised copies of the manifest and plugin configs, and the live-reload
// event stream.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/jsonlib/json.h"

#include "internal/entities/entities.h"
#include "platform/error/error.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/root.h"
#include "scheme/apppackage/ignore.h"

namespace cmd::kolv::commands {

// "Error: " + sentence + " " + hint, as the develop flows report failures.
inline std::string userError(const std::string& sentence, const std::string& hint) {
  return "Error: " + sentence + " " + hint;
}

// ------------------------------------------------------------ local ETags

// Relative name ("/plugins/chart/public/app.js") to ETag ("\"<hex>\"" or
// "\"<hex>-<parts>\""), in byte order of the names.
using LocalEtags = std::map<std::string, std::string>;

inline constexpr std::uint64_t kPartSize = 5242880;  // 5 MiB
inline constexpr std::size_t kMaxLocalFiles = 5000;
// The walk stops with this when an entry vanished under it; the scan is then
// made again, at most three times in all.
inline constexpr const char* kRepeatScan = "directory moved: repeat scan";

// What a sync leaves out, as the package leaves it out: what the root's
// ignore file covers, what a plugin's own ignore file covers in that
// plugin's directory, the top-level "packages" (where `package extension`
// puts its zips), and whatever lies below a "node_modules" directory. Copies
// share the matchers, which are only read once expanded.
class SyncIgnore {
 public:
  // The root's patterns alone, no plugin's, on a strict budget of their own.
  explicit SyncIgnore(std::vector<std::string> rootPatterns);
  // The failure when the wildcards spent the budget.
  platform::Status Spent() const { return root_->Spent(); }
  // Reads the root's ignore file and every plugin's (internal::packager::
  // ReadIgnoreFiles; an ignore file that cannot be read fails) and expands
  // their wildcards on one strict budget, which Spent reports.
  static platform::Result<SyncIgnore> Read(const platform::fsutil::Root& root,
                                           const scheme::apppackage::Warn& warn = scheme::apppackage::WarnOnStderr);

  // Whether the entry rel ("/"-separated, below root; full is root.Full(rel))
  // is left out itself; the directories on its way are not judged (a walk
  // did that before it came here).
  bool Ignores(const std::string& full, const std::string& rel) const;
  // Whether rel, or a directory on its way, is left out, or it lies below a
  // "node_modules" directory.
  bool Excludes(const platform::fsutil::Root& root, const std::string& rel) const;
  // Whether rel is still sent under the ignore files that judge it (the
  // root's, and its plugin's) as they read now: what an ignore file written
  // before a file's content was read keeps that content back, however late
  // in a sync it came. A file that cannot be read says no.
  bool StillSends(const platform::fsutil::Root& root, const std::string& rel) const;
  const std::vector<std::string>& RootPatterns() const { return root_->Patterns(); }
  // Whether some pattern is a wildcard, whose expansion may change with the
  // tree.
  bool HasWildcards() const { return wildcards_; }

 private:
  // The plugin's directory name when rel is "plugins/<name>" or below it.
  static std::string_view PluginOf(std::string_view rel);
  std::shared_ptr<const scheme::apppackage::IgnoreMatcher> root_;
  std::map<std::string, std::shared_ptr<const scheme::apppackage::IgnoreMatcher>, std::less<>> plugins_;
  bool wildcards_ = false;
};

// Every file below root that the sync does not leave out (SyncIgnore),
// walked and read through the root's policy.
// repeat is 0 for the first scan. Files are read in fixed-size chunks, so
// memory does not grow with file size. Special files are left out, and so
// is a link unless it leads to a regular file inside root that would be
// sent itself (its target and the target's directories pass the same
// rules): reading a FIFO would hang the scan and a link must not send the
// user's own files or what the ignore file keeps back. A file whose name
// holds a backslash or is not valid UTF-8 cannot be uploaded under its own
// name, and one larger than an upload may read (fsutil::kMaxFileBytes)
// cannot be uploaded at all: either is left out, unread, and named in
// unsendable with the reason.
struct UnsendableFile {
  std::string name, reason;
  // Larger than any package may hold, unless its ignore files keep it back:
  // a change for the trial package to judge, not only a file left out.
  bool tooLarge = false;
};
platform::Result<LocalEtags> scanLocalEtags(const platform::fsutil::Root& root, const SyncIgnore& ignore, int repeat,
                                            std::vector<UnsendableFile>* unsendable = nullptr);
// The same with the root's patterns alone.
platform::Result<LocalEtags> getLocalEtags(const platform::fsutil::Root& root, const std::vector<std::string>& patterns,
                                           int repeat, std::vector<UnsendableFile>* unsendable = nullptr);

// Payload of openForSync's refusal.
struct IgnoredTarget {};
// rel (a path below root that a scan listed) opened for the sync: beneath
// the root, and refused ("it points to an ignored path") when where it
// really lies is excluded from the sync. A link, or a directory on the way
// exchanged for a link since the scan, must not carry what the ignore file
// keeps back: everything the sync reads of rel comes from this descriptor.
// located, when given, receives where it really lies.
platform::Result<platform::fsutil::File> openForSync(const platform::fsutil::Root& root, const std::string& rel,
                                                     const SyncIgnore& ignore, std::string* located = nullptr);

// The config.json paths (backslashes made "/") of the plugins that the
// listing names; empty when the listing fails. A scan lists the plugins once
// with it, so its cost does not grow with plugins times files.
using PluginConfigPaths = std::set<std::string>;
PluginConfigPaths pluginConfigPaths(const platform::fsutil::Root& root);

// The storage ETag of one file (of its normalised copy for the manifest and
// plugin configs): the MD5 of the whole file up to one part, else the MD5 of
// the parts' digests and "-<parts>". An empty file is the MD5 of nothing.
// opened, when given, is rel as openForSync opened it, and is what is hashed.
platform::Result<std::string> calculateS3ETag(const platform::fsutil::Root& root, const std::string& rel,
                                              std::uint64_t partSize, const PluginConfigPaths& configs,
                                              platform::fsutil::File* opened = nullptr);

// The file whose bytes stand for rel in the registry's form: a new
// temporary copy for a plugin config or the root manifest (the second value
// true; the caller removes it), else rel's own path (read through root).
platform::Result<std::pair<std::string, bool>> formatJsonWorkaround(const platform::fsutil::Root& root,
                                                                    const std::string& rel,
                                                                    const PluginConfigPaths& configs);

// The config as a JSON object and its "type" text.
platform::Result<std::pair<nlohmann::ordered_json, std::string>> getPluginConfigType(const platform::fsutil::Root& root,
                                                                                     const std::string& rel);

// Whether path is the config.json of a plugin that the listing names.
bool isPluginConfig(const PluginConfigPaths& configs, const std::string& path);

// The bytes of the normalised copies: keys in byte order (the record's own
// order inside modelled manifest members), one tab per level, ": ",
// shortest round-trip numbers, "<", ">", "&" escaped, no final newline.
platform::Result<std::string> normalisedPluginConfig(nlohmann::ordered_json config);
platform::Result<std::string> normalisedManifest(std::string_view text);


// --------------------------------------------------------- event stream

// The process-wide live-reload state, guarded by one lock: connected pages
// (each a one-slot queue), the event to replay and the time of the last
// broadcast in milliseconds since the Unix epoch.
struct EventClient {
  std::string pending;  // empty: nothing waiting
  bool closed = false;  // displaced by a newer page: its stream ends
  std::uint64_t opened = 0;  // order of arrival
};
struct EventClients {
  std::mutex mu;
  std::condition_variable wake;  // streams wait on it for their event
  std::set<std::shared_ptr<EventClient>> clients;
  std::uint64_t arrivals = 0;
  std::string lastEvent;
  std::int64_t lastBroadcast = 0;
};
EventClients& eventClients();

// Records the event and hands it to every connected page without waiting:
// an empty slot takes it, a pending "page" stays, another pending event is
// replaced. Once "page" went out it stays the event to replay.
void broadcastSse(const std::string& event, EventClients& registry);

// Under the registry's lock: marks the streams open longest closed until at
// most keep remain open; their handlers end them.
void displaceOldest(EventClients& registry, std::size_t keep);

// Whether a page that loaded at "time" (the query value) must be replayed
// the last event: only a base-10 signed 64-bit number older than the last
// broadcast, and only when an event was sent.
bool replayFor(const std::string* timeQuery, const EventClients& registry);

}  // namespace cmd::kolv::commands

namespace cmd::kolv::commands {

// The loopback event-stream server of one develop run. It answers GET of the
// one path "/kolv-develop/<extension id>" with a stream of
// "data: <event>\n\n", in chunks but to HTTP/1.0 (whose stream ends with the
// connection); HEAD gets the stream's head alone, any other method 405 and
// any other path 404, without a worker or a page's place. One thread per
// page, at most kMaxEventPages pages
// at once (a new page displaces the stream open longest, so pages that hold
// a stream and never read cannot lock the next page out of live reload; when
// every worker is busy, the new page waits for the one its displacing frees
// rather than be refused),
// each request within the caps every loopback server shares
// (platform/loopback). The port is bound exclusively (no port sharing), so a
// second develop run cannot listen beside the first.
class EventStreamServer {
 public:
  static constexpr int kMaxEventPages = 64;
  // Workers beyond the pages: a new page is answered while the stream it
  // displaces ends.
  static constexpr int kSpareWorkers = 8;

  // Binds 127.0.0.1:port and serves on a thread of its own. A taken port
  // fails carrying platform::loopback::AddressInUse.
  static platform::Result<std::unique_ptr<EventStreamServer>> Listen(int port, const std::string& extensionID,
                                                                     EventClients& registry);
  ~EventStreamServer();
  EventStreamServer(const EventStreamServer&) = delete;
  EventStreamServer& operator=(const EventStreamServer&) = delete;
  // Closes the listener; open streams end within moments.
  void Stop();
  int Port() const;

  struct State;

 private:
  explicit EventStreamServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace cmd::kolv::commands

#include "cmd/kolv/commands/creator.h"
#include "internal/controller/develop.h"
#include "internal/prompt/prompt.h"
#include "platform/fswatch/fswatch.h"
#include "platform/terminal/select.h"

namespace cmd::kolv::commands {

class Logger;

// What a develop worker reports to the command's thread.
struct DevelopError {
  platform::Error Error;
  std::string ErrorMessage;
};


// The storage keys of the files of a sync, by relative name.
using DevelopKeysMap = std::map<std::string, internal::entities::DevelopKeys>;

// What a develop context may hold that a sync turns into storage keys: an
// answer can list far more than the tool ever stores, and every key of a
// sync is sent. Stored files: twice the local files a sync compares; a
// storage prefix: a storage key is at most 1024 bytes; the prefixes: one
// list of each kind, as many as stored files.
inline constexpr std::size_t kMaxStoredFiles = 2 * kMaxLocalFiles;
inline constexpr std::size_t kMaxStoragePrefixBytes = 1024;


// The longest a stream of changes puts a sync off: past it the sync runs
// while the changes go on (a debounce set longer stretches it to itself).
inline constexpr double kMaxSyncDelaySeconds = 5;

// The waits of a develop run, in seconds (settings, so tests run fast).
struct DevelopTimings {
  double debounce = 1;        // a sync this long after the last change of a burst
  double forcedSync = 3600;   // and at least this often
  double rescan = 10;         // new directories watched
  double keepAlive = 60;      // session renewed
};

struct Develop {
  std::function<platform::Result<platform::terminal::Choice>(const platform::terminal::Select&)> RunPrompt;
  std::function<platform::Result<platform::terminal::Choice>(const platform::terminal::Select&)> ContinueRunPrompt;
  std::function<platform::Result<std::string>(const internal::prompt::Prompt&)> RunInputPrompt;
  std::function<internal::controller::DevelopController(std::shared_ptr<internal::clients::extensionregistry::Client>)>
      GetDevelopController;
  std::function<FlowResult(bool quiet)> SubmitExtension;
  std::vector<std::string> ignorePatterns;
  std::string version;
  internal::controller::DevelopController developController;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<EventStreamServer> server;

  // The run's shared state: the session's extension, the registry's view of
  // it (read and replaced only by syncs, which never overlap) and the waits.
  std::string extensionID;
  // The extension root, opened once when the run starts; unset until then
  // (a sync run on its own finds it from the path flag).
  std::optional<platform::fsutil::OpenedRoot> extensionRoot;
  std::shared_ptr<internal::entities::DevelopContext> developContext =
      std::make_shared<internal::entities::DevelopContext>();
  DevelopTimings timings;

  FlowResult developExtension();
  platform::Result<bool> promptUpdateManifestVersionToPrerelease();
  platform::Result<std::string> promptSelectPrereleaseVersion(const std::string& current);
  platform::Status promptToContinue(const std::string& errorText);
  FlowResult deepSync(const internal::transaction::Context& ctx) const;
  // The quiet or visible submission with the "page" broadcast.
  FlowResult submitExtensionHook(bool quiet) const;
};

Develop newDevelop();

void watchingForChangesMessage(bool synced);
// The watcher thread: a sync a debounce after the last change that counts
// (one the sync would send, or an ignore file's), at most
// kMaxSyncDelaySeconds after the first of a burst, and a forced one every
// forcedSync seconds whatever the events; each failure goes to report. Ends
// when the watcher is closed.
void watchForChanges(const Develop& self, platform::fswatch::Watcher& watcher, const platform::fsutil::Root& watchRoot,
                     const std::function<void(const DevelopError&)>& report,
                     const internal::transaction::Context& ctx);
platform::Status addFilesToWatcher(platform::fswatch::Watcher& watcher, const platform::fsutil::Root& root);

// Payload of the storage-key failure ("resubmit") that only a submission
// mends: a plugin or a public file the develop context does not know.
struct NeedsResubmission {};
platform::Result<DevelopKeysMap> getFilenamesToS3Keys(const platform::fsutil::OpenedRoot& root, LocalEtags local,
                                                      LocalEtags remote,
                                                      const internal::entities::DevelopContext& context);
platform::Status addToFilenameToS3Mapping(DevelopKeysMap& keys, const std::map<std::string, std::string>& publicDirs,
                                          const std::string& name, const std::string& privateRoot);
platform::Result<std::pair<DevelopKeysMap, std::vector<internal::entities::DevelopKeys>>> compareFileHashMaps(
    const LocalEtags& local, LocalEtags remote, const DevelopKeysMap& keys);
// Whether a changed file can only reach the registry by a submission.
bool needsResubmission(const std::string& root, const std::string& name, const PluginConfigPaths& configs);

// Runs flow with standard output and error of the whole process (C and C++
// streams alike) in a new temporary "submitExtensionLog.*.txt" that is
// removed afterwards; after a failure its content is copied to standard
// output.
FlowResult runQuietly(const std::function<FlowResult()>& flow);

}  // namespace cmd::kolv::commands
