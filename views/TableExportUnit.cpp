/*
 * Turns tables into exports: text with padded columns, tab-separated UTF-16LE, PDF and HTML. An
 * in-memory table is read cell by cell, while a TExportStream opens a row source, pulls its rows
 * one at a time and closes it again. Text and CSV rows of both kinds pass through TExportTextSink,
 * which collects bytes into blocks and hands them to a write callback; PDF rows pass through
 * TTablePDFWriter, which starts pages as they fill. Column widths must be known before the first
 * line is written, so cells are measured first: all of them, the rows read ahead, or in a separate
 * pass. Files are written under a temporary name and renamed into place.
 */
#include "views/TableExportUnit.h"

#include <hpdf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/PDFUnit.h"

namespace varno {

namespace {

// ASCII, most of an export, goes across byte by byte; a run of other bytes is decoded as a
// whole (no sequence, not even a broken one, takes an ASCII byte into it).
void AppendUTF16LE(std::string& out, std::string_view utf8) {
    // Low byte first, whatever the byte order of the machine.
    auto unit = [&out](uint16_t u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    };
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[pos]);
        if (byte < 0x80) {
            out += char(byte);
            out += '\0';
            ++pos;
            continue;
        }
        // The run ends at the next ASCII byte or at the end of the text, so the decoder gets
        // multi-byte sequences whole.
        size_t end = pos;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
        for (char32_t c : Utf8Decode(utf8.substr(pos, end - pos))) {
            // A code point above U+FFFF becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600;
            // its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00, written as the
            // bytes 3D D8 00 DE.
            if (c >= 0x10000) {
                c -= 0x10000;
                unit(uint16_t(0xD800 + (c >> 10)));
                unit(uint16_t(0xDC00 + (c & 0x3FF)));
            } else {
                unit(uint16_t(c));
            }
        }
        pos = end;
    }
}

std::string HeaderCell(const TExportTable& table, size_t column) { return ExportLineText(table.HeaderText(column)); }
std::string RowCell(const TExportTable& table, size_t column, int row) {
    return ExportLineText(table.Cell(column, row));
}

// Every cell's text on one line, row by row, with the column widths they give: the text and
// PDF exports need each cell twice (width, then line), and a view computes a cell afresh each
// time it is asked.
struct TCellTexts {
    std::vector<std::string> Cells;
    std::vector<size_t> Widths;
    // Cells lie row after row, so the caller has to pass the same column count the texts were made
    // with: with 3 columns, column 1 of row 2 is at index 7.
    const std::string& At(size_t column, int row, size_t columns) const { return Cells[size_t(row) * columns + column]; }
};

// Widths count letters, not bytes. A column starts at its header's length plus 5 and grows only
// when a cell is longer than the current width: a header of 4 letters gives 9, a cell of 12 raises
// that to 17, and a later one of 15 leaves it at 17.
TCellTexts CellTexts(const TExportTable& table) {
    TCellTexts texts;
    // A negative row count is taken as zero here and skips the loop below, leaving the header
    // widths alone.
    texts.Cells.reserve(size_t(std::max(table.RowCount, 0)) * table.ColumnCount);
    for (size_t column = 0; column < table.ColumnCount; ++column)
        texts.Widths.push_back(Utf8Length(table.HeaderText(column)) + 5);
    for (int row = 0; row < table.RowCount; ++row)
        for (size_t column = 0; column < table.ColumnCount; ++column) {
            // The order of these loops is the layout that At relies on.
            texts.Cells.push_back(RowCell(table, column, row));
            // ExportLineText keeps the length, so the cell's width is the view's text's.
            const size_t length = Utf8Length(texts.Cells.back());
            if (length > texts.Widths[column]) texts.Widths[column] = length + 5;
        }
    return texts;
}

// The longest page libharu makes, and a line cut well past that page's edge but inside the
// library's string limit: a longer text would fail the whole document.
constexpr HPDF_REAL CPDFMaxPageWidth = HPDF_MAX_PAGE_WIDTH;

}  // namespace

// The exports separate rows by line feeds and CSV cells by tabs, so these characters inside a cell
// would split it. Each is replaced by one space, a CR LF pair therefore by two.
void ToExportLine(std::string& text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
}

std::string ExportLineText(std::string_view text) {
    std::string out(text);
    ToExportLine(out);
    return out;
}

// Computes every cell's text to get the widths and then drops the texts, so it costs as much as a
// full pass over the table.
std::vector<size_t> ExportTableWidths(const TExportTable& table) { return CellTexts(table).Widths; }

