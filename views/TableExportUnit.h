// The table exports the views share: fixed-width text, TAB-separated UTF-16 text, PDF and the web
// page's HTML table. A view describes its caption, export header, columns and cell texts; the
// routines here lay them out. One row always stays one line: a TAB, CR or LF inside a cell of
// the text, CSV and PDF exports becomes a blank.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varno {

// A download's reading ended because its server stops; nobody reads its answer any more.
class EReadStopped : public std::runtime_error {
public:
    EReadStopped() : std::runtime_error("The reading was stopped") {}
};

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
void ToExportLine(std::string& text);
// Per column: the header's length + 5, or the longest cell's + 5 when a cell is longer.
std::vector<size_t> ExportTableWidths(const TExportTable& table);

// The lines of the text and CSV exports, handed on in blocks as they are made, so that an export
// whose rows come one at a time is never held whole: the caption, the export header and two
// empty lines, then one line per row. The text export pads each cell to its column's width and
// begins with a UTF-8 byte-order mark; the CSV export ends each cell with a TAB and goes out as
// UTF-16LE after its byte-order mark. Cells come on one line already (ExportLineText).
class TExportTextSink {
public:
    // Receives the bytes in order; false stops the export (the reader went away).
    using TWrite = std::function<bool(std::string_view bytes)>;
    TExportTextSink(bool csv, TWrite write, bool leftAligned = false);
    ~TExportTextSink();
    TExportTextSink(const TExportTextSink&) = delete;
    TExportTextSink& operator=(const TExportTextSink&) = delete;

    // Each answers false once Write has refused.
    bool Begin(const std::string& caption, const std::string& header);
    // Widths: those of the text export (unused by CSV).
    bool Row(const std::vector<std::string>& cells, const std::vector<size_t>& widths);
    // Hands on what is left.
    bool End();

private:
    bool Text(std::string_view utf8);
    bool Flush();

    bool FCSV;
    bool FLeftAligned;
    TWrite FWrite;
    std::string FLine;
    std::string FBlock;
    bool FStopped = false;
};

// Rows the text export measures for its column widths before its first line: a cell further on
// that is longer than its column keeps one blank before it (after it, left-aligned).
inline constexpr int CExportMeasuredRows = 1000;

// A TXT or CSV export written as its rows are read, so that a long period is never held whole
// (a web download): a view prepares it on the main thread with a copy of what it needs of itself,
// then it runs on any thread. Its first lines go out once the first rows are read: the text
// export's column widths are those of its headers and of its first CExportMeasuredRows rows.
class TExportStream {
public:
    using TWrite = TExportTextSink::TWrite;
    virtual ~TExportStream();
    TExportStream(const TExportStream&) = delete;
    TExportStream& operator=(const TExportStream&) = delete;

    // Opens the reading: a database that cannot be read raises here, before anything is written.
    void Open();
    // Writes the export (opening it first if need be); false when Write refused (the reader went
    // away). The reading is closed after, whatever happened.
    bool Run(const TWrite& write);
    // The PDF export of the first CPDFMaxRows rows, each row drawn as it is read (opening it
    // first if need be); the reading is closed after, whatever happened.
    std::string PDF();
    // The export a block at a time, for a reader that asks for the next one only once it has
    // sent the last (opening it first if need be); Last is set with the final block. The reading
    // is closed after the last block, or with the stream.
    virtual void Step(std::string& block, bool& last);
    // Once Stop is set the reading ends at its next row with EReadStopped (the server stops).
    void StopWhen(const std::atomic<bool>* stop) { FStop = stop; }

protected:
    TExportStream();
    virtual void OpenRows() = 0;
    // Back to the first row, of the same snapshot.
    virtual void Rewind() = 0;
    // The next row's cells, each on one line; false after the last.
    virtual bool NextRow(std::vector<std::string>& cells) = 0;
    // The export header; HasRows: a row passed (the CSV export knows of its first row only).
    virtual std::string Header(bool hasRows) const = 0;
    virtual void CloseRows() = 0;
    // The bytes of the export, once opened: the table's lines, or what a stream of another
    // shape writes instead.
    virtual bool WriteExport(const TWrite& write);
    // Raises EReadStopped once Stop is set: for a reading that passes over rows before its first.
    void ThrowIfStopped() const {
        if (FStop && FStop->load()) throw EReadStopped();
    }

    bool FCSV = true;
    bool FLeftAligned = false;
    std::string FCaption;
    std::vector<std::string> FColumnHeaders;

private:
    struct TSteps;
    // The next row, unless the reading is to stop.
    bool Next(std::vector<std::string>& cells);
    // The first rows, read ahead (a CSV export's first only, a text export's up to
    // CExportMeasuredRows), and the column widths they give (the text export's); true when they
    // were all the rows.
    bool ReadAhead(std::vector<std::vector<std::string>>& ahead, std::vector<size_t>& widths);
    // A stepped export's next row into its cells.
    bool NextStep();
    bool FOpen = false;
    const std::atomic<bool>* FStop = nullptr;
    size_t FRead = 0;
    std::unique_ptr<TSteps> FSteps;
};

// The rows a PDF export shows at most: libharu holds the whole document in memory until it is
// saved, about half a kilobyte a row. A longer table ends there, and its head says so.
inline constexpr int CPDFMaxRows = 50000;

// Each appends to Stream.
void ExportTableTXT(std::string& stream, const TExportTable& table);
void ExportTableCSV(std::string& stream, const TExportTable& table);
void ExportTablePDF(std::string& stream, const TExportTable& table);
// The PDF of ExportTablePDF with the table's cells read now (the view's thread) and the
// document made when the maker runs, on any thread.
std::function<std::string()> ExportTablePDFMaker(const TExportTable& table);

// "<table id="Id">" with a header row and one row per table row; header texts are escaped,
// the attribute text (with its leading blank) and the cell HTML are the caller's.
void ExportTableHTML(std::vector<std::string>& lines, const std::string& id, const TExportTable& table,
                     const std::function<std::string(size_t column)>& headerAttribute,
                     const std::function<std::string(size_t column, int row)>& cellHTML);

// Writes the whole file, replacing it.
void WriteExportFile(const std::string& fileName, const std::string& bytes);
// The same with the bytes Make appends, the export standing whole in memory first.
void WriteExportFile(const std::string& fileName, const std::function<void(std::string& bytes)>& make);
// The same with the bytes Make hands to Write as it makes them, so that a long export is never
// held whole; the file is replaced only once Make has finished.
void WriteExportFileStreamed(const std::string& fileName,
                             const std::function<void(const TExportTextSink::TWrite& write)>& make);

}  // namespace varno
