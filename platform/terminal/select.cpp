#include "platform/terminal/select.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>

#include "platform/table/printable.h"
#include "platform/table/table.h"
#include "platform/table/utf8.h"
#include "platform/terminal/rawmode.h"

namespace platform::terminal {
namespace {

constexpr int kDefaultSize = 5;
constexpr const char* kHelp = "Use the arrow keys to navigate: \xe2\x86\x93 \xe2\x86\x91, Enter to choose";
constexpr const char* kPointer = "\xe2\x96\xb8 ";  // ▸
constexpr const char* kAddMark = "+ ";
constexpr const char* kChosen = "\xe2\x9c\x94 ";  // ✔

// Labels and entries may come from a server or a file (plugin types, starter
// code, connection names): shown on one line with no control character, tabs
// expanded from the line's start.
std::string SelectShown(const std::string& line) {
  return WrapColumns(line, std::numeric_limits<int>::max() / 2, 0).front();
}

// Continuation rows of a wrapped line start under its text, after the mark.
constexpr int kWrapIndent = 2;
// A resize is noticed this often while the list waits for a key.
constexpr int kResizePollMs = 200;

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

int TerminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

enum class Key { Up, Down, Home, End, PageUp, PageDown, Enter, Interrupt, EndOfInput, Resized, Other };

// Bytes of an escape sequence follow at once; a lone Esc key does not.
constexpr int kEscapeWaitMs = 50;

// The next key; Resized when resized() turns true while waiting for one.
Result<Key> ReadKey(Input& in, const std::function<bool()>& resized) {
  auto b = in.ReadByte(kResizePollMs);
  while (b && !*b) {
    if (resized()) return Key::Resized;
    b = in.ReadByte(kResizePollMs);
  }
  if (!b) return std::unexpected(b.error());
  char c = **b;
  switch (c) {
    case '\r':
    case '\n': return Key::Enter;
    case 0x03: return Key::Interrupt;
    case 0x04: return Key::EndOfInput;
    case 0x10: return Key::Up;    // Ctrl-P
    case 0x0e: return Key::Down;  // Ctrl-N
    case 0x1b: break;
    default: return Key::Other;
  }
  auto next = in.ReadByte(kEscapeWaitMs);
  if (!next) return std::unexpected(next.error());
  if (!*next || (**next != '[' && **next != 'O')) return Key::Other;
  auto code = in.ReadByte(kEscapeWaitMs);
  if (!code) return std::unexpected(code.error());
  if (!*code) return Key::Other;
  switch (**code) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    default: break;
  }
  if (**code < '0' || **code > '9') return Key::Other;
  std::string digits(1, **code);
  for (;;) {
    auto more = in.ReadByte(kEscapeWaitMs);
    if (!more) return std::unexpected(more.error());
    if (!*more) return Key::Other;
    if (**more == '~') break;
    if (**more < '0' || **more > '9' || digits.size() > 3) return Key::Other;
    digits += **more;
  }
  if (digits == "1" || digits == "7") return Key::Home;
  if (digits == "4" || digits == "8") return Key::End;
  if (digits == "5") return Key::PageUp;
  if (digits == "6") return Key::PageDown;
  return Key::Other;
}

struct Menu {
  std::string label;
  std::vector<std::string> rows;
  int add_row = -1;  // index of the add-an-entry row, if any
  int size = kDefaultSize;
  int cursor = 0;
  bool hide_help = false;
};

// How long the terminal may take to say where its cursor is.
constexpr int kCursorAnswerMs = 300;

// The column (from 0) the cursor stands in, asked of the terminal ("ESC [6n",
// answered "ESC [row;colR"); 0 when it does not answer in time. Whatever
// else arrives meanwhile is put back for the keys.
int CursorColumn(Input& in) {
  constexpr std::string_view kAsk = "\x1b[6n";
  if (::write(in.Fd(), kAsk.data(), kAsk.size()) != static_cast<ssize_t>(kAsk.size())) return 0;
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorAnswerMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    auto b = in.ReadByte(static_cast<int>(left));
    if (!b || !*b) break;
    got += **b;
    if (**b != 'R') continue;
    // The answer ends got: ESC [ digits ; digits R.
    std::size_t at = got.rfind("\x1b[");
    if (at == std::string::npos) continue;
    const std::string body = got.substr(at + 2, got.size() - at - 3);
    const std::size_t semi = body.find(';');
    if (semi == std::string::npos || semi == 0 || semi + 1 == body.size() ||
        body.find_first_not_of("0123456789;") != std::string::npos || body.find(';', semi + 1) != std::string::npos) {
      continue;
    }
    int column = 0;
    std::from_chars(body.data() + semi + 1, body.data() + body.size(), column);
    got.resize(at);
    in.PutBack(got);
    return std::max(0, column - 1);
  }
  in.PutBack(got);
  return 0;
}

