#include "views/JournalFrameUnit.h"

#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

namespace {

constexpr const char* CSection = "JournalFrame";
constexpr const char* CColumnsSection = "ColumnsWidth";
constexpr const char* CAutoreportSection = "Autoreport0";
constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";
// The INI keys of the width of every column but the severity column.
constexpr const char* CColumnKeys[] = {"DateTime", "Source", "User", "Text"};

constexpr size_t Col(TJournalColumn column) { return size_t(column); }

// Unix ms rounded to whole seconds, in local time.
std::string EventTimeText(int64_t ms) {
    const int64_t seconds = ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000);
    return FormatDateTime(CDateTimeFormat, seconds * 1000);
}

std::string SeverityMark(int imageIndex) {
    switch (imageIndex) {
        case 10: return "!";
        case 11: return "!!!";
        default: return {};
    }
}

// The GUID of a stored source or user; false for an empty one. Text that is no GUID reads as
// the GUID of nothing that exists.
bool StoredGUID(const std::string& text, TGUID& guid) {
    if (text.empty()) return false;
    if (!TryStringToGUID(text, guid)) {
        guid = TGUID{};
        return true;
    }
    return !guid.IsEmpty();
}

bool UsersExist() { return GUsers && !GUsers->empty(); }

bool Contains(const std::string& text, const std::string& upperFilter, std::string& buffer) {
    return UpperCaseTo(text, buffer).find(upperFilter) != std::string::npos;
}

// Distinct GUID texts of one read, looked up without a copy of the column's text.
class TInterned {
public:
    TInterned(std::vector<std::string>& keys) : FKeys(keys) {}
    int32_t Id(std::string_view text) {
        auto found = FIds.find(text);
        if (found != FIds.end()) return found->second;
        const auto id = int32_t(FKeys.size());
        FKeys.emplace_back(text);
        FIds.emplace(FKeys.back(), id);
        return id;
    }

private:
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::vector<std::string>& FKeys;
    std::unordered_map<std::string, int32_t, THash, std::equal_to<>> FIds;
};

std::string_view ColumnView(TSQLiteStatement& query, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.Handle(), column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(query.Handle(), column))) : std::string_view();
}

}  // namespace

void RegisterJournalFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSJournal, "Event journal"},
            {&_RSJournalFile, "Journal file"},
            {&_RSJournalSaved, "Journal saved"},
            {&_RSEvent, "Event"},
            {&_RSUserNotFound, "<deleted user>"},
            {&_RSSourceNotFound, "<deleted source>"},
            {&_RSJournalDateTimeColumn, "Datetime"},
            {&_RSJournalSourceColumn, "Source"},
            {&_RSJournalUserColumn, "User"},
            {&_RSJournalTextColumn, "Text"},
            {&_RSUpdateJournalHint, "Update journal"},
            {&_RSSaveJournalHint, "Save journal"},
            {&_RSEventTypesMenu, "Event types"},
            {&_RSInfoSeverityMenu, "Informational"},
            {&_RSWarningSeverityMenu, "Warnings"},
            {&_RSErrorSeverityMenu, "Errors"},
            {&_RSSortMenu, "Sort"},
            {&_RSAscendingMenu, "Old data first"},
            {&_RSDescendingMenu, "New data first"},
            {&_RSAutoResizeColumnsMenu, "Automatic columns width"},
            {&_RSSaveAsTextMenu, "Save as text"},
            {&_RSSaveAsCSVMenu, "Save as csv (excel-compliant)"},
            {&_RSSaveAsPDFMenu, "Save as PDF"},
            {&_RSSourceFilterText, "Source filter: %s"},
            {&_RSEmptySourceFilterText, "Set source filter"},
            {&_RSUserFilterText, "User filter: %s"},
            {&_RSEmptyUserFilterText, "Set user filter"},
            {&_RSTextFilterText, "Text filter: %s"},
            {&_RSEmptyTextFilterText, "Set text filter"},
            {&_RSSourceFilter, "Source filter"},
            {&_RSUserFilter, "User filter"},
            {&_RSTextFilter, "Text filter"},
            {&_RSEnterFilter, "Enter a string to filter (or an empty string to disable filtering)"},
            {&_RSJournalEventsTypeChanged, "events type"},
            {&_RSJournalRecordFilter, "events filter"},
            {&_RSExcludedSeverity, "Excluded events: %s"},
            {&_RSExcludedInformational, "informational"},
            {&_RSExcludedWarning, "warnings"},
            {&_RSExcludedError, "errors"},
            {&_RSAppliedFilters, "Filters: %s"},
            {&_RSAppliedSourceFilter, "source (%s)"},
            {&_RSAppliedUserFilter, "user (%s)"},
            {&_RSAppliedTextFilter, "text (%s)"},
            {&journalview::_RSJournalTableOrderChanged, "events sort"},
            {&journalview::_RSJournalAutoResizeColumnsChanged, "automatic columns width"},
            {&journalview::_RSJournalAutoreportSettingsChanged, "automatic report settings changed"},
        });
    });
}

