#pragma once
// Clone's identifier rewrite: the template's extension and plugin
// identifiers replaced by fresh ones in a stream of bytes, in one pass.
//
// Identifiers have one form: "EXT_" or "APP_" (an extension) or "PLUG_" (a
// plugin), then a UUID of lower-case hexadecimal digits with hyphens after
// the 8th, 12th, 16th and 20th digit. An old identifier of any other form is
// refused before anything is rewritten. In that form an identifier holds one
// "_", four or five bytes from its start, and no identifier can begin inside
// another one; so every "_" of the text is one place to look an identifier
// up, by its hash, and the rewrite costs time linear in the text, whatever
// the number of identifiers. A stream holds one chunk and fewer bytes than
// an identifier between chunks, so a match across two chunks is found.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error/error.h"

namespace internal::scaffolder {

// "EXT_" or "APP_" and a lower-case UUID.
bool IsExtensionIdentifier(std::string_view id);
// "PLUG_" and a lower-case UUID.
bool IsPluginIdentifier(std::string_view id);

class IdentifierRewrite {
 public:
  // A text handed on: a piece of the input or a fresh identifier.
  using Emit = std::function<platform::Status(std::string_view)>;

  // An old identifier that is of neither form fails and is not added; an
  // empty one changes nothing; a repeated one keeps its first replacement.
  platform::Status Add(std::string_view old, std::string fresh);
  bool Empty() const { return fresh_.empty(); }

  // One pass over a text given in pieces.
  class Stream {
   public:
    explicit Stream(const IdentifierRewrite& rewrite) : rewrite_(rewrite) {}
    // The next piece; what is decided goes to emit.
    platform::Status Feed(std::string_view piece, const Emit& emit);
    // The end of the text: the rest goes to emit.
    platform::Status Finish(const Emit& emit);
    // Whether anything was replaced so far.
    bool Replaced() const { return replaced_; }

   private:
    platform::Status Scan(bool end, const Emit& emit);
    const IdentifierRewrite& rewrite_;
    std::string pending_;  // the bytes not yet decided: fewer than an identifier, then a piece
    bool replaced_ = false;
  };

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Old identifier to the index of its fresh one.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> old_;
  std::vector<std::string> fresh_;
};

}  // namespace internal::scaffolder
