// The grid view's desktop widget: the table from the view's cell texts, toolbar states, menus,
// the save command, column commands and the main window's grid windows.
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

#include <cmath>
#include <filesystem>

#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DevicesUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno::test {
namespace {

// Seeds two devices with five readings and checks what the grid widget makes of them: cell texts,
// toolbar and menu states, saved files and column commands. The tests act through the widget's
// controls, and then compare the table's model with the state of the TGridStatisticFrame behind
// it. Changing the columns does not load data by itself, so the Update button glows until it is
// pressed. Dialogs opened by a command take answers queued beforehand in FScript. A second fixture
// repeats the basics inside the main window, where a temporary view loads its rows on opening.
class GridStatisticFrameWidgetTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        FWarm = AddDevice("Тёплый цех", "Влажность", 1, &FHumidity);
        FCold = AddDevice("Холодный цех", "Температура", 2, &FTemperature);
        FT0 = LocalMs(2024, 1, 1, 8, 0, 0);
        // Both series have a reading at FT0, with differing sources 0 and 1, and these share one
        // row. The distinct times are FT0 and 1, 2 and 5 seconds later, so five readings make four
        // rows.
        Seed(FWarm, FHumidity, {{FT0, 0, "41.26"}, {FT0 + 1000, 1, "42.5"}, {FT0 + 2000, 2, "43"}});
        Seed(FCold, FTemperature, {{FT0, 1, "-3.5"}, {FT0 + 5000, 0, "-4"}});
    }
    // The texts the table shows in its column Section.
    static std::vector<std::string> Shown(const TGridStatisticFrameWidget& widget, int section) {
        // Cells are read from the model from the top row down, so the result shows the sort order
        // too; a cell without text comes out as an empty string.
        std::vector<std::string> out;
        QAbstractItemModel* model = widget.GridView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(StdStr(model->data(model->index(row, section), Qt::DisplayRole).toString()));
        return out;
    }
    // A column hidden in the view is left out of the model, so it is missing here although
    // grid.Columns() still holds it.
    static std::vector<std::string> Headers(const TGridStatisticFrameWidget& widget) {
        std::vector<std::string> out;
        QAbstractItemModel* model = widget.GridView()->model();
        for (int i = 0; i < model->columnCount(); ++i)
            out.push_back(StdStr(model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()));
        return out;
    }
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. A
    // wrong name is thus reported before the caller uses the pointer.
    QToolButton* Button(QWidget& widget, const char* name) {
        auto* button = widget.findChild<QToolButton*>(name);
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    TPlayedDevice* FWarm = nullptr;
    TPlayedDevice* FCold = nullptr;
    TMeasuredDoubleParameter* FHumidity = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    // Time of the first readings, 1 January 2024 08:00:00 local time, in Unix milliseconds.
    int64_t FT0 = 0;
};

TEST_F(GridStatisticFrameWidgetTest, UpdateShowsTheViewsCellsAndTheDataSourceColumnOnDemand) {
    TGridStatisticFrame grid(true);
    grid.SetCaption("Цех");
    grid.Attach(FWarm);
    grid.Attach(FCold);
    TGridStatisticFrameWidget widget(grid);
    widget.resize(900, 400);
    widget.show();
    Pump();
    // The glow is a graphics effect on the button, so a null pointer means no glow. Here columns
    // are attached but nothing has been loaded.
    EXPECT_TRUE(Button(widget, "UpdateSpeedButton")->graphicsEffect()) << "the update button glows";
    EXPECT_EQ(Headers(widget), (std::vector<std::string>{"Дата/время", "Тёплый цех/Влажность",
                                                         "Холодный цех/Температура"}));
    // The period of 1 January 2024 typed into the edits.
    widget.findChild<QDateEdit*>("StartDateDateEdit")->setDate(QDate(2024, 1, 1));
    // Start and end are the same date, and the readings between 08:00:00 and 08:00:05 of that day
    // are still found.
    widget.findChild<QDateEdit*>("EndDateDateEdit")->setDate(QDate(2024, 1, 1));
    Button(widget, "UpdateSpeedButton")->click();
    EXPECT_FALSE(Button(widget, "UpdateSpeedButton")->graphicsEffect());
    ASSERT_EQ(widget.GridView()->model()->rowCount(), 4);
    // Newest first is the default order, so row 0 is 08:00:05 and the shared FT0 row comes last.
    EXPECT_EQ(Shown(widget, 0), (std::vector<std::string>{"01.01.2024 08:00:05", "01.01.2024 08:00:02",
                                                           "01.01.2024 08:00:01", "01.01.2024 08:00:00"}));
    // The first cell is blank because only the cold device has a reading at 08:00:05. This
    // parameter shows one decimal: 41.26 becomes 41.3 and 43 becomes 43.0.
    EXPECT_EQ(Shown(widget, 1), (std::vector<std::string>{"", "43.0", "42.5", "41.3"}));
    // Two decimals here, so -3.5 becomes -3.50. The blanks are the two times when only the warm
    // device reported.
    EXPECT_EQ(Shown(widget, 2), (std::vector<std::string>{"-4.00", "", "", "-3.50"}));

    // Settings > Show data source: the glyph column comes first, with a picture per source and
    // none for the merged row of differing sources.
    widget.SettingsPopupMenu()->popup({0, 0});
    EXPECT_FALSE(MenuItem(widget, "ShowDataSourceMenuItem")->isChecked());
    widget.SettingsPopupMenu()->hide();
    MenuItem(widget, "ShowDataSourceMenuItem")->trigger();
    EXPECT_TRUE(grid.ShowDataSource);
    ASSERT_EQ(widget.GridView()->model()->columnCount(), 4);
    EXPECT_EQ(widget.GridView()->columnWidth(0), 22);
    QAbstractItemModel* model = widget.GridView()->model();
    // Row 0 is 08:00:05 with a single reading and so one source. Row 3 is FT0, where sources 0 and
    // 1 meet, and it gets no picture.
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DecorationRole).isNull());
    EXPECT_TRUE(model->data(model->index(3, 0), Qt::DecorationRole).isNull());
    Grab(widget, "grid-rows");
}

