/*
 * Shows the events of one period of the journal database as a table that can be filtered, sorted
 * and exported. UpdateTable reads the whole period, oldest first, into parallel per-record arrays;
 * ShowTable then lists in FRowPositions the records that pass the filters, in the chosen order, so
 * a change of filter or order needs no new query. Cells and the TXT, CSV, PDF and HTML exports go
 * from row to record through that list. The web export stream instead reads the database itself,
 * with copies of the settings and names, and leaves the view closed until its next update. The
 * setters check permission, save the settings to the view's INI file, journal the change and then
 * refresh the table.
 */
#include "views/JournalFrameUnit.h"

#include <cmath>
#include <memory>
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
#include "storage/SQLiteRowsUnit.h"
#include "storage/SQLiteUnit.h"
#include "views/BoolKeysUnit.h"
#include "views/FrameSettingsUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

namespace {

constexpr const char* CSection = "JournalFrame";
constexpr const char* CColumnsSection = "ColumnsWidth";
constexpr const char* CAutoreportSection = "Autoreport0";
// The seconds must stay the last two characters for TEventTimeTexts to write them in place; with
// another ending its check fails and each time is formatted in full.
constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";
// The INI keys of the width of every column but the severity column.
constexpr const char* CColumnKeys[] = {"DateTime", "Source", "User", "Text"};
// The severities shown and the order, in the order of the settings file.
constexpr TBoolKey<TJournalFrame> CShownKeys[] = {
    {"InfoSeverity", &TJournalFrame::InfoSeverity},
    {"WarningSeverity", &TJournalFrame::WarningSeverity},
    {"ErrorSeverity", &TJournalFrame::ErrorSeverity},
    {"Ascending", &TJournalFrame::Ascending},
    {"Descending", &TJournalFrame::Descending},
};

constexpr size_t Col(TJournalColumn column) { return size_t(column); }

// Halves round towards the later second on both sides of 1970, so rounding does not shift at zero:
// 1500 gives 2, -1500 gives -(1999 / 1000) = -1, and -1501 gives -(2000 / 1000) = -2.
int64_t RoundedSeconds(int64_t ms) { return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000); }

// Unix ms rounded to whole seconds, in local time.
std::string EventTimeText(int64_t ms) { return FormatDateTime(CDateTimeFormat, RoundedSeconds(ms) * 1000); }

// EventTimeText of times that come in runs within one minute, as a journal's do: a minute whose
// first and last second read as that minute is formatted once, and its seconds written in.
class TEventTimeTexts {
public:
    // Valid until the next call.
    std::string_view Text(int64_t ms) {
        // If 125 s is formatted first and reads as second 5, FMinute becomes 120. Then 179 only
        // has "59" written into FText, while 180 is 60 past FMinute and is formatted anew. A time
        // before FMinute is formatted anew too, so descending runs work as well.
        const int64_t seconds = RoundedSeconds(ms);
        if (!FMinuteKnown || seconds < FMinute || seconds - FMinute >= 60) {
            FormatMinute(seconds);
        } else {
            const auto second = int(seconds - FMinute);
            // FormatMinute has made sure that FText ends in two digits whenever FMinuteKnown
            // holds, so these two positions exist and are the seconds.
            FText[FText.size() - 2] = char('0' + second / 10);
            FText[FText.size() - 1] = char('0' + second % 10);
        }
        return FText;
    }

private:
    // Formats the time in full and then decides whether its minute may be reused. Each early
    // return leaves FMinuteKnown false, which costs speed but not correctness: the next call
    // simply formats again.
    void FormatMinute(int64_t seconds) {
        FText = EventTimeText(seconds * 1000);
        // Cleared before the checks, as FText already belongs to the new time while FMinute still
        // belongs to the old one.
        FMinuteKnown = false;
        const size_t size = FText.size();
        if (size < 2 || !IsDigit(FText[size - 2]) || !IsDigit(FText[size - 1])) return;
        const int second = (FText[size - 2] - '0') * 10 + (FText[size - 1] - '0');
        if (second >= 60) return;
        // Every second between two that read as the minute's first and last reads as that minute.
        const std::string_view minute(FText.data(), size - 2);
        // The second is taken from the text, not from the Unix time, so the minute starts where
        // local time says it does. Comparing both ends catches a minute within which the local
        // offset changes.
        const std::string first = EventTimeText((seconds - second) * 1000);
        const std::string last = EventTimeText((seconds - second + 59) * 1000);
        FMinuteKnown = first.size() == size && last.size() == size && first.starts_with(minute) &&
                       last.starts_with(minute) && first.ends_with("00") && last.ends_with("59");
        // Set even when the minute is not known; Text tests FMinuteKnown first, so the value is
        // not used then.
        FMinute = seconds - second;
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    std::string FText;
    bool FMinuteKnown = false;
    int64_t FMinute = 0;
};

// 10 for a warning, 11 for an error, -1 for anything else.
int SeverityImage(int64_t severity) {
    switch (severity) {
        case 1: return 10;
        case 2: return 11;
        default: return -1;
    }
}

// Takes the image index from SeverityImage, not the severity itself; -1 gives an empty mark.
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
    // Callers tell three cases apart: false means nobody is named and the cell stays empty; true
    // with an empty GUID means unreadable text, shown as not found; true with any other GUID is to
    // be looked up. A stored GUID that is itself empty counts as nobody.
    if (text.empty()) return false;
    if (!TryStringToGUID(text, guid)) {
        guid = TGUID{};
        return true;
    }
    return !guid.IsEmpty();
}

