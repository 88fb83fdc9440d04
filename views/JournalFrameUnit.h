// The journal view: the events of the event journal for a period as a table of severity, time,
// source, user and message, with severity, source, user and text filters and a sort order; its
// settings file, start-up restore, exports (text, CSV, PDF, HTML) and its automatic report. It
// reads the journal database through a connection of its own, so the journal's writer thread is
// never held up. The desktop widget shows what this class holds; the service and the web server
// use it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/AutoreportUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "views/TableExportUnit.h"
#include "views/ViewPeriodUnit.h"

namespace varno {

class TJournalFrame;
class TSQLiteConnection;
class TUser;

RESOURCESTRING(_RSJournal, "Журнал событий");
RESOURCESTRING(_RSJournalFile, "Файл журнала");
RESOURCESTRING(_RSJournalSaved, "Журнал сохранён");
RESOURCESTRING(_RSEvent, "Событие");
RESOURCESTRING(_RSUserNotFound, "<пользователь удалён>");
RESOURCESTRING(_RSSourceNotFound, "<объект удалён>");
RESOURCESTRING(_RSJournalDateTimeColumn, "Дата/время");
RESOURCESTRING(_RSJournalSourceColumn, "Объект");
RESOURCESTRING(_RSJournalUserColumn, "Пользователь");
RESOURCESTRING(_RSJournalTextColumn, "Сообщение");
RESOURCESTRING(_RSUpdateJournalHint, "Вывести события");
RESOURCESTRING(_RSSaveJournalHint, "Сохранить журнал");
RESOURCESTRING(_RSEventTypesMenu, "Тип событий");
RESOURCESTRING(_RSInfoSeverityMenu, "Информационные");
RESOURCESTRING(_RSWarningSeverityMenu, "Предупреждения");
RESOURCESTRING(_RSErrorSeverityMenu, "Ошибки");
RESOURCESTRING(_RSSortMenu, "Сортировка");
RESOURCESTRING(_RSAscendingMenu, "Сначала старые данные");
RESOURCESTRING(_RSDescendingMenu, "Сначала новые данные");
RESOURCESTRING(_RSAutoResizeColumnsMenu, "Автоматически выдерживать ширину столбцов");
RESOURCESTRING(_RSSaveAsTextMenu, "Сохранить в текстовом формате");
RESOURCESTRING(_RSSaveAsCSVMenu, "Сохранить в csv-формате (excel-совместимом)");
RESOURCESTRING(_RSSaveAsPDFMenu, "Сохранить в формате pdf");
RESOURCESTRING(_RSSourceFilterText, "Фильтр по объекту: %s");
RESOURCESTRING(_RSEmptySourceFilterText, "Задать фильтр по объекту");
RESOURCESTRING(_RSUserFilterText, "Фильтр по пользователю: %s");
RESOURCESTRING(_RSEmptyUserFilterText, "Задать фильтр по пользователю");
RESOURCESTRING(_RSTextFilterText, "Фильтр по сообщению: %s");
RESOURCESTRING(_RSEmptyTextFilterText, "Задать фильтр по сообщению");
RESOURCESTRING(_RSSourceFilter, "Фильтр по объекту");
RESOURCESTRING(_RSUserFilter, "Фильтр по пользователю");
RESOURCESTRING(_RSTextFilter, "Фильтр по сообщению");
RESOURCESTRING(_RSEnterFilter, "Введите строку для фильтрации (или пустую строку для отключения фильтра)");
RESOURCESTRING(_RSJournalEventsTypeChanged, "тип выводимых событий");
RESOURCESTRING(_RSJournalRecordFilter, "фильтр записей");
RESOURCESTRING(_RSExcludedSeverity, "Исключённые события: %s");
RESOURCESTRING(_RSExcludedInformational, "информационные");
RESOURCESTRING(_RSExcludedWarning, "предупреждения");
RESOURCESTRING(_RSExcludedError, "ошибки");
RESOURCESTRING(_RSAppliedFilters, "Фильтры: %s");
RESOURCESTRING(_RSAppliedSourceFilter, "объект (%s)");
RESOURCESTRING(_RSAppliedUserFilter, "пользователь (%s)");
RESOURCESTRING(_RSAppliedTextFilter, "сообщение (%s)");

// The grid view has details of these names with other English texts.
namespace journalview {
RESOURCESTRING(_RSJournalTableOrderChanged, "сортировка записей");
RESOURCESTRING(_RSJournalAutoResizeColumnsChanged, "автоматическое выравнивание столбцов");
RESOURCESTRING(_RSJournalAutoreportSettingsChanged, "изменены настройки автоматического отчёта");
}  // namespace journalview

void RegisterJournalFrameStrings();

// The journal's automatic report: text, CSV and PDF files.
class TAutoreportJournal : public TAutoreportTable {
public:
    explicit TAutoreportJournal(TJournalFrame* frame = nullptr);
    TJournalFrame* Journal() const { return FJournal; }