TEST_F(GridStatisticFrameWidgetTest, SettingsMenuFollowsTheViewAndTheAutoUpdateModeLocksThePeriod) {
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    TGridStatisticFrameWidget widget(grid);
    widget.resize(800, 300);
    widget.show();
    // The menu is opened before its items are read, and opened again after the mode changes, so
    // the checks see what a user would find on opening it.
    widget.SettingsPopupMenu()->popup({0, 0});
    QAction* frame = MenuItem(widget, "AutoupdateSlidingFrameMenuItem");
    EXPECT_EQ(StdStr(frame->text()), "Период скользящего окна: 06:00:00");
    // The length of the sliding window matters only to automatic updating, so the item is disabled
    // until that mode is switched on below.
    EXPECT_FALSE(frame->isEnabled());
    EXPECT_TRUE(MenuItem(widget, "DescendingMenuItem")->isChecked());
    EXPECT_TRUE(MenuItem(widget, "AutoResizeColumnsMenuItem")->isChecked());
    widget.SettingsPopupMenu()->hide();

    Button(widget, "AutoUpdateModeSpeedButton")->click();
    EXPECT_TRUE(grid.AutoUpdateMode());
    // In this mode the period is no longer the user's to choose: Update, the time edit and adding
    // columns are locked together, and the second click on the mode button releases them.
    EXPECT_FALSE(Button(widget, "UpdateSpeedButton")->isEnabled());
    EXPECT_FALSE(widget.findChild<QTimeEdit*>("StartTimeTimeEdit")->isEnabled());
    EXPECT_FALSE(Button(widget, "AddColumnSpeedButton")->isEnabled());
    widget.SettingsPopupMenu()->popup({0, 0});
    EXPECT_TRUE(MenuItem(widget, "AutoupdateSlidingFrameMenuItem")->isEnabled());
    widget.SettingsPopupMenu()->hide();
    Button(widget, "AutoUpdateModeSpeedButton")->click();
    EXPECT_FALSE(grid.AutoUpdateMode());
    EXPECT_TRUE(Button(widget, "UpdateSpeedButton")->isEnabled());
    EXPECT_TRUE(widget.findChild<QTimeEdit*>("StartTimeTimeEdit")->isEnabled());

    // Automatic widths share the grid's width among the visible columns.
    grid.AutoResizeColumns = true;
    // Called directly because the flag was set on the view and no resize of the window follows to
    // apply it.
    widget.GridResize();
    const int width = widget.GridView()->columnWidth(0);
    EXPECT_EQ(width, widget.GridView()->columnWidth(1));
    // The time column and one parameter share a widget 800 wide, so each can get up to about 400.
    // The bound of 100 is loose so that frames and margins do not matter.
    EXPECT_GT(width, 100);
}

