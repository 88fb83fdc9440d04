// The grid view's exports: fixed-width text, TAB-separated UTF-16 text, PDF and the web page's
// HTML table. Every export renders the rows and visible columns exactly as the grid shows them.
#include <hpdf.h>

#include <cstdio>
#include <fstream>

#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/PDFUnit.h"

namespace varno {

namespace {

constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";

// The mark of a data-source image in the text and PDF exports.
std::string SourceMark(int imageIndex) {
    switch (imageIndex) {
        case 7: return "RT";
        case 6: return "AS";
        case 17: return "MS";
        default: return {};
    }
}

// A cell of the TAB-separated export stays one cell on one line.
std::string CSVCell(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

void AppendUTF16LE(std::string& out, std::string_view utf8) {
    for (char32_t c : Utf8Decode(utf8)) {
        auto unit = [&out](uint16_t u) {
            out += char(u & 0xFF);
            out += char(u >> 8);
        };
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(uint16_t(0xD800 + (c >> 10)));
            unit(uint16_t(0xDC00 + (c & 0x3FF)));
        } else {
            unit(uint16_t(c));
        }
    }
}

void WriteWholeFile(const std::string& fileName, const std::string& bytes) {
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file) RaiseLastOSError("Cannot create file", fileName);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    if (!file) RaiseLastOSError("Cannot write file", fileName);
}

}  // namespace

std::vector<size_t> TGridStatisticFrame::VisibleColumns() const {
    std::vector<size_t> result;
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) result.push_back(i);
    return result;
}

std::string TGridStatisticFrame::ExportHeaderText(size_t column) const {
    return FColumns[column].Kind == TGridColumnKind::DataSource ? std::string() : FColumns[column].Header;
}

std::string TGridStatisticFrame::ExportCell(size_t column, int row) const {
    if (FColumns[column].Kind == TGridColumnKind::DataSource) return SourceMark(DataSourceImageIndex(row));
    return GridGetValue(int(column), row);
}

std::vector<size_t> TGridStatisticFrame::ExportWidths(const std::vector<size_t>& visible) const {
    std::vector<size_t> widths;
    for (size_t column : visible) {
        size_t width = Utf8Length(ExportHeaderText(column)) + 5;
        for (int row = 0; row < FRowCount; ++row) {
            const size_t length = Utf8Length(GridGetValue(int(column), row));
            if (length > width) width = length + 5;
        }
        widths.push_back(width);
    }
    return widths;
}

std::string TGridStatisticFrame::ExportHeader(const TUser* user) const {
    const std::string start = FormatDateTime(CDateTimeFormat, std::trunc(StartDate) + (StartTime - std::floor(StartTime)));
    const std::string end = FormatDateTime(CDateTimeFormat, std::trunc(EndDate) + (EndTime - std::floor(EndTime)));
    std::string header = FRowCount > 0 ? Format("%s - %s", start, end) : Format(_RSNoDataForPeriod(), start, end);
    if (!Comment.empty()) header += "\n" + Comment;
    if (user) header += "\n" + Format(_RSReportByUserAt(), user->Name, FormatDateTime(CDateTimeFormat, NowDateTime()));
    return header;
}

void TGridStatisticFrame::SaveGridTXT(std::string& stream, const TUser* user) const {
    const std::vector<size_t> visible = VisibleColumns();
    const std::vector<size_t> widths = ExportWidths(visible);
    std::string text = "\xEF\xBB\xBF" + Caption() + "\n" + ExportHeader(user) + "\n\n\n";
    for (size_t i = 0; i < visible.size(); ++i) text += Utf8PadLeft(ExportHeaderText(visible[i]), widths[i]);
    text += "\n";
    for (int row = 0; row < FRowCount; ++row) {
        for (size_t i = 0; i < visible.size(); ++i) text += Utf8PadLeft(ExportCell(visible[i], row), widths[i]);
        text += "\n";
    }
    stream += text;
}

void TGridStatisticFrame::SaveGridCSV(std::string& stream, const TUser* user) const {
    const std::vector<size_t> visible = VisibleColumns();
    std::string text = Caption() + "\n" + ExportHeader(user) + "\n\n\n";
    for (size_t column : visible) text += CSVCell(ExportHeaderText(column)) + "\t";
    text += "\n";
    for (int row = 0; row < FRowCount; ++row) {
        for (size_t column : visible) text += CSVCell(ExportCell(column, row)) + "\t";
        text += "\n";
    }
    std::string bytes = "\xFF\xFE";
    AppendUTF16LE(bytes, text);
    stream += bytes;
}