// Draws the menu in place, from the column the cursor stood in (a question
// printed before it on the same line stays): each redraw goes back over all
// the rows the last one took, counted at the terminal's width now, so a
// resize (after which the terminal re-wraps what it shows) leaves nothing
// behind, and clears from that column on.
class Screen {
 public:
  Screen(std::ostream& out, int fd, int column) : out_(out), fd_(fd), column_(column) {}
  void Draw(const std::vector<std::string>& lines) {
    width_ = TerminalWidth(fd_);
    std::string frame;
    Rewind(frame);
    drawn_.clear();
    // The last column stays empty: a row that fills it leaves the cursor
    // waiting to wrap, which terminals resolve differently.
    bool first = true;
    for (const auto& l : lines) {
      const int from = first ? std::min(column_, width_ - 1) : 0;
      auto rows = WrapColumns(std::string(static_cast<std::size_t>(from), ' ') + l, width_ - 1, kWrapIndent);
      // The first row goes on where the cursor stood; the blanks only
      // reserved that room.
      rows.front().erase(0, std::min<std::size_t>(static_cast<std::size_t>(from), rows.front().size()));
      for (std::size_t i = 0; i < rows.size(); ++i) {
        frame += rows[i] + "\n";
        drawn_.push_back(platform::table::DisplayWidth(rows[i]) + (i == 0 ? from : 0));
      }
      first = false;
    }
    out_ << frame << std::flush;
  }
  void Clear() {
    width_ = TerminalWidth(fd_);
    std::string frame;
    Rewind(frame);
    drawn_.clear();
    out_ << frame << std::flush;
  }
  bool Resized() const { return TerminalWidth(fd_) != width_; }

 private:
  void Rewind(std::string& frame) const {
    int rows = 0;
    for (int w : drawn_) rows += std::max(1, (w + width_ - 1) / width_);
    if (rows == 0) return;
    frame += "\r\x1b[" + std::to_string(rows) + "A";
    if (column_ > 0) frame += "\x1b[" + std::to_string(std::min(column_, width_ - 1) + 1) + "G";
    frame += "\x1b[J";
  }
  std::ostream& out_;
  int fd_;
  int column_;  // where the first row starts
  int width_ = 80;
  std::vector<int> drawn_;  // display width of each row drawn last
};

std::vector<std::string> Lines(const Menu& m, int start) {
  std::vector<std::string> lines;
  if (!m.hide_help) lines.emplace_back(kHelp);
  // Filtered, expanded and wrapped when drawn.
  lines.push_back("? " + m.label);
  int end = std::min(static_cast<int>(m.rows.size()), start + m.size);
  for (int i = start; i < end; ++i) {
    std::string mark = i == m.cursor ? kPointer : (i == m.add_row ? kAddMark : "  ");
    lines.push_back(mark + m.rows[i]);
  }
  return lines;
}

