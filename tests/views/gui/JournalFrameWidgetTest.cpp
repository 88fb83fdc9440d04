// The journal view's desktop widget over a journal database written by the journal thread and
// seeded with sqlite3: the table, severity pictures, settings and filter menus, the message
// window and the save command.
#include <QDateEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "core/GUIDUnit.h"
#include "core/StringsUnit.h"
#include "desktop/views/JournalFrameWidgetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "storage/JournalUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/JournalFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

// Checks the journal widget against a real database file. The fixture lets TJournal prepare the
// file, then adds three events with the sqlite3 program, one second apart and with severities 0, 1
// and 2. The tests pick their day, press Update and read the table's model, and go on to menus,
// filters, the message window and PDF output. Dialogs take answers queued in FScript before the
// command that opens them. The GUID below ties two of the events to the pump device.
const std::string CPumpGUID = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

// Adds a live global GJournal to the widget fixture. The tests count on the three seeded events
// being the whole content of 1 January 2024.
class JournalFrameWidgetTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        RegisterJournalStrings();
        // The tests compare Russian texts, so the language is set explicitly once the strings are
        // registered.
        TLanguageManager::GetInstance().SetRussianLanguage();
        GJournal = std::make_unique<TJournal>();
        // Must come before Seed, whose INSERT statements need the database file and its Events
        // table.
        GJournal->InitializeJournal();
        TPlayedDevice* pump = AddDevice("Main PUMP", "P", 2, nullptr);
        pump->TechNumber = "00000042";
        pump->GUID = StringToGUID(CPumpGUID);
        // The pump got its GUID after AddDevice had created it, so the device list is told that
        // its keys changed. The events refer to the pump by that GUID.
        GDevices->KeysChanged(*pump);
        const int64_t t = LocalMs(2024, 1, 1, 10, 0, 0);
        const std::string none = "{00000000-0000-0000-0000-000000000000}";
        Seed({{t, 0, none, "Программа запущена"},
              {t + 1000, 1, CPumpGUID, "Нет ответа от прибора"},
              {t + 2000, 2, CPumpGUID, "Ошибка связи\nпорт закрыт"}});
    }
    void TearDown() override {
        // The journal goes first so that it can queue nothing more. CheckSynchronize(0) then runs
        // what is already waiting for the main thread, without blocking, while the frames still
        // exist.
        GJournal.reset();
        TThread::CheckSynchronize(0);
        TApplicationFrames::GetInstance().Clear();
        TViewWidgetFixture::TearDown();
    }
    struct TEvent {
        int64_t Time;
        int Severity;
        std::string Source;
        std::string Text;
    };
    void Seed(const std::vector<TEvent>& events) {
        // The events go in as one transaction, so they appear in the journal together.
        std::string sql = "BEGIN;\n";
        for (const TEvent& e : events)
            sql += Format("INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) "
                          "VALUES (%d,%d,'%s','{00000000-0000-0000-0000-000000000000}','%s');\n",
                          e.Time, e.Severity, e.Source, e.Text);
        sql += "COMMIT;\n";
        // The stream is a temporary, destroyed at the end of this statement. The file is therefore
        // flushed and closed before sqlite3 reads it.
        std::ofstream(Folder() + "/events.sql", std::ios::binary) << sql;
        // 2>&1 adds error messages to the captured output, so an empty string means that sqlite3
        // had nothing to report.
        ASSERT_EQ(RunCommand("sqlite3 '" + TJournal::DatabaseFile() + "' < '" + Folder() + "/events.sql' 2>&1"), "");
    }
    static std::vector<std::string> Shown(const TJournalFrameWidget& widget, int section) {
        std::vector<std::string> out;
        QAbstractItemModel* model = widget.GridView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(StdStr(model->data(model->index(row, section), Qt::DisplayRole).toString()));
        return out;
    }
    // Shows 1 January 2024 through the period edits and the update button.
    void ShowDay(TJournalFrameWidget& widget) {
        widget.findChild<QDateEdit*>("StartDateDateEdit")->setDate(QDate(2024, 1, 1));
        widget.findChild<QDateEdit*>("EndDateDateEdit")->setDate(QDate(2024, 1, 1));
        widget.findChild<QToolButton*>("UpdateSpeedButton")->click();
    }
};

