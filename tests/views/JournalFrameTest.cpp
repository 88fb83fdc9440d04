// The journal view over the journal database written by the real journal thread, with events
// seeded by the sqlite3 program: order, filters, names, export header and the four exports,
// its settings file and start-up restore.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/GUIDUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/JournalFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Identities for seeded events. AddPump() gives the first to a device and CUserGUID is given to
// accounts, while the deleted ones match nothing and so show as deleted objects or users. The
// empty GUID means that an event has no source or no user, and its cell stays blank.
const std::string CPumpGUID = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
const std::string CDeletedGUID = "{11111111-2222-4333-8444-555555555555}";
const std::string CUserGUID = "{21111111-2222-4333-8444-555555555555}";
const std::string CDeletedUserGUID = "{31111111-2222-4333-8444-555555555555}";
const std::string CEmptyGUID = "{00000000-0000-0000-0000-000000000000}";

// Binary mode, so that byte order marks and line ends arrive unchanged. A file that cannot be
// opened gives an empty string.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes an SQL string literal by doubling the quotes inside: it's becomes 'it''s'.
std::string SqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Runs a real journal and reads it through the view. SeedEvents() puts rows with chosen times and
// contents straight into the database, the Frame() helpers make a view and read a period, and
// Column() collects its cells. What the journal itself reports arrives in FHandedOver.
class JournalFrameTest : public TGridFixture {
protected:
    // The strings are registered and the language set first because the tests compare Russian
    // texts. The callback is in place before InitializeJournal(), so that no early event is
    // missed.
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterViewsUnits();
        RegisterJournalStrings();
        TLanguageManager::GetInstance().SetRussianLanguage();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { FHandedOver.push_back(entry.Text); });
        GJournal->InitializeJournal();
    }
    // The journal goes first, and CheckSynchronize() then runs what was still queued for the main
    // thread while FHandedOver, which the callback writes to, still exists. Frames are cleared
    // before the base fixture is taken down.
    void TearDown() override {
        GJournal.reset();
        TThread::CheckSynchronize(0);
        GUsers.reset();
        TApplicationFrames::GetInstance().Clear();
        TGridFixture::TearDown();
    }

    // One row of the Events table. Source and User are plain texts and not GUIDs, so that a test
    // can store malformed ones.
    struct TEvent {
        int64_t Time;
        int Severity;
        std::string Source = CEmptyGUID;
        std::string User = CEmptyGUID;
        std::string Text;
        // A literal SQL expression instead of Text (for bytes that are no UTF-8).
        std::string TextSQL = {};
    };
    // Writes through the sqlite3 program and not the journal, which allows chosen times, unknown
    // severities and broken bytes. Events go in as listed, and that order decides between events
    // of the same millisecond.
    void SeedEvents(const std::vector<TEvent>& events) {
        // The program's own journal thread may hold the file a moment on a loaded machine.
        std::string sql = ".timeout 30000\nBEGIN;\n";
        for (const TEvent& e : events)
            sql += Format("INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) VALUES (%d,%d,%s,%s,%s);\n",
                          e.Time, e.Severity, SqlText(e.Source), SqlText(e.User),
                          e.TextSQL.empty() ? SqlText(e.Text) : e.TextSQL);
        // A single transaction, so a reader sees the events together or not at all.
        sql += "COMMIT;\n";
        // Passed as a file, so the texts need no quoting for the shell.
        const std::string script = Folder() + "/seed.sql";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before sqlite3 reads it.
        std::ofstream(script, std::ios::binary) << sql;
        RunCommand("sqlite3 '" + TJournal::DatabaseFile() + "' < '" + script + "'");
    }
    // A device "Main PUMP" with the technological number 00000042 and the GUID CPumpGUID.
    void AddPump() {
        TPlayedDevice* device = AddDevice("Main PUMP", "P", 2, nullptr);
        device->TechNumber = "00000042";
        // The device was added under another GUID, so the list has to be told of the new keys
        // before events can find the pump by them.
        device->GUID = StringToGUID(CPumpGUID);
        GDevices->KeysChanged(*device);
    }
    // Top row first, in the order and with the filters the view has at that moment.
    std::vector<std::string> Column(const TJournalFrame& frame, TJournalColumn column) {
        std::vector<std::string> out;
        for (int row = 0; row < frame.RowCount(); ++row) out.push_back(frame.GridGetValue(int(column), row));
        return out;
    }
    // Reads the whole of 1 January 2024, whose last second is 23:59:59. Most tests place their
    // events on that day.
    static std::unique_ptr<TJournalFrame> Frame(bool persistent = false) {
        auto frame = std::make_unique<TJournalFrame>(persistent);
        frame->UpdateJournalFromAutoreport(EncodeDateTime({2024, 1, 1}), EncodeDateTime({2024, 1, 1, 23, 59, 59}));
        return frame;
    }

    // A non-persistent view in one order, updated for a period as the web server does it.
    static std::unique_ptr<TJournalFrame> Frame(bool ascending, TDateTime start, TDateTime end) {
        auto frame = std::make_unique<TJournalFrame>(false);
        // The two flags are separate fields and must be kept opposite. They are set before the
        // update, so the rows are read in the wanted order.
        frame->Ascending = ascending;
        frame->Descending = !ascending;
        frame->UpdateJournalFromWebInterface(start, end);
        return frame;
    }

    // Texts of the journal's own events in the order they were handed over. It fills while the
    // main thread runs its queue, so tests pump before they look here.
    std::vector<std::string> FHandedOver;
};

