#include "scheme/apppackage/schema_cache.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/gofmt/gofmt.h"

#include "scheme/apppackage/findings.h"
#include "scheme/apppackage/fnv128.h"
#include "scheme/apppackage/formats.h"

namespace scheme::apppackage {
namespace {

namespace js = platform::jsonschema;

constexpr std::array<scheme::Schema, 22> kStartup = {
    scheme::AccountInputValidation, scheme::DefaultFieldOverrideItem, scheme::AppManifest,
    scheme::PluginConfig,           scheme::ExternalExtensionManifest, scheme::ExternalPluginConfig,
    scheme::ExternalPluginType,     scheme::ExtensionTranslations,     scheme::PluginTranslations,
    scheme::PluginType,             scheme::Shared,                    scheme::PurposeBuiltAppShared,
    scheme::ActionsTaskConfig,      scheme::SolutionConfig,            scheme::SolutionSolutionExecution,
    scheme::SolutionCatalogConfig,  scheme::ProjectTypeConfig,         scheme::ProjectToolConfig,
    scheme::CustomBlockConfig,      scheme::PurposeBuiltAppConfig,     scheme::LicensedDataConfig,
    scheme::AgentConfig,
};

void RegisterFormat(const char* name, js::FormatRegistry::Checker checker) {
  js::FormatRegistry::RegisterIfAbsent(name, std::move(checker));
}

// Everything process-wide. Built once; the lock serialises the cache, the
// loader and the hasher, so concurrent validations cannot corrupt them.
struct State {
  std::mutex mu;
  SchemaCache cache;
  js::Loader loader;
  Fnv128a hasher;
  std::map<std::string, platform::Error, std::less<>> failed;  // raw schemas that did not compile
  std::optional<platform::Error> load_error;

  State() {
    RegisterFormat(kCSPHostSourceFormat, [](const nlohmann::json& v) { return CSPHostSourceChecker{}.IsFormat(v); });
    if (auto loaded = loadAllValidationSchemas()) {
      cache = std::move(loaded->cache);
      loader = std::move(loaded->loader);
    } else {
      load_error = loaded.error();
    }
    RegisterFormat(kURLWithSinglePlaceholderFormat,
                   [](const nlohmann::json& v) { return URLWithPlaceholderFormatChecker{}.IsFormat(v); });
  }

  std::string Hash(std::string_view bytes) {
    hasher.Reset();
    hasher.Write(bytes);
    return hasher.HexDigest();
  }
};

// Built on first use, not at start-up: most commands never validate, and
// compiling the documents is a good part of a short command's run time.
State& Built() {
  // Never destroyed: compiled schemas may be used until the very end.
  static State* state = new State();
  return *state;
}

// The state for a caller that needs the compiled documents. The documents
// are fixed, so a correct build never fails here; when it does, the process
// stops as it would at start-up, before the caller has done anything.
State& Process() {
  State& s = Built();
  if (s.load_error) {
    const std::string line = platform::gofmt::Sprintf(kUnableToLoadValidationSchemas, *s.load_error) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  return s;
}

}  // namespace

platform::Status LoadValidationSchemas() {
  State& s = Built();
  if (s.load_error) return std::unexpected(*s.load_error);
  return {};
}

platform::Result<CompiledSchema> GetPreloadedSchema(scheme::Schema schema) {
  State& s = Process();
  std::lock_guard lock(s.mu);
  auto it = s.cache.find(schema.ID());
  if (schema.ID().empty() || it == s.cache.end()) return platform::Fail("No schema found for " + schema.String());
  return it->second;
}

std::string computeHash(std::string_view bytes) {
  State& s = Process();
  std::lock_guard lock(s.mu);
  return s.Hash(bytes);
}

std::string RawSchemaID(std::string_view raw) {
  return std::string(scheme::kSchemaBaseAddress) + "raw-" + computeHash(raw) + ".scheme.json";
}

platform::Result<CompiledSchema> compileRawSchema(std::string_view raw) {
  State& s = Process();
  std::lock_guard lock(s.mu);
  const std::string id = std::string(scheme::kSchemaBaseAddress) + "raw-" + s.Hash(raw) + ".scheme.json";
  if (auto it = s.cache.find(id); it != s.cache.end()) return it->second;
  if (auto it = s.failed.find(id); it != s.failed.end()) return std::unexpected(it->second);
  auto fail = [&](platform::Error e) -> platform::Result<CompiledSchema> {
    s.failed.emplace(id, e);
    return std::unexpected(std::move(e));
  };
  if (auto added = s.loader.AddText(id, raw); !added) return fail(added.error());
  auto compiled = s.loader.Compile(id);
  if (!compiled) return fail(compiled.error());
  s.cache.emplace(id, *compiled);
  return *compiled;
}

std::span<const scheme::Schema> StartupSchemas() { return kStartup; }

platform::Result<LoadedSchemas> loadSchemas(std::span<const scheme::Schema> schemas) {
  LoadedSchemas out;
  for (scheme::Schema schema : schemas) {
    auto raw = schema.GetRawMessage();
    if (!raw) return std::unexpected(raw.error());
    if (auto added = out.loader.AddText(*raw); !added) return std::unexpected(added.error());
  }
  for (scheme::Schema schema : schemas) {
    auto compiled = out.loader.Compile(schema.ID());
    if (!compiled) return std::unexpected(compiled.error());
    out.cache.emplace(schema.ID(), std::move(*compiled));
  }
  return out;
}

platform::Result<LoadedSchemas> loadAllValidationSchemas() { return loadSchemas(kStartup); }

const std::set<std::string, std::less<>>& CredentialFreeSchemes() {
  static const std::set<std::string, std::less<>> schemes = {"internal"};
  return schemes;
}

}  // namespace scheme::apppackage
