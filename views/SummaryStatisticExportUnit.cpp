// The summary view's exports: UTF-8 text, A4 portrait PDF and the web page's HTML lines. Every
// export writes the displayed lines as they stand; nothing is summarized again for it.
#include <hpdf.h>

#include <cmath>

#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "views/PDFUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

namespace {

constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";
constexpr const char* CUtf8BOM = "\xEF\xBB\xBF";

// Rounds to the nearest whole second before formatting, halves away from zero: 1499 ms is shown as
// second 1 and 1500 ms as second 2.
std::string LocalTimeText(int64_t ms) {
    return FormatDateTime(CDateTimeFormat, int64_t(std::llround(double(ms) / 1000.0) * 1000));
}

}  // namespace

// The order of these lines is relied on: SummaryPDFMaker prints the first one, the caption, in
// bold, and inserts its notice in front of the two blank lines at the end. The range is that of
// the data last summarized, not the period now set in the view.
void TSummaryStatisticFrame::ExportHeader(TSummaryLines& lines, const TUser* user) const {
    lines.push_back({Caption(), TSummaryLineKind::Header});
    lines.push_back({Format("%s - %s", LocalTimeText(FStartDataTimestamp), LocalTimeText(FEndDataTimestamp)),
                     TSummaryLineKind::Range});
    // A chunk that rounds to zero seconds reads as the whole period: 499 ms does, 500 ms is given
    // as a span.
    const std::string chunk = std::llround(double(FTimeChunk) / 1000.0) != 0 ? SpanText(FTimeChunk) : _RSSummaryWholePeriod();
    lines.push_back({Format(_RSSummaryDataChunk(), chunk), TSummaryLineKind::Chunk});
    if (user)
        lines.push_back({Format(_RSReportByUserAt(), user->Name, FormatDateTime(CDateTimeFormat, NowDateTime())),
                         TSummaryLineKind::User});
    lines.push_back({});
    lines.push_back({});
}

void TSummaryStatisticFrame::SaveSummaryTXT(std::string& stream, const TUser* user) const {
    TSummaryLines header;
    ExportHeader(header, user);
    // The sink accepts every block, so the whole text, byte order mark included, is appended to
    // the stream.
    WriteSummaryText(header, FLines, [&stream](std::string_view bytes) {
        stream.append(bytes);
        return true;
    });
}

namespace {

// The text export of lines made already: it shares them, so the view may change or go meanwhile.
class TSummaryTXTStream : public TExportStream {
public:
    TSummaryTXTStream(TSummaryLines header, TSummaryText lines) : FHeader(std::move(header)), FLines(std::move(lines)) {}

protected:
    // The row hooks yield nothing: a summary is plain lines and not a table, so WriteExport and
    // Step take the text straight from FHeader and FLines.
    void OpenRows() override {}
    void Rewind() override {}
    bool NextRow(std::vector<std::string>&) override { return false; }
    std::string Header(bool) const override { return {}; }
    void CloseRows() override {}
    bool WriteExport(const TWrite& write) override { return WriteSummaryText(FHeader, FLines, write); }
    // The same bytes as WriteExport, a block each time the reader has taken the one before.
    void Step(std::string& block, bool& last) override {
        // The size is tested before a line is added, so a block may pass 64 KB by the rest of its
        // last line.
        constexpr size_t CBlock = 64 * 1024;
        block.clear();
        // FNext is zero just for the first block, so the byte order mark is written once.
        if (FNext == 0) block = "\xEF\xBB\xBF";
        const size_t total = FHeader.size() + FLines.size();
        while (FNext < total && block.size() < CBlock) {
            // FNext runs through the header and then on into the view's lines: after a header of 6
            // lines, FNext 6 is FLines[0].
            block += FNext < FHeader.size() ? FHeader[FNext].Text : FLines[FNext - FHeader.size()].Text;
            block += '\n';
            ++FNext;
        }
        // Set together with the block that holds the final line, so no empty block has to follow
        // it.
        last = FNext >= total;
    }

private:
    TSummaryLines FHeader;
    TSummaryText FLines;
    size_t FNext = 0;
};

}  // namespace

std::unique_ptr<TExportStream> TSummaryStatisticFrame::SummaryTXTStream(const TUser* user) const {
    TSummaryLines header;
    ExportHeader(header, user);
    return std::make_unique<TSummaryTXTStream>(std::move(header), FLines);
}

void TSummaryStatisticFrame::SaveSummaryPDF(std::string& stream, const TUser* user) const {
    // Makes and runs the maker at once, so the document is drawn from the lines as they are now.
    stream += SummaryPDFMaker(user)();
}

