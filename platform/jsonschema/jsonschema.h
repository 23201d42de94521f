#pragma once
// JSON Schema draft 7 validator over nlohmann::json (and nlohmann::ordered_json).
//
// A Loader holds schema documents by URI. Compile(uri) turns the schema at that
// URI into a tree of nodes once: references are resolved, only among the
// documents the Loader holds (nothing is ever fetched from a network or a
// file), and every "pattern" is compiled to RE2 once. Schema::Validate then
// walks that tree; it never reparses or re-resolves anything.
//
// Every document is treated as draft 7 whatever its "$schema" says; documents
// are not checked against the meta-schema, but a keyword with a malformed value
// (for example "minLength": -1, or a pattern RE2 rejects) fails the compile.
//
// Violations
// ----------
// Each violation has a kind (stable, listed below), a field, the offending
// value (the instance at that field), a description in English and details
// (an object of the kind's parameters).
//
// Value: the instance at the field. One validation copies the instance at
// most once, on its first violation, and every violation points into that
// copy: memory is one instance plus a little per violation. A violation of a
// property name holds the name itself.
//
// Field: the location of the offending value below the document, as property
// names and array indexes joined by "." ("connections.0.name"); "(root)" for
// the document itself. Kinds about a member of an object that is missing or
// not allowed ("required", "additional_property_not_allowed", "dependency",
// "invalid_property_name") name the object that holds it, so a missing
// top-level property has the field "(root)". Text() gives field + ": " +
// description.
//
// kind                             keyword               description
// invalid_type                     type                  Invalid type. Expected: string, given: integer
// enum                             enum                  Must be one of the following: "a", "b"
// const                            const                 Must be equal to "a"
// number_gte                       minimum               Must be greater than or equal to 3
// number_gt                        exclusiveMinimum      Must be greater than 3
// number_lte                       maximum               Must be less than or equal to 3
// number_lt                        exclusiveMaximum      Must be less than 3
// multiple_of                      multipleOf            Must be a multiple of 0.5
// string_gte                       minLength             String length must be greater than or equal to 3
// string_lte                       maxLength             String length must be less than or equal to 3
// pattern                          pattern               Does not match pattern '^a'
// format                           format                Does not match format 'email'
// array_min_items                  minItems              Array must have at least 1 items
// array_max_items                  maxItems              Array must have at most 4 items
// unique                           uniqueItems           Array items must be unique: items 0 and 2 are equal
// contains                         contains              Array must contain at least one item that matches the schema
// additional_items                 additionalItems:false Array must have at most 2 items: additional items are not allowed
// required                         required              name is required
// additional_property_not_allowed  additionalProperties Additional property foo is not allowed
// invalid_property_name            propertyNames         Property name "foo" is invalid: <the name's violation>
// object_min_properties            minProperties         Must have at least 1 properties
// object_max_properties            maxProperties         Must have at most 4 properties
// dependency                       dependencies (list)   bar is required when foo is present
// false_schema                     the schema false      No value is allowed here
// any_of                           anyOf                 Must match at least one of the allowed schemas
// one_of                           oneOf                 Must match exactly one of the allowed schemas
//                                                        (when several match: "..., but matches 2 of them (0 and 1)")
// not                              not                   Must not match the disallowed schema
// too_deep                         (any)                 Value is nested too deeply to validate
//   (an instance nested deeper than 256 levels gets only this, at "(root)",
//   with a null value; so does a schema that loops without descending)
//
// allOf, then/else, the schema form of dependencies and of additionalItems and
// additionalProperties report the violations of their sub-schemas directly.
// anyOf and oneOf (when nothing matches) report their own violation followed by
// the violations of the closest alternative (the one with the fewest
// violations among those whose type fits; none when no type fits). not,
// contains and propertyNames report only their own violation.
//
// Order (deterministic): a node's checks run in this order, and each check's
// violations come in instance order:
//   $ref (draft 7: its siblings are ignored); type, enum, const; minimum,
//   exclusiveMinimum, maximum, exclusiveMaximum, multipleOf; minLength,
//   maxLength, pattern, format; minItems, maxItems, uniqueItems, contains,
//   then the items in index order (items / additionalItems); required (in the
//   listed order), minProperties, maxProperties, dependencies and
//   propertyNames (by property name), then the members (properties,
//   patternProperties in pattern order, additionalProperties) in the
//   instance's member order (sorted by name for nlohmann::json, document order
//   for nlohmann::ordered_json); allOf, anyOf, oneOf, not, if/then/else.
//
// A violation found twice (same kind, field and description, reached along
// two paths through the schema) is reported once, where it came first.
//
// Formats are looked up by name in the process-wide FormatRegistry each time a
// value is validated, so a format registered after Compile still applies.
// "uri" and "email" are built in; a format nobody registered passes. As in
// draft 7, "format" applies to strings: checkers are only given strings.
//
// Threads: a Loader is used by one thread at a time. Schemas may validate on
// any number of threads at once, also while their Loader compiles more. The
// FormatRegistry guards itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jsonlib/json.h"

