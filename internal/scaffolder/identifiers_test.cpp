/*
 * Tests the identifier checks and the streaming rewrite. Rewritten feeds a text to a Stream in
 * equal pieces, with a shorter last piece when the size does not divide evenly, and joins
 * everything emitted. The tests check which strings count as extension or plugin identifiers and
 * how Add treats them. They confirm that every split of a text into pieces gives the same output.
 * A bounded run shows that thousands of identifiers over a long text of near misses stay within a
 * time and memory limit.
 */
#include "internal/scaffolder/identifiers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bounded.h"

namespace internal::scaffolder {
namespace {

const std::string kExt = "EXT_99999999-9999-4999-8999-999999999999";
const std::string kApp = "APP_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kPlug = "PLUG_00000000-0000-4000-8000-000000000007";

// The text through the rewrite, fed in pieces of the given size.
std::string Rewritten(const IdentifierRewrite& rewrite, const std::string& text, std::size_t piece, bool* replaced) {
  std::string out;
  auto emit = [&](std::string_view s) {
    out.append(s);
    return platform::Status{};
  };
  IdentifierRewrite::Stream stream(rewrite);
  // The final piece may be shorter than piece; substr clips it at the end of the text.
  for (std::size_t at = 0; at < text.size(); at += piece) {
    EXPECT_TRUE(stream.Feed(std::string_view(text).substr(at, piece), emit));
  }
  EXPECT_TRUE(stream.Finish(emit));
  if (replaced != nullptr) *replaced = stream.Replaced();
  return out;
}

TEST(IdentifierRewriteTest, FormsOfIdentifiers) {
  struct Case {
    std::string id;
    bool extension, plugin;
  };
  const std::vector<Case> cases = {
      {kExt, true, false},
      {kApp, true, false},
      {kPlug, false, true},
      {"EXT_99999999-9999-4999-8999-99999999999", false, false},    // 35 characters
      {"EXT_99999999-9999-4999-8999-9999999999999", false, false},  // 37
      {"EXT_9999999999-99-4999-8999-999999999999", false, false},   // a hyphen misplaced
      {"EXT_ABCDEF99-9999-4999-8999-999999999999", false, false},   // capitals
      {"EXT_g9999999-9999-4999-8999-999999999999", false, false},
      {"PLUG_00000000-0000-4000-8000-000000000007-longer", false, false},
      {"ext_99999999-9999-4999-8999-999999999999", false, false},
      {"SUB_99999999-9999-4999-8999-999999999999", false, false},
      {"PLUG_" + kExt.substr(4), false, true},
      {std::string(1000, 'a') + "b", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExtensionIdentifier(c.id), c.extension) << c.id;
    EXPECT_EQ(IsPluginIdentifier(c.id), c.plugin) << c.id;
    IdentifierRewrite r;
    // Add succeeds for either form and for the empty string, which it ignores, and fails for
    // anything else.
    EXPECT_EQ(r.Add(c.id, "x").has_value(), c.extension || c.plugin || c.id.empty()) << c.id;
    // Only an identifier that was actually added leaves the rewrite non-empty.
    EXPECT_EQ(r.Empty(), !c.extension && !c.plugin) << c.id;
  }
}

// Every old identifier where it stands whole, at every split of the text
// into pieces: within a piece, across two, at the very start and end.
TEST(IdentifierRewriteTest, ReplacesWholeIdentifiersAcrossPieces) {
  IdentifierRewrite r;
  ASSERT_TRUE(r.Add(kExt, "<ext>"));
  ASSERT_TRUE(r.Add(kPlug, "<plug>"));
  ASSERT_TRUE(r.Add(kApp, "<app>"));
  ASSERT_TRUE(r.Add(kPlug, "<second>"));  // a repeated one keeps its first
  // Ignored, so an empty old string never matches anything.
  ASSERT_TRUE(r.Add("", "<empty>"));
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {kExt, "<ext>"},
      {kExt + kExt, "<ext><ext>"},
      {"id=" + kExt + ";", "id=<ext>;"},
      {"A" + kPlug + "-longer", "A<plug>-longer"},
      {"APPLUG" + kPlug.substr(4), "AP<plug>"},
      {"PLUG" + kExt.substr(3), "PLUG" + kExt.substr(3)},  // the extension's UUID as a plugin's
      {"EXT" + kPlug.substr(4), "EXT" + kPlug.substr(4)},
      {kExt.substr(0, 39), kExt.substr(0, 39)},
      {kExt.substr(1), kExt.substr(1)},
      {"__" + kApp + "__" + kExt + "_", "__<app>__<ext>_"},
      {std::string(100, '_') + kPlug, std::string(100, '_') + "<plug>"},
      {"", ""},
      {"no identifiers here", "no identifiers here"},
  };
  for (const auto& c : cases) {
    // Piece sizes go from 1 up to the length plus one; the largest gives the whole text in a
    // single Feed, and "" gets no Feed at all.
    for (std::size_t piece = 1; piece <= c.in.size() + 1; ++piece) {
      bool replaced = false;
      EXPECT_EQ(Rewritten(r, c.in, piece, &replaced), c.want) << c.in << " in pieces of " << piece;
      // Replaced must be true exactly when the output differs from the input.
      EXPECT_EQ(replaced, c.in != c.want) << c.in;
    }
  }
}

TEST(IdentifierRewriteTest, ANothingToRewriteLeavesTheTextAsItIs) {
  IdentifierRewrite r;
  EXPECT_TRUE(r.Empty());
  bool replaced = true;
  // Pieces of 7 cut the identifier in several places, and with nothing added it passes through
  // unchanged.
  EXPECT_EQ(Rewritten(r, kExt + "x", 7, &replaced), kExt + "x");
  EXPECT_FALSE(replaced);
}

// Thousands of identifiers and a text that is nothing but places to look:
// the rewrite is one pass, its memory one piece.
TEST(IdentifierRewriteTest, ManyIdentifiersOverATextOfNearMissesCostOnePass) {
  using tests::support::Outcome;
  // The work runs under a 64 MiB memory bound and a 20 second time bound.
  const auto outcome = tests::support::RunBounded({.memory_mib = 64, .seconds = 20}, [] {
    IdentifierRewrite r;
    for (int i = 0; i < 20000; ++i) {
      char id[64];
      // %012d zero-pads i to the 12 digits of the last UUID group.
      std::snprintf(id, sizeof id, "PLUG_00000000-0000-4000-8000-%012d", i);
      if (!r.Add(id, "P")) return false;
    }
    // 64 MiB of plugin identifiers that miss by their last digit.
    const std::string miss = "PLUG_00000000-0000-4000-8000-00000000000x";
    std::string piece;
    while (piece.size() < (1 << 16)) piece += miss;
    std::size_t out = 0;
    IdentifierRewrite::Stream stream(r);
    auto emit = [&](std::string_view s) {
      out += s.size();
      return platform::Status{};
    };
    for (int i = 0; i < 1024; ++i) {
      if (!stream.Feed(piece, emit)) return false;
    }
    if (!stream.Finish(emit)) return false;
    // Every byte comes out, and none is added or replaced.
    return out == piece.size() * 1024 && !stream.Replaced();
  });
  EXPECT_EQ(outcome, Outcome::kPassed);
}

}  // namespace
}  // namespace internal::scaffolder