    // Runs with the report's run unit (views/AutoreportRunUnit).
    void Execute(const TSchedule& schedule) override;

private:
    TJournalFrame* FJournal;
};

enum class TJournalColumn { Severity, DateTime, Source, User, Text };
enum class TJournalFilter { Source, User, Text };

struct TJournalColumnState {
    std::string Header;
    double Width = 64;
    bool Visible = true;
};

inline constexpr double CSeverityColumnWidth = 22;

class TJournalFrame : public TAttachableFrame, public TViewPeriod {
public:
    explicit TJournalFrame(bool aPersistent);
    ~TJournalFrame() override;

    TAutoreportJournal& AutoreportJournal() const { return *FAutoreportJournal; }
    TAutoreport& Autoreport() const { return *FAutoreportJournal; }

    // <views' folder>/journals, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 14; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteJournals; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditJournals; }
    void SaveAttachableFrameIfPersistent() override;

    // --- Rows ----------------------------------------------------------------------------------
    // Reads the period's events, then ShowTable. A database error reaches the caller.
    void UpdateTable();
    // Order and filters over the rows read; nothing while no rows were read.
    void ShowTable();
    // The user column while accounts exist; equal widths when they are automatic.
    void AdjustTable();
    // Local date-times; the date edits take the whole days, the time edits the fractions.
    void UpdateJournalFromWebInterface(TDateTime start, TDateTime end);
    void UpdateJournalFromAutoreport(TDateTime start, TDateTime end);
    // The update button: upViewJournal for every journal view, then UpdateTable.
    void UpdateButtonClick();

    bool TableOpen() const { return FOpen; }
    // Events of the period before the filters.
    int QueryRowCount() const { return int(FDateTimes.size()); }
    // Rows shown, and the record of each.
    int RowCount() const { return int(FRowPositions.size()); }
    const std::vector<int32_t>& RowPositions() const { return FRowPositions; }
    // 10 for a warning, 11 for an error, -1 for anything else.
    int SeverityImageIndex(int row) const;
    // The text of a cell (the severity column gives the image index as a number, or nothing).
    std::string GridGetValue(int column, int row) const;
    // The message of a row as the double click shows it.
    std::string EventText(int row) const;
    // The name of an event's source (braced GUID text): a persistent window's caption, a
    // device's name and number, a channel's or parameter's path and name, else
    // "<объект удалён>"; empty for no source.
    static std::string SourceName(const std::string& source);
    // The user's name, "<пользователь удалён>", or empty for no user.
    static std::string UserName(const std::string& user);

    const std::vector<TJournalColumnState>& Columns() const { return FColumns; }
    std::vector<TJournalColumnState>& Columns() { return FColumns; }
    void GridResize(double gridWidth);

    // --- Settings (each change checks upEditJournals, saves, journals and refreshes) -----------
    bool InfoSeverity = true;
    bool WarningSeverity = true;
    bool ErrorSeverity = true;
    bool Ascending = false;
    bool Descending = true;
    bool AutoResizeColumns = false;
    std::string SourceFilter;
    std::string UserFilter;
    std::string TextFilter;

