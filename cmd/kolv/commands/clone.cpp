#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "cmd/kolv/commands/action.h"
#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/connection.h"
#include "cmd/kolv/commands/creator.h"
#include "cmd/kolv/commands/families.h"
#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/helpers.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/settings.h"
#include "internal/controller/extension.h"
#include "internal/controller/utils.h"
#include "internal/scaffolder/identifiers.h"
#include "internal/scaffolder/scaffolder.h"
#include "internal/server/pluginconfig.h"
#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/fsutil/root.h"
#include "platform/fsutil/temp.h"
#include "platform/gofmt/gofmt.h"
#include "platform/table/printable.h"
#include "platform/url/url.h"
#include "platform/uuid/uuid.h"

namespace cmd::kolv::commands {

int runUpdateConnection(const Invocation& inv);

namespace {

namespace sfs = std::filesystem;
using platform::gofmt::Sprintf;

constexpr const char* kTemplateLabel = "Which app template would you like to clone?";
constexpr const char* kSampleLabel = "Tarnfield App";
constexpr const char* kCheckPackageHint = "Make sure the extension package is correct and rerun the command.";
constexpr const char* kConfigureQuestion = "This extension requires an %s connection. Would you like to configure it now?";

// Removes the given paths, logs the failure; the exit code.
int handleCloneError(Logger& log, const platform::Error& failure, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!p.empty()) (void)platform::fsutil::RemoveAll(p);
  }
  log.Info(failure.Text());
  return 1;
}

platform::Result<std::string> newID(const std::string& prefix) {
  auto id = platform::uuid::NewV4();
  if (!id) return std::unexpected(id.error());
  return prefix + platform::uuid::ToString(*id);
}

// Moves from to a destination that must not exist yet; across file systems
// the tree is copied into a newly made directory and the source removed.
// The destination is this run's from the moment it exists: every way out
// removes it until the caller keeps it.
platform::Result<platform::exits::TempPath> moveNoReplace(const std::string& from, const std::string& to) {
  const char* failed = "rename";
  bool copy = false;
  auto moved = platform::exits::Make(platform::exits::Kind::kTree, [&]() -> std::expected<std::string, int> {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EXDEV) return std::unexpected(errno);
    failed = "mkdir";
    if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected(errno);
    copy = true;
    return to;
  });
  if (!moved) {
    const std::string text = platform::fsutil::ErrnoText(moved.error());
    if (std::string_view(failed) == "mkdir") return platform::Fail(Sprintf("mkdir %s: %s", to, text));
    return platform::Fail(Sprintf("rename %s %s: %s", from, to, text));
  }
  if (!copy) return std::move(*moved);
  std::error_code ec;
  sfs::copy(from, to, sfs::copy_options::recursive | sfs::copy_options::copy_symlinks, ec);
  if (ec) return platform::Fail(Sprintf("copy %s %s: %s", from, to, ec.message()));
  (void)platform::fsutil::RemoveAll(from);
  return std::move(*moved);
}

// Read and written this much at a time: a file of any size costs one chunk.
constexpr std::size_t kRewriteChunk = 1 << 16;

using internal::scaffolder::IdentifierRewrite;

// Calls emit with the file's content, every old identifier replaced, streamed
// so that memory holds one chunk and less than an identifier; found tells
// whether anything was replaced.
platform::Status streamReplaced(platform::fsutil::File& in, const IdentifierRewrite& repl,
                                const IdentifierRewrite::Emit& emit, bool& found) {
  IdentifierRewrite::Stream stream(repl);
  std::string chunk(kRewriteChunk, '\0');
  for (;;) {
    auto n = in.Read(chunk.data(), chunk.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto st = stream.Feed(std::string_view(chunk.data(), *n), emit); !st) return st;
  }
  if (auto st = stream.Finish(emit); !st) return st;
  found = stream.Replaced();
  return {};
}