TEST_F(GridStatisticFrameWidgetTest, SaveWritesTheChosenFileAndSaysSo) {
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    // A date-time value counts days, with the time of day as the fraction. 08:00 adds a third of a
    // day, and floor cuts it off to leave midnight of 1 January.
    grid.StartDate = grid.EndDate = std::floor(UnixMsToDateTime(FT0));
    grid.UpdateTable();
    TGridStatisticFrameWidget widget(grid);
    // The name is given without an extension; the save adds the one of its format, so the result
    // is out/grid.csv.
    const std::string file = FFolder.File("out/grid");
    std::filesystem::create_directories(FFolder.File("out"));
    SaveAs(file);
    // Two answers are queued in the order the dialogs appear: first the file name, then the
    // confirmation.
    ExpectMessage("Таблица сохранена");
    widget.SaveGrid(TGridStatisticFrameWidget::TSaveFormat::CSV);
    const std::string csv = FFolder.ReadFile("out/grid.csv");
    ASSERT_GE(csv.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(csv.substr(0, 2), "\xFF\xFE");
    // The folder just used becomes the starting folder of the next save dialog. It is read through
    // the class, not through this grid.
    EXPECT_EQ(TAttachableFrame::InitialSaveDialogDirectory(), FFolder.File("out"));
    // Cancelled: nothing written, nothing said.
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    // No ExpectMessage is queued, because after a cancelled dialog no confirmation should appear.
    widget.SaveGrid(TGridStatisticFrameWidget::TSaveFormat::TXT);
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("out/grid.txt")));
}

TEST_F(GridStatisticFrameWidgetTest, ColumnCommandsGoThroughTheViewAndItemsWithoutDialogsStayHidden) {
    // Without the dialogs the items are hidden; with the parameter choice it adds columns.
    ViewDialogRunners() = {};
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    TGridStatisticFrameWidget widget(grid);
    widget.show();
    widget.AddColumnSpeedButtonClick();
    // The runners were emptied before the widget was built, so neither the menu nor the toolbar
    // has a dialog to offer.
    EXPECT_FALSE(MenuItem(widget, "AddParameterMenuItem")->isVisible());
    EXPECT_FALSE(MenuItem(widget, "AddStatisticViewMenuItem")->isVisible());
    EXPECT_FALSE(Button(widget, "AutoreportSpeedButton")->isVisibleTo(&widget));
    widget.AddColumnPopupMenu()->hide();
    // Takes the place of the parameter choice dialog: it fills the vector and returns true for a
    // confirmed choice. It captures this fixture, so it is cleared again right after use.
    ViewDialogRunners().SelectParameters = [this](std::vector<TParameter*>& parameters) {
        parameters = {FTemperature};
        return true;
    };
    // The menu is opened a second time because the item's visibility follows the runners present
    // when it opens.
    widget.AddColumnSpeedButtonClick();
    EXPECT_TRUE(MenuItem(widget, "AddParameterMenuItem")->isVisible());
    widget.AddColumnPopupMenu()->hide();
    MenuItem(widget, "AddParameterMenuItem")->trigger();
    ViewDialogRunners() = {};
    // Time, humidity and the added temperature. FCold was never attached, so a parameter can join
    // the table without its whole device.
    EXPECT_EQ(Headers(widget).size(), 3u);
    EXPECT_TRUE(Button(widget, "UpdateSpeedButton")->graphicsEffect());

    // The visibility menu lists parameter columns checked; a click hides one.
    widget.VisibilitySpeedButtonClick();
    // The time column is not offered for hiding. Entries follow the column order, so entries[0] is
    // humidity, the same column as Columns()[2] below.
    QList<QAction*> entries = widget.VisibilityPopupMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0]->isChecked());
    entries[0]->trigger();
    Pump();
    widget.VisibilityPopupMenu()->hide();
    // In Columns() two fixed columns, data source and time, come before the parameters, so index 2
    // is the first parameter. Hiding only clears its flag; the column stays in the view.
    EXPECT_FALSE(grid.Columns()[2].Visible);
    EXPECT_EQ(Headers(widget), (std::vector<std::string>{"Дата/время", "Холодный цех/Температура"}));

    // Removing asks first; yes removes the column and its entry.
    widget.RemoveColumnSpeedButtonClick();
    entries = widget.RemoveColumnPopupMenu()->actions();
    // The hidden humidity column can still be removed, so there are two entries, and entries[1] is
    // temperature.
    ASSERT_EQ(entries.size(), 2);
    widget.RemoveColumnPopupMenu()->hide();
    // Queued before the trigger, because the question is asked while the trigger is still running.
    FScript->Add(Press(QMessageBox::Yes));
    entries[1]->trigger();
    Pump();
    EXPECT_EQ(FScript->Messages.back(), "Удалить столбец \"Холодный цех/Температура\" из таблицы?");
    // The two fixed columns and the hidden humidity column remain.
    ASSERT_EQ(grid.Columns().size(), 3u);
    EXPECT_EQ(grid.Columns()[2].Parameter, FHumidity);
}