// --- Automatic report --------------------------------------------------------------------------

TAutoreportJournal::TAutoreportJournal(TJournalFrame* frame) : TAutoreportTable(frame), FJournal(frame) {}

// --- Construction ------------------------------------------------------------------------------

TJournalFrame::TJournalFrame(bool aPersistent)
    : TAttachableFrame(aPersistent), FConnection(std::make_unique<TSQLiteConnection>()) {
    SetCaption(_RSJournal());
    FColumns = {{"", CSeverityColumnWidth, true},
                {_RSJournalDateTimeColumn(), 64, true},
                {_RSJournalSourceColumn(), 64, true},
                {_RSJournalUserColumn(), 64, true},
                {_RSJournalTextColumn(), 64, true}};
    SetPeriod(std::floor(NowDateTime()), std::floor(NowDateTime()) + EncodeTime(23, 59, 59));
    // Sized once with automatic widths, which are then off.
    AutoResizeColumns = true;
    AdjustTable();
    GridResize(Width());
    AutoResizeColumns = false;
    FAutoreportJournal = std::make_unique<TAutoreportJournal>(this);
}

TJournalFrame::~TJournalFrame() = default;

std::string TJournalFrame::ConfigDirectory() {
    return SubConfigDirectory("journals");
}

void TJournalFrame::SaveAttachableFrameIfPersistent() {
    if (Persistent()) SaveJournal();
}

// --- Rows --------------------------------------------------------------------------------------

void TJournalFrame::UpdateTable() {
    const int64_t start = PeriodStart();
    const int64_t end = PeriodEnd();
    FOpen = false;
    FDateTimes.clear();
    FSeverities.clear();
    FSourceIds.clear();
    FUserIds.clear();
    FSourceKeys.clear();
    FUserKeys.clear();
    FTexts.clear();
    FRowPositions.clear();
    // A connection of the view's own: reading never holds up the journal's writer (WAL).
    if (!FConnection->Connected()) {
        FConnection->Open(TJournal::DatabaseFile(), {"PRAGMA busy_timeout = 60000"},
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE);
    }
    std::string sql = "SELECT\n";
    for (const char* field : {"DateTime", "Severity", "Source", "User", "Text"}) sql += Format("[%s],\n", field);
    sql += "[rowid]\nFROM\n";
    sql += Format("[%s]\n", "Events");
    sql += "WHERE\n";
    sql += Format("([%s]>=%d)\n", "DateTime", start);
    sql += "AND\n";
    sql += Format("([%s]<=%d)\n", "DateTime", end);
    sql += "ORDER BY\n";
    sql += Format("[%s],\n", "DateTime");
    sql += "[rowid]";
    TSQLiteStatement query(*FConnection, sql);
    TInterned sources(FSourceKeys), users(FUserKeys);
    while (query.Step()) {
        FDateTimes.push_back(query.ColumnInt64(0));
        FSeverities.push_back(query.ColumnInt64(1));
        FSourceIds.push_back(sources.Id(ColumnView(query, 2)));
        FUserIds.push_back(users.Id(ColumnView(query, 3)));
        const std::string_view text = ColumnView(query, 4);
        FTexts.push_back(IsValidUtf8(text) ? std::string(text) : Utf8Encode(Utf8Decode(text)));
    }
    FOpen = true;
    ShowTable();
}