// Replaces every old identifier in every regular file below root (links are
// left alone), in one walk; a file is written only when it changed. Files
// are walked, read and written through the root's policy, a chunk at a time.
platform::Status replaceEverywhere(const platform::fsutil::Root& root, const IdentifierRewrite& repl) {
  if (repl.Empty()) return {};
  auto named = root.WithOutside("the extension directory");
  if (!named) return std::unexpected(named.error());
  const platform::fsutil::Root* dir = &*named;
  return dir->Walk(".", [&](const std::string&, const std::string& rel, const platform::fsutil::DirEntry* entry,
                            const platform::Error* err) -> platform::Result<platform::fsutil::WalkAction> {
    if (err != nullptr) return std::unexpected(*err);
    if (entry->type != platform::fsutil::FileType::kRegular) return platform::fsutil::WalkAction::kContinue;
    auto in = dir->OpenFile(rel);
    if (!in) return std::unexpected(in.error());
    bool found = false;
    if (auto st = streamReplaced(*in, repl, [](std::string_view) { return platform::Status{}; }, found); !st) {
      return std::unexpected(st.error());
    }
    if (!found) return platform::fsutil::WalkAction::kContinue;
    auto written = dir->WriteFileFrom(
        rel,
        [&](platform::fsutil::File& out) -> platform::Status {
          auto src = dir->OpenFile(rel);
          if (!src) return std::unexpected(src.error());
          bool again = false;
          return streamReplaced(*src, repl, [&](std::string_view piece) { return out.WriteAll(piece); }, again);
        },
        0777);
    if (!written) return std::unexpected(written.error());
    return platform::fsutil::WalkAction::kContinue;
  });
}

}  // namespace

bool IsUrl(const std::string& text) {
  auto u = platform::url::Parse(text);
  return u && !u->scheme.empty() && !u->host.empty();
}