TEST_F(GridStatisticFrameWidgetTest, NonPersistentViewHidesThePersistentOnlyButtons) {
    // Built from an object instead of a flag, the view is a temporary one. The two loops below
    // divide the toolbar into buttons it lacks and buttons it keeps.
    TGridStatisticFrame grid(static_cast<IGUIDAble*>(FWarm));
    grid.Attach(FWarm);
    TGridStatisticFrameWidget widget(grid);
    for (const char* name : {"AddColumnSpeedButton", "RemoveColumnSpeedButton", "StatisticViewsSettingsSpeedButton",
                             "AutoreportSpeedButton"})
        EXPECT_FALSE(Button(widget, name)->isVisibleTo(&widget)) << name;
    for (const char* name : {"UpdateSpeedButton", "AutoUpdateModeSpeedButton", "VisibilitySpeedButton",
                             "OrderSpeedButton", "SettingsSpeedButton", "SaveGridSpeedButton"})
        EXPECT_TRUE(Button(widget, name)->isVisibleTo(&widget)) << name;
    EXPECT_EQ(Headers(widget), (std::vector<std::string>{"Дата/время", grid.Columns()[2].Header}));
}

// Uses the main form's fixture, because opening grid windows and finding a temporary view again
// are the work of TMainForm.
class GridWindowsTest : public TMainFormTest {};

TEST_F(GridWindowsTest, GridWindowsShowTheirWidgetAndATemporaryViewOpensOncePerObject) {
    StartMainForm();
    TAttachableFrame* frame = NewForm(TMainForm::TNewForm::GridStatistic, "Таблица #1");
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(dynamic_cast<TGridStatisticFrameWidget*>(FindAttachableFrameWidget(frame)), nullptr);

    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Котёл";
    device->AddDouble(device->AddChannel("C"), "P", 1);
    // Taken before the move: GDevices owns the device from then on, and the unique pointer is left
    // null.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    TAttachableFrame* view = FForm->CreateOrActivateNonPersistentGridStatisticForm(raw);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Caption(), "Grid: Котёл");
    EXPECT_FALSE(view->Persistent());
    // A second request for the same object returns the view already open instead of creating
    // another.
    EXPECT_EQ(FForm->CreateOrActivateNonPersistentGridStatisticForm(raw), view);
    EXPECT_EQ(TabCaptions().back(), "Grid: Котёл");
    auto* widget = dynamic_cast<TGridStatisticFrameWidget*>(FindAttachableFrameWidget(view));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->GridView()->model()->columnCount(), 2);
    Pump();
    // QPixmap::save does not create folders; without this it would just return false and leave no
    // picture.
    QDir().mkpath(VARNO_SCREENSHOTS);
    FForm->grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/grid-main-window.png"));
}

TEST_F(GridWindowsTest, ATemporaryViewShowsTheStoredRowsAtOnce) {
    StartMainForm();
    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Котёл";
    device->WriteStatistic = true;
    TMeasuredDoubleParameter* parameter = device->AddDouble(device->AddChannel("C"), "P", 1);
    // The parameter is added first, since the INSERT below names its column in the STATISTIC
    // table.
    device->InitializeDatabase();
    // One minute back, so the reading is recent but already in the past when the view opens.
    const int64_t now = NowUnixMs() - 60000;
    device->Store().ExecuteSQL(
        Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) "
               "VALUES (%d, %d, 0, 21.5)",
               parameter->MeasureFieldName(), now, now));
    // The database had to be filled through device before this point; after the move below only
    // raw can be used.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    TAttachableFrame* view = FForm->CreateOrActivateNonPersistentGridStatisticForm(raw);
    auto* widget = dynamic_cast<TGridStatisticFrameWidget*>(FindAttachableFrameWidget(view));
    ASSERT_NE(widget, nullptr);
    // No press of Update.
    EXPECT_EQ(widget->GridView()->model()->rowCount(), 1);
    Pump();
    QDir().mkpath(VARNO_SCREENSHOTS);
    FForm->grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/grid-main-window.png"));
}

}  // namespace
}  // namespace varno::test