// Time alone does not order the rows: "first" and "second" share a millisecond, and the order of
// writing decides. Descending must turn that round too, and not just the times.
TEST_F(JournalFrameTest, EventsOfOneMillisecondKeepInsertionOrderReversedWhenDescending) {
    const int64_t t = LocalMs(2024, 1, 1, 10, 0, 0);
    SeedEvents({{t, 0, CEmptyGUID, CEmptyGUID, "first"},
                {t, 0, CEmptyGUID, CEmptyGUID, "second"},
                {t - 1000, 0, CEmptyGUID, CEmptyGUID, "earlier"},
                {LocalMs(2024, 1, 2, 0, 0, 0), 0, CEmptyGUID, CEmptyGUID, "next day"}});
    // One written by the journal's own thread, now (12:00).
    GJournal->JournalServiceStarted();
    // The event is written on another thread, so the test waits for it before it reads the table.
    ASSERT_TRUE(PumpUntil([&] { return FHandedOver.size() >= 1; }));

    auto frame = Frame();
    // The event of 2 January 00:00:00 is missing, as the period ends with the last second of the
    // day before.
    EXPECT_EQ(Column(*frame, TJournalColumn::Text),
              (std::vector<std::string>{"Служба запущена", "second", "first", "earlier"}));
    EXPECT_EQ(frame->GridGetValue(int(TJournalColumn::DateTime), 1), "01.01.2024 10:00:00");
    // The setter sorts the rows again and clears the opposite flag.
    frame->SetAscending(true);
    EXPECT_EQ(Column(*frame, TJournalColumn::Text),
              (std::vector<std::string>{"earlier", "first", "second", "Служба запущена"}));
    EXPECT_FALSE(frame->Descending);
}

// Severities 0, 1 and 2 each have a switch. The 7 has none, so its event passes whatever the
// switches say.
TEST_F(JournalFrameTest, SeveritiesSourcesAndFiltersShapeTheRowsAndTheExportHeader) {
    AddPump();
    SeedEvents({{LocalMs(2024, 1, 1, 8, 0, 0), 0, CEmptyGUID, CEmptyGUID, "info"},
                {LocalMs(2024, 1, 1, 9, 0, 0), 1, CPumpGUID, CEmptyGUID, "pump warning"},
                {LocalMs(2024, 1, 1, 10, 0, 0), 2, CPumpGUID, CEmptyGUID, "pump error"},
                {LocalMs(2024, 1, 1, 11, 0, 0), 2, CDeletedGUID, CEmptyGUID, "gone error"},
                {LocalMs(2024, 1, 1, 12, 0, 0), 7, CEmptyGUID, CEmptyGUID, "odd severity"}});
    auto frame = Frame();
    EXPECT_EQ(frame->QueryRowCount(), 5);
    // Newest first: error gives image 11, warning 10, and both information and the unknown 7 give
    // none.
    EXPECT_EQ(Column(*frame, TJournalColumn::Severity), (std::vector<std::string>{"", "11", "11", "10", ""}));
    EXPECT_EQ(Column(*frame, TJournalColumn::Source),
              (std::vector<std::string>{"", "<объект удалён>", "Main PUMP {00000042}", "Main PUMP {00000042}", ""}));

    frame->SetSeverityShown(0, false);
    frame->SetSeverityShown(1, false);
    EXPECT_EQ(Column(*frame, TJournalColumn::Text), (std::vector<std::string>{"odd severity", "gone error", "pump error"}));
    // The filter compares with the text shown and ignores case, so "pump" finds "Main PUMP
    // {00000042}". The deleted object's event and the one without a source drop out.
    frame->SetFilter(TJournalFilter::Source, "pump");
    EXPECT_EQ(Column(*frame, TJournalColumn::Text), (std::vector<std::string>{"pump error"}));
    // With no user passed there is no line saying who made the report. The period runs from the
    // first to the last event read, not from midnight to midnight.
    EXPECT_EQ(TextLines(frame->ExportHeader(nullptr)),
              (std::vector<std::string>{"01.01.2024 08:00:00 - 01.01.2024 12:00:00",
                                        "Исключённые события: информационные, предупреждения",
                                        "Фильтры: объект (pump)"}));
    frame->SetFilter(TJournalFilter::Source, "");
    frame->SetFilter(TJournalFilter::Text, "ERR");
    frame->SetFilter(TJournalFilter::User, "x");
    // Filters are named in the fixed order object, user, message, and not in the order they were
    // set.
    EXPECT_EQ(TextLines(frame->ExportHeader(nullptr))[2], "Фильтры: пользователь (x), сообщение (ERR)");
    // No event has a user: the user filter hides them all.
    EXPECT_EQ(frame->RowCount(), 0);
    // Filters work on what was read; the header still names the period's events.
    EXPECT_EQ(TextLines(frame->ExportHeader(nullptr))[0], "01.01.2024 08:00:00 - 01.01.2024 12:00:00");
}

// With no events there are no first and last times to name, so the header falls back on the period
// that was asked for.
TEST_F(JournalFrameTest, AnEmptyPeriodNamesThePeriodEditsAndTheUser) {
    SeedEvents({{LocalMs(2024, 1, 3, 8, 0, 0), 0, CEmptyGUID, CEmptyGUID, "later"}});
    auto frame = Frame();
    EXPECT_EQ(frame->RowCount(), 0);
    TUser user;
    user.Name = "Оператор";
    // The report's own time is 12:00:00 because the fixture holds the clock there.
    EXPECT_EQ(TextLines(frame->ExportHeader(&user)),
              (std::vector<std::string>{"нет данных за выбранный период 01.01.2024 00:00:00 - 01.01.2024 23:59:59",
                                        "отчёт сформирован пользователем Оператор 01.01.2024 12:00:00"}));
}