    // Severity 0, 1 or 2.
    void SetSeverityShown(int severity, bool shown);
    void SetAscending(bool ascending);
    void SetAutoResizeColumns(bool on, double gridWidth);
    // An empty value switches the filter off.
    void SetFilter(TJournalFilter filter, const std::string& value);
    // Asks through the user-interaction interface; whatever the answer, saves, journals and
    // shows the table again.
    void AskFilter(TJournalFilter filter);
    // The filter menu's item texts and checks; the user item only while the user column shows.
    std::string FilterMenuText(TJournalFilter filter) const;
    bool FilterMenuChecked(TJournalFilter filter) const;
    bool UserFilterVisible() const { return FColumns[size_t(TJournalColumn::User)].Visible; }
    // Before the settings, filter and save menus open.
    void AssertMenuPermission() const;
    void AutoreportSettingsChanged();

    // For a persistent view the permission and the window's access for the current user.
    void AssertPermissionAndObjectIfPersistent(TUserPermission permission) const;

    // Persistent views only; the others save nothing.
    void SaveJournal();
    void LoadJournal(const std::string& fileName);

    // --- Exports -------------------------------------------------------------------------------
    std::string ExportHeader(const TUser* user) const;
    // Append to Stream.
    void SaveJournalTXT(std::string& stream, const TUser* user) const;
    void SaveJournalCSV(std::string& stream, const TUser* user) const;
    void SaveJournalPDF(std::string& stream, const TUser* user) const;
    // The PDF of SaveJournalPDF with the rows read now (main thread), drawn when the maker runs.
    std::function<std::string()> JournalPDFMaker(const TUser* user) const;
    // Write the file whole, replacing it.
    void SaveJournalTXT(const std::string& fileName, const TUser* user) const;
    void SaveJournalCSV(const std::string& fileName, const TUser* user) const;
    void SaveJournalPDF(const std::string& fileName, const TUser* user) const;
    void ExportJournalHTMForWebInterface(std::vector<std::string>& lines) const;
    // The web download of the period as TXT or CSV, written as its events are read from a
    // read-only cursor of its own, the bytes those of SaveJournalTXT or SaveJournalCSV after
    // UpdateJournalFromWebInterface. Sets the period as that does, but reads no events into the
    // view: its table closes until the next update.
    std::unique_ptr<TExportStream> WebExportStream(bool csv, const TUser* user, TDateTime start, TDateTime end);

protected:
    std::unique_ptr<TAutoreportJournal> FAutoreportJournal;

private:
    void Journal(const TResourceString& detail) const;
    void Changed(const TResourceString& detail);
    int32_t Record(int row) const { return FRowPositions[size_t(row)]; }
    std::vector<size_t> VisibleColumns() const;
    TExportTable ExportTable(const std::vector<size_t>& visible, const TUser* user) const;
    // The export header's first line for a period without events, and its lines after the first.
    std::string NoEventsHeader() const;
    std::string HeaderTail(const TUser* user) const;
    // No rows read, as before the first update.
    void CloseTable();

    std::unique_ptr<TSQLiteConnection> FConnection;
    std::vector<TJournalColumnState> FColumns;
    // The period's events in time order, one entry per record.
    bool FOpen = false;
    std::vector<int64_t> FDateTimes;
    std::vector<int64_t> FSeverities;
    // Sources and users as indexes into the distinct GUID texts of the period.
    std::vector<int32_t> FSourceIds;
    std::vector<int32_t> FUserIds;
    std::vector<std::string> FSourceKeys;
    std::vector<std::string> FUserKeys;
    std::vector<std::string> FTexts;
    std::vector<int32_t> FRowPositions;
    // Names resolved during one display pass, by index.
    mutable std::vector<std::optional<std::string>> FSources;
    mutable std::vector<std::optional<std::string>> FUsers;
    const std::string& SourceNameOf(size_t record) const;
    const std::string& UserNameOf(size_t record) const;
};

// Re-creates every persistent journal view from the files of its folder, owned by the
// application object. A file that cannot be loaded is journalled and skipped.
void RestoreJournalFrames();

}  // namespace varno
