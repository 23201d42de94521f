/*
 * Checks identifier forms and rewrites old identifiers into fresh ones in text that arrives in
 * pieces. Add records old identifiers in a hash map whose values index into the list of fresh
 * ones. Stream::Feed appends each piece to the pending bytes and Scan looks up a candidate at
 * every "_" that has a known prefix just before it. Scan emits each decided span, then each fresh
 * replacement, and keeps the tail that could still be the start of an identifier.
 */
#include "internal/scaffolder/identifiers.h"

namespace internal::scaffolder {
namespace {

// 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t kUUIDLength = 36;
// Bytes before the "_": "PLUG" for a plugin, "EXT" or "APP" for an extension.
constexpr std::size_t kLongestPrefix = 4;

bool IsLowerUUID(std::string_view s) {
  if (s.size() != kUUIDLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Hyphens at positions 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsExtensionIdentifier(std::string_view id) {
  return (id.starts_with("EXT_") || id.starts_with("APP_")) && IsLowerUUID(id.substr(4));
}

bool IsPluginIdentifier(std::string_view id) { return id.starts_with("PLUG_") && IsLowerUUID(id.substr(5)); }

platform::Status IdentifierRewrite::Add(std::string_view old, std::string fresh) {
  if (old.empty()) return {};
  if (!IsExtensionIdentifier(old) && !IsPluginIdentifier(old)) {
    return platform::Fail("not an extension or plugin identifier");
  }
  // The fresh identifier is stored only when the old one is new, so each stored index always
  // points at the first replacement given.
  if (old_.try_emplace(std::string(old), fresh_.size()).second) fresh_.push_back(std::move(fresh));
  return {};
}

platform::Status IdentifierRewrite::Stream::Feed(std::string_view piece, const Emit& emit) {
  pending_.append(piece);
  return Scan(false, emit);
}

platform::Status IdentifierRewrite::Stream::Finish(const Emit& emit) { return Scan(true, emit); }

platform::Status IdentifierRewrite::Stream::Scan(bool end, const Emit& emit) {
  const std::string_view text(pending_);
  std::size_t from = 0;  // handed on up to here
  // What stays for the next piece: the bytes where an identifier whose end
  // is not here yet may begin.
  std::size_t keep = end ? text.size() : std::max(from, text.size() - std::min(text.size(), kLongestPrefix));
  for (std::size_t u = text.find('_'); u != std::string_view::npos; u = text.find('_', u + 1)) {
    if (u + 1 + kUUIDLength > text.size()) {
      // An identifier could start here but its end has not arrived yet, so everything from its
      // earliest possible start is kept; for pending "ab_c", keep is 0 and nothing is emitted.
      if (!end) keep = std::max(from, u - std::min(u, kLongestPrefix));
      break;
    }
    std::size_t start = std::string_view::npos;
    // Requiring the prefix to start at or after from stops a match from reaching back into text
    // that has already been replaced.
    if (u >= 4 && u - 4 >= from && text.substr(u - 4, 4) == "PLUG") {
      start = u - 4;
    } else if (u >= 3 && u - 3 >= from && (text.substr(u - 3, 3) == "EXT" || text.substr(u - 3, 3) == "APP")) {
      start = u - 3;
    }
    if (start == std::string_view::npos) continue;
    const std::size_t length = u + 1 + kUUIDLength - start;
    auto it = rewrite_.old_.find(text.substr(start, length));
    if (it == rewrite_.old_.end()) continue;
    if (auto st = emit(text.substr(from, start - from)); !st) return st;
    if (auto st = emit(rewrite_.fresh_[it->second]); !st) return st;
    replaced_ = true;
    from = start + length;
    // The search goes on from the end of the replaced identifier; the loop's u + 1 makes it begin
    // at from.
    u = from - 1;
    keep = std::max(keep, from);
  }
  // Everything before keep has been decided and is emitted; only the bytes from keep onward stay
  // pending.
  if (auto st = emit(text.substr(from, keep - from)); !st) return st;
  pending_.erase(0, keep);
  return {};
}

}  // namespace internal::scaffolder