// Lets the user move over the rows; gives the chosen row.
Result<int> Navigate(Input& in, std::ostream& out, Menu m) {
  auto raw = RawMode::Enter(in.Fd());
  if (!raw) return std::unexpected(raw.error());
  // What was printed before the list is on the terminal before it is asked
  // where the cursor stands.
  out << std::flush;
  std::fflush(stdout);
  Screen screen(out, in.Fd(), CursorColumn(in));
  const int n = static_cast<int>(m.rows.size());
  int start = std::max(0, m.cursor - m.size + 1);
  for (;;) {
    if (m.cursor < start) start = m.cursor;
    if (m.cursor >= start + m.size) start = m.cursor - m.size + 1;
    screen.Draw(Lines(m, start));
    // Output nobody reads any more (a pipe whose reader left, with SIGPIPE
    // ignored) ends the list instead of waiting for keys in raw mode.
    if (!out) return std::unexpected(Error("unable to show the list: the output is closed"));
    auto key = ReadKey(in, [&] { return screen.Resized(); });
    if (!key) {
      screen.Clear();
      return std::unexpected(key.error());
    }
    switch (*key) {
      case Key::Up: m.cursor = std::max(0, m.cursor - 1); break;
      case Key::Down: m.cursor = std::min(n - 1, m.cursor + 1); break;
      case Key::Home: m.cursor = 0; break;
      case Key::End: m.cursor = n - 1; break;
      case Key::PageUp: m.cursor = std::max(0, m.cursor - m.size); break;
      case Key::PageDown: m.cursor = std::min(n - 1, m.cursor + m.size); break;
      case Key::Enter:
        screen.Clear();
        raw->Restore();
        if (m.cursor != m.add_row) {
          out << SelectShown(kChosen + m.label + " " + m.rows[m.cursor]) << "\n" << std::flush;
        }
        return m.cursor;
      case Key::Interrupt: screen.Clear(); return std::unexpected(InterruptedError());
      case Key::EndOfInput: screen.Clear(); return std::unexpected(EndOfInputError());
      case Key::Resized:
      case Key::Other: break;
    }
  }
}

// Reads a typed entry until one passes the check.
Result<std::string> AskEntry(Input& in, std::ostream& out, const std::string& question, const ValidateFunc& validate) {
  for (;;) {
    out << SelectShown(question) << ": " << std::flush;
    auto line = in.ReadLine();
    if (!line) return std::unexpected(line.error());
    std::string entry = Trim(*line);
    if (validate) {
      if (auto ok = validate(entry); !ok) {
        out << platform::table::Printable(ok.error().Text()) << "\n";
        continue;
      }
    }
    return entry;
  }
}

std::optional<int> ParseNumber(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return -1;  // too large: out of range
  return v;
}

// Without a terminal: a numbered list and one answer per line.
Result<Choice> Fallback(Input& in, std::ostream& out, const std::string& label, const std::vector<std::string>& items,
                        int default_index, const std::string* add_label, const ValidateFunc& validate) {
  const int n = static_cast<int>(items.size());
  out << SelectShown(label) << "\n";
  for (int i = 0; i < n; ++i) out << SelectShown("  " + std::to_string(i + 1) + ") " + items[i]) << "\n";
  std::string question = "Enter a number from 1 to " + std::to_string(n);
  if (add_label) question += ", or a new entry (" + SelectShown(*add_label) + ")";
  question += " [" + std::to_string(default_index + 1) + "]: ";
  for (;;) {
    out << question << std::flush;
    auto line = in.ReadLine();
    if (!line) return std::unexpected(line.error());
    std::string answer = Trim(*line);
    if (answer.empty()) return Choice{default_index, items[default_index]};
    if (auto num = ParseNumber(answer)) {
      if (*num >= 1 && *num <= n) return Choice{*num - 1, items[*num - 1]};
    } else if (auto it = std::find(items.begin(), items.end(), answer); it != items.end()) {
      int i = static_cast<int>(it - items.begin());
      return Choice{i, items[i]};
    } else if (add_label) {
      if (validate) {
        if (auto ok = validate(answer); !ok) {
          out << platform::table::Printable(ok.error().Text()) << "\n";
          continue;
        }
      }
      return Choice{-1, answer};
    }
    out << "Invalid choice \"" << SelectShown(answer) << "\"; enter a number from 1 to " << n << ".\n";
  }
}

Input& InputOf(Input* in) { return in ? *in : Stdin(); }
std::ostream& OutputOf(std::ostream* out) { return out ? *out : std::cout; }

}  // namespace

