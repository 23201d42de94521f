// The table writer of every listing.
//
// The input: rows separated by byte 0x1e, cells by byte 0x1f; the first row
// is the header.
//
// Holds for every input: a wrapped cell is its text again when its lines are
// joined by blanks, and short texts wrap as the least-raggedness search over
// every way to break them does; the table is its frame line, the header's
// lines, the frame, one line per line of each row's tallest cell and the
// frame, every body line as wide as the frame; the text written equals the
// text rendered.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/common/fuzz.h"
#include "platform/table/table.h"
#include "platform/table/table_testing.h"

namespace kolv::fuzz::table_target {

using platform::table::DisplayWidth;
using platform::table::WrapString;
using platform::table::testing::WrapEveryWay;

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : " ") + lines[i];
  return out;
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Text(data, size);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : Split(text, '\x1e')) rows.push_back(Split(row, '\x1f'));
  const std::vector<std::string> header = rows.front();
  rows.erase(rows.begin());

  std::size_t body = 0;
  for (const auto& row : rows) {
    std::size_t height = 1;
    for (std::size_t c = 0; c < header.size(); ++c) {
      std::string flat = c < row.size() ? row[c] : "";
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      const int limit = std::min(DisplayWidth(flat), platform::table::kMaxCellWidth);
      const auto lines = WrapString(flat, limit);
      KOLV_FUZZ_CHECK(Joined(lines) == flat);
      if (flat.size() < 600 && Split(flat, ' ').size() < 60) KOLV_FUZZ_CHECK(lines == WrapEveryWay(flat, limit));
      height = std::max(height, lines.size());
    }
    body += header.empty() ? 0 : height;
  }

  // A table is as wide as its widest cells and as long as its rows: beyond
  // a few megabytes of output the input only checks its wrapping.
  std::size_t cells = header.size();
  for (const auto& row : rows) cells += row.size();
  if ((rows.size() + cells + 3) * (text.size() + 4 * (header.size() + 1)) > (std::size_t{16} << 20)) return 0;
  const std::string rendered = platform::table::Render(header, rows);
  std::ostringstream written;
  platform::table::Write(written, header, rows);
  KOLV_FUZZ_CHECK(written.str() == rendered);

  KOLV_FUZZ_CHECK(!rendered.empty() && rendered.back() == '\n');
  const std::vector<std::string> lines = Split(std::string_view(rendered).substr(0, rendered.size() - 1), '\n');
  const std::string& frame = lines.front();
  KOLV_FUZZ_CHECK(lines.back() == frame);
  KOLV_FUZZ_CHECK(lines.size() >= 3 + body);
  const std::size_t headLines = lines.size() - 3 - body;
  KOLV_FUZZ_CHECK(lines[headLines + 1] == frame);
  for (std::size_t i = headLines + 2; i + 1 < lines.size(); ++i) {
    KOLV_FUZZ_CHECK(lines[i].starts_with("|") && lines[i].ends_with("|"));
    KOLV_FUZZ_CHECK(DisplayWidth(lines[i]) == DisplayWidth(frame));
  }
  return 0;
}

const Register registered("table", TestOneInput);

}  // namespace kolv::fuzz::table_target
