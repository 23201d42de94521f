// Clone's identifier rewrite over a text given in pieces.
//
// The input: one byte with the number of identifiers (its low three bits)
// and the size of the pieces (the rest), then per identifier a byte choosing
// its prefix and 16 bytes of its UUID (or, for some choices, a text of
// another form), then the text. In the text, a byte 1, 2 or 3 followed by a
// digit stands for that identifier whole, without its last byte, or without
// its first, so that the text meets identifiers and near misses.
//
// Holds for every input: an identifier of another form is refused; the
// rewrite in any pieces gives what replacing each identifier where it stands
// whole, from left to right, gives; it says whether it replaced anything.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "internal/scaffolder/identifiers.h"

namespace kolv::fuzz::rewrite_target {

using internal::scaffolder::IdentifierRewrite;

std::string Identifier(std::uint8_t choice, std::string_view bytes) {
  static const char* const kPrefixes[] = {"EXT_", "APP_", "PLUG_", "EXT_", "PLUG_", "APP_"};
  static const char kHex[] = "0123456789abcdef";
  if (choice % 8 >= 6) return std::string(bytes);  // of another form, mostly
  std::string id = kPrefixes[choice % 8];
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    const auto b = static_cast<std::uint8_t>(i < bytes.size() ? bytes[i] : 0);
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// Left to right: at each place the first identifier (in the order added)
// that stands there whole is replaced.
std::string Reference(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::pair<std::string, std::string>* found = nullptr;
    for (const auto& p : pairs) {
      if (!p.first.empty() && text.substr(i).starts_with(p.first)) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) {
      out += text[i++];
    } else {
      out += found->second;
      i += found->first.size();
    }
  }
  return out;
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = Text(data, size);
  if (in.empty()) return 0;
  const std::size_t count = static_cast<std::uint8_t>(in[0]) & 7;
  const std::size_t piece = 1 + (static_cast<std::uint8_t>(in[0]) >> 3);
  in.remove_prefix(1);
  IdentifierRewrite rewrite;
  std::vector<std::pair<std::string, std::string>> added;
  std::vector<std::string> ids;
  for (std::size_t k = 0; k < count && !in.empty(); ++k) {
    const auto choice = static_cast<std::uint8_t>(in[0]);
    const std::string_view bytes = in.substr(1, 16);
    in.remove_prefix(1 + bytes.size());
    const std::string id = Identifier(choice, bytes);
    ids.push_back(id);
    const bool form = internal::scaffolder::IsExtensionIdentifier(id) || internal::scaffolder::IsPluginIdentifier(id);
    const std::string fresh = "<" + std::to_string(k) + (k % 2 == 0 ? ">" : "_>");
    const bool taken = rewrite.Add(id, fresh).has_value();
    KOLV_FUZZ_CHECK(taken == (form || id.empty()));
    if (taken) added.emplace_back(id, fresh);
  }
  std::string text;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c >= 1 && c <= 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] < '0' + static_cast<int>(ids.size())) {
      const std::string& id = ids[static_cast<std::size_t>(in[++i] - '0')];
      text += c == 1 ? id : c == 2 ? id.substr(0, id.empty() ? 0 : id.size() - 1) : id.substr(id.empty() ? 0 : 1);
    } else {
      text += c;
    }
  }
  const std::string want = Reference(text, added);
  for (const std::size_t p : {piece, std::size_t{1}, text.size() + 1}) {
    std::string got;
    IdentifierRewrite::Stream stream(rewrite);
    auto emit = [&](std::string_view s) {
      got.append(s);
      return platform::Status{};
    };
    for (std::size_t at = 0; at < text.size(); at += p) {
      KOLV_FUZZ_CHECK(stream.Feed(std::string_view(text).substr(at, p), emit).has_value());
    }
    KOLV_FUZZ_CHECK(stream.Finish(emit).has_value());
    KOLV_FUZZ_CHECK(got == want);
    // A fresh identifier never equals an old one.
    KOLV_FUZZ_CHECK(stream.Replaced() == (want != text));
  }
  return 0;
}

const Register registered("rewrite", TestOneInput);

}  // namespace kolv::fuzz::rewrite_target