namespace {
// The fill level at which the sink hands its block on. The check comes after a line is appended,
// so a block can be larger by up to that line.
constexpr size_t CExportBlock = 64 * 1024;
}  // namespace

TExportTextSink::TExportTextSink(bool csv, TWrite write, bool leftAligned)
    : FCSV(csv), FLeftAligned(leftAligned), FWrite(std::move(write)) {
    // The spare room lets a block pass the limit by an ordinary line without being reallocated.
    FBlock.reserve(CExportBlock + 1024);
}

TExportTextSink::~TExportTextSink() = default;

// A refusal by the callback is final: FStopped stays set, later blocks are not offered, and Text
// and Row return false at once. The block is emptied in either case. An empty block is not handed
// on, so the callback is not called for nothing.
bool TExportTextSink::Flush() {
    if (!FStopped && !FBlock.empty() && !FWrite(FBlock)) FStopped = true;
    FBlock.clear();
    return !FStopped;
}

// True means only that the sink goes on accepting; the bytes may still be waiting in the block
// until it fills or End is called.
bool TExportTextSink::Text(std::string_view utf8) {
    if (FStopped) return false;
    if (FCSV) AppendUTF16LE(FBlock, utf8);
    else FBlock.append(utf8);
    return FBlock.size() < CExportBlock || Flush();
}

bool TExportTextSink::Begin(const std::string& caption, const std::string& header) {
    // The byte-order mark is appended raw, FF FE for UTF-16LE or EF BB BF for UTF-8, since Text
    // would convert it as if it were content. It has to come before anything else in the export.
    FBlock += FCSV ? "\xFF\xFE" : "\xEF\xBB\xBF";
    return Text(caption + "\n" + header + "\n\n\n");
}

// The widths are read for the text form only, where there must be at least one per cell; a CSV
// caller may pass an empty list. In CSV each cell, the last one included, is followed by a tab.
bool TExportTextSink::Row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    if (FStopped) return false;
    // The text export's line goes straight into the block; the CSV's is converted on its way.
    std::string& line = FCSV ? FLine : FBlock;
    if (FCSV) line.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
        if (FCSV) {
            line += cells[i];
            line += '\t';
            continue;
        }
        // A cell longer than its column (one past the rows measured) keeps a blank from its
        // neighbour.
        const size_t length = Utf8Length(cells[i]);
        // A width of 17 and a cell of 12 letters give 5 blanks, placed after the cell when
        // left-aligned and otherwise before it.
        const size_t padding = widths[i] > length ? widths[i] - length : 1;
        if (FLeftAligned) {
            line += cells[i];
            line.append(padding, ' ');
        } else {
            line.append(padding, ' ');
            line += cells[i];
        }
    }
    line += '\n';
    if (FCSV) return Text(line);
    // The text form has already put its line into the block, so it repeats the fill check that
    // Text makes for CSV.
    return FBlock.size() < CExportBlock || Flush();
}

bool TExportTextSink::End() { return Flush(); }

// Where a stepped export stands between its blocks.
struct TExportStream::TSteps {
    // Bytes the sink has handed on and Step has not yet returned. The sink's callback keeps a
    // reference to this object, which therefore lives on the heap and stays in place between
    // calls.
    std::string Pending;
    std::unique_ptr<TExportTextSink> Sink;
    std::vector<size_t> Widths;
    // Rows read to measure the widths; they are written before reading goes on, with NextAhead as
    // the next one due.
    std::vector<std::vector<std::string>> Ahead;
    size_t NextAhead = 0;
    // Set once the source has reported its end, so that it is not asked for another row.
    bool Ended = false;
    std::vector<std::string> Cells;
    // Whether Cells holds a row still to be written.
    bool More = false;
};

TExportStream::TExportStream() = default;
TExportStream::~TExportStream() = default;

bool TExportStream::Next(std::vector<std::string>& cells) {
    // The stop request is looked at on the first row and then on every 256th, which keeps the
    // check cheap in long exports.
    if ((FRead++ & 255) == 0) ThrowIfStopped();
    return NextRow(cells);
}