void TJournalFrame::ShowTable() {
    if (!FOpen) return;
    FSources.assign(FSourceKeys.size(), std::nullopt);
    FUsers.assign(FUserKeys.size(), std::nullopt);
    FRowPositions.clear();
    const int32_t count = int32_t(FDateTimes.size());
    FRowPositions.reserve(size_t(count));
    const std::string source = UpperCase(SourceFilter);
    const std::string user = UpperCase(UserFilter);
    const std::string text = UpperCase(TextFilter);
    std::string buffer;
    // Records are in ascending order of time and insertion; descending walks them backwards.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t record = Ascending ? i : count - 1 - i;
        const int64_t severity = FSeverities[size_t(record)];
        if ((severity == 0 && !InfoSeverity) || (severity == 1 && !WarningSeverity) ||
            (severity == 2 && !ErrorSeverity))
            continue;
        if (!source.empty()) {
            const std::string& name = SourceNameOf(size_t(record));
            if (name.empty() || !Contains(name, source, buffer)) continue;
        }
        if (!user.empty()) {
            const std::string& name = UserNameOf(size_t(record));
            if (name.empty() || !Contains(name, user, buffer)) continue;
        }
        if (!text.empty() && !Contains(FTexts[size_t(record)], text, buffer)) continue;
        FRowPositions.push_back(record);
    }
    FRowPositions.shrink_to_fit();
    AdjustTable();
}

void TJournalFrame::AdjustTable() {
    FColumns[Col(TJournalColumn::User)].Visible = UsersExist();
    FColumns[Col(TJournalColumn::Severity)].Width = CSeverityColumnWidth;
    GridResize(Width());
}

void TJournalFrame::GridResize(double gridWidth) {
    if (!AutoResizeColumns) return;
    int visible = 0;
    for (size_t i = 1; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) ++visible;
    if (visible == 0) return;
    const TJournalColumnState& severity = FColumns[Col(TJournalColumn::Severity)];
    const double width = (gridWidth - (severity.Visible ? severity.Width : 0) - 18 - (2 * visible + 1)) / visible;
    for (size_t i = 1; i < FColumns.size(); ++i) FColumns[i].Width = width;
}

void TJournalFrame::UpdateJournalFromWebInterface(TDateTime start, TDateTime end) {
    UpdateJournalFromAutoreport(start, end);
}

void TJournalFrame::UpdateJournalFromAutoreport(TDateTime start, TDateTime end) {
    SetPeriod(start, end);
    UpdateTable();
}

void TJournalFrame::UpdateButtonClick() {
    AssertPermission(TUserPermission::upViewJournal);
    UpdateTable();
}

// --- Cells -------------------------------------------------------------------------------------

std::string TJournalFrame::SourceName(const std::string& source) {
    TGUID guid;
    if (!StoredGUID(source, guid)) return {};
    if (guid.IsEmpty()) return _RSSourceNotFound();
    for (const TAttachableFrame* frame : TAttachableFrame::Frames())
        if (frame->Persistent() && frame->GUID() == guid) return frame->Caption();
    if (const TDevice* device = FindDeviceByGUID(guid)) return Format("%s {%s}", device->Name, device->TechNumber);
    if (const TChannel* channel = FindChannelByGUID(guid)) return channel->GetFullPath() + channel->Name;
    if (const TParameter* parameter = FindParameterByGUID(guid)) return parameter->GetShortPath() + parameter->Name;
    return _RSSourceNotFound();
}

std::string TJournalFrame::UserName(const std::string& user) {
    TGUID guid;
    if (!StoredGUID(user, guid)) return {};
    const TUser* found = guid.IsEmpty() ? nullptr : FindUserByGUID(guid);
    return found ? found->Name : _RSUserNotFound();
}