// Decides whether the User column is visible; GUsers may be null.
bool UsersExist() { return GUsers && !GUsers->empty(); }

// upperFilter must already be in upper case, as TRowFilter's constructor makes it. The buffer is
// scratch space that callers pass again for each row to save allocations.
bool Contains(const std::string& text, const std::string& upperFilter, std::string& buffer) {
    return UpperCaseTo(text, buffer).find(upperFilter) != std::string::npos;
}

// Distinct GUID texts of one read, looked up without a copy of the column's text.
class TInterned {
public:
    // Keeps a reference, so the vector must outlive this object. An id is the key's index in it:
    // texts A, B, A give ids 0, 1, 0 and keys {A, B}.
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
    // is_transparent, together with equal_to<>, lets find take a string_view without building a
    // string. The standard guarantees that a string and a view of the same characters hash alike.
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::vector<std::string>& FKeys;
    std::unordered_map<std::string, int32_t, THash, std::equal_to<>> FIds;
};

// The view points into SQLite's memory and ends with the row: the next step, reset or finalize
// makes it invalid. The text is asked for before its length so that the length is that of the
// UTF-8 form. NULL reads as empty.
std::string_view ColumnView(TSQLiteStatement& query, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.Handle(), column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(query.Handle(), column))) : std::string_view();
}

// The period's events in the order of time and writing, or its reverse: date-time, severity,
// source, user and message. Bounds: the period's first and last event times come first in every
// row, read in the rows' own snapshot.
std::string EventsSQL(int64_t start, int64_t end, bool descending, bool bounds) {
    // Both ends belong to the period. The same condition serves the rows and the two bounds, so
    // the bounds cover exactly the rows returned.
    const std::string period = Format("WHERE\n([%s]>=%d)\nAND\n([%s]<=%d)\n", "DateTime", start, "DateTime", end);
    std::string sql = "SELECT\n";
    // The bounds take columns 0 and 1 and move DateTime from column 0 to column 2; readers must
    // add that offset. A period without events returns no row at all, so no bounds either.
    if (bounds)
        for (const char* bound : {"MIN", "MAX"})
            sql += Format("(SELECT %s([%s]) FROM [%s]\n%s),\n", bound, "DateTime", "Events", period);
    for (const char* field : {"DateTime", "Severity", "Source", "User", "Text"}) sql += Format("[%s],\n", field);
    sql += "[rowid]\nFROM\n";
    sql += Format("[%s]\n", "Events");
    sql += period;
    sql += "ORDER BY\n";
    // Both sort keys take the direction. With DESC on DateTime alone, events of the same
    // millisecond would keep their writing order, and the result would not be the exact reverse.
    const char* order = descending ? " DESC" : "";
    sql += Format("[%s]%s,\n", "DateTime", order);
    sql += Format("[rowid]%s", order);
    return sql;
}

// The message as the view shows it: bytes that are no UTF-8 replaced. It has as many characters
// as Text has (Utf8Length): each bad byte becomes one.
void AssignEventMessage(std::string& message, std::string_view text) {
    // Valid text, the common case, is copied straight into the buffer message already has; only
    // bad text goes through decoding and encoding.
    if (IsValidUtf8(text)) message.assign(text);
    else message = Utf8Encode(Utf8Decode(text));
}

std::string EventMessage(std::string_view text) {
    std::string message;
    AssignEventMessage(message, text);
    return message;
}

std::string EventsHeader(int64_t first, int64_t last) {
    return Format("%s - %s", EventTimeText(first), EventTimeText(last));
}

// What the view's severity and text filters let through, the texts compared in upper case.
struct TRowFilter {
    // Copies the settings and puts the filters in upper case once, not once per row. Later changes
    // of the view do not reach the copy, which the export stream relies on.
    explicit TRowFilter(const TJournalFrame& view)
        : Info(view.InfoSeverity), Warning(view.WarningSeverity), Error(view.ErrorSeverity),
          Source(UpperCase(view.SourceFilter)), User(UpperCase(view.UserFilter)), Text(UpperCase(view.TextFilter)) {}
    // Only 0, 1 and 2 can be hidden; an event with any other severity is let through whatever the
    // settings say.
    bool Severity(int64_t severity) const {
        return !((severity == 0 && !Info) || (severity == 1 && !Warning) || (severity == 2 && !Error));
    }
    // An empty filter lets everything through; an empty text nothing else.
    static bool Passes(const std::string& text, const std::string& filter, std::string& buffer) {
        return filter.empty() || (!text.empty() && Contains(text, filter, buffer));
    }
    bool Info, Warning, Error;
    std::string Source, User, Text;
};