// Returns true when the source ended during the reading. A source with exactly as many rows as are
// wanted returns false, and its end is found by the next read.
bool TExportStream::ReadAhead(std::vector<std::vector<std::string>>& ahead, std::vector<size_t>& widths) {
    widths.clear();
    for (const std::string& header : FColumnHeaders) widths.push_back(Utf8Length(header) + 5);
    // CSV needs no widths; its single row only tells whether there are any rows, which the export
    // header depends on.
    const size_t count = FCSV ? 1 : size_t(CExportMeasuredRows);
    std::vector<std::string> cells;
    while (ahead.size() < count) {
        if (!Next(cells)) return true;
        // ExportLineText keeps the length, so a cell's width is the view's text's.
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            if (const size_t length = Utf8Length(cells[i]); length > widths[i]) widths[i] = length + 5;
        ahead.push_back(cells);
    }
    return false;
}

bool TExportStream::NextStep() {
    // The rows read ahead first, then the others as they are read.
    TSteps& steps = *FSteps;
    if (steps.NextAhead < steps.Ahead.size()) {
        // Swapping avoids a copy; the slot left behind is not read again, and the whole list is
        // released after its last row.
        steps.Cells.swap(steps.Ahead[steps.NextAhead++]);
        if (steps.NextAhead == steps.Ahead.size()) {
            steps.Ahead = {};
            steps.NextAhead = 0;
        }
        return true;
    }
    if (steps.Ended) return false;
    steps.Ended = !Next(steps.Cells);
    return !steps.Ended;
}

// Gives one block per call and keeps its place in FSteps between calls. The first call opens the
// source and writes the head of the export. Once last has been set, a further call returns an
// empty block and sets last again.
void TExportStream::Step(std::string& block, bool& last) {
    last = false;
    if (!FSteps) {
        Open();
        FSteps = std::make_unique<TSteps>();
        TSteps& steps = *FSteps;
        steps.Sink = std::make_unique<TExportTextSink>(
            FCSV,
            [&steps](std::string_view bytes) {
                steps.Pending.append(bytes);
                return true;
            },
            FLeftAligned);
        steps.Ended = ReadAhead(steps.Ahead, steps.Widths);
        std::vector<std::string> headers;
        for (const std::string& header : FColumnHeaders) headers.push_back(ExportLineText(header));
        steps.Sink->Begin(FCaption, Header(!steps.Ahead.empty()));
        steps.Sink->Row(headers, steps.Widths);
        steps.More = NextStep();
    }
    TSteps& steps = *FSteps;
    // Pending stays empty until the sink's block fills, so this loop writes rows until there is a
    // block to return or no row is left.
    while (steps.Pending.empty() && steps.More) {
        steps.Sink->Row(steps.Cells, steps.Widths);
        steps.More = NextStep();
    }
    // The final flush adds what the sink still holds to Pending, so the closing call returns those
    // bytes together with last.
    if (!steps.More && FOpen) {
        steps.Sink->End();
        FOpen = false;
        CloseRows();
    }
    last = !FOpen;
    // The caller receives the bytes without a copy, and whatever its string held before is
    // discarded.
    block.swap(steps.Pending);
    steps.Pending.clear();
}

void TExportStream::Open() {
    if (FOpen) return;
    OpenRows();
    // Set only after OpenRows has returned: if that throws, the stream still counts as closed.
    FOpen = true;
}

bool TExportStream::Run(const TWrite& write) {
    Open();
    // A scope guard: the rows are closed when Run returns and also when writing throws. It is made
    // after Open, so a failed opening is not followed by a close.
    const std::unique_ptr<TExportStream, void (*)(TExportStream*)> close(this, [](TExportStream* stream) {
        stream->FOpen = false;
        stream->CloseRows();
    });
    return WriteExport(write);
}

// Returns false as soon as the callback refuses a block, and reads no further rows after that.
bool TExportStream::WriteExport(const TWrite& write) {
    TExportTextSink sink(FCSV, write, FLeftAligned);
    std::vector<size_t> widths;
    std::vector<std::vector<std::string>> ahead;
    const bool ended = ReadAhead(ahead, widths);
    std::vector<std::string> headers;
    for (const std::string& header : FColumnHeaders) headers.push_back(ExportLineText(header));
    bool written = sink.Begin(FCaption, Header(!ahead.empty())) && sink.Row(headers, widths);
    for (size_t i = 0; written && i < ahead.size(); ++i) written = sink.Row(ahead[i], widths);
    // The measured rows are released before the rest is streamed, so from here on one row at a
    // time is held.
    ahead = {};
    std::vector<std::string> cells;
    while (written && !ended && Next(cells)) written = sink.Row(cells, widths);
    return written && sink.End();
}