// The temporary directory goes on every way out; the destination only when
// this run moved the extension there.
int runCloneExtension(const Invocation& inv) {
  auto log = initLogger();
  if (flags::link.empty()) {
    platform::terminal::Select s;
    s.label = kTemplateLabel;
    s.items = {kSampleLabel};
    auto choice = s.Run();
    if (!choice) return handleCloneError(*log, choice.error(), {});
    flags::link = Setting(settings::kSampleExtension);
  } else if (!IsUrl(flags::link)) {
    return handleCloneError(
        *log,
        userMessage(Sprintf("Trouble cloning extension; invalid submission package url provided: %v.", flags::link),
                    "Make sure your submission package url is correct and rerun the command."),
        {});
  }
  if (flags::name.empty()) {
    auto name = namePrompt("Extension");
    if (!name) return handleCloneError(*log, name.error(), {});
    flags::name = *name;
  }
  if (flags::path.empty()) {
    if (auto st = internal::controller::GenerateDefaultExtensionRootDir(flags::path, flags::name); !st) {
      return handleCloneError(*log, st.error(), {});
    }
  }
  log->Infof("Downloading extension from %s...", flags::link);
  auto tmpDir = platform::fsutil::MakeTempDir("", "cloned-extension*");
  if (!tmpDir) return handleCloneError(*log, tmpDir.error(), {});
  const std::string tmp = tmpDir->Path();
  std::vector<std::string> cleanup = {tmp};

  auto scaffolder = internal::scaffolder::NewScaffolder(nullptr, [&](const std::string& line) { log->Warn(line); });
  if (auto st = scaffolder->ScaffoldFromURL(flags::link, tmp); !st) {
    return handleCloneError(*log, st.error(), cleanup);
  }
  log->Info("Download complete");

  // An archive whose manifest lies at its top holds the extension itself;
  // otherwise its first folder does.
  std::string source = tmp;
  auto entries = platform::fsutil::ReadDir(tmp);
  const bool topLevel = entries && std::any_of(entries->begin(), entries->end(), [](const auto& e) {
                          return !e.IsDir() && e.name == "manifest.json";
                        });
  if (entries && !topLevel) {
    for (const auto& e : *entries) {
      if (e.IsDir()) {
        source = platform::fsutil::Join({tmp, e.name});
        break;
      }
    }
  }
  // Absolute, as the plugins' paths below it are: a relative destination
  // would not hold them.
  auto absDest = flags::path.empty() ? platform::Result<std::string>(flags::path) : absolutePath(flags::path);
  if (!absDest) return handleCloneError(*log, absDest.error(), cleanup);
  const std::string dest = *absDest;
  auto moved = moveNoReplace(source, dest);
  if (!moved) return handleCloneError(*log, moved.error(), cleanup);
  cleanup.push_back(dest);

  // The new extension is opened once, now that it is in place: every step
  // after this works below that root.
  auto ext = loadPath(dest);
  if (!ext) return handleCloneError(*log, ext.error(), cleanup);
  log->Info("Configuring extension...");
  auto manifest = internal::controller::ReadManifestContentsFromDir(*ext);
  if (!manifest) return handleCloneError(*log, manifest.error(), cleanup);
  auto extID = newID("EXT_");
  if (!extID) return handleCloneError(*log, extID.error(), cleanup);
  // The fresh identifiers are new, so no replacement can make an old one:
  // one walk rewrites them all, however many plugins there are. An old one
  // of another form than identifiers have is refused before anything is
  // rewritten.
  IdentifierRewrite replacements;
  if (!replacements.Add(manifest->ID, *extID)) {
    return handleCloneError(
        *log,
        userMessage("Trouble configuring extension; the id in manifest.json is not an extension identifier "
                    "(EXT_ and a lower-case UUID).",
                    kCheckPackageHint),
        cleanup);
  }

  auto opened = ext->For("plugins");
  if (!opened) return handleCloneError(*log, opened.error(), cleanup);
  const platform::fsutil::Root& destRoot = **opened;
  auto plugins = getPluginNamesAndPaths(destRoot);
  if (!plugins) return handleCloneError(*log, plugins.error(), cleanup);
  for (const auto& dir : plugins->paths) {
    auto config = internal::server::GetPluginConfig(destRoot, platform::fsutil::Join({dir, "config.json"}));
    if (!config) return handleCloneError(*log, config.error(), cleanup);
    auto pluginID = newID("PLUG_");
    if (!pluginID) return handleCloneError(*log, pluginID.error(), cleanup);
    if (!replacements.Add(config->ID, *pluginID)) {
      const std::string file = "plugins/" + platform::fsutil::Base(dir) + "/config.json";
      return handleCloneError(
          *log,
          userMessage(Sprintf("Trouble configuring extension; the id in %s is not a plugin identifier (PLUG_ and a "
                              "lower-case UUID).",
                              platform::table::PrintableLine(file)),
                      kCheckPackageHint),
          cleanup);
    }
  }
  if (auto st = replaceEverywhere(destRoot, replacements); !st) return handleCloneError(*log, st.error(), cleanup);

  auto bytes = readExtensionManifestFromRootDir(*ext);
  if (!bytes) return handleCloneError(*log, bytes.error(), cleanup);
  std::istringstream in(*bytes);
  internal::controller::ExtensionController c{.Logger = controllerLogger(log)};
  auto connections = c.GetConnections(&in);
  if (!connections) return handleCloneError(*log, connections.error(), cleanup);
  if (!connections->empty()) {
    const std::string scheme = connections->front().Scheme;
    if (scheme == "oauth2" || scheme == "oauth2ClientJWT") {
      flags::scheme = scheme;
      platform::terminal::Select s;
      s.label = Sprintf(kConfigureQuestion, scheme);
      s.items = {"Yes", "No"};
      auto choice = s.Run();
      if (!choice) return handleCloneError(*log, choice.error(), cleanup);
      if (choice->index == 0) {
        flags::path = dest;
        // The clone is complete: a failed or interrupted configuration
        // leaves it for 'kolv update connection'.
        (void)moved->Keep();
        if (int code = runUpdateConnection(inv); code != 0) {
          tmpDir->Remove();
          return code;
        }
      } else {
        log->Info("Skipped connection configuration. You can configure it later by running 'kolv update connection'.");
      }
    }
  }
  log->Infof("Extension has been configured at %s. To begin using this extension, submit the extension and share it your brand.",
             dest);
  (void)moved->Keep();
  tmpDir->Remove();
  return 0;
}

void registerCloneCommands(CLI::App& root) {
  auto* clone = AddCommand(root, {.name = "clone",
                                  .shortHelp = "Clone a resource",
                                  .longHelp = "This command will create a new resource on your local filesystem."});
  auto* extension = AddCommand(*clone, {.name = "extension",
                                        .shortHelp = "Clone an extension from a url",
                                        .longHelp = "This command will create a new extension on your local filesystem.",
                                        .action = runCloneExtension});
  TextFlag(extension, flags::link, "link", 'l', "The url of the extension asset to clone");
  TextFlag(extension, flags::path, "path", 'p',
           "The filepath for where to create the extension scaffolding. The default value is the current working "
           "directory");
  TextFlag(extension, flags::name, "name", 'n', "Name of the new extension");
}

}  // namespace cmd::kolv::commands
