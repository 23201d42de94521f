#pragma once
// The terminal table every listing of the tool uses: full frame of "+", "-"
// and "|", header in capitals and centred, plain numbers right-aligned, cells
// wider than 30 columns wrapped at blanks.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::table {

// Columns a code point takes on a terminal: 0 for controls and combining or
// format characters, 2 for wide and fullwidth East Asian characters, else 1.
int RuneWidth(char32_t rune);
// Columns of a UTF-8 text; each invalid byte counts as one column and colour
// escapes (ESC "[" ... "m") count as none.
int DisplayWidth(std::string_view text);

// The header as the table shows it: capitals, "_" as a blank, "." as a blank
// unless it stands between digits or blanks, outer blanks trimmed.
std::string Title(std::string_view header);

// The most words one wrapped line is tried with: a line of more words is
// never made (only a limit widened past 127 columns by a wide word can fit
// that many), so wrapping costs time linear in the text.
inline constexpr std::size_t kMaxWordsPerLine = 128;

// Texts wrapped at blanks into lines of at most limit columns, with the least
// raggedness; a word wider than limit widens the limit to its own width.
// Memory: the lines and one byte per word.
std::vector<std::string> WrapString(std::string_view text, int limit);

inline constexpr int kMaxCellWidth = 30;

// The table, one line feed after every line. The column count is the
// header's; shorter rows get empty cells, extra cells are dropped. Write
// measures every cell first and then writes the table a line at a time, so
// it holds one line of the table and one row's cells, whatever the table's
// size; Render gives the whole text.
void Write(std::ostream& out, const std::vector<std::string>& header,
           const std::vector<std::vector<std::string>>& rows);
std::string Render(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows);

}  // namespace platform::table