namespace {
// The in-memory exports: the sink's lines appended to Stream.
void ExportTableText(std::string& stream, const TExportTable& table, bool csv) {
    TExportTextSink sink(
        csv,
        [&stream](std::string_view bytes) {
            stream.append(bytes);
            return true;
        },
        table.LeftAligned);
    std::vector<size_t> widths;
    std::vector<std::string> cells(table.ColumnCount);
    TCellTexts texts;
    if (!csv) {
        // Only the text form computes all cells beforehand; CSV asks for each cell as its row is
        // written.
        texts = CellTexts(table);
        widths = texts.Widths;
    }
    sink.Begin(table.Caption, table.Header);
    for (size_t i = 0; i < table.ColumnCount; ++i) cells[i] = HeaderCell(table, i);
    sink.Row(cells, widths);
    for (int row = 0; row < table.RowCount; ++row) {
        for (size_t i = 0; i < table.ColumnCount; ++i)
            cells[i] = csv ? RowCell(table, i, row) : texts.At(i, row, table.ColumnCount);
        sink.Row(cells, widths);
    }
    sink.End();
}
}  // namespace

void ExportTableTXT(std::string& stream, const TExportTable& table) { ExportTableText(stream, table, false); }

void ExportTableCSV(std::string& stream, const TExportTable& table) { ExportTableText(stream, table, true); }