// One event's cell of the text, CSV and PDF exports: the severity as its mark.
struct TEventCells {
    // The text fields are views and own nothing: what they point to must live until
    // AssignExportCell has copied it.
    int64_t Severity;
    int64_t Time;
    std::string_view Source;
    std::string_view User;
    std::string_view Text;
};

// Writes into the caller's string so that its buffer is reused from row to row. A column number
// outside the enumeration leaves the cell empty.
void AssignExportCell(std::string& cell, size_t column, const TEventCells& event, TEventTimeTexts& times) {
    switch (TJournalColumn(column)) {
        case TJournalColumn::Severity: cell = SeverityMark(SeverityImage(event.Severity)); return;
        case TJournalColumn::DateTime: cell.assign(times.Text(event.Time)); return;
        case TJournalColumn::Source: cell.assign(event.Source); return;
        case TJournalColumn::User: cell.assign(event.User); return;
        case TJournalColumn::Text: cell.assign(event.Text); return;
    }
    cell.clear();
}

// A device named "Pump" with the number "P1" reads "Pump {P1}". The view and TNames both use these
// three functions, so a source has the same name on screen and in a streamed export.
std::string DeviceSourceName(const TDevice& device) { return Format("%s {%s}", device.Name, device.TechNumber); }
std::string ChannelSourceName(const TChannel& channel) { return channel.GetFullPath() + channel.Name; }
std::string ParameterSourceName(const TParameter& parameter) { return parameter.GetShortPath() + parameter.Name; }

// The names SourceName and UserName give, for every window, object and account there is:
// copied on the main thread for a reader on another, first found first as they look.
class TNames {
public:
    // emplace keeps the first entry for a GUID, so the order of filling is the order of
    // precedence: windows, devices, channels, parameters, as in TJournalFrame::SourceName. Change
    // both together.
    TNames() : FSourceNotFound(_RSSourceNotFound()), FUserNotFound(_RSUserNotFound()) {
        for (const TAttachableFrame* frame : TAttachableFrame::Frames())
            if (frame->Persistent()) FSources.emplace(frame->GUID(), frame->Caption());
        if (GDevices) {
            // Three separate passes instead of one nested loop: every device goes in before any
            // channel, and every channel before any parameter.
            for (const auto& device : *GDevices) FSources.emplace(device->GetGUID(), DeviceSourceName(*device));
            for (const auto& device : *GDevices)
                for (const auto& channel : device->Channels)
                    FSources.emplace(channel->GetGUID(), ChannelSourceName(*channel));
            for (const auto& device : *GDevices)
                for (const auto& channel : device->Channels)
                    for (const auto& parameter : channel->Parameters)
                        FSources.emplace(parameter->GetGUID(), ParameterSourceName(*parameter));
        }
        if (GUsers)
            for (const auto& user : *GUsers) FUsers.emplace(user->GUID(), user->Name);
    }
    std::string Source(const std::string& stored) const { return Name(FSources, FSourceNotFound, stored); }
    std::string User(const std::string& stored) const { return Name(FUsers, FUserNotFound, stored); }

private:
    static std::string Name(const std::unordered_map<TGUID, std::string>& names, const std::string& notFound,
                            const std::string& stored) {
        TGUID guid;
        if (!StoredGUID(stored, guid)) return {};
        // An empty GUID here stands for unreadable text and is not looked up, so it gets the
        // not-found text.
        const auto found = guid.IsEmpty() ? names.end() : names.find(guid);
        return found == names.end() ? notFound : found->second;
    }
    std::unordered_map<TGUID, std::string> FSources, FUsers;
    std::string FSourceNotFound, FUserNotFound;
};