std::function<std::string()> TSummaryStatisticFrame::SummaryPDFMaker(const TUser* user) const {
    TSummaryLines header;
    ExportHeader(header, user);
    // The lines the document shows are copied now; it is drawn when the maker runs.
    const bool cut = FLines.size() > size_t(CPDFMaxRows);
    // The notice that rows were cut goes in front of the header's two closing blank lines. The
    // place is taken from the end again for each notice line, so several of them keep their order.
    if (cut)
        for (const std::string& line : PDFRowsCutLines(CPDFMaxRows))
            header.insert(header.end() - 2, {line, TSummaryLineKind::Chunk});
    // The text shares its reports: its lines are made as the document is drawn.
    return [header = std::move(header), lines = FLines] {
        TPDFDocument pdf;
        pdf.StartTextExport();
        HPDF_Font textFont = pdf.LoadFont(CPDFTextFont);
        HPDF_Font boldFont = pdf.LoadFont(CPDFCaptionFont);
        HPDF_Page page = HPDF_AddPage(pdf);
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        pdf.Check();
        const HPDF_REAL width = HPDF_Page_GetWidth(page);
        const HPDF_REAL height = HPDF_Page_GetHeight(page);
        HPDF_Page_BeginText(page);
        // A PDF page is measured in points from its bottom left corner, so the top margin is
        // height - 24, about 818 on an A4 page of 842.
        HPDF_Page_MoveTextPos(page, 24, height - 24);
        // The leading is the step of ShowTextNextLine, which moves down before it writes: the
        // caption stands 12 points below the starting position.
        HPDF_Page_SetTextLeading(page, 12);
        HPDF_Page_SetFontAndSize(page, boldFont, 12);
        HPDF_Page_ShowTextNextLine(page, PDFLine(header[0].Text).c_str());
        HPDF_Page_SetFontAndSize(page, textFont, 12);
        for (size_t i = 1; i < header.size(); ++i) HPDF_Page_ShowTextNextLine(page, PDFLine(header[i].Text).c_str());
        for (int i = 0; i < 3; ++i) HPDF_Page_ShowTextNextLine(page, "");
        // The text object ends before the logo and a new one begins after it, because libHaru
        // refuses images inside a text object.
        HPDF_Page_EndText(page);
        pdf.Check();

        const HPDF_REAL logoHeight = DrawPDFLogo(pdf, page, width, height);
        HPDF_Page_BeginText(page);
        HPDF_Page_MoveTextPos(page, 24, height - logoHeight - 24);
        HPDF_Page_SetFontAndSize(page, textFont, 12);
        size_t shown = 0;
        lines.ForEach([&](const TSummaryLine& line) {
            if (shown++ == size_t(CPDFMaxRows)) return false;
            // The position is that of the line before. At y = 24 one more line still fits and
            // lands at 12; the next call then finds 12 and starts a new page.
            if (HPDF_Page_GetCurrentTextPos(page).y < 24) {
                HPDF_Page_EndText(page);
                page = HPDF_AddPage(pdf);
                HPDF_Page_SetWidth(page, width);
                HPDF_Page_SetHeight(page, height);
                HPDF_Page_BeginText(page);
                HPDF_Page_MoveTextPos(page, 24, height - 24);
                // Leading and font belong to a page's own state. The leading is set here for the
                // new page, the font just below for each line.
                HPDF_Page_SetTextLeading(page, 12);
            }
            HPDF_Page_SetFontAndSize(page, line.Kind == TSummaryLineKind::ChunkHeader ? boldFont : textFont, 12);
            HPDF_Page_ShowTextNextLine(page, PDFLine(line.Text).c_str());
            pdf.Check();
            return true;
        });
        // Closes the text object of whichever page the loop ended on, since page is replaced at a
        // page break.
        HPDF_Page_EndText(page);
        pdf.Check();
        return SavePDFToMemoryStream(pdf);
    };
}

void TSummaryStatisticFrame::SaveSummaryTXT(const std::string& fileName, const TUser* user) const {
    // Written as it is made: a long summary's text is never held whole.
    TSummaryLines header;
    ExportHeader(header, user);
    WriteExportFileStreamed(fileName, [&](const TExportTextSink::TWrite& write) { WriteSummaryText(header, FLines, write); });
}

void TSummaryStatisticFrame::SaveSummaryPDF(const std::string& fileName, const TUser* user) const {
    // Unlike the text, the PDF is built whole in memory before its bytes go to the file.
    WriteExportFile(fileName, [&](std::string& bytes) { SaveSummaryPDF(bytes, user); });
}

void TSummaryStatisticFrame::ExportSummaryHTMForWebInterface(std::vector<std::string>& lines) const {
    lines.push_back("<div id=\"summary\">");
    FLines.ForEach([&lines](const TSummaryLine& line) {
        // Names and units come from instruments and peers.
        if (line.Kind == TSummaryLineKind::None) lines.push_back(HTMLEncode(line.Text));
        else lines.push_back(Format("<span class=\"%s\">%s</span>", SummaryLineKindName(line.Kind), HTMLEncode(line.Text)));
        // Blank lines have the kind None and add an empty string, so this break is what makes them
        // visible on the page.
        lines.push_back("<br>");
        return true;
    });
    lines.push_back("</div>");
}

}  // namespace varno