const std::string& TJournalFrame::SourceNameOf(size_t record) const {
    const auto id = size_t(FSourceIds[record]);
    if (id >= FSources.size()) FSources.resize(FSourceKeys.size());
    if (!FSources[id]) FSources[id] = SourceName(FSourceKeys[id]);
    return *FSources[id];
}

const std::string& TJournalFrame::UserNameOf(size_t record) const {
    const auto id = size_t(FUserIds[record]);
    if (id >= FUsers.size()) FUsers.resize(FUserKeys.size());
    if (!FUsers[id]) FUsers[id] = UserName(FUserKeys[id]);
    return *FUsers[id];
}

int TJournalFrame::SeverityImageIndex(int row) const {
    switch (FSeverities[size_t(Record(row))]) {
        case 1: return 10;
        case 2: return 11;
        default: return -1;
    }
}

std::string TJournalFrame::GridGetValue(int column, int row) const {
    if (!FOpen || row < 0 || row >= RowCount()) return {};
    const size_t record = size_t(Record(row));
    switch (TJournalColumn(column)) {
        case TJournalColumn::Severity: {
            const int image = SeverityImageIndex(row);
            return image < 0 ? std::string() : std::to_string(image);
        }
        case TJournalColumn::DateTime: return EventTimeText(FDateTimes[record]);
        case TJournalColumn::Source: return SourceNameOf(record);
        case TJournalColumn::User: return UserNameOf(record);
        case TJournalColumn::Text: return FTexts[record];
    }
    return {};
}

std::string TJournalFrame::EventText(int row) const {
    return GridGetValue(int(TJournalColumn::Text), row);
}

// --- Settings ----------------------------------------------------------------------------------

void TJournalFrame::AssertPermissionAndObjectIfPersistent(TUserPermission permission) const {
    if (!Persistent()) return;
    AssertPermission(permission);
    AssertObjectAccessible(GUID(), Caption());
}

void TJournalFrame::AssertMenuPermission() const {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditJournals);
}

void TJournalFrame::Journal(const TResourceString& detail) const {
    if (Persistent() && GJournal)
        JournalAttachableFrameSettingsChanged(*GJournal, this, detail(), CurrentUser());
}

void TJournalFrame::Changed(const TResourceString& detail) {
    SaveJournal();
    Journal(detail);
}

void TJournalFrame::SetSeverityShown(int severity, bool shown) {
    AssertMenuPermission();
    switch (severity) {
        case 0: InfoSeverity = shown; break;
        case 1: WarningSeverity = shown; break;
        case 2: ErrorSeverity = shown; break;
        default: return;
    }
    Changed(_RSJournalEventsTypeChanged);
    ShowTable();
}

void TJournalFrame::SetAscending(bool ascending) {
    AssertMenuPermission();
    Ascending = ascending;
    Descending = !ascending;
    Changed(journalview::_RSJournalTableOrderChanged);
    ShowTable();
}

void TJournalFrame::SetAutoResizeColumns(bool on, double gridWidth) {
    AssertMenuPermission();
    AutoResizeColumns = on;
    Changed(journalview::_RSJournalAutoResizeColumnsChanged);
    GridResize(gridWidth);
}

void TJournalFrame::SetFilter(TJournalFilter filter, const std::string& value) {
    AssertMenuPermission();
    switch (filter) {
        case TJournalFilter::Source: SourceFilter = value; break;
        case TJournalFilter::User: UserFilter = value; break;
        case TJournalFilter::Text: TextFilter = value; break;
    }
    Changed(_RSJournalRecordFilter);
    ShowTable();
}

void TJournalFrame::AskFilter(TJournalFilter filter) {
    AssertMenuPermission();
    const TResourceString* title = &_RSSourceFilter;
    std::string value = SourceFilter;
    if (filter == TJournalFilter::User) {
        title = &_RSUserFilter;
        value = UserFilter;
    } else if (filter == TJournalFilter::Text) {
        title = &_RSTextFilter;
        value = TextFilter;
    }
    UserInteraction().InputQuery((*title)(), _RSEnterFilter(), value);
    SetFilter(filter, value);
}

