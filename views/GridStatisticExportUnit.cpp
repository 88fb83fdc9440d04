// The grid view's exports: fixed-width text, TAB-separated UTF-16 text, PDF and the web page's
// HTML table. Every export renders the rows and visible columns exactly as the grid shows them.
#include <cmath>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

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

TExportTable TGridStatisticFrame::ExportTable(const std::vector<size_t>& visible, const TUser* user) const {
    TExportTable table;
    table.Caption = Caption();
    table.Header = ExportHeader(user);
    table.ColumnCount = visible.size();
    table.RowCount = FRowCount;
    table.HeaderText = [this, visible](size_t i) { return ExportHeaderText(visible[i]); };
    table.Cell = [this, visible](size_t i, int row) { return ExportCell(visible[i], row); };
    return table;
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
    ExportTableTXT(stream, ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridCSV(std::string& stream, const TUser* user) const {
    ExportTableCSV(stream, ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridPDF(std::string& stream, const TUser* user) const {
    ExportTablePDF(stream, ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridTXT(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridTXT(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TGridStatisticFrame::SaveGridCSV(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridCSV(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TGridStatisticFrame::SaveGridPDF(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveGridPDF(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TGridStatisticFrame::ExportGridHTMForWebInterface(std::vector<std::string>& lines) const {
    const std::vector<size_t> visible = VisibleColumns();
    ExportTableHTML(
        lines, "grid", ExportTable(visible, nullptr),
        [&](size_t i) {
            return FColumns[visible[i]].Kind == TGridColumnKind::DataSource ? std::string(" class=\"datasource\"")
                                                                            : std::string();
        },
        [&](size_t i, int row) {
            const size_t column = visible[i];
            if (FColumns[column].Kind != TGridColumnKind::DataSource) return HTMLEncode(GridGetValue(int(column), row));
            const int image = DataSourceImageIndex(row);
            return image < 0 ? std::string()
                             : Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(),
                                      "ImageList", image);
        });
}

}  // namespace varno
