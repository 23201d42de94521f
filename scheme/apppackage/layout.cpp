// Layout documents: the required files of a directory and the schemas of its
// JSON files, and the wording of schema findings.
#include <optional>
#include <string>

#include "platform/fsutil/path.h"
#include "platform/gofmt/gofmt.h"
#include "platform/gojson/gojson.h"
#include "platform/sniff/sniff.h"
#include "scheme/apppackage/reader.h"

namespace scheme::apppackage {
namespace {

namespace fs = platform::fsutil;

// Layout paths use "/" whatever the system.
std::string SlashJoin(const std::string& dir, const std::string& path) {
  // With an empty dir the path is cleaned on its own, so no "/" is put in front of it that would
  // turn a relative layout path into an absolute one; an empty path likewise yields just the
  // cleaned dir.
  if (dir.empty()) return fs::Clean(path);
  if (path.empty()) return fs::Clean(dir);
  return fs::Clean(dir + "/" + path);
}

// A missing or null key yields "" and leaves ok alone; a value of another type clears ok and
// overwrites why, so when several fields are wrong only the last one's message survives.
std::string TextField(const JsonObject& o, const char* key, bool& ok, std::string& why) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (!it->is_string()) {
    ok = false;
    why = std::string("json: cannot unmarshal ") + it->type_name() + " into Go struct field fileSchema.files." + key +
          " of type string";
    return "";
  }
  return it->get<std::string>();
}

// The finding splits rel into its directory part and its base name, quoting only the base name.
platform::Error MissingFile(const std::string& rel) {
  return NewFinding(Findingf("%v: missing required file \"%v\"", fs::Dir(rel), fs::Base(rel)), "", Severity::Error);
}

}  // namespace

// The top level must be an object; "files" and "schema" are both optional and a null counts as
// absent, so a document of just {} decodes to an empty schema with nothing to check.
platform::Result<validationSchema> decodeValidationSchema(std::string_view bytes) {
  auto parsed = platform::gojson::Parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) {
    return platform::Fail(std::string("json: cannot unmarshal ") + parsed->type_name() +
                          " into Go value of type validationSchema");
  }
  validationSchema out;
  if (auto files = parsed->find("files"); files != parsed->end() && !files->is_null()) {
    if (!files->is_array()) return platform::Fail("json: cannot unmarshal " + std::string(files->type_name()) +
                                                  " into Go struct field validationSchema.files of type []fileSchema");
    // The first entry that is not an object, or has a non-string field, aborts the whole decode,
    // so no partial list of files is ever returned.
    for (const auto& f : *files) {
      if (!f.is_object()) return platform::Fail("json: cannot unmarshal " + std::string(f.type_name()) +
                                                " into Go struct field validationSchema.files of type fileSchema");
      bool ok = true;
      std::string why;
      // A braced initializer runs its three TextField calls left to right, so why ends up holding
      // the message of the last bad field among path, fallbackPath and contentType.
      fileSchema fsch{TextField(f, "path", ok, why), TextField(f, "fallbackPath", ok, why),
                      TextField(f, "contentType", ok, why)};
      if (!ok) return platform::Fail(why);
      out.files.push_back(std::move(fsch));
    }
  }
  if (auto schema = parsed->find("schema"); schema != parsed->end() && !schema->is_null()) {
    if (!schema->is_object()) return platform::Fail("json: cannot unmarshal " + std::string(schema->type_name()) +
                                                    " into Go struct field validationSchema.schema of type "
                                                    "map[string]json.RawMessage");
    // The schema object is kept whole; each of its keys is compiled only later, in
    // validateJSONFiles.
    out.schema = *schema;
  }
  return out;
}

// A layout that fails to decode is the only error returned; otherwise file findings come first and
// JSON findings follow, and both checks run even if the first already found problems.
MaybeError reader::validateDirectoryUsingSchema(const std::string& dir, std::string_view layout) {
  auto doc = decodeValidationSchema(layout);
  if (!doc) return doc.error();
  MaybeError findings = validateFiles(dir, doc->files);
  return Append(std::move(findings), validateJSONFiles(dir, doc->schema));
}

MaybeError reader::validateFiles(const std::string& dir, const std::vector<fileSchema>& files) {
  MaybeError findings;
  for (const auto& f : files) {
    findings = Append(std::move(findings), validateFile(dir, f.path, f.fallbackPath, f.contentType));
  }
  return findings;
}

