// Compile time of a set of schema documents and validation throughput.
//
//   bench_jsonschema [--documents DIR] [--base URI] [--compile URI]... [--runs N]
//                    [--validate URI] [--instances FILE] [--count N]
//                    [--compile-budget-us N]
//
// Without --documents a built-in sample set is used; without --instances the
// instances are generated (a fixed seed, about one in five invalid).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/jsonschema/jsonschema.h"

namespace {

namespace fs = std::filesystem;
namespace js = platform::jsonschema;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Holds the definitions that kSampleApp reaches through relative "$ref"s such as
// "shared.json#/definitions/url". These resolve against the app's "$id" to this document's "$id",
// so both documents must be added to the same loader before the app schema can compile.
const char* const kSampleShared = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$id": "http://bench.test/shared.json",
  "definitions": {
    "name": {"type": "string", "minLength": 1, "maxLength": 64},
    "semanticVersion": {"type": "string", "maxLength": 64,
      "pattern": "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$"},
    "connectionScheme": {"enum": ["apikey", "basic", "oauth2", "sftp", "none"]},
    "scheme": {"oneOf": [
      {"$ref": "#/definitions/connectionScheme"},
      {"const": "internal"},
      {"type": "array", "minItems": 2, "uniqueItems": true, "items": {"$ref": "#/definitions/connectionScheme"}}
    ]},
    "url": {"type": "string", "format": "uri", "maxLength": 2048}
  }
})";

// The default validation target, and the schema that Generate builds its instances against. Its
// "connection" definition refers to itself through the property named "oneOf", so compiling it
// follows a recursive reference.
const char* const kSampleApp = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$id": "http://bench.test/app.json",
  "type": "object",
  "required": ["id", "info", "version"],
  "properties": {
    "id": {"type": "string", "pattern": "^(APP|EXT)_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"},
    "version": {"$ref": "shared.json#/definitions/semanticVersion"},
    "info": {
      "type": "object",
      "required": ["privacyUrl", "termsUrl"],
      "properties": {
        "organizationName": {"type": "string", "maxLength": 256},
        "privacyUrl": {"$ref": "shared.json#/definitions/url"},
        "termsUrl": {"$ref": "shared.json#/definitions/url"},
        "helpEmail": {"type": "string", "format": "email", "maxLength": 128},
        "accentColor": {"type": "string", "pattern": "^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$"}
      }
    },
    "connections": {"type": "array", "items": {"$ref": "#/definitions/connection"}},
    "adminControls": {"type": "object", "additionalProperties": false,
      "properties": {"addValidDomains": {"type": "boolean"}}}
  },
  "definitions": {
    "connection": {
      "type": "object",
      "required": ["name"],
      "properties": {
        "name": {"$ref": "shared.json#/definitions/name"},
        "scheme": {"$ref": "shared.json#/definitions/scheme"},
        "target": {"type": "string", "maxLength": 256},
        "oneOf": {"type": "array", "minItems": 1, "items": {"$ref": "#/definitions/connection"}}
      },
      "if": {"required": ["descriptionTranslationKey"]},
      "then": {"required": ["scheme"]}
    }
  }
})";

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, not an
// error, and json::parse without exceptions later turns that into a discarded value.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// budget_us of -1 means no compile budget is checked. base is only used for files found under
// --documents that lack a string "$id".
struct Options {
  std::string documents;
  std::string base = "http://bench.test/";
  std::vector<std::string> compile;
  int runs = 20;
  std::string validate;
  std::string instances;
  int count = 20000;
  long budget_us = -1;
};

struct Source {
  std::string uri;  // empty: held by its own "$id"
  std::string text;
};

std::vector<Source> Sources(const Options& o) {
  std::vector<Source> out;
  if (o.documents.empty()) {
    out.push_back({"", kSampleShared});
    out.push_back({"", kSampleApp});
    return out;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(o.documents))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::string text = ReadFile(f);
    // Parsed without exceptions, so a malformed file becomes a discarded value that is not an
    // object. It is then still added under a base URI, and the load step decides what happens to
    // it.
    json doc = json::parse(text, nullptr, false);
    bool has_id = doc.is_object() && doc.contains("$id") && doc["$id"].is_string();
    out.push_back({has_id ? "" : o.base + fs::relative(f, o.documents).generic_string(), std::move(text)});
  }
  return out;
}

// total_us covers loading plus compiling from the same start, so compilation alone is total_us
// minus load_us.
struct Timing {
  double load_us = 0;  // parsing and adding the documents
  double total_us = 0;
};