void TGridStatisticFrame::SaveGridPDF(std::string& stream, const TUser* user) const {
    const std::vector<size_t> visible = VisibleColumns();
    const std::vector<size_t> widths = ExportWidths(visible);
    auto line = [&](auto&& cell) {
        std::string text;
        for (size_t i = 0; i < visible.size(); ++i) text += Utf8PadRight(cell(visible[i]), widths[i]);
        return text;
    };
    const std::string headerLine = line([&](size_t column) { return ExportHeaderText(column); });

    TPDFDocument pdf;
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_UseUTFEncodings(pdf);
    HPDF_SetCurrentEncoder(pdf, "UTF-8");
    pdf.Check();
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
    const HPDF_REAL tableWidth = HPDF_Page_TextWidth(page, std::string(total, 'A').c_str()) + 24 + 24;
    if (tableWidth > width) {
        width = tableWidth;
        HPDF_Page_SetWidth(page, width);
    }
    pdf.Check();

    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, 24, height - 24);
    HPDF_Page_SetTextLeading(page, 12);
    HPDF_Page_SetFontAndSize(page, captionFont, 12);
    HPDF_Page_ShowTextNextLine(page, Caption().c_str());
    HPDF_Page_SetFontAndSize(page, textFont, 12);
    for (const std::string& headerText : SplitString(ExportHeader(user), '\n'))
        HPDF_Page_ShowTextNextLine(page, headerText.c_str());
    for (int i = 0; i < 3; ++i) HPDF_Page_ShowTextNextLine(page, "");
    HPDF_Page_EndText(page);
    pdf.Check();

    HPDF_REAL logoHeight = 0;
    if (ImagesDataModule && ImagesDataModule->CommonImageList.Count() > 1) {
        const TImageListItem& logo = ImagesDataModule->CommonImageList.Item(1);
        HPDF_Image image = HPDF_LoadPngImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(logo.PNG.data()),
                                                    HPDF_UINT(logo.PNG.size()));
        pdf.Check();
        const HPDF_REAL logoWidth = HPDF_REAL(HPDF_Image_GetWidth(image));
        logoHeight = HPDF_REAL(HPDF_Image_GetHeight(image));
        HPDF_Page_DrawImage(page, image, width - logoWidth - 24, height - logoHeight - 24, logoWidth, logoHeight);
        pdf.Check();
    }

    auto tableTop = [&](HPDF_REAL y) {
        HPDF_Page_BeginText(page);
        HPDF_Page_MoveTextPos(page, 24, y);
        HPDF_Page_SetTextLeading(page, 12);
        HPDF_Page_SetFontAndSize(page, headerFont, 12);
        HPDF_Page_ShowTextNextLine(page, headerLine.c_str());
        HPDF_Page_SetFontAndSize(page, rowFont, 12);
        pdf.Check();
    };
    tableTop(height - logoHeight - 24);
    for (int row = 0; row < FRowCount; ++row) {
        if (HPDF_Page_GetCurrentTextPos(page).y < 24) {
            HPDF_Page_EndText(page);
            page = HPDF_AddPage(pdf);
            HPDF_Page_SetWidth(page, width);
            HPDF_Page_SetHeight(page, height);
            tableTop(height - 24);
        }
        HPDF_Page_ShowTextNextLine(page, line([&](size_t column) { return ExportCell(column, row); }).c_str());
        pdf.Check();
    }
    HPDF_Page_EndText(page);
    pdf.Check();
    stream += SavePDFToMemoryStream(pdf);
}

void TGridStatisticFrame::SaveGridTXT(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridTXT(bytes, user);
    WriteWholeFile(fileName, bytes);
}

void TGridStatisticFrame::SaveGridCSV(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridCSV(bytes, user);
    WriteWholeFile(fileName, bytes);
}

void TGridStatisticFrame::SaveGridPDF(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridPDF(bytes, user);
    WriteWholeFile(fileName, bytes);
}

void TGridStatisticFrame::ExportGridHTMForWebInterface(std::vector<std::string>& lines) const {
    const std::vector<size_t> visible = VisibleColumns();
    lines.push_back("<table id=\"grid\">");
    lines.push_back("<thead>");
    lines.push_back("<tr>");
    std::string header;
    for (size_t column : visible) {
        const bool source = FColumns[column].Kind == TGridColumnKind::DataSource;
        header += Format("<th%s>%s</th>", source ? " class=\"datasource\"" : "", HTMLEncode(ExportHeaderText(column)));
    }
    lines.push_back(header);
    lines.push_back("</tr>");
    lines.push_back("</thead>");
    lines.push_back("<tbody>");
    for (int row = 0; row < FRowCount; ++row) {
        std::string text = "<tr>";
        for (size_t column : visible) {
            text += "<td>";
            if (FColumns[column].Kind == TGridColumnKind::DataSource) {
                const int image = DataSourceImageIndex(row);
                if (image >= 0)
                    text += Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(),
                                   "ImageList", image);
            } else {
                text += HTMLEncode(GridGetValue(int(column), row));
            }
            text += "</td>";
        }
        lines.push_back(text + "</tr>");
    }
    lines.push_back("</tbody>");
    lines.push_back("</table>");
}

}  // namespace varno
