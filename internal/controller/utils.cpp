/*
 * Shared controller helpers: decoding the extension manifest, finding the working directory,
 * default extension and plugin directories, file-system-safe names and the output-format check.
 * Reading a manifest from an opened root goes through OpenExtensionRoot, then
 * ReadManifestContentsFromFile, then readManifestContents. Each failure becomes a user message
 * through userError, which appends a hint. Both directory defaults look up workingDirectory first
 * and compare the given directory with it byte for byte. Lower-casing uses an ASCII-only path, or
 * decodes rune by rune and looks each rune up in a sorted table.
 */
#include "internal/controller/utils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <sstream>
#include <streambuf>
#include <utility>
#include <vector>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gofmt/utf8.h"
#include "platform/jsonlib/parse.h"

namespace internal::controller {
namespace {

using platform::gofmt::Sprintf;

constexpr const char* kRetryHint = "Try running command again.";

// Joins the parts with single spaces, e.g. "Error: Trouble reading extension manifest. Try running
// command again."
platform::Error userError(const std::string& sentence, const char* hint = kRetryHint) {
  return platform::Error(Sprintf("Error: %v %v", sentence, hint));
}

struct lowerPair {
  std::uint32_t from, to;
};
// toLower's binary search needs these entries sorted by from in ascending order, each from
// appearing once.
constexpr lowerPair kLower[] = {
#include "internal/controller/lowercase.inc"
};

// A rune without an entry comes back unchanged.
std::uint32_t toLower(std::uint32_t r) {
  auto it = std::lower_bound(std::begin(kLower), std::end(kLower), r,
                             [](const lowerPair& p, std::uint32_t v) { return p.from < v; });
  return it != std::end(kLower) && it->from == r ? it->to : r;
}

constexpr std::uint32_t kReplacementChar = 0xFFFD;

}  // namespace

platform::Result<entities::ExtensionManifest> readManifestContents(std::istream* reader) {
  // The null case has its own wording ("contents."), unlike a decode failure.
  if (reader == nullptr) return platform::Fail(userError("Trouble reading extension manifest contents."));
  entities::Json value;
  try {
    // Reads one value and leaves whatever follows it unread.
    value = platform::jsonlib::ParseOrdered(*reader, /*allow_exceptions=*/true, /*strict=*/false);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory, not a broken manifest: the way out says so
  } catch (const std::exception&) {
    // Any parse failure, such as an empty, blank or truncated stream, collapses into the same
    // generic message.
    return platform::Fail(userError("Trouble reading extension manifest."));
  }
  entities::ExtensionManifest manifest;
  // Decoding fails on a value of the wrong shape, such as an array or a numeric id; a JSON null
  // decodes to an empty manifest.
  if (auto st = entities::FromJSON(value, manifest); !st) {
    return platform::Fail(userError("Trouble reading extension manifest."));
  }
  return manifest;
}

platform::Result<entities::ExtensionManifest> ReadManifestContentsFromFile(const platform::fsutil::Root& root,
                                                                           std::string_view rel) {
  // Used only to name the file in the read-failure message.
  const std::string path = root.Full(rel);
  // A directory opens but holds no JSON, as the decoder then says.
  if (auto info = root.Stat(rel); info && info->IsDir()) {
    std::istringstream empty;
    return readManifestContents(&empty);
  }
  auto text = root.ReadFile(rel);
  if (!text) {
    // The reader's own error text, e.g. "open <path>: not a regular file", sits between the path
    // and the hint.
    return platform::Fail(userError(Sprintf("Trouble reading extension manifest at %v: %v.", path, text.error())));
  }
  std::istringstream in(std::move(*text));
  return readManifestContents(&in);
}

platform::Result<const platform::fsutil::Root*> OpenExtensionRoot(const platform::fsutil::OpenedRoot& dir) {
  if (dir) return dir.Get();
  // Without a path, the message names the bare "manifest.json".
  const std::string path = dir.Path().empty() ? "manifest.json" : platform::fsutil::Join({dir.Path(), "manifest.json"});
  return platform::Fail(
      userError(Sprintf("Trouble reading extension manifest at %v: %v.", path, dir.ErrorFor("manifest.json"))));
}

platform::Result<entities::ExtensionManifest> ReadManifestContentsFromDir(const platform::fsutil::OpenedRoot& dir) {
  auto root = OpenExtensionRoot(dir);
  if (!root) return std::unexpected(root.error());
  return ReadManifestContentsFromFile(**root);
}

platform::Result<std::string> workingDirectory() {
  // The identity of "." is what $PWD must match to be used.
  auto dot = platform::fsutil::Stat(".");
  if (!dot) return std::unexpected(dot.error());
  // The logical name the shell uses, when it still names this directory.
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    // SameFile compares file identity, so a $PWD that no longer leads here is ignored.
    if (auto d = platform::fsutil::Stat(pwd); d && d->SameFile(*dot)) return std::string(pwd);
  }
  // Starts at 4096 bytes and doubles on ERANGE; any other errno fails with a "getwd: " prefix.
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return platform::Fail("getwd: " + platform::fsutil::ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

platform::Status GenerateDefaultExtensionRootDir(std::string& dir, const std::string& name) {
  auto cwd = workingDirectory();
  if (!cwd) {
    return platform::Fail(userError(
        Sprintf("Trouble getting working directory while generating extension directory: %v.", cwd.error())));
  }
  // Byte-for-byte comparison: cwd + "/" or "." is left as given, although it names the same
  // directory.
  if (dir.empty() || dir == *cwd) dir = platform::fsutil::Join({*cwd, CreateFileSystemSafeName(name)});
  return {};
}

platform::Result<std::string> generateDefaultPluginDir(const std::string& extensionDir,
                                                       const std::string& pluginName) {
  auto cwd = workingDirectory();
  if (!cwd) {
    return platform::Fail(userError(
        Sprintf("Trouble getting working directory while generating plugin directory: %v.", cwd.error())));
  }
  const std::string relative = platform::fsutil::Join({"plugins", CreateFileSystemSafeName(pluginName)});
  // Join cleans its result, so "./ext/" becomes "ext/plugins/my_task".
  if (extensionDir.empty() || extensionDir == *cwd) return platform::fsutil::Join({*cwd, relative});
  return platform::fsutil::Join({extensionDir, relative});
}

std::string CreateFileSystemSafeName(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  // Only A–Z change on the ASCII path; every other byte is copied.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    for (size_t i = 0; i < name.size();) {
      std::uint32_t r = 0;
      size_t width = platform::gofmt::DecodeRune(name, i, &r);
      // An undecodable byte becomes U+FFFD and is skipped alone, so "bad\xff" continues as "bad" +
      // EF BF BD.
      if (width == 0) {
        r = kReplacementChar;
        width = 1;
      }
      platform::gofmt::AppendRune(lower, toLower(r));
      i += width;
    }
  }
  // Only U+0020 is replaced; a tab stays.
  std::replace(lower.begin(), lower.end(), ' ', '_');
  return lower;
}

platform::Status validateExtensionDir(const std::string& dir) {
  // A dangling link named manifest.json does not stop creation, because its Stat fails; a file or
  // a directory of that name does.
  if (platform::fsutil::Stat(platform::fsutil::Join({dir, "manifest.json"}))) {
    return platform::Fail(userError("An extension already exists at this path.",
                                    "Make sure you're not in an extension directory and try running 'kolv create "
                                    "extension'."));
  }
  return {};
}

platform::Result<std::string> extensionIDOrManifest(const std::string& extensionID, std::istream* manifest) {
  // With an identifier given, the manifest is never read, so a null or broken stream does not
  // matter.
  if (!extensionID.empty()) return extensionID;
  auto m = readManifestContents(manifest);
  if (!m) return std::unexpected(m.error());
  return m->GetExtensionID();
}

bool wantsJSON(std::string_view format) {
  constexpr std::string_view kJSON = "json";
  // Both ranges are compared with their lengths, so "jso" and "jsonl" fail. Only format is folded
  // to lower case; kJSON is already lower-case.
  return std::equal(format.begin(), format.end(), kJSON.begin(), kJSON.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace internal::controller