namespace {

// Draws a table export's rows onto landscape A4 pages (wider when the rows are), a page at a
// time as they come: the caption, the export header and the column headers at the top, the
// column headers again on each new page.
class TTablePDFWriter {
public:
    TTablePDFWriter(const std::string& caption, const std::string& header, const std::vector<std::string>& headers,
                    std::vector<size_t> widths, bool cut)
        : FWidths(std::move(widths)) {
        // FWidths must be filled already, since Line pads the headers with it.
        FHeaderLine = Line(headers);
        FPDF.StartTextExport();
        HPDF_Font textFont = FPDF.LoadFont(CPDFTextFont);
        HPDF_Font captionFont = FPDF.LoadFont(CPDFCaptionFont);
        FRowFont = FPDF.LoadFont(CPDFRowFont);
        FHeaderFont = FPDF.LoadFont(CPDFHeaderFont);

        FPage = HPDF_AddPage(FPDF);
        HPDF_Page_SetSize(FPage, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
        FPDF.Check();
        FWidth = HPDF_Page_GetWidth(FPage);
        FHeight = HPDF_Page_GetHeight(FPage);
        size_t total = 0;
        for (size_t w : FWidths) total += w;
        // libharu measures text with the page's current font, so the row font is set before the
        // width of a letter is taken.
        HPDF_Page_SetFontAndSize(FPage, FRowFont, 12);
        // The row font is monospaced: one letter's width times the line's length.
        const HPDF_REAL tableWidth = HPDF_Page_TextWidth(FPage, "A") * HPDF_REAL(total) + 24 + 24;
        // The page widens for long lines up to the library's limit. With a letter 7.2 points wide,
        // 120 letters take 864 points, and the two margins of 24 make 912, more than the 842 of
        // landscape A4.
        if (tableWidth > FWidth) {
            FWidth = std::min(tableWidth, CPDFMaxPageWidth);
            HPDF_Page_SetWidth(FPage, FWidth);
        }
        FPDF.Check();

        HPDF_Page_BeginText(FPage);
        HPDF_Page_MoveTextPos(FPage, 24, FHeight - 24);
        HPDF_Page_SetTextLeading(FPage, 12);
        HPDF_Page_SetFontAndSize(FPage, captionFont, 12);
        HPDF_Page_ShowTextNextLine(FPage, PDFLine(caption).c_str());
        HPDF_Page_SetFontAndSize(FPage, textFont, 12);
        for (const std::string& headerText : SplitString(header, '\n'))
            HPDF_Page_ShowTextNextLine(FPage, PDFLine(headerText).c_str());
        if (cut) {
            HPDF_Page_SetFontAndSize(FPage, captionFont, 12);
            for (const std::string& line : PDFRowsCutLines(CPDFMaxRows))
                HPDF_Page_ShowTextNextLine(FPage, PDFLine(line).c_str());
        }
        for (int i = 0; i < 3; ++i) HPDF_Page_ShowTextNextLine(FPage, "");
        HPDF_Page_EndText(FPage);
        FPDF.Check();
        const HPDF_REAL logoHeight = DrawPDFLogo(FPDF, FPage, FWidth, FHeight);
        TableTop(FHeight - logoHeight - 24);
    }

    void Row(const std::vector<std::string>& cells) {
        // The test comes before the move of 12 points to the next line, so a page's last line
        // stands between 12 and 24 points above its bottom. On a following page 595.3 points high
        // the headers are at 559.3, and 45 rows fit, the last at 19.3.
        if (HPDF_Page_GetCurrentTextPos(FPage).y < 24) {
            HPDF_Page_EndText(FPage);
            FPage = HPDF_AddPage(FPDF);
            // A new page starts with the library's default size, so it takes over the size worked
            // out for the first one.
            HPDF_Page_SetWidth(FPage, FWidth);
            HPDF_Page_SetHeight(FPage, FHeight);
            TableTop(FHeight - 24);
        }
        HPDF_Page_ShowTextNextLine(FPage, PDFLine(Line(cells)).c_str());
        FPDF.Check();
    }

    // Closes the text object left open by the last TableTop; no row can be added afterwards.
    std::string Finish() {
        HPDF_Page_EndText(FPage);
        FPDF.Check();
        return SavePDFToMemoryStream(FPDF);
    }

private:
    std::string Line(const std::vector<std::string>& cells) const {
        std::string text;
        for (size_t i = 0; i < cells.size() && i < FWidths.size(); ++i) text += Utf8PadRight(cells[i], FWidths[i]);
        return text;
    }
    // Leaves the text object open with the row font set, which is what Row and Finish expect to
    // find.
    void TableTop(HPDF_REAL y) {
        HPDF_Page_BeginText(FPage);
        HPDF_Page_MoveTextPos(FPage, 24, y);
        HPDF_Page_SetTextLeading(FPage, 12);
        HPDF_Page_SetFontAndSize(FPage, FHeaderFont, 12);
        HPDF_Page_ShowTextNextLine(FPage, PDFLine(FHeaderLine).c_str());
        HPDF_Page_SetFontAndSize(FPage, FRowFont, 12);
        FPDF.Check();
    }

    std::vector<size_t> FWidths;
    std::string FHeaderLine;
    TPDFDocument FPDF;
    HPDF_Font FRowFont = nullptr;
    HPDF_Font FHeaderFont = nullptr;
    HPDF_Page FPage = nullptr;
    HPDF_REAL FWidth = 0;
    HPDF_REAL FHeight = 0;
};

}  // namespace

// Reads all cells now and returns a call that holds only copies, so it can run later without
// touching the table or its view.
std::function<std::string()> ExportTablePDFMaker(const TExportTable& table) {
    // Only the rows the document shows are read.
    const bool cut = table.RowCount > CPDFMaxRows;
    TExportTable shown = table;
    shown.RowCount = std::min(table.RowCount, CPDFMaxRows);
    // Shared, so that copying the returned function does not copy every cell.
    auto cells = std::make_shared<TCellTexts>(CellTexts(shown));
    std::vector<std::string> headers;
    for (size_t i = 0; i < table.ColumnCount; ++i) headers.push_back(HeaderCell(table, i));
    return [cells, headers = std::move(headers), caption = table.Caption, header = table.Header,
            rows = shown.RowCount, columns = table.ColumnCount, cut] {
        TTablePDFWriter writer(caption, header, headers, cells->Widths, cut);
        std::vector<std::string> line(columns);
        for (int row = 0; row < rows; ++row) {
            for (size_t i = 0; i < columns; ++i) line[i] = cells->At(i, row, columns);
            writer.Row(line);
        }
        return writer.Finish();
    };
}

void ExportTablePDF(std::string& stream, const TExportTable& table) { stream += ExportTablePDFMaker(table)(); }

std::string TExportStream::PDF() {
    Open();
    const std::unique_ptr<TExportStream, void (*)(TExportStream*)> close(this, [](TExportStream* stream) {
        stream->FOpen = false;
        stream->CloseRows();
    });
    // The widths of the rows shown, and whether there are more: the rows are read twice.
    std::vector<size_t> widths;
    for (const std::string& header : FColumnHeaders) widths.push_back(Utf8Length(header) + 5);
    std::vector<std::string> cells;
    int rows = 0;
    bool cut = false;
    while (Next(cells)) {
        // One row beyond the limit is read just to learn that the document is cut; it is neither
        // counted nor measured.
        if (rows == CPDFMaxRows) {
            cut = true;
            break;
        }
        ++rows;
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            if (const size_t length = Utf8Length(cells[i]); length > widths[i]) widths[i] = length + 5;
    }
    // Back to the first row, now that the widths are known; the second pass draws as many rows as
    // the first one counted.
    Rewind();
    std::vector<std::string> headers;
    for (const std::string& header : FColumnHeaders) headers.push_back(ExportLineText(header));
    TTablePDFWriter writer(FCaption, Header(rows > 0), headers, std::move(widths), cut);
    for (int row = 0; row < rows && Next(cells); ++row) writer.Row(cells);
    return writer.Finish();
}

// Header texts are encoded here, but cellHTML must return finished markup. What headerAttribute
// returns follows the tag name directly, so it has to begin with a space when it is not empty.
void ExportTableHTML(std::vector<std::string>& lines, const std::string& id, const TExportTable& table,
                     const std::function<std::string(size_t column)>& headerAttribute,
                     const std::function<std::string(size_t column, int row)>& cellHTML) {
    lines.push_back(Format("<table id=\"%s\">", id));
    lines.push_back("<thead>");
    lines.push_back("<tr>");
    std::string header;
    for (size_t column = 0; column < table.ColumnCount; ++column)
        header += Format("<th%s>%s</th>", headerAttribute(column), HTMLEncode(table.HeaderText(column)));
    lines.push_back(header);
    lines.push_back("</tr>");
    lines.push_back("</thead>");
    lines.push_back("<tbody>");
    for (int row = 0; row < table.RowCount; ++row) {
        std::string text = "<tr>";
        for (size_t column = 0; column < table.ColumnCount; ++column) text += "<td>" + cellHTML(column, row) + "</td>";
        lines.push_back(text + "</tr>");
    }
    lines.push_back("</tbody>");
    lines.push_back("</table>");
}

void WriteExportFile(const std::string& fileName, const std::string& bytes) {
    // The result of write can be ignored, because the streamed version records a failed write
    // itself and raises it after this call returns.
    WriteExportFileStreamed(fileName, [&bytes](const TExportTextSink::TWrite& write) { write(bytes); });
}

void WriteExportFileStreamed(const std::string& fileName,
                             const std::function<void(const TExportTextSink::TWrite& write)>& make) {
    // Written to a new file beside the target and renamed over it: a link at the target is
    // replaced, never followed, and readers never see half a file.
    static std::atomic<unsigned> counter{0};
    // A short name of its own: the target's name may already be as long as names may be.
    const size_t slash = fileName.rfind('/');
    // Keeps the trailing slash, or stays empty for a bare file name, so that the temporary file
    // lands in the target's own folder; a rename works only within one file system.
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // For /data/report.pdf in process 4321 the first name is /data/.export-4321-0.tmp. The
        // counter is shared by all threads, so two exports running at once get different names.
        temporary = Format("%s.export-%d-%u.tmp", folder, int(::getpid()), counter++);
        // O_EXCL makes the call fail when the name exists, even as a link. Only that failure leads
        // to another try, up to 100 names; any other error ends the loop at once.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) RaiseLastOSError("Cannot create file", fileName);
    const auto fail = [&](const char* action) {
        // Closing and unlinking may change errno, so the original error is put back before it is
        // raised.
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        RaiseLastOSError(action, fileName);
    };
    // The callback can only answer false, so the cause is kept here until make has returned.
    int writeError = 0;
    try {
        make([&](std::string_view bytes) {
            for (size_t written = 0; written < bytes.size();) {
                // A write may take fewer bytes than it was given; the loop goes on from where it
                // stopped.
                const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A write that returns zero sets no errno, so it is reported as a full disk.
                    writeError = n == 0 ? ENOSPC : errno;
                    return false;
                }
                written += size_t(n);
            }
            return true;
        });
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        // An exception from make leaves the existing target as it was, and the temporary file is
        // removed.
        throw;
    }
    if (writeError != 0) {
        errno = writeError;
        fail("Cannot write file");
    }
    const int closed = ::close(fd);
    // Cleared before the result is tested so that fail does not close the descriptor twice. Close
    // itself can report a delayed write error, so it is checked before the rename.
    fd = -1;
    if (closed != 0) fail("Cannot write file");
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) fail("Cannot write file");
}

void WriteExportFile(const std::string& fileName, const std::function<void(std::string& bytes)>& make) {
    std::string bytes;
    // The bytes are complete before any file is created, so an exception here leaves the disk
    // untouched.
    make(bytes);
    WriteExportFile(fileName, bytes);
}

}  // namespace varno