// The fallback is tried only when the primary path cannot be opened, and a miss on both still
// names the primary path. The content type is sniffed from whichever file opened and must equal
// contentType exactly; a failed detection counts as a mismatch.
MaybeError reader::validateFile(const std::string& dir, const std::string& path, const std::string& fallbackPath,
                                const std::string& contentType) {
  const std::string rel = SlashJoin(dir, path);
  auto file = Open(fs::FromSlash(rel));
  if (!file) {
    if (fallbackPath.empty()) return MissingFile(rel);
    file = Open(fs::FromSlash(SlashJoin(dir, fallbackPath)));
    if (!file) return MissingFile(rel);
  }
  if (contentType.empty()) return std::nullopt;
  auto detected = platform::sniff::DetectFileContentType(file->Fd());
  if (!detected || *detected != contentType) {
    return NewFinding(Findingf("invalid Content-Type for file %v. Must be %v", path, contentType), "",
                      Severity::Error);
  }
  return std::nullopt;
}

MaybeError reader::validateJSONFiles(const std::string& dir, const JsonObject& schema) {
  MaybeError findings;
  for (const auto& [key, raw] : schema.items()) {
    if (fs::Base(key).find('*') != std::string::npos) {
      findings = Append(std::move(findings), validateWildcardFiles(raw, dir, key));
    } else {
      findings = Append(std::move(findings), validateJSONFileWithRawSchema(SlashJoin(dir, key), raw));
    }
  }
  return findings;
}

// Only the extension of the key is compared, so for "locales/en*.json" every ".json" entry in
// "locales" is validated. The schema is compiled on the first matching entry, so a directory
// without one never reports a bad schema; after a failed compile, the same error is appended once
// for each matching entry.
MaybeError reader::validateWildcardFiles(const JsonObject& rawSchema, const std::string& dir, const std::string& key) {
  const std::string listed = fs::Dir(fs::FromSlash(SlashJoin(dir, key)));
  auto entries = ReadDir(listed);
  if (!entries) return NewFinding(Findingf("missing required directory %v", listed), "", Severity::Error);
  const std::string ext = fs::Ext(key);
  MaybeError findings;
  // One compilation for every file the pattern covers.
  std::optional<platform::Result<CompiledSchema>> compiled;
  for (const auto& entry : *entries) {
    if (fs::Ext(entry.name) != ext) continue;
    if (!compiled) compiled = compileRawSchema(rawSchema.dump());
    if (!*compiled) {
      findings = Append(std::move(findings), compiled->error());
      continue;
    }
    findings = Append(std::move(findings), validateJSONFile(fs::Join({listed, entry.name}), **compiled));
  }
  return findings;
}

// The schema is compiled anew on every call, and a compile error is returned without reading the
// file.
MaybeError reader::validateJSONFileWithRawSchema(const std::string& rel, const JsonObject& rawSchema) {
  auto compiled = compileRawSchema(rawSchema.dump());
  if (!compiled) return compiled.error();
  return validateJSONFile(rel, *compiled);
}

MaybeError reader::validateJSONFile(const std::string& rel, const CompiledSchema& schema) {
  const std::string native = fs::FromSlash(rel);
  auto bytes = ReadFile(native);
  if (!bytes) {
    // Two wordings are given: the first carries the read error, the second leaves it out.
    return NewFinding(
        Findingf("%v: missing required file \"%v\": %v", fs::Dir(native), fs::Base(native), bytes.error()),
        Findingf("%v: missing required file \"%v\"", fs::Dir(native), fs::Base(native)), Severity::Error);
  }
  return validateJSONDocument(rel, *bytes, schema);
}

MaybeError validateJSONDocument(std::string_view name, std::string_view bytes, const CompiledSchema& schema) {
  auto value = platform::jsonschema::ParseText(bytes);
  // With an empty name no ": " separator is added before the parse message.
  if (!value) return NewFinding(Quoted(name) + (name.empty() ? "" : ": ") + "failed to parse JSON", "",
                                Severity::Error);
  return validateJSONValue(name, *value, schema);
}

// Each violation becomes its own finding. A pattern failure on the "version" field gets the
// semantic-version wording with the offending value, shown as its JSON text when it is not a
// string; every other violation uses the validator's text, quoted, after the quoted name.
MaybeError validateJSONValue(std::string_view name, const nlohmann::json& value, const CompiledSchema& schema) {
  const std::vector<platform::jsonschema::Violation> violations = schema.Validate(value);
  if (violations.empty()) return std::nullopt;
  const std::string prefix = name.empty() ? "" : Quoted(name) + ": ";
  MaybeError findings;
  for (const auto& v : violations) {
    std::string text;
    if (v.kind == "pattern" && v.field == "version") {
      const std::string value = v.Value().is_string() ? v.Value().get<std::string>() : v.Value().dump();
      text = Findingf("%s%s: Submitted version %q is not a valid semantic version", prefix, v.field, value);
    } else {
      // The validator's words quote keys and values of the document.
      text = prefix + Quoted(v.Text());
    }
    findings = Append(std::move(findings), NewFinding(std::move(text), "", Severity::Error));
  }
  return findings;
}

}  // namespace scheme::apppackage