// Adds every source and compiles the chosen URIs.
Timing CompileOnce(const std::vector<Source>& sources, const std::vector<std::string>& uris, js::Loader& loader,
                   std::vector<js::Schema>* out) {
  // The clock starts before the first AddText, so both fields are measured from the same point.
  // Any load or compile failure ends the process with 1.
  auto start = Clock::now();
  Timing t;
  for (const Source& s : sources) {
    auto added = s.uri.empty() ? loader.AddText(s.text) : loader.AddText(s.uri, s.text);
    if (!added) {
      std::fprintf(stderr, "load failed: %s\n", added.error().Text().c_str());
      std::exit(1);
    }
  }
  t.load_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  for (const std::string& uri : uris) {
    auto schema = loader.Compile(uri);
    if (!schema) {
      std::fprintf(stderr, "compile failed: %s\n", schema.error().Text().c_str());
      std::exit(1);
    }
    // Only the first run keeps the compiled schemas. The repeated runs pass null, so they time
    // nothing but loading and compiling.
    if (out != nullptr) out->push_back(*schema);
  }
  t.total_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return t;
}

std::vector<std::string> DefaultUris(const std::vector<Source>& sources) {
  std::vector<std::string> uris;
  for (const Source& s : sources) {
    if (!s.uri.empty()) {
      uris.push_back(s.uri);
      continue;
    }
    // Parsing with exceptions is acceptable here: only sources with an empty uri reach this line,
    // and those are the samples or texts that parsed as objects with a string "$id".
    json doc = json::parse(s.text);
    std::string id = doc["$id"].get<std::string>();
    if (auto hash = id.find('#'); hash != std::string::npos) id.erase(hash);
    uris.push_back(id);
  }
  return uris;
}

// Draws n lower-case hex digits from rng, so every generated value depends on the order of the
// calls.
std::string Hex(std::mt19937& rng, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += digits[rng() % 16];
  return s;
}

// Manifest-like documents; about one in five breaks a rule.
std::vector<json> Generate(int count) {
  // The fixed seed 7 makes the same count give the same instances on every run, so throughput
  // figures stay comparable.
  std::mt19937 rng(7);
  std::vector<json> out;
  out.reserve(count);
  const char* schemes[] = {"apikey", "basic", "oauth2", "internal", "bogus"};
  for (int i = 0; i < count; ++i) {
    // Drawn before any field is filled, so every later draw follows it. rng() % 5 == 0 makes the
    // chance one in five.
    bool bad = rng() % 5 == 0;
    json doc;
    doc["id"] = "EXT_" + Hex(rng, 8) + "-" + Hex(rng, 4) + "-" + Hex(rng, 4) + "-" + Hex(rng, 4) + "-" + Hex(rng, 12);
    // Each part is a plain decimal without a leading zero, for example "3.17.42".
    doc["version"] = std::to_string(rng() % 10) + "." + std::to_string(rng() % 20) + "." + std::to_string(rng() % 99);
    doc["info"] = {{"organizationName", "Org " + std::to_string(i)},
                   {"privacyUrl", "https://example.com/privacy/" + std::to_string(i)},
                   {"termsUrl", "https://example.com/terms"},
                   {"helpEmail", "help" + std::to_string(i) + "@example.com"},
                   {"accentColor", "#a0b1c2"}};
    json connections = json::array();
    // Makes zero to three connections. Their schemes come from the first four entries only, so
    // "bogus" appears only through invalid case 3.
    int n = static_cast<int>(rng() % 4);
    for (int c = 0; c < n; ++c) {
      connections.push_back({{"name", "conn" + std::to_string(c)},
                             {"scheme", schemes[rng() % 4]},
                             {"target", "https://api.example.com"}});
    }
    doc["connections"] = connections;
    doc["adminControls"] = {{"addValidDomains", true}};
    if (bad) {
      // Each case changes one field against kSampleApp: a two-part version, a missing required
      // termsUrl, a property that adminControls forbids, or an empty name with a scheme outside
      // the allowed ones. The last case is a helpEmail without "@", which counts as invalid only
      // if "format" is checked.
      switch (rng() % 5) {
        case 0:
          doc["version"] = "1.0";
          break;
        case 1:
          doc["info"].erase("termsUrl");
          break;
        case 2:
          doc["adminControls"]["extra"] = 1;
          break;
        case 3:
          doc["connections"].push_back({{"name", ""}, {"scheme", schemes[4]}});
          break;
        default:
          doc["info"]["helpEmail"] = "not an address";
          break;
      }
    }
    out.push_back(std::move(doc));
  }
  return out;
}