TEST_F(JournalFrameWidgetTest, UpdateShowsEventsNewestFirstWithSeverityPicturesAndNoUserColumn) {
    TJournalFrame journal(true);
    TJournalFrameWidget widget(journal);
    widget.resize(900, 300);
    widget.show();
    ShowDay(widget);
    QAbstractItemModel* model = widget.GridView()->model();
    // Severity, time, source and message: no accounts, no user column.
    ASSERT_EQ(model->columnCount(), 4);
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(Shown(widget, 1), (std::vector<std::string>{"01.01.2024 10:00:02", "01.01.2024 10:00:01",
                                                           "01.01.2024 10:00:00"}));
    // The source is shown as the device name followed by its TechNumber in braces. The oldest
    // event belongs to no device, so its cell is empty.
    EXPECT_EQ(Shown(widget, 2), (std::vector<std::string>{"Main PUMP {00000042}", "Main PUMP {00000042}", ""}));
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isNull());
    EXPECT_FALSE(model->data(model->index(1, 0), Qt::DecorationRole).isNull());
    // Rows run from severity 2 down to 0, and the plain information event at the bottom has no
    // picture.
    EXPECT_TRUE(model->data(model->index(2, 0), Qt::DecorationRole).isNull());
    EXPECT_EQ(widget.GridView()->columnWidth(0), 22);
    // The automatic report dialog is in the program.
    EXPECT_TRUE(widget.findChild<QToolButton*>("AutoreportSpeedButton")->isVisibleTo(&widget));
    Grab(widget, "journal-rows");

    // Settings: only errors, old data first.
    widget.SettingsPopupMenu()->popup({0, 0});
    EXPECT_TRUE(MenuItem(widget, "InfoSeverityMenuItem")->isChecked());
    EXPECT_TRUE(MenuItem(widget, "DescendingMenuItem")->isChecked());
    widget.SettingsPopupMenu()->hide();
    // Each trigger unticks a severity, leaving only the event of severity 2. The table follows
    // without another press of Update.
    MenuItem(widget, "InfoSeverityMenuItem")->trigger();
    MenuItem(widget, "WarningSeverityMenuItem")->trigger();
    MenuItem(widget, "AscendingMenuItem")->trigger();
    EXPECT_EQ(Shown(widget, 3), (std::vector<std::string>{"Ошибка связи\nпорт закрыт"}));
    EXPECT_TRUE(journal.Ascending);
}

TEST_F(JournalFrameWidgetTest, FilterMenuAsksAndShowsTheFilterAndADoubleClickShowsTheMessage) {
    TJournalFrame journal(false);
    TJournalFrameWidget widget(journal);
    widget.show();
    ShowDay(widget);
    widget.FilterPopupMenu()->popup({0, 0});
    EXPECT_EQ(StdStr(MenuItem(widget, "FilterSourceMenuItem")->text()), "Задать фильтр по объекту");
    EXPECT_FALSE(MenuItem(widget, "FilterUserMenuItem")->isVisible());
    widget.FilterPopupMenu()->hide();
    FScript->Add(Input("pump"));
    MenuItem(widget, "FilterSourceMenuItem")->trigger();
    // "pump" finds "Main PUMP", so the filter ignores case and matches part of the name. The event
    // without a device drops out, leaving two of three.
    EXPECT_EQ(widget.GridView()->model()->rowCount(), 2);
    widget.FilterPopupMenu()->popup({0, 0});
    EXPECT_EQ(StdStr(MenuItem(widget, "FilterSourceMenuItem")->text()), "Фильтр по объекту: pump");
    EXPECT_TRUE(MenuItem(widget, "FilterSourceMenuItem")->isChecked());
    widget.FilterPopupMenu()->hide();

    // A double click on a message shows it whole; on the time column nothing opens.
    FScript->Add([](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Событие");
        EXPECT_EQ(StdStr(dialog.findChild<QPlainTextEdit*>("Memo")->toPlainText()), "Ошибка связи\nпорт закрыт");
        dialog.reject();
        return int(QDialog::Rejected);
    });
    // Row 0 is the newest event and column 3 its message; this call uses up the one queued answer.
    widget.GridCellDblClick(0, 3);
    // Column 1 is the time. No answer is queued for this call, because no dialog should open.
    widget.GridCellDblClick(0, 1);
}

TEST_F(JournalFrameWidgetTest, SaveAsPDFWritesTheShownEventsAndSaysSo) {
    TJournalFrame journal(false);
    TJournalFrameWidget widget(journal);
    ShowDay(widget);
    SaveAs(FFolder.File("journal"));
    ExpectMessage("Журнал сохранён");
    widget.SaveJournal(TJournalFrameWidget::TSaveFormat::PDF);
    const std::string pdf = FFolder.File("journal.pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // The final "-" sends the text to standard output, and -layout keeps cells of a row side by
    // side, so a device name and its number can be found as one string.
    const std::string text = RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    EXPECT_NE(text.find("Main PUMP {00000042}"), std::string::npos) << text;
    EXPECT_NE(text.find("!!!"), std::string::npos);
    std::filesystem::create_directories(VARNO_SCREENSHOTS);
    // With -singlefile pdftoppm draws one page and adds no page number to the name, so the picture
    // is journal-pdf.png.
    RunCommand("pdftoppm -r 50 -png -singlefile '" + pdf + "' '" + std::string(VARNO_SCREENSHOTS) + "/journal-pdf'");
}

}  // namespace
}  // namespace varno::test