// The journal view's TXT or CSV export of a period, its events read from a read snapshot of its
// own and shaped by a copy of the view's settings and the names there were.
class TJournalExportStream final : public TExportStream {
public:
    // The FNames member is filled during this construction from the live windows, devices and
    // users, so the stream has to be created on the main thread, even if its rows are read on
    // another.
    TJournalExportStream(bool csv, const std::string& caption, const TRowFilter& filter)
        : FFilter(filter) {
        FCSV = csv;
        FLeftAligned = true;
        FCaption = caption;
    }
    // FColumns and the headers grow together: entry i of both describes exported column i. The
    // column is an index into the view's columns.
    void AddColumn(size_t column, const std::string& header) {
        FColumns.push_back(column);
        FColumnHeaders.push_back(header);
    }
    // These fields shape the query and the header and are set by WebExportStream; they must be in
    // place before OpenRows runs.
    std::string DatabaseFile;
    int64_t Start = 0, End = 0;
    bool Descending = true;
    std::string NoEventsHeader, HeaderTail;

private:
    // A name with the filter's verdict on it, so the upper-case comparison is made once per cached
    // name and not once per event.
    struct TName {
        std::string Text;
        bool Passes = false;
    };
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    // Last and the pointers in TPassed point into Names. An unordered_map keeps its elements in
    // place when it grows, so they stay valid until Names is cleared.
    struct TNameCache {
        std::unordered_map<std::string, TName, THash, std::equal_to<>> Names;
        // The events of one source or user come in runs: the last name found is tried first.
        const std::pair<const std::string, TName>* Last = nullptr;
    };
    // The fields of EventsSQL from First on: with bounds they follow the two bounds.
    enum { TimeField, SeverityField, SourceField, UserField, TextField };
    // One event that passed the filters; Text is the raw column, valid while the row is.
    struct TPassed {
        int64_t Severity = 0;
        const TName* Source = nullptr;
        const TName* User = nullptr;
        std::string_view Text;
        std::string Message;  // the message as shown, when the text filter needed it
        bool HasMessage = false;
    };

    // Steps to the first row at once because the header, which needs the bounds, precedes the
    // rows. Each row repeats the bounds, so the first is enough; without a row FHasEvents stays
    // false and Header uses NoEventsHeader.
    void OpenRows() override {
        FSource = std::make_unique<TSQLiteReadSnapshot>(DatabaseFile);
        FRows = std::make_unique<TSQLiteStatement>(
            FSource->Connection(),
            EventsSQL(Start, End, Descending, true));
        FRowReady = FRows->Step();
        FHasEvents = FRowReady;
        if (FHasEvents) {
            FFirst = FRows->ColumnInt64(0);
            FLast = FRows->ColumnInt64(1);
        }
    }
    // Goes back to the first row on the same snapshot and leaves it ready, as OpenRows does. The
    // bounds and FHasEvents stay as they were read.
    void Rewind() override {
        FRows->Reset();
        FRowReady = FRows->Step();
    }
    // The statement goes first, as it was prepared on the snapshot's connection.
    void CloseRows() override {
        FRows.reset();
        FSource.reset();
    }
    std::string Header(bool) const override {
        // The period's events before the filters name it, as in the view.
        return (FHasEvents ? EventsHeader(FFirst, FLast) : NoEventsHeader) + HeaderTail;
    }
    // Tries the last name, then the cache, then TNames. Sources and users have separate caches and
    // each is asked once per row, so clearing one cannot invalidate the pointer just taken from
    // the other.
    const TName& Named(TNameCache& cache, std::string_view stored, const std::string& filter,
                       std::string (TNames::*name)(const std::string&) const) {
        if (cache.Last && cache.Last->first == stored) return cache.Last->second;
        auto found = cache.Names.find(stored);
        if (found == cache.Names.end()) {
            // A journal of countless distinct sources holds no more names than this at a time.
            if (cache.Names.size() >= 4096) cache.Names.clear();
            const std::string key(stored);
            // The member pointer chooses TNames::Source or TNames::User, so one routine serves
            // both columns.
            TName named{(FNames.*name)(key)};
            named.Passes = TRowFilter::Passes(named.Text, filter, FBuffer);
            found = cache.Names.emplace(key, std::move(named)).first;
        }
        // Set on every way through here, and so also after the cache was cleared, when the old
        // Last pointed to an element that is gone.
        cache.Last = &*found;
        return found->second;
    }
    // Whether the row under Rows (its fields from First on) passes the filters, with what they read.
    bool Passes(TSQLiteStatement& rows, int first, TPassed& event) {
        // The tests run from cheap to dear, and the message is decoded only if the severity and
        // both names pass. On false, event is only partly filled and must not be used.
        event.Severity = rows.ColumnInt64(first + SeverityField);
        if (!FFilter.Severity(event.Severity)) return false;
        event.Source = &Named(FSourceNames, ColumnView(rows, first + SourceField), FFilter.Source, &TNames::Source);
        if (!event.Source->Passes) return false;
        event.User = &Named(FUserNames, ColumnView(rows, first + UserField), FFilter.User, &TNames::User);
        if (!event.User->Passes) return false;
        event.Text = ColumnView(rows, first + TextField);
        // Tells NextRow that Message already holds this row's text. It has to be set for each row,
        // since FEvent is reused and still carries the previous message.
        event.HasMessage = !FFilter.Text.empty();
        if (event.HasMessage) {
            AssignEventMessage(event.Message, event.Text);
            if (!TRowFilter::Passes(event.Message, FFilter.Text, FBuffer)) return false;
        }
        return true;
    }
    // On entry FRowReady says whether FRows stands on a row not yet handed out. Rows that fail the
    // filters are stepped over. At the end FRowReady stays false, so a further call returns false
    // without stepping the finished statement again.
    bool NextRow(std::vector<std::string>& cells) override {
        for (; FRowReady; FRowReady = FRows->Step()) {
            // 2 skips the bounds in columns 0 and 1, which OpenRows asks for.
            if (!Passes(*FRows, 2, FEvent)) continue;
            if (!FEvent.HasMessage) AssignEventMessage(FEvent.Message, FEvent.Text);
            const TEventCells cellsOf{FEvent.Severity, FRows->ColumnInt64(2 + TimeField), FEvent.Source->Text,
                                      FEvent.User->Text, FEvent.Message};
            cells.resize(FColumns.size());
            for (size_t i = 0; i < FColumns.size(); ++i) {
                AssignExportCell(cells[i], FColumns[i], cellsOf, FTimes);
                ToExportLine(cells[i]);
            }
            // Moves on only after the cells have been copied, because the event's raw text is a
            // view into the current row.
            FRowReady = FRows->Step();
            return true;
        }
        return false;
    }
    TRowFilter FFilter;
    TNames FNames;
    std::vector<size_t> FColumns;
    // Declared before FRows: members are destroyed in reverse order, so the statement goes before
    // its connection even if CloseRows was not called.
    std::unique_ptr<TSQLiteReadSnapshot> FSource;
    std::unique_ptr<TSQLiteStatement> FRows;
    bool FRowReady = false;
    // Whether the period has events at all, before the filters: an export whose events are all
    // filtered out still names the period's first and last.
    bool FHasEvents = false;
    int64_t FFirst = 0, FLast = 0;
    TNameCache FSourceNames, FUserNames;
    // Kept from row to row, and the buffers in them.
    TPassed FEvent;
    TEventTimeTexts FTimes;
    std::string FBuffer;
};

}  // namespace