// The user column and its filter make sense just while accounts exist, so both must appear and
// vanish with them.
TEST_F(JournalFrameTest, UsersShowWhileAccountsExistAndFilterWithTheDeletedText) {
    GUsers = std::make_unique<TUsers>();
    // Made with the GUID the seeded event carries, which is how its name is found.
    auto user = std::make_unique<TUser>(StringToGUID(CUserGUID));
    user->Name = "Иванов";
    GUsers->push_back(std::move(user));
    SeedEvents({{LocalMs(2024, 1, 1, 8, 0, 0), 0, CEmptyGUID, CUserGUID, "by Иванов"},
                {LocalMs(2024, 1, 1, 9, 0, 0), 0, CEmptyGUID, CDeletedUserGUID, "by someone gone"},
                {LocalMs(2024, 1, 1, 10, 0, 0), 0, CEmptyGUID, CEmptyGUID, "by nobody"}});
    auto frame = Frame();
    EXPECT_TRUE(frame->Columns()[size_t(TJournalColumn::User)].Visible);
    EXPECT_TRUE(frame->UserFilterVisible());
    EXPECT_EQ(Column(*frame, TJournalColumn::User), (std::vector<std::string>{"", "<пользователь удалён>", "Иванов"}));
    // Part of the text shown for deleted users is enough, so events of vanished accounts can be
    // filtered as well.
    frame->SetFilter(TJournalFilter::User, "удал");
    EXPECT_EQ(Column(*frame, TJournalColumn::Text), (std::vector<std::string>{"by someone gone"}));
    // Ignoring case has to work for Cyrillic letters too, not just for ASCII.
    frame->SetFilter(TJournalFilter::User, "ИВАН");
    EXPECT_EQ(Column(*frame, TJournalColumn::Text), (std::vector<std::string>{"by Иванов"}));

    GUsers->clear();
    // The accounts changed behind the view's back; this call makes it look at them again.
    frame->AdjustTable();
    EXPECT_FALSE(frame->Columns()[size_t(TJournalColumn::User)].Visible);
    EXPECT_FALSE(frame->UserFilterVisible());
}

// The menu text doubles as the state: without a filter it offers to set one, with a filter it
// shows the value and the item is checked.
TEST_F(JournalFrameTest, FilterMenuTextsAndTheInputQuery) {
    auto frame = Frame();
    struct TCase {
        TJournalFilter Filter;
        std::string Empty, Set;
    };
    for (const TCase& c : {TCase{TJournalFilter::Source, "Задать фильтр по объекту", "Фильтр по объекту: a"},
                           TCase{TJournalFilter::User, "Задать фильтр по пользователю", "Фильтр по пользователю: a"},
                           TCase{TJournalFilter::Text, "Задать фильтр по сообщению", "Фильтр по сообщению: a"}}) {
        EXPECT_EQ(frame->FilterMenuText(c.Filter), c.Empty);
        EXPECT_FALSE(frame->FilterMenuChecked(c.Filter));
        frame->SetFilter(c.Filter, "a");
        EXPECT_EQ(frame->FilterMenuText(c.Filter), c.Set);
        EXPECT_TRUE(frame->FilterMenuChecked(c.Filter));
        // Nobody answers in a headless run: the filter stays as it was.
        frame->AskFilter(c.Filter);
        EXPECT_TRUE(frame->FilterMenuChecked(c.Filter));
    }
}

// Both formats are read line by line, so a line break or tab inside a message would break a row or
// shift its cells. Each of these characters becomes one blank.
TEST_F(JournalFrameTest, TextAndCSVKeepOneEventOnOneLine) {
    AddPump();
    // The \n, \t and \r become three blanks, the last of them at the end: "line one line two " has
    // 18 characters.
    SeedEvents({{LocalMs(2024, 1, 1, 8, 0, 0), 1, CPumpGUID, CEmptyGUID, "line one\nline\ttwo\r"},
                {LocalMs(2024, 1, 1, 9, 0, 0), 2, CDeletedGUID, CEmptyGUID, "Ёж"},
                {LocalMs(2024, 1, 1, 10, 0, 0), 0, CEmptyGUID, CEmptyGUID, "x"}});
    auto frame = Frame();
    frame->SetAscending(true);
    std::string txt;
    frame->SaveJournalTXT(txt, nullptr);
    // The text export begins with the three bytes of the UTF-8 mark, which are cut off before the
    // lines are compared.
    ASSERT_EQ(txt.substr(0, 3), "\xEF\xBB\xBF");
    const auto lines = TextLines(txt.substr(3));
    // Five lines come before the three events; the last of the five, at index 4, holds the column
    // headers.
    ASSERT_EQ(lines.size(), 8u) << txt;
    EXPECT_EQ(lines[0], "Журнал событий");
    EXPECT_EQ(lines[1], "01.01.2024 08:00:00 - 01.01.2024 10:00:00");
    // Widths: header + 5, or the longest cell + 5: severity 5, date 19 + 5, source 20 + 5, text 18 + 5.
    EXPECT_EQ(lines[4], Utf8PadRight("", 5) + Utf8PadRight("Дата/время", 24) + Utf8PadRight("Объект", 25) +
                            Utf8PadRight("Сообщение", 23));
    // A warning is written as ! and an error as !!!, while information leaves the cell blank.
    EXPECT_EQ(lines[5], Utf8PadRight("!", 5) + Utf8PadRight("01.01.2024 08:00:00", 24) +
                            Utf8PadRight("Main PUMP {00000042}", 25) + Utf8PadRight("line one line two ", 23));
    // Padding counts characters and not bytes: "Ёж" is two characters in four bytes and gets 21
    // blanks.
    EXPECT_EQ(lines[6], Utf8PadRight("!!!", 5) + Utf8PadRight("01.01.2024 09:00:00", 24) +
                            Utf8PadRight("<объект удалён>", 25) + Utf8PadRight("Ёж", 23));
    EXPECT_EQ(lines[7], Utf8PadRight("", 5) + Utf8PadRight("01.01.2024 10:00:00", 24) + Utf8PadRight("", 25) +
                            Utf8PadRight("x", 23));

    // The const matters: with a const string the export writes to that path, while a string that
    // can be changed receives the export itself, as txt did above.
    const std::string path = Folder() + "/journal.csv";
    frame->SaveJournalCSV(path, nullptr);
    // The CSV is UTF-16 with the little-endian mark, which iconv then uses to find the byte order.
    EXPECT_EQ(ReadFileBytes(path).substr(0, 2), "\xFF\xFE");
    const auto csv = TextLines(RunCommand("iconv -f UTF-16 -t UTF-8 '" + path + "'"));
    ASSERT_EQ(csv.size(), 8u);
    // Cells are separated by tabs and the last one is followed by a tab too. The line begins with
    // one because the severity column has no header.
    EXPECT_EQ(csv[4], "\tДата/время\tОбъект\tСообщение\t");
    EXPECT_EQ(csv[5], "!\t01.01.2024 08:00:00\tMain PUMP {00000042}\tline one line two \t");
    EXPECT_EQ(csv[7], "\t01.01.2024 10:00:00\t\tx\t");
}