std::string TJournalFrame::FilterMenuText(TJournalFilter filter) const {
    switch (filter) {
        case TJournalFilter::Source:
            return SourceFilter.empty() ? _RSEmptySourceFilterText() : Format(_RSSourceFilterText(), SourceFilter);
        case TJournalFilter::User:
            return UserFilter.empty() ? _RSEmptyUserFilterText() : Format(_RSUserFilterText(), UserFilter);
        case TJournalFilter::Text:
            return TextFilter.empty() ? _RSEmptyTextFilterText() : Format(_RSTextFilterText(), TextFilter);
    }
    return {};
}

bool TJournalFrame::FilterMenuChecked(TJournalFilter filter) const {
    switch (filter) {
        case TJournalFilter::Source: return !SourceFilter.empty();
        case TJournalFilter::User: return !UserFilter.empty();
        case TJournalFilter::Text: return !TextFilter.empty();
    }
    return false;
}

void TJournalFrame::AutoreportSettingsChanged() {
    AssertMenuPermission();
    Changed(journalview::_RSJournalAutoreportSettingsChanged);
}

void TJournalFrame::SaveJournal() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    ini.Clear();
    SaveAttachableFrame(ini);
    ini.WriteBool(CSection, "InfoSeverity", InfoSeverity);
    ini.WriteBool(CSection, "WarningSeverity", WarningSeverity);
    ini.WriteBool(CSection, "ErrorSeverity", ErrorSeverity);
    ini.WriteBool(CSection, "Ascending", Ascending);
    ini.WriteBool(CSection, "Descending", Descending);
    ini.WriteString(CSection, "SourceFilter", SourceFilter);
    ini.WriteString(CSection, "UserFilter", UserFilter);
    ini.WriteString(CSection, "TextFilter", TextFilter);
    ini.WriteBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    for (size_t i = 0; i < std::size(CColumnKeys); ++i) ini.WriteFloat(CColumnsSection, CColumnKeys[i], FColumns[i + 1].Width);
    FAutoreportJournal->SaveAutoreport(ini, CAutoreportSection);
    ini.UpdateFile();
}

void TJournalFrame::LoadJournal(const std::string& fileName) {
    TMemIniFile ini(fileName);
    LoadAttachableFrame(ini);
    InfoSeverity = ini.ReadBool(CSection, "InfoSeverity", InfoSeverity);
    WarningSeverity = ini.ReadBool(CSection, "WarningSeverity", WarningSeverity);
    ErrorSeverity = ini.ReadBool(CSection, "ErrorSeverity", ErrorSeverity);
    Ascending = ini.ReadBool(CSection, "Ascending", Ascending);
    Descending = ini.ReadBool(CSection, "Descending", Descending);
    // The two are one radio group: exactly one of them holds.
    if (Ascending == Descending) {
        Ascending = false;
        Descending = true;
    }
    SourceFilter = ini.ReadString(CSection, "SourceFilter", SourceFilter);
    UserFilter = ini.ReadString(CSection, "UserFilter", UserFilter);
    TextFilter = ini.ReadString(CSection, "TextFilter", TextFilter);
    AutoResizeColumns = ini.ReadBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    for (size_t i = 0; i < std::size(CColumnKeys); ++i) {
        const double width = ini.ReadFloat(CColumnsSection, CColumnKeys[i], FColumns[i + 1].Width);
        if (std::isfinite(width) && width >= 0) FColumns[i + 1].Width = width;
    }
    FAutoreportJournal->LoadAutoreport(ini, CAutoreportSection);
    AdjustTable();
}

// --- Exports -----------------------------------------------------------------------------------

