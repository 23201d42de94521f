#include "platform/table/table.h"

#include "platform/table/utf8.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>

namespace platform::table {
namespace {

struct Range {
  char32_t first, last;
};

#include "platform/table/width_tables.inc"

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t r) {
  const Range* end = ranges + N;
  const Range* it = std::upper_bound(ranges, end, r, [](char32_t v, const Range& g) { return v < g.first; });
  return it != ranges && r <= (it - 1)->last;
}

// ESC "[" digits (";" digits)* then "m", "|" or "K": a colour or erase code.
size_t EscapeLength(std::string_view text, size_t i) {
  if (text.compare(i, 2, "\x1b[") != 0) return 0;
  size_t j = i + 2;
  bool first = true;
  while (true) {
    size_t digits = 0;
    while (j < text.size() && digits < 3 && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
    if (digits == 0) {
      if (!first) return 0;
      break;
    }
    first = false;
    if (j < text.size() && text[j] == ';') {
      ++j;
      continue;
    }
    break;
  }
  if (j < text.size() && (text[j] == 'm' || text[j] == '|' || text[j] == 'K')) return j + 1 - i;
  return 0;
}

// Capitals by the simple (one code point to one) mapping; invalid bytes stay.
std::string Upper(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t r = DecodeRune(text, i, len);
    const Range* end = std::end(kUpper);
    const Range* it = std::lower_bound(std::begin(kUpper), end, r, [](const Range& g, char32_t v) { return g.first < v; });
    if (r == 0xFFFD || it == end || it->first != r) {
      out.append(text.substr(i, len));
    } else {
      AppendRune(out, it->last);
    }
    i += len;
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// An optional minus, digits plain or grouped by commas in threes, an optional
// fraction.
bool IsPlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  const size_t lead = i - start;
  if (lead == 0) return false;
  if (i < s.size() && s[i] == ',') {
    if (lead > 3) return false;
    while (i < s.size() && s[i] == ',') {
      ++i;
      for (int k = 0; k < 3; ++k, ++i) {
        if (i >= s.size() || !IsDigit(s[i])) return false;
      }
    }
    if (i < s.size() && IsDigit(s[i])) return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t frac = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

void AppendBlanks(std::string& out, long long n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

// A cell as lines: line breaks become blanks, then wrapping at the cell limit.
std::vector<std::string> CellLines(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const int width = DisplayWidth(flat);
  return WrapString(flat, std::min(width, kMaxCellWidth));
}

std::string FrameLine(const std::vector<int>& widths) {
  std::string line = "+";
  for (int w : widths) {
    line.append(static_cast<size_t>(w) + 2, '-');
    line += '+';
  }
  return line + "\n";
}

void Put(std::ostream& out, std::string_view text) { out.write(text.data(), static_cast<std::streamsize>(text.size())); }

}  // namespace

int RuneWidth(char32_t r) {
  if (r > 0x10FFFF) return 0;
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  if (InRanges(kZeroWidth, r)) return 0;
  if (InRanges(kDoubleWidth, r)) return 2;
  return 1;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    if (const size_t esc = EscapeLength(text, i)) {
      i += esc;
      continue;
    }
    size_t len = 1;
    const char32_t r = DecodeRune(text, i, len);
    width += RuneWidth(r);
    i += len;
  }
  return width;
}

std::string Title(std::string_view header) {
  // Work on code points so a neighbour is a character, not a byte.
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < header.size();) {
    size_t len = 1;
    DecodeRune(header, i, len);
    chars.push_back(header.substr(i, len));
    i += len;
  }
  const auto num_or_blank = [](std::string_view c) { return c.size() == 1 && (IsDigit(c[0]) || c[0] == ' '); };
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    std::string_view c = chars[i];
    if (c == "_") {
      c = " ";
    } else if (c == ".") {
      const bool left_bad = i != 0 && !num_or_blank(chars[i - 1]);
      const bool right_bad = i + 1 != chars.size() && !num_or_blank(chars[i + 1]);
      if (left_bad || right_bad) c = " ";
    }
    out += c;
  }
  const size_t a = out.find_first_not_of(' ');
  out = a == std::string::npos ? std::string() : out.substr(a, out.find_last_not_of(' ') - a + 1);
  return Upper(out);
}

std::vector<std::string> WrapString(std::string_view text, int limit) {
  // Words are what the blanks separate, empty ones included; the widest one
  // widens the limit.
  size_t n = 1;
  for (size_t start = 0;;) {
    const size_t blank = text.find(' ', start);
    const size_t end = blank == std::string_view::npos ? text.size() : blank;
    limit = std::max(limit, DisplayWidth(text.substr(start, end - start)));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
    ++n;
  }
  // Least raggedness: the sum over all lines but the last of the squared
  // shortfall against the limit; lines over the limit pay a large penalty.
  // Worked from the last word back, each line that starts at a word is
  // tried with at most kMaxWordsPerLine words, so only that many costs and
  // widths are kept, and one byte per word: how many words its line takes.
  constexpr long long kPenalty = 100000;
  constexpr long long kHuge = LLONG_MAX / 4;
  constexpr long long kMaxShortfall = 1500000000;  // squared, below kHuge
  constexpr size_t kRing = kMaxWordsPerLine + 1;
  static_assert(kMaxWordsPerLine <= 255);
  std::vector<std::uint8_t> take(n, 0);  // 0: the rest of the text
  long long cost[kRing];
  int width[kRing];
  long long suffix = -1;  // columns of the words from i to the end, with blanks
  size_t end = text.size();
  for (size_t i = n; i-- > 0;) {
    // Word i ends at end and begins after the blank before it.
    const size_t blank = i == 0 ? std::string_view::npos : text.rfind(' ', end - 1);
    const size_t start = i == 0 ? 0 : blank + 1;
    const int w = DisplayWidth(text.substr(start, end - start));
    end = i == 0 ? 0 : blank;
    width[i % kRing] = w;
    suffix += w + 1;
    if (suffix <= limit) {
      cost[i % kRing] = 0;
      continue;
    }
    long long best = LLONG_MAX;
    size_t best_words = 1;
    long long len = -1;
    for (size_t j = i + 1; j < n && j - i <= kMaxWordsPerLine; ++j) {
      len += width[(j - 1) % kRing] + 1;  // words i to j - 1
      // The square of the shortfall, kept below kHuge so no sum overflows.
      const long long d = std::min(len > limit ? len - limit : limit - len, kMaxShortfall);
      long long c = std::min(kHuge, d * d + cost[j % kRing]);
      if (len > limit) c += kPenalty;
      if (c < best) {
        best = c;
        best_words = j - i;
      }
      // A longer line is longer still past the limit.
      if (len > limit && d * d + kPenalty >= best) break;
    }
    cost[i % kRing] = std::min(best, kHuge);
    take[i] = static_cast<std::uint8_t>(best_words);
  }
  std::vector<std::string> lines;
  size_t at = 0;  // where word i begins
  for (size_t i = 0; i < n;) {
    if (take[i] == 0) {
      lines.emplace_back(text.substr(at));
      break;
    }
    size_t stop = at;
    for (size_t k = 0; k < take[i]; ++k) stop = text.find(' ', stop) + 1;
    lines.emplace_back(text.substr(at, stop - 1 - at));
    at = stop;
    i += take[i];
  }
  return lines;
}

void Write(std::ostream& out, const std::vector<std::string>& header,
           const std::vector<std::vector<std::string>>& rows) {
  const size_t columns = header.size();
  const auto cell = [](const std::vector<std::string>& cells, size_t c) {
    return c < cells.size() ? std::string_view(cells[c]) : std::string_view();
  };
  // The widths first, from every cell; then each row is wrapped again and
  // written a line at a time, so memory holds one line of the table, not
  // the table.
  std::vector<int> widths(columns, 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < columns; ++c) {
      for (const auto& l : CellLines(cell(cells, c))) widths[c] = std::max(widths[c], DisplayWidth(l));
    }
  };
  measure(header);
  for (const auto& row : rows) measure(row);