// A non-persistent view writes severities as text marks. A persistent one links to images that are
// requested with its own GUID.
TEST_F(JournalFrameTest, HTMLMarksSeveritiesByKindOfViewAndEscapesEveryCell) {
    SeedEvents({{LocalMs(2024, 1, 1, 8, 0, 0), 1, CEmptyGUID, CEmptyGUID, "<b>x</b>"},
                {LocalMs(2024, 1, 1, 9, 0, 0), 2, CEmptyGUID, CEmptyGUID, "a & \"b\""},
                {LocalMs(2024, 1, 1, 10, 0, 0), 0, CEmptyGUID, CEmptyGUID, "i"}});
    auto frame = Frame();
    std::vector<std::string> lines;
    frame->ExportJournalHTMForWebInterface(lines);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "<table id=\"journal\">");
    EXPECT_EQ(lines[3], "<th class=\"severity\"></th><th>Дата/время</th><th>Объект</th><th>Сообщение</th>");
    // Rows start at index 7, newest first, so the order of seeding is turned round.
    EXPECT_EQ(lines[7], "<tr><td></td><td>01.01.2024 10:00:00</td><td></td><td>i</td></tr>");
    // The characters &, <, > and the double quote must come out as entities, or a message could
    // change the page around it.
    EXPECT_EQ(lines[8], "<tr><td>!!!</td><td>01.01.2024 09:00:00</td><td></td><td>a &amp; &quot;b&quot;</td></tr>");
    EXPECT_EQ(lines[9], "<tr><td>!</td><td>01.01.2024 08:00:00</td><td></td><td>&lt;b&gt;x&lt;/b&gt;</td></tr>");
    EXPECT_EQ(lines.back(), "</table>");

    auto persistent = Frame(true);
    // Emptied so that the same line numbers can be used for the second view.
    lines.clear();
    persistent->ExportJournalHTMForWebInterface(lines);
    const std::string guid = persistent->GUIDString();
    // Image 11 is the error and 10 the warning, the same indexes that the severity column gives in
    // the grid.
    EXPECT_EQ(lines[8], "<tr><td><img src=\"?request=image&guid=" + guid +
                            "&list=ImageList&index=11\"/></td><td>01.01.2024 09:00:00</td><td></td><td>a &amp; "
                            "&quot;b&quot;</td></tr>");
    EXPECT_NE(lines[9].find("index=10\"/>"), std::string::npos);
}

// The file is checked with the Poppler tools for its pages, text and fonts, since its bytes say
// little by themselves.
TEST_F(JournalFrameTest, PDFHoldsCaptionHeaderAndMarksInTheDejaVuFaces) {
    AddPump();
    std::vector<TEvent> events;
    // One event a second from 08:00:00 to 08:01:59. The last, 119, is 59 s plus one minute, has
    // severity 119 % 3 = 2 and, being odd, comes from the pump.
    for (int i = 0; i < 120; ++i)
        events.push_back({LocalMs(2024, 1, 1, 8, 0, i % 60) + i / 60 * 60000, i % 3, i % 2 ? CPumpGUID : CEmptyGUID,
                          CEmptyGUID, Format("Событие номер %d", i)});
    SeedEvents(events);
    auto frame = Frame();
    // Hides 40 of the 120 events; the other 80 do not fit on one page.
    frame->SetSeverityShown(0, false);
    const std::string path = Folder() + "/journal.pdf";
    frame->SaveJournalPDF(path, nullptr);
    const std::string info = RunCommand("pdfinfo '" + path + "'");
    EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
    const std::string text = RunCommand("pdftotext -layout '" + path + "' - 2>/dev/null");
    EXPECT_NE(text.find("Журнал событий"), std::string::npos);
    EXPECT_NE(text.find("Исключённые события: информационные"), std::string::npos);
    EXPECT_NE(text.find("!!!"), std::string::npos);
    EXPECT_NE(text.find("Main PUMP {00000042}"), std::string::npos);
    // Newest first, so this is the first row.
    EXPECT_NE(text.find("Событие номер 119"), std::string::npos);
    const std::string fonts = RunCommand("pdffonts '" + path + "' 2>/dev/null");
    EXPECT_NE(fonts.find("DejaVuSansMono-Bold"), std::string::npos) << fonts;
}

