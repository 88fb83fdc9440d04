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
        size_t end = pos;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
        for (char32_t c : Utf8Decode(utf8.substr(pos, end - pos))) {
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
    const std::string& At(size_t column, int row, size_t columns) const { return Cells[size_t(row) * columns + column]; }
};

TCellTexts CellTexts(const TExportTable& table) {
    TCellTexts texts;
    texts.Cells.reserve(size_t(std::max(table.RowCount, 0)) * table.ColumnCount);
    for (size_t column = 0; column < table.ColumnCount; ++column)
        texts.Widths.push_back(Utf8Length(table.HeaderText(column)) + 5);
    for (int row = 0; row < table.RowCount; ++row)
        for (size_t column = 0; column < table.ColumnCount; ++column) {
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

void ToExportLine(std::string& text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
}

std::string ExportLineText(std::string_view text) {
    std::string out(text);
    ToExportLine(out);
    return out;
}

std::vector<size_t> ExportTableWidths(const TExportTable& table) { return CellTexts(table).Widths; }

namespace {
constexpr size_t CExportBlock = 64 * 1024;
}  // namespace

TExportTextSink::TExportTextSink(bool csv, TWrite write, bool leftAligned)
    : FCSV(csv), FLeftAligned(leftAligned), FWrite(std::move(write)) {
    FBlock.reserve(CExportBlock + 1024);
}

TExportTextSink::~TExportTextSink() = default;

bool TExportTextSink::Flush() {
    if (!FStopped && !FBlock.empty() && !FWrite(FBlock)) FStopped = true;
    FBlock.clear();
    return !FStopped;
}

bool TExportTextSink::Text(std::string_view utf8) {
    if (FStopped) return false;
    if (FCSV) AppendUTF16LE(FBlock, utf8);
    else FBlock.append(utf8);
    return FBlock.size() < CExportBlock || Flush();
}

bool TExportTextSink::Begin(const std::string& caption, const std::string& header) {
    FBlock += FCSV ? "\xFF\xFE" : "\xEF\xBB\xBF";
    return Text(caption + "\n" + header + "\n\n\n");
}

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
        const size_t length = Utf8Length(cells[i]);
        const size_t padding = widths[i] > length ? widths[i] - length : 0;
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
    return FBlock.size() < CExportBlock || Flush();
}

bool TExportTextSink::End() { return Flush(); }

// Where a stepped export stands between its blocks.
struct TExportStream::TSteps {
    std::string Pending;
    std::unique_ptr<TExportTextSink> Sink;
    std::vector<size_t> Widths;
    std::vector<std::string> Cells;
    bool More = false;
};

TExportStream::TExportStream() = default;
TExportStream::~TExportStream() = default;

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
        for (const std::string& header : FColumnHeaders) steps.Widths.push_back(Utf8Length(header) + 5);
        bool hasRows = false;
        if (!FCSV) MeasureRows(steps.Widths, hasRows);
        steps.More = NextRow(steps.Cells);
        if (FCSV) hasRows = steps.More;
        std::vector<std::string> headers;
        for (const std::string& header : FColumnHeaders) headers.push_back(ExportLineText(header));
        steps.Sink->Begin(FCaption, Header(hasRows));
        steps.Sink->Row(headers, steps.Widths);
    }
    TSteps& steps = *FSteps;
    while (steps.Pending.empty() && steps.More) {
        steps.Sink->Row(steps.Cells, steps.Widths);
        steps.More = NextRow(steps.Cells);
    }
    if (!steps.More && FOpen) {
        steps.Sink->End();
        FOpen = false;
        CloseRows();
    }
    last = !FOpen;
    block.swap(steps.Pending);
    steps.Pending.clear();
}

void TExportStream::Open() {
    if (FOpen) return;
    OpenRows();
    FOpen = true;
}

bool TExportStream::Run(const TWrite& write) {
    Open();
    const std::unique_ptr<TExportStream, void (*)(TExportStream*)> close(this, [](TExportStream* stream) {
        stream->FOpen = false;
        stream->CloseRows();
    });
    TExportTextSink sink(FCSV, write, FLeftAligned);
    std::vector<size_t> widths;
    for (const std::string& header : FColumnHeaders) widths.push_back(Utf8Length(header) + 5);
    std::vector<std::string> cells;
    bool hasRows = false;
    if (!FCSV) MeasureRows(widths, hasRows);
    const bool first = NextRow(cells);
    if (FCSV) hasRows = first;
    std::vector<std::string> headers;
    for (const std::string& header : FColumnHeaders) headers.push_back(ExportLineText(header));
    bool written = sink.Begin(FCaption, Header(hasRows)) && sink.Row(headers, widths);
    for (bool more = first; written && more; more = NextRow(cells)) written = sink.Row(cells, widths);
    return written && sink.End();
}