// Repeated calls do nothing, and a caller on another thread waits until the strings are in.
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
    // The position is the TJournalColumn value, which Col, the cell switches and the exports index
    // by. Severity is first and has no header text.
    FColumns = {{"", CSeverityColumnWidth, true},
                {_RSJournalDateTimeColumn(), 64, true},
                {_RSJournalSourceColumn(), 64, true},
                {_RSJournalUserColumn(), 64, true},
                {_RSJournalTextColumn(), 64, true}};
    // The starting period is today, from 00:00:00 to 23:59:59; floor drops the time of day from a
    // TDateTime.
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

void TJournalFrame::CloseTable() {
    // Empties all the arrays together, since row positions, ids and cached names mean nothing
    // without the records they refer to. The database connection stays open for the next read.
    FOpen = false;
    FDateTimes = {};
    FSeverities = {};
    FSourceIds = {};
    FUserIds = {};
    FSourceKeys = {};
    FUserKeys = {};
    FTexts = {};
    FRowPositions = {};
    FSources = {};
    FUsers = {};
}

// Reads every event of the period, whatever the filters. If opening or reading raises, FOpen is
// still false and the row list empty, so the view shows nothing rather than part of a period.
void TJournalFrame::UpdateTable() {
    const int64_t start = PeriodStart();
    const int64_t end = PeriodEnd();
    CloseTable();
    // A connection of the view's own: reading never holds up the journal's writer (WAL).
    if (!FConnection->Connected()) {
        // Without SQLITE_OPEN_CREATE a missing journal file is an error and is not created.
        // NOMUTEX means the connection may be used by one thread at a time. A lock held by another
        // connection is waited for up to 60 seconds.
        FConnection->Open(TJournal::DatabaseFile(), {"PRAGMA busy_timeout = 60000"},
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE);
    }
    // Ascending whatever the view's order, which ShowTable and ExportHeader rely on; without
    // bounds the fields start at column 0.
    const std::string sql = EventsSQL(start, end, false, false);
    TSQLiteStatement query(*FConnection, sql);
    TInterned sources(FSourceKeys), users(FUserKeys);
    while (query.Step()) {
        FDateTimes.push_back(query.ColumnInt64(0));
        FSeverities.push_back(query.ColumnInt64(1));
        // Records hold small ids instead of GUID texts: a journal of many events from a few
        // sources stores each distinct text once and looks up its name once.
        FSourceIds.push_back(sources.Id(ColumnView(query, 2)));
        FUserIds.push_back(users.Id(ColumnView(query, 3)));
        FTexts.push_back(EventMessage(ColumnView(query, 4)));
    }
    FOpen = true;
    ShowTable();
}