std::vector<std::string> WrapColumns(std::string_view text, int width, int indent) {
  // Controls but tabs and line feeds are "?" already; a line feed inside one
  // line is one too, and tabs become blanks up to the next stop.
  std::string flat;
  int col = 0;
  const std::string shown = platform::table::Printable(text);
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] == '\t') {
      const int next = (col / 8 + 1) * 8;
      flat.append(static_cast<std::size_t>(next - col), ' ');
      col = next;
      ++i;
      continue;
    }
    if (shown[i] == '\n') {
      flat += '?';
      ++col;
      ++i;
      continue;
    }
    std::size_t len = 1;
    const char32_t r = platform::table::DecodeRune(shown, i, len);
    flat.append(shown, i, len);
    col += platform::table::RuneWidth(r);
    i += len;
  }

  width = std::max(width, 1);
  if (indent >= width) indent = 0;
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::vector<std::string> rows;
  std::string row;
  int rowCol = 0;
  // The last blank of the row that ends a word (a place to break), and the
  // column after it.
  std::size_t blank = std::string::npos;
  int afterBlank = 0;
  const auto breakRow = [&](std::string next, int nextCol) {
    rows.push_back(std::move(row));
    row = pad + std::move(next);
    rowCol = indent + nextCol;
    blank = std::string::npos;
  };
  for (std::size_t i = 0; i < flat.size();) {
    std::size_t len = 1;
    const char32_t r = platform::table::DecodeRune(flat, i, len);
    const int w = platform::table::RuneWidth(r);
    i += len;
    if (rowCol + w > width && rowCol > indent) {
      if (r == ' ') {  // a blank at the break is dropped
        breakRow("", 0);
        continue;
      }
      if (blank != std::string::npos) {
        std::string rest = row.substr(blank + 1);
        const int restCol = rowCol - afterBlank;
        row.resize(blank);
        breakRow(std::move(rest), restCol);
      }
      if (rowCol + w > width && rowCol > indent) breakRow("", 0);
    }
    if (r == ' ' && rowCol > indent) {
      blank = row.size();
      afterBlank = rowCol + w;
    }
    row.append(flat, i - len, len);
    rowCol += w;
  }
  rows.push_back(row);
  return rows;
}

Result<Choice> Select::Run() const {
  if (items.empty()) return Fail("select: no entries to choose from");
  Input& input = InputOf(in);
  std::ostream& output = OutputOf(out);
  const int n = static_cast<int>(items.size());
  const int cursor = std::clamp(cursor_pos, 0, n - 1);
  if (!IsTerminal(input.Fd())) return Fallback(input, output, label, items, cursor, nullptr, nullptr);
  Menu m{label, items, -1, size > 0 ? size : kDefaultSize, cursor, hide_help};
  auto row = Navigate(input, output, std::move(m));
  if (!row) return std::unexpected(row.error());
  return Choice{*row, items[*row]};
}

Result<Choice> SelectWithAdd::Run() const {
  Input& input = InputOf(in);
  std::ostream& output = OutputOf(out);
  auto entry = [&]() -> Result<Choice> {
    auto text = AskEntry(input, output, add_label, validate);
    if (!text) return std::unexpected(text.error());
    return Choice{-1, *text};
  };
  if (items.empty()) {
    output << SelectShown(label) << "\n";
    return entry();
  }
  if (!IsTerminal(input.Fd())) return Fallback(input, output, label, items, 0, &add_label, validate);
  // The add row leads the list; the cursor starts on the first real entry.
  std::vector<std::string> rows{add_label};
  rows.insert(rows.end(), items.begin(), items.end());
  const int visible = static_cast<int>(rows.size());
  Menu m{label, std::move(rows), 0, std::min(visible, kDefaultSize), 1, hide_help};
  auto row = Navigate(input, output, std::move(m));
  if (!row) return std::unexpected(row.error());
  if (*row == 0) return entry();
  return Choice{*row - 1, items[*row - 1]};
}

}  // namespace platform::terminal