// The database can hold any bytes, and none of them may stop the view or an export. The events
// bring broken UTF-8, control characters with a zero among them, and a message of a megabyte.
TEST_F(JournalFrameTest, AnyBytesAreShownAndExportedWithInvalidSequencesReplaced) {
    SeedEvents({{LocalMs(2024, 1, 1, 8, 0, 0), 2, CEmptyGUID, CEmptyGUID, "", "X'41FF80C3'"},
                {LocalMs(2024, 1, 1, 9, 0, 0), 1, "not a guid", "also not", "", "char(1,2,27,0,65)"},
                {LocalMs(2024, 1, 1, 10, 0, 0), 0, CEmptyGUID, CEmptyGUID, "", "hex(zeroblob(524288))"}});
    auto frame = Frame();
    frame->SetAscending(true);
    ASSERT_EQ(frame->RowCount(), 3);
    // 41 is the letter A. FF and 80 cannot begin a character and C3 lacks its second byte, so each
    // of the three becomes one replacement character.
    EXPECT_EQ(frame->EventText(0), "A\uFFFD\uFFFD\uFFFD");
    // A source that is not even a GUID is treated like one that matches no object.
    EXPECT_EQ(frame->GridGetValue(int(TJournalColumn::Source), 1), "<объект удалён>");
    // hex() writes two digits for each byte: 524288 * 2 = 1048576.
    EXPECT_EQ(frame->EventText(2).size(), 1048576u);
    std::string txt, csv, pdf;
    std::vector<std::string> html;
    frame->SaveJournalTXT(txt, nullptr);
    frame->SaveJournalCSV(csv, nullptr);
    frame->SaveJournalPDF(pdf, nullptr);
    frame->ExportJournalHTMForWebInterface(html);
    EXPECT_TRUE(IsValidUtf8(txt));
    // Five lines before the events and one for each of the three, so no control character has
    // split a row.
    EXPECT_EQ(TextLines(txt).size(), 8u);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(html[7].find("A\uFFFD\uFFFD\uFFFD"), std::string::npos);
}

// The setters save the file and journal the change by themselves; no explicit save is called here.
// The file is then read by a second view while the first still exists.
TEST_F(JournalFrameTest, PersistentViewsSaveEveryKeyAndLoadThemBack) {
    auto frame = std::make_unique<TJournalFrame>(true);
    frame->SetCaption("Журнал цеха");
    // A plain field, written to the file by the next setter that saves.
    frame->AutoreportJournal().SaveAsCSV = true;
    frame->SetSeverityShown(1, false);
    frame->SetAscending(true);
    frame->SetFilter(TJournalFilter::Text, "насос");
    // The width is a plain field as well, so it reaches the file through the
    // SetAutoResizeColumns() call after it.
    frame->Columns()[size_t(TJournalColumn::Source)].Width = 123.5;
    frame->SetAutoResizeColumns(false, 800);
    ASSERT_TRUE(fs::exists(frame->ConfigFile()));
    TMemIniFile ini(frame->ConfigFile());
    EXPECT_EQ(ini.ReadSection("JournalFrame"),
              (std::vector<std::string>{"InfoSeverity", "WarningSeverity", "ErrorSeverity", "Ascending", "Descending",
                                        "SourceFilter", "UserFilter", "TextFilter", "AutoResizeColumns"}));
    EXPECT_EQ(ini.ReadSection("ColumnsWidth"), (std::vector<std::string>{"DateTime", "Source", "User", "Text"}));
    // No schedules and no recipients are set, so their numbered keys do not appear.
    EXPECT_EQ(ini.ReadSection("Autoreport0"),
              (std::vector<std::string>{"Active", "SendViaEmail", "SaveToFolder", "SaveFolder", "SaveAsTXT",
                                        "SaveAsCSV", "SaveAsPDF"}));

    // Every change of a persistent view is journalled with its detail.
    ASSERT_TRUE(PumpUntil([&] { return FHandedOver.size() >= 4; }));
    // The first entry is about the severities, though the caption was set before them: a new
    // caption is not journalled.
    EXPECT_NE(FHandedOver[0].find("тип выводимых событий"), std::string::npos) << FHandedOver[0];
    EXPECT_NE(FHandedOver[1].find("сортировка записей"), std::string::npos);
    EXPECT_NE(FHandedOver[2].find("фильтр записей"), std::string::npos);

    TJournalFrame loaded(true);
    loaded.LoadJournal(frame->ConfigFile());
    EXPECT_EQ(loaded.GUID(), frame->GUID());
    EXPECT_EQ(loaded.Caption(), "Журнал цеха");
    EXPECT_FALSE(loaded.WarningSeverity);
    EXPECT_TRUE(loaded.Ascending);
    EXPECT_FALSE(loaded.Descending);
    EXPECT_EQ(loaded.TextFilter, "насос");
    EXPECT_DOUBLE_EQ(loaded.Columns()[size_t(TJournalColumn::Source)].Width, 123.5);
    EXPECT_TRUE(loaded.AutoreportJournal().SaveAsCSV);
    // Loading brings back the settings and not the events; those need an update.
    EXPECT_EQ(loaded.RowCount(), 0);
}

// The counterpart of the test above: the same setters must leave neither a file nor a journal
// entry.
TEST_F(JournalFrameTest, NonPersistentViewsSaveAndJournalNothing) {
    auto frame = Frame();
    frame->SetFilter(TJournalFilter::Text, "a");
    frame->SetAscending(true);
    frame->SaveAttachableFrameIfPersistent();
    EXPECT_TRUE(fs::is_empty(TJournalFrame::ConfigDirectory()));
    // Events are handed over through the main thread's queue. Without running it, the list would
    // be empty for the wrong reason.
    TThread::CheckSynchronize(0);
    EXPECT_TRUE(FHandedOver.empty());
}

