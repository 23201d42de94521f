#include "scheme/apppackage/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/fsutil/fs.h"
#include "platform/fsutil/path.h"
#include "platform/gojson/gojson.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;
namespace gojson = platform::gojson;

constexpr mode_t kRecordFilePerm = 0777;
constexpr gojson::Options kGoOptions{.escape_html = true, .float64_numbers = true};

std::string TempName(const std::string& path) {
  static std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return fs::Join({fs::Dir(path), "." + fs::Base(path) + ".tmp-" + suffix});
}

// Whether path resolves to a place inside root (a path that does not exist
// yet is judged by its directory).
bool InsideRoot(const std::string& root, const std::string& path) {
  auto real_root = fs::RealPath(root.empty() ? "." : root);
  if (!real_root) return false;
  auto real = fs::RealPath(path);
  if (!real) real = fs::RealPath(fs::Dir(path));
  if (!real) return false;
  return *real == *real_root || (real->size() > real_root->size() && real->starts_with(*real_root) &&
                                 (*real)[real_root->size()] == fs::kSeparator) ||
         *real_root == "/";
}

// The top-level object of a JSON text, as Go decodes it into a map.
platform::Result<JsonObject> ParseObject(std::string_view bytes) {
  auto parsed = gojson::Parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) return JsonObject::object();
  if (!parsed->is_object()) {
    const char* kind = parsed->is_array()     ? "array"
                       : parsed->is_string()  ? "string"
                       : parsed->is_boolean() ? "bool"
                                              : "number";
    return platform::Fail(std::string("json: cannot unmarshal ") + kind +
                          " into Go value of type map[string]interface {}");
  }
  return std::move(*parsed);
}

}  // namespace

platform::Status WriteFileReplacing(const std::string& path, std::string_view data, mode_t perm) {
  std::optional<mode_t> keep;
  if (auto info = fs::Lstat(path); info && info->IsRegular()) keep = info->perm;
  std::string tmp;
  platform::Result<fs::File> file = platform::Fail("no temporary file");
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = TempName(path);
    file = fs::CreateExclusive(tmp, perm);
    if (file || !fs::Exists(tmp)) break;
  }
  if (!file) return std::unexpected(file.error());
  auto fail = [&](platform::Error e) -> platform::Status {
    (void)fs::RemoveAll(tmp);
    return std::unexpected(std::move(e));
  };
  if (keep && ::fchmod(file->Fd(), *keep) != 0) return fail(fs::PathError("chmod", tmp, errno));
  if (auto w = file->WriteAll(data); !w) return fail(w.error());
  if (::fsync(file->Fd()) != 0) return fail(fs::PathError("sync", tmp, errno));
  if (auto c = file->Close(); !c) return fail(c.error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    return fail(platform::Error("rename " + tmp + " " + path + ": " + fs::ErrnoText(code)).With(fs::SysErrno{code}));
  }
  return {};
}

platform::Result<JsonObject> unmarshalFile(const std::string& path) {
  auto bytes = fs::ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  return ParseObject(*bytes);
}

platform::Result<std::string> MarshalTidy(const JsonObject& value) {
  return gojson::MarshalIndent(gojson::SortKeys(value), "", "\t", kGoOptions);
}

platform::Status WriteStructToFile(const JsonObject& record, const std::string& path, const FixHook* hook) {
  JsonObject merged = JsonObject::object();
  if (auto bytes = fs::ReadFile(path)) {
    auto existing = ParseObject(*bytes);
    if (!existing) {
      return platform::Fail(platform::Error("error unmarshaling document: " + existing.error().Text(),
                                            existing.error()));
    }
    merged = std::move(*existing);
  }
  if (record.is_object()) {
    for (const auto& [key, value] : record.items()) merged[key] = value;
  }
  auto compact = gojson::Marshal(merged, kGoOptions);
  if (!compact) return std::unexpected(compact.error());
  Transformed fixed = TransformBytes(*compact, hook);
  if (!fixed.bytes) {
    if (auto first = firstError(fixed.findings)) return std::unexpected(*first);
    return platform::Fail("unable to fix " + path);
  }
  auto decoded = gojson::Parse(*fixed.bytes);
  if (!decoded) return std::unexpected(decoded.error());
  auto text = MarshalTidy(*decoded);
  if (!text) return std::unexpected(text.error());
  return WriteFileReplacing(path, *text, kRecordFilePerm);
}

MaybeError WriteToFile(const scheme::AppPackage& package) {
  auto root = fs::Stat(package.Path.empty() ? "." : package.Path);
  if (!root) return root.error();
  if (!package.ExternalExtensionManifest) return platform::Error("no manifest to write");

  MaybeError errors;
  const std::string manifest = fs::Join({package.Path, "manifest.json"});
  const FixHook manifest_hook = [](JsonObject& o) { return fixManifest(nullptr, o); };
  if (!InsideRoot(package.Path, manifest)) {
    errors = platform::Error("refusing to write " + manifest + ": it leads outside the extension root");
  } else if (auto w = WriteStructToFile(*package.ExternalExtensionManifest, manifest, &manifest_hook); !w) {
    errors = w.error();
  }

  const FixHook plugin_hook = [](JsonObject& o) { return fixPluginConfig(nullptr, o); };
  for (const auto& [name, config] : package.PluginConfigs) {
    const std::string dir = fs::Join({package.Path, "plugins", name});
    if (auto made = fs::MkdirAll(dir, root->perm); !made) {
      errors = Append(std::move(errors), made.error());
      continue;
    }
    const std::string path = fs::Join({dir, "config.json"});
    if (!InsideRoot(package.Path, path)) {
      errors = Append(std::move(errors),
                      platform::Error("refusing to write " + path + ": it leads outside the extension root"));
      continue;
    }
    if (auto w = WriteStructToFile(config, path, &plugin_hook); !w) errors = Append(std::move(errors), w.error());
  }
  return errors;
}

}  // namespace scheme::apppackage
