#pragma once
// Choosing one entry of a list. On a terminal the list is drawn and driven by
// the arrow keys and Enter; otherwise (answers piped in) the entries are
// listed with numbers and one answer line is read from the input: a number,
// or an entry's exact text. End of input and Ctrl-C are errors.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/terminal/input.h"

namespace platform::terminal {

struct Choice {
  int index = 0;  // -1 for an entry the user added
  std::string label;
};

using ValidateFunc = std::function<Status(const std::string&)>;

class Select {
 public:
  std::string label;
  std::vector<std::string> items;
  int size = 5;         // rows shown at once; the list scrolls
  int cursor_pos = 0;   // entry the cursor starts on (the default answer)
  bool hide_help = false;
  Input* in = nullptr;          // null: the shared standard input
  std::ostream* out = nullptr;  // null: standard output

  Result<Choice> Run() const;
};

// A list that also lets the user type an entry of their own; the added entry
// comes back with index -1 and the typed text as its label.
class SelectWithAdd {
 public:
  std::string label;
  std::vector<std::string> items;
  std::string add_label;   // the row (or hint) that offers a new entry
  ValidateFunc validate;   // check of a typed entry; may be empty
  bool hide_help = false;
  Input* in = nullptr;
  std::ostream* out = nullptr;

  Result<Choice> Run() const;
};

// The rows one line of a list takes on a terminal: control characters as
// "?", tabs expanded to the next multiple of 8 before anything is measured,
// then wrapped at blanks into rows of at most width display columns (a word
// longer than a row is cut), each row after the first indented by indent
// blanks.
std::vector<std::string> WrapColumns(std::string_view text, int width, int indent);

}  // namespace platform::terminal