// One file is good, one has a malformed GUID inside, and one has a name that is no GUID. The
// start-up must get past the last two.
TEST_F(JournalFrameTest, RestoreLoadsEveryFileAndSkipsABrokenOne) {
    const std::string good = "{3B0F2C61-5A7E-4D21-9E3C-0A1B2C3D4E5F}";
    const std::string broken = "{7C9D1E2F-3A4B-4C5D-8E6F-708192A3B4C5}";
    const std::string folder = TJournalFrame::ConfigDirectory();
    // Keys left out, such as InfoSeverity, are allowed in a good file.
    std::ofstream(folder + "/" + good + ".ini")
        << "[AttachableFrame]\nGUID=" + good + "\nCaption=Цех\n[JournalFrame]\nErrorSeverity=0\nSourceFilter=pump\n";
    std::ofstream(folder + "/" + broken + ".ini") << "[AttachableFrame]\nGUID=broken\n";
    std::ofstream(folder + "/notes.ini") << "[AttachableFrame]\n";
    RestoreJournalFrames();
    std::vector<TJournalFrame*> journals;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (auto* journal = dynamic_cast<TJournalFrame*>(frame)) journals.push_back(journal);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0]->GUIDString(), good);
    EXPECT_EQ(journals[0]->Caption(), "Цех");
    EXPECT_FALSE(journals[0]->ErrorSeverity);
    EXPECT_EQ(journals[0]->SourceFilter, "pump");
    // The broken file is passed over but not in silence: the journal names it by the GUID in its
    // file name.
    ASSERT_TRUE(PumpUntil([&] { return !FHandedOver.empty(); }));
    EXPECT_NE(FHandedOver[0].find(broken), std::string::npos) << FHandedOver[0];
}

// Each case sets the view's options; the streamed web export must be, byte for byte, the export
// of the view updated for the same period.
struct TStreamCase {
    const char* Name;
    // The cases below fill these fields by position, so a field added or moved here changes what
    // they mean.
    bool Ascending = false;
    bool Info = true, Warning = true, Error = true;
    std::string SourceFilter = {}, UserFilter = {}, TextFilter = {};
    // Whether an account exists while the export is made, and with it the user column.
    bool Accounts = false;
    // Whether the export names the reader who asked for it.
    bool WithUser = false;
    int Day = 1;  // 3: a day without events
};

// Two ways lead to one text: the view reads its rows and exports them, or the stream reads the
// database itself. The first gives the expected bytes for the second, so no layout is spelled out
// here.
TEST_F(JournalFrameTest, TheStreamedWebExportIsTheViewsExportByteForByte) {
    AddPump();
    // Sources can be a device, a channel, a parameter or a view. The seeded events use all four,
    // and both ways must find the same names.
    TChannel* channel = GDevices->FindByGUID(StringToGUID(CPumpGUID))->Channels[0].get();
    TParameter* parameter = channel->Parameters[0].get();
    TJournalFrame frame(true);
    // The tab checks that the caption, too, is treated alike in both exports.
    frame.SetCaption("Журнал\tцеха");
    TUser reader;
    reader.Name = "Ирина";
    const int64_t t = LocalMs(2024, 1, 1, 10, 0, 0);
    // The events just before and after the day must stay out. Three share one millisecond, so
    // their order rests on the order of writing. The pump also appears with its GUID in lower
    // case.
    SeedEvents({{LocalMs(2023, 12, 31, 23, 59, 59), 2, CEmptyGUID, CEmptyGUID, "the day before"},
                {LocalMs(2024, 1, 1, 0, 0, 0), 0, CPumpGUID, CUserGUID, "pump started"},
                {t, 1, parameter->GetGUID().ToString(), CDeletedUserGUID, "line one\nline\ttwo\r"},
                {t, 2, channel->GetGUID().ToString(), CEmptyGUID, "same millisecond, written later"},
                {t, 0, frame.GUIDString(), CUserGUID, "settings of this very window"},
                {t + 1, 7, "not a guid", "also not", "odd severity"},
                {t + 2, 2, CDeletedGUID, "", "", "X'41FF80C3'"},
                {t + 3, 1, "", CUserGUID, "Ёж: «длинное сообщение, шире заголовка своего столбца»"},
                {LocalMs(2024, 1, 1, 23, 59, 59), 0, LowerCase(CPumpGUID), CEmptyGUID, "the last second"},
                {LocalMs(2024, 1, 2, 0, 0, 0), 2, CEmptyGUID, CEmptyGUID, "the day after"}});
    // Some fields follow from the data: with all three switches off, the event of severity 7 is
    // what remains, and "удал" matches the text shown for deleted objects.
    const TStreamCase cases[] = {
        {"newest first"},
        {"oldest first", true},
        {"warnings and errors only", false, false},
        {"errors only, oldest first", true, false, false},
        {"only the odd severity passes", false, false, false, false},
        {"source filter", false, true, true, true, "pump"},
        {"deleted sources", true, true, true, true, "удал"},
        {"user filter with accounts", false, true, true, true, "", "иван", "", true},
        {"text filter", false, true, true, true, "", "", "LINE"},
        {"every filter and a reader", true, true, false, true, "p", "", "e", true, true},
        {"accounts shown", false, true, true, true, "", "", "", true},
        {"an empty period", false, true, true, true, "", "", "", true, true, 3},
        {"an empty period, filtered", true, false, true, true, "x", "", "", false, false, 3},
    };
    for (const TStreamCase& c : cases)
        for (const bool csv : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (csv ? " CSV" : " TXT"));
            // The settings themselves: a change through the menus would journal an event.
            frame.Ascending = c.Ascending;
            frame.Descending = !c.Ascending;
            frame.InfoSeverity = c.Info;
            frame.WarningSeverity = c.Warning;
            frame.ErrorSeverity = c.Error;
            frame.SourceFilter = c.SourceFilter;
            frame.UserFilter = c.UserFilter;
            frame.TextFilter = c.TextFilter;
            // A fresh list for each run, so an account from the case before cannot bring back the
            // user column.
            GUsers = std::make_unique<TUsers>();
            if (c.Accounts) {
                auto account = std::make_unique<TUser>(StringToGUID(CUserGUID));
                account->Name = "Иванов";
                GUsers->push_back(std::move(account));
            }
            const TDateTime start = EncodeDateTime({2024, 1, c.Day});
            const TDateTime end = EncodeDateTime({2024, 1, c.Day, 23, 59, 59});
            const TUser* by = c.WithUser ? &reader : nullptr;
            // This read supplies the expected export.
            frame.UpdateJournalFromWebInterface(start, end);
            std::string expected;
            if (csv) frame.SaveJournalCSV(expected, by);
            else frame.SaveJournalTXT(expected, by);
            // Every case but the empty period shows events.
            EXPECT_EQ(frame.RowCount() == 0, c.Day == 3);

            // A view that holds rows of a longer period.
            frame.UpdateJournalFromWebInterface(start - 1, end);
            // The stream gets its own period, a day shorter than what the view holds, so rows left
            // over in the view would show up as a difference.
            const auto stream = frame.WebExportStream(csv, by, start, end);
            ASSERT_TRUE(stream);
            // The view keeps the period but no rows until it is updated.
            EXPECT_DOUBLE_EQ(frame.StartDate + frame.StartTime, start);
            EXPECT_DOUBLE_EQ(frame.EndDate + frame.EndTime, end);
            // The view's period has changed, so rows read for the old one must not stay on show
            // beneath it.
            EXPECT_FALSE(frame.TableOpen());
            EXPECT_EQ(frame.RowCount(), 0);
            EXPECT_EQ(frame.SeverityImageIndex(0), -1);
            // The blocks are joined before comparing; where one ends and the next begins does not
            // matter.
            EXPECT_EQ(StreamedExport(*stream), expected);
        }
}