  std::string line;
  std::vector<std::vector<std::string>> lines(columns);
  const auto writeRow = [&](const std::vector<std::string>& cells, bool head) {
    size_t height = 0;
    for (size_t c = 0; c < columns; ++c) {
      lines[c] = CellLines(cell(cells, c));
      height = std::max(height, lines[c].size());
    }
    for (size_t l = 0; l < height; ++l) {
      line = "|";
      for (size_t c = 0; c < columns; ++c) {
        line += ' ';
        if (l >= lines[c].size()) {
          AppendBlanks(line, widths[c]);
        } else if (head) {
          // Centred; an odd spare blank goes to the right.
          const std::string text = Title(lines[c][l]);
          const long long gap = widths[c] - DisplayWidth(text);
          AppendBlanks(line, gap / 2);
          line += text;
          AppendBlanks(line, gap - gap / 2);
        } else {
          // Each line of a cell is aligned on its own, as the writer does.
          const std::string& text = lines[c][l];
          const long long gap = widths[c] - DisplayWidth(text);
          if (IsPlainNumber(TrimBlanks(text))) {
            AppendBlanks(line, gap);
            line += text;
          } else {
            line += text;
            AppendBlanks(line, gap);
          }
        }
        line += " |";
      }
      line += '\n';
      Put(out, line);
    }
  };
  const std::string frame = FrameLine(widths);
  Put(out, frame);
  writeRow(header, true);
  Put(out, frame);
  for (const auto& row : rows) writeRow(row, false);
  Put(out, frame);
}

std::string Render(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  Write(out, header, rows);
  return std::move(out).str();
}

}  // namespace platform::table