std::string TJournalFrame::ExportHeader(const TUser* user) const {
    std::string header;
    if (!FDateTimes.empty()) {
        header = Format("%s - %s", EventTimeText(FDateTimes.front()), EventTimeText(FDateTimes.back()));
    } else {
        header = Format(_RSNoDataForPeriod(),
                        FormatDateTime(CDateTimeFormat, std::trunc(StartDate) + (StartTime - std::floor(StartTime))),
                        FormatDateTime(CDateTimeFormat, std::trunc(EndDate) + (EndTime - std::floor(EndTime))));
    }
    std::vector<std::string> excluded;
    if (!InfoSeverity) excluded.push_back(_RSExcludedInformational());
    if (!WarningSeverity) excluded.push_back(_RSExcludedWarning());
    if (!ErrorSeverity) excluded.push_back(_RSExcludedError());
    if (!excluded.empty()) header += "\n" + Format(_RSExcludedSeverity(), JoinStrings(excluded, ", "));
    std::vector<std::string> filters;
    if (!SourceFilter.empty()) filters.push_back(Format(_RSAppliedSourceFilter(), SourceFilter));
    if (!UserFilter.empty()) filters.push_back(Format(_RSAppliedUserFilter(), UserFilter));
    if (!TextFilter.empty()) filters.push_back(Format(_RSAppliedTextFilter(), TextFilter));
    if (!filters.empty()) header += "\n" + Format(_RSAppliedFilters(), JoinStrings(filters, ", "));
    if (user) header += "\n" + Format(_RSReportByUserAt(), user->Name, FormatDateTime(CDateTimeFormat, NowDateTime()));
    return header;
}

std::vector<size_t> TJournalFrame::VisibleColumns() const {
    std::vector<size_t> result;
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) result.push_back(i);
    return result;
}

TExportTable TJournalFrame::ExportTable(const std::vector<size_t>& visible, const TUser* user) const {
    TExportTable table;
    table.Caption = Caption();
    table.Header = ExportHeader(user);
    table.ColumnCount = visible.size();
    table.RowCount = RowCount();
    table.LeftAligned = true;
    table.HeaderText = [this, visible](size_t i) { return FColumns[visible[i]].Header; };
    table.Cell = [this, visible](size_t i, int row) {
        if (visible[i] == Col(TJournalColumn::Severity)) return SeverityMark(SeverityImageIndex(row));
        return GridGetValue(int(visible[i]), row);
    };
    return table;
}

void TJournalFrame::SaveJournalTXT(std::string& stream, const TUser* user) const {
    ExportTableTXT(stream, ExportTable(VisibleColumns(), user));
}

void TJournalFrame::SaveJournalCSV(std::string& stream, const TUser* user) const {
    ExportTableCSV(stream, ExportTable(VisibleColumns(), user));
}

void TJournalFrame::SaveJournalPDF(std::string& stream, const TUser* user) const {
    ExportTablePDF(stream, ExportTable(VisibleColumns(), user));
}

void TJournalFrame::SaveJournalTXT(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveJournalTXT(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TJournalFrame::SaveJournalCSV(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveJournalCSV(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TJournalFrame::SaveJournalPDF(const std::string& fileName, const TUser* user) const {
    std::string bytes;
    SaveJournalPDF(bytes, user);
    WriteExportFile(fileName, bytes);
}

void TJournalFrame::ExportJournalHTMForWebInterface(std::vector<std::string>& lines) const {
    const std::vector<size_t> visible = VisibleColumns();
    const TExportTable table = ExportTable(visible, nullptr);
    ExportTableHTML(
        lines, "journal", table,
        [&](size_t i) {
            return visible[i] == Col(TJournalColumn::Severity) ? std::string(" class=\"severity\"") : std::string();
        },
        [&](size_t i, int row) {
            if (visible[i] != Col(TJournalColumn::Severity)) return HTMLEncode(GridGetValue(int(visible[i]), row));
            const int image = SeverityImageIndex(row);
            if (image < 0) return std::string();
            if (!Persistent()) return SeverityMark(image);
            return Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(), "ImageList", image);
        });
}

// --- Start-up restore --------------------------------------------------------------------------

void RestoreJournalFrames() {
    RestoreFramesFromFolder(
        TJournalFrame::ConfigDirectory(), [] { return std::make_unique<TJournalFrame>(true); },
        [](TAttachableFrame& frame, const std::string& path) { static_cast<TJournalFrame&>(frame).LoadJournal(path); });
}

}  // namespace varno
