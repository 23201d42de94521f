#include "platform/terminal/select.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>

#include "platform/table/printable.h"
#include "platform/terminal/rawmode.h"

namespace platform::terminal {
namespace {

constexpr int kDefaultSize = 5;
constexpr const char* kHelp = "Use the arrow keys to navigate: \xe2\x86\x93 \xe2\x86\x91, Enter to choose";
constexpr const char* kPointer = "\xe2\x96\xb8 ";  // ▸
constexpr const char* kAddMark = "+ ";
constexpr const char* kChosen = "\xe2\x9c\x94 ";  // ✔

// Labels and entries may come from a server (plugin types, starter code):
// shown on one line with no control character.
std::string SelectShown(const std::string& text) { return platform::table::PrintableLine(text); }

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

enum class Key { Up, Down, Home, End, PageUp, PageDown, Enter, Interrupt, EndOfInput, Other };

// Bytes of an escape sequence follow at once; a lone Esc key does not.
constexpr int kEscapeWaitMs = 50;

Result<Key> ReadKey(Input& in) {
  auto b = in.ReadByte(-1);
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

// Draws the menu in place: each redraw goes back over the lines drawn last.
class Screen {
 public:
  Screen(std::ostream& out, int width) : out_(out), width_(width) {}
  void Draw(const std::vector<std::string>& lines) {
    std::string frame;
    Rewind(frame);
    for (const auto& l : lines) frame += FitColumns(l, 0, width_ - 1) + "\n";
    drawn_ = static_cast<int>(lines.size());
    out_ << frame << std::flush;
  }
  void Clear() {
    std::string frame;
    Rewind(frame);
    drawn_ = 0;
    out_ << frame << std::flush;
  }

 private:
  void Rewind(std::string& frame) const {
    if (drawn_ > 0) frame += "\r\x1b[" + std::to_string(drawn_) + "A\x1b[J";
  }
  std::ostream& out_;
  int width_;
  int drawn_ = 0;
};

std::vector<std::string> Lines(const Menu& m, int start) {
  std::vector<std::string> lines;
  if (!m.hide_help) lines.emplace_back(kHelp);
  lines.push_back("? " + SelectShown(m.label));
  int end = std::min(static_cast<int>(m.rows.size()), start + m.size);
  for (int i = start; i < end; ++i) {
    std::string mark = i == m.cursor ? kPointer : (i == m.add_row ? kAddMark : "  ");
    lines.push_back(mark + SelectShown(m.rows[i]));
  }
  return lines;
}

// Lets the user move over the rows; gives the chosen row.
Result<int> Navigate(Input& in, std::ostream& out, Menu m) {
  auto raw = RawMode::Enter(in.Fd());
  if (!raw) return std::unexpected(raw.error());
  Screen screen(out, TerminalWidth(in.Fd()));
  const int n = static_cast<int>(m.rows.size());
  int start = std::max(0, m.cursor - m.size + 1);
  for (;;) {
    if (m.cursor < start) start = m.cursor;
    if (m.cursor >= start + m.size) start = m.cursor - m.size + 1;
    screen.Draw(Lines(m, start));
    // Output nobody reads any more (a pipe whose reader left, with SIGPIPE
    // ignored) ends the list instead of waiting for keys in raw mode.
    if (!out) return std::unexpected(Error("unable to show the list: the output is closed"));
    auto key = ReadKey(in);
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
          out << kChosen << SelectShown(m.label) << " " << SelectShown(m.rows[m.cursor]) << "\n" << std::flush;
        }
        return m.cursor;
      case Key::Interrupt: screen.Clear(); return std::unexpected(InterruptedError());
      case Key::EndOfInput: screen.Clear(); return std::unexpected(EndOfInputError());
      case Key::Other: break;
    }
  }
}

// Reads a typed entry until one passes the check.
Result<std::string> AskEntry(Input& in, std::ostream& out, const std::string& question, const ValidateFunc& validate) {
  for (;;) {
    out << question << ": " << std::flush;
    auto line = in.ReadLine();
    if (!line) return std::unexpected(line.error());
    std::string entry = Trim(*line);
    if (validate) {
      if (auto ok = validate(entry); !ok) {
        out << ok.error().Text() << "\n";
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
  for (int i = 0; i < n; ++i) out << "  " << (i + 1) << ") " << SelectShown(items[i]) << "\n";
  std::string question = "Enter a number from 1 to " + std::to_string(n);
  if (add_label) question += ", or a new entry (" + *add_label + ")";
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
          out << ok.error().Text() << "\n";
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

std::string FitColumns(const std::string& text, int start, int width) {
  std::string out;
  int col = start;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      int next = (col / 8 + 1) * 8;
      if (next > width) break;
      out.append(static_cast<std::size_t>(next - col), ' ');
      col = next;
      ++i;
      continue;
    }
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, text.size() - i);
    if (col + 1 > width) break;
    out.append(text, i, len);
    ++col;
    i += len;
  }
  return out;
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
