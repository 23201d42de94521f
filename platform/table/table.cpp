#include "platform/table/table.h"

#include "platform/table/utf8.h"

#include <algorithm>
#include <climits>
#include <cstddef>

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

std::string Blanks(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

std::string PadRight(const std::string& s, int width) { return s + Blanks(width - DisplayWidth(s)); }
std::string PadLeft(const std::string& s, int width) { return Blanks(width - DisplayWidth(s)) + s; }
std::string Centre(const std::string& s, int width) {
  const int gap = width - DisplayWidth(s);
  if (gap <= 0) return s;
  return Blanks(gap / 2) + s + Blanks(gap - gap / 2);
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
  for (int w : widths) line += std::string(static_cast<size_t>(w) + 2, '-') + "+";
  return line + "\n";
}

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
  std::vector<std::string> words;
  for (size_t start = 0;;) {
    const size_t blank = text.find(' ', start);
    words.emplace_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  const size_t n = words.size();
  std::vector<int> width(n);
  for (size_t i = 0; i < n; ++i) {
    width[i] = DisplayWidth(words[i]);
    limit = std::max(limit, width[i]);
  }
  // Least raggedness: the sum over all lines but the last of the squared
  // shortfall against the limit; lines over the limit pay a large penalty.
  constexpr long long kPenalty = 100000;
  std::vector<long long> cost(n, LLONG_MAX);
  std::vector<size_t> next(n, n);
  const auto span = [&](size_t i, size_t j) {  // columns of words i..j with blanks
    long long w = 0;
    for (size_t k = i; k <= j; ++k) w += width[k];
    return w + static_cast<long long>(j - i);
  };
  for (size_t i = n; i-- > 0;) {
    if (span(i, n - 1) <= limit) {
      cost[i] = 0;
      next[i] = n;
      continue;
    }
    for (size_t j = i + 1; j < n; ++j) {
      const long long len = span(i, j - 1);
      const long long d = limit - len;
      long long c = d * d + cost[j];
      if (len > limit) c += kPenalty;
      if (c < cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
    }
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; i = next[i]) {
    std::string line;
    for (size_t k = i; k < next[i]; ++k) {
      if (k != i) line += ' ';
      line += words[k];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Render(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows) {
  const size_t columns = header.size();
  std::vector<int> widths(columns, 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string>> lines(columns);
    for (size_t c = 0; c < columns; ++c) {
      lines[c] = CellLines(c < cells.size() ? cells[c] : std::string());
      for (const auto& l : lines[c]) widths[c] = std::max(widths[c], DisplayWidth(l));
    }
    return lines;
  };
  const auto head = measure(header);
  std::vector<std::vector<std::vector<std::string>>> body;
  body.reserve(rows.size());
  for (const auto& row : rows) body.push_back(measure(row));

  const auto height = [](const std::vector<std::vector<std::string>>& cells) {
    size_t h = 0;
    for (const auto& c : cells) h = std::max(h, c.size());
    return h;
  };
  const std::string frame = FrameLine(widths);
  std::string out = frame;
  for (size_t l = 0; l < height(head); ++l) {
    out += "|";
    for (size_t c = 0; c < columns; ++c) {
      const std::string text = l < head[c].size() ? Title(head[c][l]) : std::string();
      out += " " + Centre(text, widths[c]) + " |";
    }
    out += "\n";
  }
  out += frame;
  for (const auto& cells : body) {
    for (size_t l = 0; l < height(cells); ++l) {
      out += "|";
      for (size_t c = 0; c < columns; ++c) {
        const std::string text = l < cells[c].size() ? cells[c][l] : std::string();
        // Each line of a cell is aligned on its own, as the writer does.
        const std::string cell = IsPlainNumber(TrimBlanks(text)) ? PadLeft(text, widths[c]) : PadRight(text, widths[c]);
        out += " " + cell + " |";
      }
      out += "\n";
    }
  }
  out += frame;
  return out;
}

void Write(std::ostream& out, const std::vector<std::string>& header,
           const std::vector<std::vector<std::string>>& rows) {
  const std::string text = Render(header, rows);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace platform::table