// Rebuilds the row list from the records in memory, and does nothing while the table is closed. It
// has to run after every change of the filters, the severities or the order.
void TJournalFrame::ShowTable() {
    if (!FOpen) return;
    // Forgets the cached names, so that objects renamed or deleted since the last call show as
    // they are now.
    FSources.assign(FSourceKeys.size(), std::nullopt);
    FUsers.assign(FUserKeys.size(), std::nullopt);
    FRowPositions.clear();
    const int32_t count = int32_t(FDateTimes.size());
    FRowPositions.reserve(size_t(count));
    const TRowFilter filter(*this);
    std::string buffer;
    // Records are in ascending order of time and insertion; descending walks them backwards.
    for (int32_t i = 0; i < count; ++i) {
        // With 5 records, row candidate 0 is record 0 in ascending order and record 5 - 1 - 0 = 4
        // in descending order.
        const int32_t record = Ascending ? i : count - 1 - i;
        if (!filter.Severity(FSeverities[size_t(record)])) continue;
        // Names are looked up only where a filter asks for them.
        if (!filter.Source.empty() && !TRowFilter::Passes(SourceNameOf(size_t(record)), filter.Source, buffer)) continue;
        if (!filter.User.empty() && !TRowFilter::Passes(UserNameOf(size_t(record)), filter.User, buffer)) continue;
        if (!TRowFilter::Passes(FTexts[size_t(record)], filter.Text, buffer)) continue;
        FRowPositions.push_back(record);
    }
    // Room was reserved for every record; a narrow filter would otherwise keep it all.
    FRowPositions.shrink_to_fit();
    AdjustTable();
}

// The User column is shown only while there are user accounts. This can change between calls, so
// ShowTable, LoadJournal and WebExportStream call it anew.
void TJournalFrame::AdjustTable() {
    FColumns[Col(TJournalColumn::User)].Visible = UsersExist();
    FColumns[Col(TJournalColumn::Severity)].Width = CSeverityColumnWidth;
    GridResize(Width());
}

// Shares the width equally among the visible columns after Severity, whose own width is fixed.
// Does nothing when automatic widths are off, so callers need not ask.
void TJournalFrame::GridResize(double gridWidth) {
    if (!AutoResizeColumns) return;
    int visible = 0;
    for (size_t i = 1; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) ++visible;
    if (visible == 0) return;
    const TJournalColumnState& severity = FColumns[Col(TJournalColumn::Severity)];
    // With a severity column 24 wide, four other visible columns and a grid of 1000, each gets
    // (1000 - 24 - 18 - 9) / 4 = 237.25.
    const double width = (gridWidth - (severity.Visible ? severity.Width : 0) - 18 - (2 * visible + 1)) / visible;
    // Hidden columns get the width too, though they are not counted in the share.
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
    // Returns an empty text for an event without a source and the not-found text for a source that
    // is unreadable or gone. Only persistent windows are looked at. The order of the lookups must
    // match the order in which TNames is filled.
    TGUID guid;
    if (!StoredGUID(source, guid)) return {};
    if (guid.IsEmpty()) return _RSSourceNotFound();
    for (const TAttachableFrame* frame : TAttachableFrame::Frames())
        if (frame->Persistent() && frame->GUID() == guid) return frame->Caption();
    if (const TDevice* device = FindDeviceByGUID(guid)) return DeviceSourceName(*device);
    if (const TChannel* channel = FindChannelByGUID(guid)) return ChannelSourceName(*channel);
    if (const TParameter* parameter = FindParameterByGUID(guid)) return ParameterSourceName(*parameter);
    return _RSSourceNotFound();
}

std::string TJournalFrame::UserName(const std::string& user) {
    TGUID guid;
    if (!StoredGUID(user, guid)) return {};
    const TUser* found = guid.IsEmpty() ? nullptr : FindUserByGUID(guid);
    return found ? found->Name : _RSUserNotFound();
}

// Looks a name up on first use and keeps it per distinct source until ShowTable or CloseTable:
// 1000 shown events from 3 sources cost 3 lookups. The reference is good only until then.
const std::string& TJournalFrame::SourceNameOf(size_t record) const {
    const auto id = size_t(FSourceIds[record]);
    // Makes room if a name is asked for before ShowTable has sized the cache.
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
    // A widget may ask for a row of what it showed before the table closed.
    if (row < 0 || row >= RowCount()) return -1;
    return SeverityImage(FSeverities[size_t(Record(row))]);
}