// Takes the upper middle of the sorted values, so four times give the third smallest. An empty
// list, as with --runs 0, gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument as the option's value and moves i past it. A missing value
    // ends the process with 1.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(1);
      }
      return argv[++i];
    };
    // Numbers are read with atoi or atol, so a non-numeric value reads as 0. --compile may be
    // repeated, and each use adds one URI.
    if (a == "--documents")
      o.documents = next();
    else if (a == "--base")
      o.base = next();
    else if (a == "--compile")
      o.compile.push_back(next());
    else if (a == "--runs")
      o.runs = std::atoi(next().c_str());
    else if (a == "--validate")
      o.validate = next();
    else if (a == "--instances")
      o.instances = next();
    else if (a == "--count")
      o.count = std::atoi(next().c_str());
    else if (a == "--compile-budget-us")
      o.budget_us = std::atol(next().c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }

  std::vector<Source> sources = Sources(o);
  // Explicit --compile URIs replace the default of compiling every source.
  std::vector<std::string> uris = o.compile.empty() ? DefaultUris(sources) : o.compile;

  js::Loader first_loader;
  std::vector<js::Schema> compiled;
  // Timed apart from the repeated runs as the first compilation in the process. The budget check
  // at the end applies to this time alone.
  Timing first_timing = CompileOnce(sources, uris, first_loader, &compiled);
  double first = first_timing.total_us;
  std::vector<double> times, loads;
  // Each run uses a fresh loader, so each one adds and compiles everything from scratch.
  for (int r = 0; r < o.runs; ++r) {
    js::Loader loader;
    Timing t = CompileOnce(sources, uris, loader, nullptr);
    times.push_back(t.total_us);
    loads.push_back(t.load_us);
  }
  std::printf("documents: %zu loaded, %zu compiled\n", sources.size(), uris.size());
  std::printf("compile, first in process: %.0f us (loading %.0f us)\n", first, first_timing.load_us);
  std::printf("compile, median of %d fresh loaders: %.0f us (loading %.0f us)\n", o.runs, Median(times), Median(loads));

  std::string target = o.validate;
  // Without --validate, the target is the sample app schema. With --documents it is the last
  // compile URI, which without --compile is the last sorted source.
  if (target.empty()) target = o.documents.empty() ? "http://bench.test/app.json" : uris.back();
  // Compiled again on first_loader, which still holds every source, so the target may be any URI
  // the loaded documents define.
  auto schema = first_loader.Compile(target);
  if (!schema) {
    std::fprintf(stderr, "compile failed: %s\n", schema.error().Text().c_str());
    return 1;
  }
  std::vector<json> instances;
  if (!o.instances.empty()) {
    json all = json::parse(ReadFile(o.instances), nullptr, false);
    if (!all.is_array()) {
      std::fprintf(stderr, "%s must hold a JSON array of instances\n", o.instances.c_str());
      return 1;
    }
    instances.assign(all.begin(), all.end());
  } else {
    instances = Generate(o.count);
  }
  // Sizes come from each instance's compact dump, not from the file, so MB/s is measured the same
  // way for read and generated instances.
  size_t bytes = 0;
  for (const json& x : instances) bytes += x.dump().size();

  // violations counts every reported error, and invalid counts the instances that have at least
  // one.
  size_t violations = 0, invalid = 0;
  auto start = Clock::now();
  for (const json& x : instances) {
    auto v = schema->Validate(x);
    violations += v.size();
    invalid += v.empty() ? 0 : 1;
  }
  double full = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  size_t valid = 0;
  // A second pass over the same instances. The valid count from IsValid plus the invalid count
  // from Validate must equal the number of instances.
  for (const json& x : instances) valid += schema->IsValid(x) ? 1 : 0;
  double quick = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("validate %s: %zu instances (%zu invalid, %zu violations), %.1f MB\n", target.c_str(), instances.size(),
              invalid, violations, bytes / 1e6);
  std::printf("  Validate: %.0f instances/s, %.1f MB/s\n", instances.size() / full, bytes / 1e6 / full);
  std::printf("  IsValid:  %.0f instances/s, %.1f MB/s\n", instances.size() / quick, bytes / 1e6 / quick);
  // A mismatch fails the run with 1, after the rates have already been printed.
  if (valid + invalid != instances.size()) {
    std::fprintf(stderr, "IsValid and Validate disagree\n");
    return 1;
  }
  // Checked only when --compile-budget-us gave a value of 0 or more, and only against the first
  // in-process compile time.
  if (o.budget_us >= 0 && first > static_cast<double>(o.budget_us)) {
    std::printf("compile budget of %ld us missed\n", o.budget_us);
    return 1;
  }
  return 0;
}