// Exports write most times from the text of their minute: every time must still read as its own
// second does, also where the zone's offset changes and where its minutes begin at half a minute.
TEST_F(JournalFrameTest, ExportsWriteEveryTimeAsItsOwnSecondReads) {
    // A zone and a moment at which its clock does something unusual. The events are laid around
    // that moment.
    struct TZone {
        const char* Name;
        const char* Around;  // UTC
    };
    const TZone zones[] = {
        {"Europe/Berlin", "1999-12-31T23:00:00"},    // the year turns
        {"Europe/Berlin", "2024-10-27T01:00:00"},    // summer time ends: 03:00 is 02:00 again
        {"Europe/Berlin", "2024-03-31T01:00:00"},    // summer time begins: 02:00 is 03:00
        {"Africa/Monrovia", "1972-01-07T00:44:30"},  // -0:44:30 to GMT: a minute cut in half
    };
    // Copied into a string because the setenv() calls below may overwrite what getenv() returned.
    const char* oldZone = std::getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    // The zone belongs to the whole process. A destructor puts it back even when a failed ASSERT
    // leaves the test early. TZ is removed again if it was not set before, as an empty TZ is not
    // the same as none.
    struct TRestore {
        bool Had;
        const std::string& Saved;
        ~TRestore() {
            if (Had) setenv("TZ", Saved.c_str(), 1);
            else unsetenv("TZ");
            tzset();
        }
    } restore{oldZone != nullptr, saved};
    for (const TZone& zone : zones) {
        SCOPED_TRACE(std::string(zone.Name) + " " + zone.Around);
        setenv("TZ", zone.Name, 1);
        tzset();
        // Removes the events of the zone before. Errors are sent to the output as well, so an
        // empty result means that it worked.
        ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + TJournal::DatabaseFile() + "' 'DELETE FROM [Events]' 2>&1"), "");
        std::tm around{};
        ASSERT_TRUE(strptime(zone.Around, "%Y-%m-%dT%H:%M:%S", &around));
        // timegm() takes the fields as UTC, whatever TZ says at that moment.
        const int64_t middle = int64_t(timegm(&around)) * 1000;
        // Every 3.7 s over eight minutes, some a half second either side of a second.
        std::vector<TEvent> events;
        std::vector<std::string> times;
        for (int i = 0; i < 130; ++i) {
            // The steps run from 240 s before the moment to about 237 s after it. The added 499,
            // 500 or -500 ms puts many times just beside the point where rounding changes.
            const int64_t ms = middle - 240000 + i * 3700 + (i % 4 == 0 ? 499 : i % 4 == 1 ? 500 : i % 4 == 2 ? -500 : 0);
            // The semicolon ends the number: a search for "event 1;" does not stop at "event 12;".
            events.push_back({ms, 0, CEmptyGUID, CEmptyGUID, Format("event %d;", i)});
            // Expected is the nearest second, with halves going up. Event 0 lies 499 ms past a
            // second and goes down to it; event 10 is at 37000 - 500 = 36500 ms and goes up to 37
            // s.
            times.push_back(FormatDateTime("dd.mm.yyyy hh:nn:ss", (ms + 500) / 1000 * 1000));
        }
        SeedEvents(events);
        // A day on either side, so that the whole stretch is inside the period whatever the
        // offset.
        const TDateTime start = UnixMsToDateTime(middle - 86400000), end = UnixMsToDateTime(middle + 86400000);
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(ascending ? "oldest first" : "newest first");
            const auto view = Frame(ascending, start, end);
            TJournalFrame& frame = *view;
            ASSERT_EQ(frame.RowCount(), int(events.size()));
            std::string viewExport;
            frame.SaveJournalTXT(viewExport, nullptr);
            // The second way to the same text, read from the database and not from the view's
            // rows.
            const std::string streamed = StreamedExport(*frame.WebExportStream(false, nullptr, start, end));
            for (const std::string* exported : std::initializer_list<const std::string*>{&viewExport, &streamed})
                for (size_t i = 0; i < events.size(); ++i) {
                    const size_t at = exported->find(events[i].Text);
                    ASSERT_NE(at, std::string::npos) << i;
                    // Goes back from the message to the start of its line, so the time is looked
                    // for in the event's own row, wherever the order has put it.
                    const size_t line = exported->rfind('\n', at) + 1;
                    EXPECT_NE(exported->substr(line, at - line).find(times[i] + " "), std::string::npos)
                        << exported->substr(line, at - line) << " for " << times[i];
                }
        }
    }
}

