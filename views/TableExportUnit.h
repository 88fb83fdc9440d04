// The table exports the views share: fixed-width text, TAB-separated UTF-16 text, PDF and the web
// page's HTML table. A view describes its caption, export header, columns and cell texts; the
// routines here lay them out. One row always stays one line: a TAB, CR or LF inside a cell of
// the text, CSV and PDF exports becomes a blank.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

struct TExportTable {
    std::string Caption;
    // The view's export header, lines separated by LF.
    std::string Header;
    size_t ColumnCount = 0;
    int RowCount = 0;
    std::function<std::string(size_t column)> HeaderText;
    std::function<std::string(size_t column, int row)> Cell;
    // Text export: pad to the right of the text ("%-*s") instead of to its left.
    bool LeftAligned = false;
};

// The cell text on one line.
std::string ExportLineText(std::string_view text);
// Per column: the header's length + 5, or the longest cell's + 5 when a cell is longer.
std::vector<size_t> ExportTableWidths(const TExportTable& table);

// Each appends to Stream.
void ExportTableTXT(std::string& stream, const TExportTable& table);
void ExportTableCSV(std::string& stream, const TExportTable& table);
void ExportTablePDF(std::string& stream, const TExportTable& table);

// "<table id="Id">" with a header row and one row per table row; header texts are escaped,
// the attribute text (with its leading blank) and the cell HTML are the caller's.
void ExportTableHTML(std::vector<std::string>& lines, const std::string& id, const TExportTable& table,
                     const std::function<std::string(size_t column)>& headerAttribute,
                     const std::function<std::string(size_t column, int row)>& cellHTML);

// Writes the whole file, replacing it.
void WriteExportFile(const std::string& fileName, const std::string& bytes);

}  // namespace varno