#include "platform/error/error.h"

namespace platform::jsonschema {

struct Violation {
  std::string kind;
  std::string field;
  // The offending value, inside one copy of the instance that every
  // violation of one validation shares (so a thousand violations of one
  // object hold one copy, not a thousand); null for "too_deep".
  std::shared_ptr<const nlohmann::json> value;
  std::string description;
  // The kind's parameters, e.g. {"property": "foo"} for "required",
  // {"pattern": "^a"} for "pattern", {"expected": ["string"], "given": "integer"}.
  nlohmann::json details = nlohmann::json::object();

  // field + ": " + description
  std::string Text() const;
  // The offending value; null when there is none.
  const nlohmann::json& Value() const;
};

// String-format checkers by name, shared by the whole process.
class FormatRegistry {
 public:
  using Checker = std::function<bool(const nlohmann::json& value)>;

  // Adds or replaces the checker of a name.
  static void Register(std::string name, Checker checker);
  // Adds the checker unless one of that name exists; true when it was added.
  static bool RegisterIfAbsent(std::string name, Checker checker);
  static bool Has(std::string_view name);
  static void Unregister(std::string_view name);
  // The checker's answer; std::nullopt when no checker has that name.
  static std::optional<bool> Check(std::string_view name, const nlohmann::json& value);
};

// The built-in formats, for checkers that build on them. A value that is not
// a string is rejected.
// "uri": an absolute URI (RFC 3986: a scheme, then a well-formed hierarchical
// part, query and fragment; no blanks or backslashes); non-ASCII characters are
// let through as in an IRI.
bool IsURI(const nlohmann::json& value);
// "email": local-part "@" domain, the local part dot-atom or quoted, the domain
// host names or a bracketed address literal.
bool IsEmail(const nlohmann::json& value);

namespace detail {
struct Node;
struct Store;
}  // namespace detail

// Parses an instance the way Schema::ValidateText does (objects keyed in byte
// order), so a caller can validate and then use the same value; text that is
// not JSON is an error.
Result<nlohmann::json> ParseText(std::string_view text);

// A compiled schema. Cheap to copy; keeps what it needs alive on its own.
class Schema {
 public:
  Schema() = default;  // an empty schema accepts everything

  std::vector<Violation> Validate(const nlohmann::json& instance) const;
  std::vector<Violation> Validate(const nlohmann::ordered_json& instance) const;
  // Stops at the first violation; builds no violation.
  bool IsValid(const nlohmann::json& instance) const;
  bool IsValid(const nlohmann::ordered_json& instance) const;
  // Parses the text first; text that is not JSON is an error.
  Result<std::vector<Violation>> ValidateText(std::string_view text) const;

  // The URI it was compiled from.
  const std::string& Uri() const { return uri_; }

 private:
  friend class Loader;
  std::shared_ptr<const detail::Store> store_;
  const detail::Node* root_ = nullptr;
  std::string uri_;
};

class Loader {
 public:
  Loader();
  ~Loader();
  Loader(Loader&&) noexcept;
  Loader& operator=(Loader&&) noexcept;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Holds a document under a URI (fragment-free). A "$id" at its root, and
  // every "$id" inside it, are resolved against that URI and also held. A URI
  // that is already held (by any document) is an error, and then nothing of
  // the document is kept.
  Status Add(std::string_view uri, nlohmann::json document);
  // Holds a document under its own root "$id", which must be absolute.
  Status Add(nlohmann::json document);
  // As Add, parsing the text first; text that is not JSON is an error.
  Status AddText(std::string_view uri, std::string_view text);
  Status AddText(std::string_view text);

  // Whether a document (or an embedded "$id") is held under the URI.
  bool Has(std::string_view uri) const;

  // Compiles the schema at a URI, which may carry a fragment: a JSON pointer
  // ("#/definitions/a") or a location-independent name ("#foo"). Fails when
  // the URI is not held, a reference cannot be resolved among the held
  // documents, or a keyword is malformed; a failed compile changes nothing.
  // Parts compiled before are shared, so compiling many documents that refer
  // to each other compiles each part once.
  Result<Schema> Compile(std::string_view uri);

 private:
  std::shared_ptr<detail::Store> store_;
};

}  // namespace platform::jsonschema