void TExportStream::MeasureRows(std::vector<size_t>& widths, bool& hasRows) {
    std::vector<std::string> cells;
    // ExportLineText keeps the length, so a cell's width is the view's text's.
    while (NextRow(cells)) {
        hasRows = true;
        for (size_t i = 0; i < cells.size(); ++i)
            if (const size_t length = Utf8Length(cells[i]); length > widths[i]) widths[i] = length + 5;
    }
    Rewind();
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

void ExportTablePDF(std::string& stream, const TExportTable& table) {
    const TCellTexts cells = CellTexts(table);
    const std::vector<size_t>& widths = cells.Widths;
    auto line = [&](auto&& cell) {
        std::string text;
        for (size_t i = 0; i < table.ColumnCount; ++i) text += Utf8PadRight(cell(i), widths[i]);
        return text;
    };
    const std::string headerLine = line([&](size_t column) { return HeaderCell(table, column); });

    TPDFDocument pdf;
    pdf.StartTextExport();
    HPDF_Font textFont = pdf.LoadFont(CPDFTextFont);
    HPDF_Font captionFont = pdf.LoadFont(CPDFCaptionFont);
    HPDF_Font rowFont = pdf.LoadFont(CPDFRowFont);
    HPDF_Font headerFont = pdf.LoadFont(CPDFHeaderFont);

    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
    pdf.Check();
    HPDF_REAL width = HPDF_Page_GetWidth(page);
    const HPDF_REAL height = HPDF_Page_GetHeight(page);
    size_t total = 0;
    for (size_t w : widths) total += w;
    HPDF_Page_SetFontAndSize(page, rowFont, 12);
    // The row font is monospaced: one letter's width times the line's length.
    const HPDF_REAL tableWidth = HPDF_Page_TextWidth(page, "A") * HPDF_REAL(total) + 24 + 24;
    if (tableWidth > width) {
        width = std::min(tableWidth, CPDFMaxPageWidth);
        HPDF_Page_SetWidth(page, width);
    }
    pdf.Check();

    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, 24, height - 24);
    HPDF_Page_SetTextLeading(page, 12);
    HPDF_Page_SetFontAndSize(page, captionFont, 12);
    HPDF_Page_ShowTextNextLine(page, PDFLine(table.Caption).c_str());
    HPDF_Page_SetFontAndSize(page, textFont, 12);
    for (const std::string& headerText : SplitString(table.Header, '\n'))
        HPDF_Page_ShowTextNextLine(page, PDFLine(headerText).c_str());
    for (int i = 0; i < 3; ++i) HPDF_Page_ShowTextNextLine(page, "");
    HPDF_Page_EndText(page);
    pdf.Check();

    const HPDF_REAL logoHeight = DrawPDFLogo(pdf, page, width, height);

    auto tableTop = [&](HPDF_REAL y) {
        HPDF_Page_BeginText(page);
        HPDF_Page_MoveTextPos(page, 24, y);
        HPDF_Page_SetTextLeading(page, 12);
        HPDF_Page_SetFontAndSize(page, headerFont, 12);
        HPDF_Page_ShowTextNextLine(page, PDFLine(headerLine).c_str());
        HPDF_Page_SetFontAndSize(page, rowFont, 12);
        pdf.Check();
    };
    tableTop(height - logoHeight - 24);
    for (int row = 0; row < table.RowCount; ++row) {
        if (HPDF_Page_GetCurrentTextPos(page).y < 24) {
            HPDF_Page_EndText(page);
            page = HPDF_AddPage(pdf);
            HPDF_Page_SetWidth(page, width);
            HPDF_Page_SetHeight(page, height);
            tableTop(height - 24);
        }
        HPDF_Page_ShowTextNextLine(page, PDFLine(line([&](size_t column) { return cells.At(column, row, table.ColumnCount); })).c_str());
        pdf.Check();
    }
    HPDF_Page_EndText(page);
    pdf.Check();
    stream += SavePDFToMemoryStream(pdf);
}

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
    // Written to a new file beside the target and renamed over it: a link at the target is
    // replaced, never followed, and readers never see half a file.
    static std::atomic<unsigned> counter{0};
    // A short name of its own: the target's name may already be as long as names may be.
    const size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = Format("%s.export-%d-%u.tmp", folder, int(::getpid()), counter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) RaiseLastOSError("Cannot create file", fileName);
    const auto fail = [&](const char* action) {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        RaiseLastOSError(action, fileName);
    };
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            fail("Cannot write file");
        }
        written += size_t(n);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("Cannot write file");
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) fail("Cannot write file");
}

void WriteExportFile(const std::string& fileName, const std::function<void(std::string& bytes)>& make) {
    std::string bytes;
    make(bytes);
    WriteExportFile(fileName, bytes);
}

}  // namespace varno