// Takes a row of the shown list, not a record. A closed table, a row out of range or an unknown
// column gives an empty text, so a widget that is behind gets blanks.
std::string TJournalFrame::GridGetValue(int column, int row) const {
    if (!FOpen || row < 0 || row >= RowCount()) return {};
    const size_t record = size_t(Record(row));
    switch (TJournalColumn(column)) {
        case TJournalColumn::Severity: {
            // The severity cell is the image index as text, "10" or "11"; the text exports use
            // SeverityMark instead.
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
    AssertFramePermission(*this, permission);
}

void TJournalFrame::AssertMenuPermission() const {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditJournals);
}

void TJournalFrame::Journal(const TResourceString& detail) const { JournalFrameSettingsChange(*this, detail()); }

// Common end of the setters, called once the new value is in place, as SaveJournal writes the
// current fields. A view that is not persistent saves nothing.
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
        // Any other severity changes nothing, so nothing is saved or journalled.
        default: return;
    }
    Changed(_RSJournalEventsTypeChanged);
    ShowTable();
}

// Ascending and Descending are stored separately but must stay opposites; this keeps them so, and
// LoadJournal restores it.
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
    // Uses the width passed in, not Width(). After switching off, GridResize returns at once and
    // the columns keep their last widths.
    GridResize(gridWidth);
}

// An empty value switches that filter off. The value is kept as typed; TRowFilter makes the
// upper-case copy for comparing.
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
    // Checked here as well as in SetFilter, so that the permission is tested before the question
    // is put to the user.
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
    // value goes in as the current filter, and whatever it holds afterwards goes to SetFilter.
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
    // Starts from nothing, so a key that is no longer written does not linger in the file.
    ini.Clear();
    SaveAttachableFrame(ini);
    WriteBoolKeys(ini, CSection, *this, CShownKeys);
    ini.WriteString(CSection, "SourceFilter", SourceFilter);
    ini.WriteString(CSection, "UserFilter", UserFilter);
    ini.WriteString(CSection, "TextFilter", TextFilter);
    ini.WriteBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    // Key i belongs to column i + 1, because Severity has a fixed width and no key: "DateTime" is
    // column 1 and "Text" column 4.
    for (size_t i = 0; i < std::size(CColumnKeys); ++i) ini.WriteFloat(CColumnsSection, CColumnKeys[i], FColumns[i + 1].Width);
    FAutoreportJournal->SaveAutoreport(ini, CAutoreportSection);
    ini.UpdateFile();
}

// Each filter, width and the automatic width setting is read with its present value as the
// default, so a missing key keeps what the constructor set. Only settings are loaded; the events
// wait for UpdateTable.
void TJournalFrame::LoadJournal(const std::string& fileName) {
    TMemIniFile ini(fileName);
    LoadAttachableFrame(ini);
    ReadBoolKeys(ini, CSection, *this, CShownKeys);
    // The two are one radio group: exactly one of them holds.
    if (Ascending == Descending) {
        // Both on or both off, as in a damaged file, becomes newest first.
        Ascending = false;
        Descending = true;
    }
    SourceFilter = ini.ReadString(CSection, "SourceFilter", SourceFilter);
    UserFilter = ini.ReadString(CSection, "UserFilter", UserFilter);
    TextFilter = ini.ReadString(CSection, "TextFilter", TextFilter);
    AutoResizeColumns = ini.ReadBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    for (size_t i = 0; i < std::size(CColumnKeys); ++i) {
        const double width = ini.ReadFloat(CColumnsSection, CColumnKeys[i], FColumns[i + 1].Width);
        // NaN, infinite and negative widths from the file are ignored and the column keeps its
        // width.
        if (std::isfinite(width) && width >= 0) FColumns[i + 1].Width = width;
    }
    FAutoreportJournal->LoadAutoreport(ini, CAutoreportSection);
    // Comes after the widths have been read: with automatic widths on, it replaces them by equal
    // shares.
    AdjustTable();
}

// --- Exports -----------------------------------------------------------------------------------

std::string TJournalFrame::ExportHeader(const TUser* user) const {
    // The records are in ascending order whatever the view shows, so front and back are the
    // earliest and latest events read, before the filters.
    return (FDateTimes.empty() ? NoEventsHeader() : EventsHeader(FDateTimes.front(), FDateTimes.back())) +
           HeaderTail(user);
}

std::string TJournalFrame::NoEventsHeader() const {
    // The day comes from the date field and the time of day from the time field, each stripped of
    // its other part: a date of 45000.75 and a time of 2.5 give 45000 + 0.5, noon of that day.
    return Format(_RSNoDataForPeriod(),
                  FormatDateTime(CDateTimeFormat, std::trunc(StartDate) + (StartTime - std::floor(StartTime))),
                  FormatDateTime(CDateTimeFormat, std::trunc(EndDate) + (EndTime - std::floor(EndTime))));
}

// Each part brings its own leading line break, so the tail fits after either header. With
// informational events hidden and the text filter "pump", the English text is two lines: "Excluded
// events: informational" and "Filters: text (pump)". A null user leaves out the line naming who
// made the report.
std::string TJournalFrame::HeaderTail(const TUser* user) const {
    std::string header;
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

// Entry i is the view column behind exported column i, so hidden columns leave no gap in an
// export.
std::vector<size_t> TJournalFrame::VisibleColumns() const {
    std::vector<size_t> result;
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) result.push_back(i);
    return result;
}