// The streamed export goes out as it is read: its widths are those of its headers and of its
// first rows in the export's order, so they follow the order; the message, left-aligned in the
// last column, may then run past its width on later rows. The lines are the view's, but for
// the blanks at their ends.
TEST_F(JournalFrameTest, TheStreamedTextExportMeasuresItsFirstRowsInTheirOwnOrder) {
    // 20000 events, one every 100 ms. i - 3 * (i / 3) is the remainder by 3, as the division is in
    // whole numbers. Format() turns %% into a single %, SQLite's remainder.
    const std::string sql = Format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
        "INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) SELECT %d + i * 100, i - 3 * (i / 3), '', '', "
        "'Событие номер ' || i || ': канал ' || (i %% 16) || ', значение ' || (i %% 1000) FROM n;",
        LocalMs(2024, 1, 1, 0, 0, 0));
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + TJournal::DatabaseFile() + "' \"" + sql + "\" 2>&1"), "");
    const TDateTime start = EncodeDateTime({2024, 1, 1}), end = EncodeDateTime({2024, 1, 2});
    // Trailing blanks are the one allowed difference between the two exports, so they are cut from
    // both.
    const auto trimmed = [](const std::string& text) {
        std::vector<std::string> lines = SplitString(text, '\n');
        for (std::string& line : lines) line = TrimRight(line);
        return lines;
    };
    // Indexed by the flag: 0 is newest first, 1 oldest first.
    std::string widths[2];
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "oldest first" : "newest first");
        const auto view = Frame(ascending, start, end);
        TJournalFrame& frame = *view;
        std::string whole;
        frame.SaveJournalTXT(whole, nullptr);
        const std::string streamed = StreamedExport(*frame.WebExportStream(false, nullptr, start, end));
        EXPECT_EQ(trimmed(streamed), trimmed(whole));
        // The column headers' line: the message's width is the first row's, which none of the
        // rows measured after it passes.
        widths[ascending] = SplitString(streamed, '\n')[4];
        // The first row in each order. For 19999 the remainders are 15 by 16 and 999 by 1000.
        const std::string longest = ascending ? "Событие номер 0: канал 0, значение 0"
                                              : "Событие номер 19999: канал 15, значение 999";
        // The blanks after the last header show the width of its column. Oldest first, the message
        // has 36 characters: 36 + 5 - 9 = 32 blanks. Newest first it has 43, which gives 39.
        EXPECT_EQ(Utf8Length(widths[ascending]) - Utf8Length(TrimRight(widths[ascending])),
                  Utf8Length(longest) + 5 - Utf8Length(std::string("Сообщение")));
    }
    // Widths taken from the whole table would be the same in both orders.
    EXPECT_NE(widths[0], widths[1]);
}

// A reader can go away in the middle of a download. The stream must then stop, and its cursor must
// not keep the database file open.
TEST_F(JournalFrameTest, AStreamStopsAtTheFirstRefusedBlockAndClosesItsCursor) {
    // 50000 events, so that the export does not fit into one block and there is something left to
    // stop.
    const std::string sql = Format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
        "INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) SELECT %d + i * 100, i - 3 * (i / 3), '%s', '%s', "
        "'Событие номер ' || i FROM n;",
        LocalMs(2024, 1, 1, 0, 0, 0), CPumpGUID, CEmptyGUID);
    ASSERT_EQ(RunCommand("sqlite3 -cmd '.timeout 30000' '" + TJournal::DatabaseFile() + "' \"" + sql + "\" 2>&1"), "");
    AddPump();
    // The journal may have the file open itself, so the test compares with this count and not with
    // zero.
    const size_t before = OpenDescriptors(TJournal::DatabaseFile());
    // Each format runs twice, so a descriptor left behind by one round would show in the next.
    for (const bool csv : {true, false, true, false}) {
        SCOPED_TRACE(csv ? "CSV" : "TXT");
        // A new view for each round, not updated first: the stream reads the period by itself.
        TJournalFrame frame(false);
        auto stream = frame.WebExportStream(csv, nullptr, EncodeDateTime({2024, 1, 1}), EncodeDateTime({2024, 1, 2}));
        ExpectStopAtTheFirstRefusedBlock(*stream, TJournal::DatabaseFile(), before);
    }
}

}  // namespace
}  // namespace varno::test
