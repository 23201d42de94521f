#pragma once
// A block-style YAML writer whose documents read back to the values given:
// texts that a plain scalar would turn into something else ("true", "null",
// "1.0", "", "a: b", "#x", leading blanks, ...) are quoted, texts with line
// breaks are written as literal blocks, sequences under a key start at the
// key's own indentation, nested mappings are indented by two blanks, and long
// lines are folded at blanks after column 80.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::yaml {

class Node {
 public:
  enum class Kind { kScalar, kMapping, kSequence };

  // A text; quoted where needed so it reads back as the same text. Invalid
  // UTF-8 is written as !!binary Base64.
  static Node Str(std::string text);
  // A scalar written as given (a number, a boolean, an RFC 3339 time), plain
  // whenever the syntax allows.
  static Node Plain(std::string text);
  static Node Bool(bool value);
  static Node Int(int64_t value);
  static Node Mapping();
  static Node Sequence();
  static Node Sequence(const std::vector<std::string>& texts);

  // Appends a key (kept in the order added) to a mapping.
  Node& Set(std::string key, Node value);
  // Appends an item to a sequence.
  Node& Push(Node value);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool quoted_if_needed() const { return as_text_; }
  const std::vector<std::pair<Node, Node>>& entries() const { return entries_; }
  const std::vector<Node>& items() const { return items_; }
  // No items or entries; an empty text.
  bool Empty() const;

 private:
  Kind kind_ = Kind::kScalar;
  std::string text_;
  bool as_text_ = true;
  std::vector<std::pair<Node, Node>> entries_;
  std::vector<Node> items_;
};

// One document, ending with a line feed; an empty mapping is "{}".
std::string Marshal(const Node& document);
// Marshal to a stream; a failed write is an error.
Status Write(std::ostream& out, const Node& document);

}  // namespace platform::yaml
