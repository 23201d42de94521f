#pragma once
// The schema and layout documents compiled into the executable (the source of
// the generated table is scheme/internal/schemas/{documents,layouts}).

#include <cstddef>
#include <string_view>

namespace scheme::documents {

struct EmbeddedFile {
  const char* path;  // "documents/shared.scheme.json", "layouts/app.scheme.json", ...
  const unsigned char* data;
  std::size_t size;

  std::string_view Text() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace scheme::documents
