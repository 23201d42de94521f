#pragma once
// The process-wide cache of compiled schemas and the one schema loader of the
// process. Start-up compiles the documents the reader needs; raw schemas (the
// per-file schemas of layout documents) join the cache, keyed by the digest of
// their bytes, as the reader asks for them. Nothing is ever removed.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/jsonschema/jsonschema.h"
#include "scheme/schema.h"

namespace scheme::apppackage {

using CompiledSchema = platform::jsonschema::Schema;
using SchemaCache = std::map<std::string, CompiledSchema, std::less<>>;

// What is printed on standard error, with the error's text, before the
// process ends with exit code 1 when the start-up compilation fails.
inline constexpr std::string_view kUnableToLoadValidationSchemas = "Unable to load validation schemas: %v";

// Builds the process-wide state once (the string formats, the start-up
// compilation, the cache) and reports the start-up compilation's failure on
// every call. Safe to call from any thread; later calls only read.
// The state is built on the first call of this or of any function below; the
// functions below end the process with kUnableToLoadValidationSchemas when
// the compilation failed.
platform::Status LoadValidationSchemas();

// The compiled document under the identifier of s; "No schema found for %s"
// (String of s) when the cache does not hold it, as for layout documents.
platform::Result<CompiledSchema> GetPreloadedSchema(scheme::Schema s);

// Compiles one schema given as text and caches it under its raw-schema
// identifier. A text that failed once fails again with the same error.
platform::Result<CompiledSchema> compileRawSchema(std::string_view raw);

// The FNV-1a 128-bit digest of the bytes as 32 lower-case hexadecimal digits.
std::string computeHash(std::string_view bytes);

// The base address, "raw-", the digest of the bytes and ".scheme.json".
std::string RawSchemaID(std::string_view raw);

// The documents compiled at start-up, in their order.
std::span<const scheme::Schema> StartupSchemas();

struct LoadedSchemas {
  SchemaCache cache;
  platform::jsonschema::Loader loader;
};

// Adds the documents' texts to a new loader (each under its own "$id"), then
// compiles them in the same order; the first failure ends the load.
platform::Result<LoadedSchemas> loadSchemas(std::span<const scheme::Schema> schemas);
// loadSchemas over StartupSchemas().
platform::Result<LoadedSchemas> loadAllValidationSchemas();

// Connection schemes that need no user credentials: {"internal"}.
const std::set<std::string, std::less<>>& CredentialFreeSchemes();

}  // namespace scheme::apppackage