// The table holds callbacks into this view, not copies of the cells. It may be used only while the
// view lives and its rows are unchanged: RowCount is fixed here, and Cell does not check its row.
TExportTable TJournalFrame::ExportTable(const std::vector<size_t>& visible, const TUser* user) const {
    TExportTable table;
    table.Caption = Caption();
    table.Header = ExportHeader(user);
    table.ColumnCount = visible.size();
    table.RowCount = RowCount();
    table.LeftAligned = true;
    table.HeaderText = [this, visible](size_t i) { return FColumns[visible[i]].Header; };
    // times is held by pointer because a lambda's by-value captures are const when it is called,
    // while Text updates its cache. Copies of the callback share that cache.
    table.Cell = [this, visible, times = std::make_shared<TEventTimeTexts>()](size_t i, int row) {
        const auto record = size_t(Record(row));
        std::string cell;
        AssignExportCell(cell, visible[i],
                         {FSeverities[record], FDateTimes[record], SourceNameOf(record), UserNameOf(record), FTexts[record]},
                         *times);
        return cell;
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

std::function<std::string()> TJournalFrame::JournalPDFMaker(const TUser* user) const {
    return ExportTablePDFMaker(ExportTable(VisibleColumns(), user));
}

// The two overloads differ in their first parameter only by const. The non-const bytes selects the
// one that fills a buffer; a file name must be a const string or a temporary to arrive here.
void TJournalFrame::SaveJournalTXT(const std::string& fileName, const TUser* user) const {
    WriteExportFile(fileName, [&](std::string& bytes) { SaveJournalTXT(bytes, user); });
}

void TJournalFrame::SaveJournalCSV(const std::string& fileName, const TUser* user) const {
    WriteExportFile(fileName, [&](std::string& bytes) { SaveJournalCSV(bytes, user); });
}

void TJournalFrame::SaveJournalPDF(const std::string& fileName, const TUser* user) const {
    WriteExportFile(fileName, [&](std::string& bytes) { SaveJournalPDF(bytes, user); });
}

void TJournalFrame::ExportJournalHTMForWebInterface(std::vector<std::string>& lines) const {
    const std::vector<size_t> visible = VisibleColumns();
    // The null user leaves the line naming the report's author out of the page.
    const TExportTable table = ExportTable(visible, nullptr);
    ExportTableHTML(
        lines, "journal", table,
        [&](size_t i) {
            return visible[i] == Col(TJournalColumn::Severity) ? std::string(" class=\"severity\"") : std::string();
        },
        [&](size_t i, int row) {
            // Every column but Severity is encoded, since names and messages may hold characters
            // that mean markup in HTML.
            if (visible[i] != Col(TJournalColumn::Severity)) return HTMLEncode(GridGetValue(int(visible[i]), row));
            const int image = SeverityImageIndex(row);
            if (image < 0) return std::string();
            // The image address names the view by its GUID. A view that is not persistent gets the
            // text mark instead.
            if (!Persistent()) return SeverityMark(image);
            return Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(), "ImageList", image);
        });
}

// Prepares a TXT or CSV export that reads its own rows, so a long period need not be loaded into
// the view. Everything the stream needs is copied into it here; it keeps no pointer to the view or
// the user.
std::unique_ptr<TExportStream> TJournalFrame::WebExportStream(bool csv, const TUser* user, TDateTime start,
                                                              TDateTime end) {
    SetPeriod(start, end);
    // The view shows the new period once it is updated; its old rows are gone.
    CloseTable();
    // Must come before VisibleColumns below, as it decides whether the User column is exported.
    AdjustTable();
    auto stream = std::make_unique<TJournalExportStream>(csv, Caption(), TRowFilter(*this));
    for (size_t column : VisibleColumns()) stream->AddColumn(column, FColumns[column].Header);
    stream->DatabaseFile = TJournal::DatabaseFile();
    stream->Start = PeriodStart();
    stream->End = PeriodEnd();
    stream->Descending = !Ascending;
    stream->NoEventsHeader = NoEventsHeader();
    stream->HeaderTail = HeaderTail(user);
    return stream;
}

// --- Start-up restore --------------------------------------------------------------------------

void RestoreJournalFrames() {
    // The first callback makes an empty persistent view and the second fills it from a settings
    // file. The cast holds because the first makes only TJournalFrame objects.
    RestoreFramesFromFolder(
        TJournalFrame::ConfigDirectory(), [] { return std::make_unique<TJournalFrame>(true); },
        [](TAttachableFrame& frame, const std::string& path) { static_cast<TJournalFrame&>(frame).LoadJournal(path); });
}

}  // namespace varno
