// The calculated view editor on a real grid: the wizard opened from the grid's add item with
// variables chosen in the row dialog, the formula check while typing, the grid's file after
// Done, the settings dialog of an existing view, the help memo and formulas that are nonsense.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <filesystem>

#include "acquisition/StatisticQueryUnit.h"
#include "core/IniFilesUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/ChartStatisticFrameWidgetUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "desktop/views/StatisticViewSettingsFrameUnit.h"
#include "settings/StatisticViewSettingsUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno::test {
namespace {

// Drives the calculated view editor end to end through scripted modal dialogs: the add wizard
// started from a grid or a chart, the settings dialog of an existing view, and the help window. A
// test queues its answers in FScript before the call that opens a dialog, because that call
// returns only once the dialog is closed. The wizard handlers queue further answers of their own
// for the row dialog that opens on top. After the dialog, the tests read the result back from the
// grid, chart or view object and, for some, its ini file. SetUp creates three devices with one
// parameter each, and the tests rely on that order when they pick rows.
class StatisticViewSettingsTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        // The tests compare window titles, messages and help text with Russian strings, so the
        // language has to be set before a dialog is built.
        TLanguageManager::GetInstance().SetRussianLanguage();
        FShop = AddDevice("Цех", "T", 1, &FTemperature);
        FStore = AddDevice("Склад", "H", 1, &FHumidity);
        FYard = AddDevice("Двор", "P", 1, &FPressure);
    }
    // Chooses Row in the row dialog of the available parameters.
    void PickRow(int row, int rows = 3) {
        // Only queues the answer; the row dialog appears at the next AddVariableClick, so PickRow
        // has to be called before it. The rows argument is the number of parameters the dialog
        // must offer: 3 with all devices attached, 1 or 2 in tests that attach fewer.
        FScript->Add([row, rows](QDialog& dialog) {
            EXPECT_EQ(StdStr(dialog.windowTitle()), "Доступные параметры");
            auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
            EXPECT_NE(grid, nullptr);
            // The cast keeps the lambda's return type single: QDialog::Rejected is an enum while
            // the other handlers' result() is an int. EXPECT with an explicit return is used
            // because ASSERT macros return void and do not compile in a lambda that returns a
            // value.
            if (!grid) return int(QDialog::Rejected);
            EXPECT_EQ(grid->rowCount(), rows);
            grid->selectRow(row);
            dialog.accept();
            return int(QDialog::Accepted);
        });
    }
    // Reads the variables table as shown, top to bottom: column 0 holds the variable names, column
    // 1 the device and parameter behind each.
    static std::vector<std::string> Column(const TStatisticViewSettingsFrame& frame, int column) {
        std::vector<std::string> out;
        for (int row = 0; row < frame.VariablesStringGrid->rowCount(); ++row)
            out.push_back(StdStr(frame.VariablesStringGrid->item(row, column)->text()));
        return out;
    }
    // 0xFFFF0000 is opaque red as alpha, red, green, blue. The check reads the palette's text
    // colour, not painted pixels, so it needs no repaint first.
    static bool Red(const QLineEdit& edit) { return edit.palette().color(QPalette::Text).rgba() == 0xFFFF0000u; }
    std::vector<TParameter*> Parameters() const { return {FTemperature, FHumidity, FPressure}; }

    TPlayedDevice *FShop = nullptr, *FStore = nullptr, *FYard = nullptr;
    TMeasuredDoubleParameter *FTemperature = nullptr, *FHumidity = nullptr, *FPressure = nullptr;
};

TEST_F(StatisticViewSettingsTest, WizardOfAGridNamesVariablesChecksTheFormulaAndDoneAddsTheView) {
    TGridStatisticFrame grid(true);
    grid.SetCaption("Цех и склад");
    for (TDevice* device : {static_cast<TDevice*>(FShop), static_cast<TDevice*>(FStore), static_cast<TDevice*>(FYard)})
        grid.Attach(device);
    TGridStatisticFrameWidget widget(grid);
    widget.AddColumnSpeedButtonClick();
    QAction* item = MenuItem(widget, "AddStatisticViewMenuItem");
    ASSERT_TRUE(item->isVisible());
    // An open popup takes mouse and keyboard input, so it is hidden before the wizard runs. The
    // action is triggered directly below and does not need the menu on screen.
    widget.AddColumnPopupMenu()->hide();

    FScript->Add([this](QDialog& dialog) {
        auto* form = qobject_cast<TAddStatisticViewForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        TStatisticViewSettingsFrame& frame = *form->StatisticViewSettingsFrame;
        EXPECT_EQ(StdStr(form->windowTitle()), "Добавление нового вычисляемого представления");
        EXPECT_EQ(form->size(), QSize(std::max(440, TitleBarWidth(*form)), 400));  // the title shows whole
        // The wizard opens on page 1, the settings page, with a type already selected; page 0 is
        // the type page, reached with the back button.
        EXPECT_EQ(form->TabControl->currentIndex(), 1);
        // isVisibleTo asks whether the button would show if the form did, so the answer depends on
        // what the wizard hid and not on the state of the form's window.
        EXPECT_TRUE(form->BackwardButton->isVisibleTo(form));
        EXPECT_FALSE(form->ForwardButton->isVisibleTo(form));
        EXPECT_TRUE(form->DoneButton->isVisibleTo(form));
        EXPECT_EQ(StdStr(form->StatisticViewTypesComboBox->currentText()), "Число с плавающей точкой");
        EXPECT_TRUE(frame.DecimalSpinBox->isVisibleTo(form));
        // Nothing has been picked or typed yet, so there is no view to finish and no row to
        // remove.
        EXPECT_FALSE(form->DoneButton->isEnabled());
        EXPECT_FALSE(frame.RemoveVariableSpeedButton->isEnabled());

        // Queued while the wizard's own handler is still running: the row dialog opens inside
        // AddVariableClick and takes this answer.
        PickRow(0);
        frame.AddVariableClick();
        PickRow(1);
        frame.AddVariableClick();
        // The same parameter again: no new variable.
        PickRow(0);
        frame.AddVariableClick();
        // Three picks leave two variables. The row dialog still listed three rows on the last
        // pick, so a used parameter stays on offer and the duplicate is dropped after the choice.
        EXPECT_EQ(Column(frame, 0), (std::vector<std::string>{"X0", "X1"}));
        EXPECT_EQ(Column(frame, 1), (std::vector<std::string>{"Цех/T", "Склад/H"}));

        struct TCase {
            const char* Formula;
            bool Valid;
        };
        // X0 and X1 exist at this point, so X7 is unknown and FOO is no function, while
        // LASTVALIDVALUE is accepted without a row in the table. X0/(TIMESTAMP-2) must be refused
        // although it is well formed, so the check covers more than syntax.
        for (const TCase& c : {TCase{"X0*", false}, TCase{"MIN(X0, X1)", true}, TCase{"LASTVALIDVALUE + X0", true},
                               TCase{"X0/(TIMESTAMP-2)", false}, TCase{"X0 + X7", false}, TCase{"FOO(X0)", false}}) {
            // QLineEdit::setText emits textChanged but not textEdited, so the check has to follow
            // every change of the text, not just typing, for the button and the colour to be
            // current here.
            frame.FormulaEdit->setText(c.Formula);
            EXPECT_EQ(form->DoneButton->isEnabled(), c.Valid) << c.Formula;
            EXPECT_EQ(Red(*frame.FormulaEdit), !c.Valid) << c.Formula;
        }
        // Typed text becomes upper case.
        frame.FormulaEdit->clear();
        // The keys arrive one at a time, so the conversion to upper case must leave the cursor at
        // the end; otherwise the following characters would land in the wrong place.
        QTest::keyClicks(frame.FormulaEdit, "max(x0, 1)");
        EXPECT_EQ(StdStr(frame.FormulaEdit->text()), "MAX(X0, 1)");
        EXPECT_TRUE(form->DoneButton->isEnabled());

        // The type page: back and forward.
        form->BackwardButton->click();
        EXPECT_EQ(form->TabControl->currentIndex(), 0);
        EXPECT_FALSE(form->BackwardButton->isVisibleTo(form));
        // Going back must not lose the way forward: the type is still selected, so the forward
        // button is enabled at once, and Done is shown on the settings page only.
        EXPECT_TRUE(form->ForwardButton->isEnabled());
        EXPECT_FALSE(form->DoneButton->isVisibleTo(form));
        form->ForwardButton->click();
        EXPECT_EQ(form->TabControl->currentIndex(), 1);

        // Removing X0 asks; then a new variable is X2, since X1 is taken.
        frame.VariablesStringGrid->selectRow(0);
        EXPECT_TRUE(frame.RemoveVariableSpeedButton->isEnabled());
        // Answers the confirmation box that RemoveVariableClick raises; its text is then found as
        // the last recorded message.
        FScript->Add(Press(QMessageBox::Yes));
        frame.RemoveVariableClick();
        EXPECT_EQ(FScript->Messages.back(), "Удалить переменную X0?");
        EXPECT_FALSE(form->DoneButton->isEnabled()) << "the formula uses X0";
        PickRow(2);
        frame.AddVariableClick();
        // The freed name X0 is not handed out again. The formula still says MAX(X0, 1), and
        // reusing the name would silently make it read another parameter.
        EXPECT_EQ(Column(frame, 0), (std::vector<std::string>{"X1", "X2"}));
        frame.FormulaEdit->setText("X1 - X2");
        frame.CaptionEdit->setText("Разность");
        frame.DecimalSpinBox->setValue(2);
        Grab(*form, "AddStatisticViewForm");
        EXPECT_TRUE(form->DoneButton->isEnabled());
        form->DoneButton->click();
        return form->result();
    });
    item->trigger();

    TMemIniFile ini(grid.ConfigFile());
    // Nothing here saves the grid explicitly, so the section proves that Done wrote the view to
    // the file. ReadFile takes a path inside the test folder, hence the relative path; its content
    // is printed on failure.
    ASSERT_TRUE(ini.SectionExists("StatisticView0")) << FFolder.ReadFile(
        std::filesystem::relative(grid.ConfigFile(), FFolder.Path()).string());
    // Columns without a view are skipped, so without this flag the loop would pass even if no view
    // had been added.
    bool found = false;
    for (const auto& column : grid.Columns())
        if (column.View) {
            found = true;
            EXPECT_EQ(column.View->Caption, "Разность");
            EXPECT_EQ(column.View->Formula, "X1 - X2");
            EXPECT_EQ(column.View->Variables.size(), 2u);
            // The cast holds because the wizard was left on the floating point type, which is the
            // one with a Decimal field.
            EXPECT_EQ(static_cast<TStatisticDoubleViewGrid*>(column.View)->Decimal, 2);
        }
    EXPECT_TRUE(found);
}

// Keys through the wizard's window: Enter in the formula waits while it is wrong, then finishes;
// Enter on the type page goes on. It never cancels what was typed.
TEST_F(StatisticViewSettingsTest, EnterInTheWizardsFieldsGoesOnAndFinishes) {
    TGridStatisticFrame grid(true);
    grid.SetCaption("Цех");
    grid.Attach(FShop);
    TGridStatisticFrameWidget widget(grid);
    widget.AddColumnSpeedButtonClick();
    QAction* item = MenuItem(widget, "AddStatisticViewMenuItem");
    widget.AddColumnPopupMenu()->hide();
    FScript->Add([this](QDialog& dialog) {
        auto* form = qobject_cast<TAddStatisticViewForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        TStatisticViewSettingsFrame& frame = *form->StatisticViewSettingsFrame;
        // Keys are sent to the window and not to a field, so they reach whichever widget has the
        // focus and then the dialog's own Enter handling, as real key presses do.
        QWindow* window = form->windowHandle();
        const auto type = [&](QWidget* field, const std::string& text) {
            field->setFocus();
            // Selects the old text so that the first key replaces it. Without this the second
            // formula would be appended to the first and give X0*X0*2, which is also valid but not
            // what the test expects.
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            for (char c : text) QTest::keyClick(window, c);
        };
        form->BackwardButton->click();
        EXPECT_EQ(form->TabControl->currentIndex(), 0);
        form->StatisticViewTypesComboBox->setFocus();
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(form->TabControl->currentIndex(), 1);
        // Only one device is attached to this grid, so the dialog offers a single row.
        PickRow(0, 1);
        frame.AddVariableClick();
        type(frame.CaptionEdit, "Sum");
        type(frame.FormulaEdit, "x0*");
        QTest::keyClick(window, Qt::Key_Return);
        // The formula X0* lacks an operand, so Enter must neither finish nor close the wizard; the
        // same key closes it once the formula reads X0*2.
        EXPECT_TRUE(form->isVisible());
        type(frame.FormulaEdit, "x0*2");
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_FALSE(form->isVisible());
        return form->result();
    });
    item->trigger();
    // Zero pending answers means both the wizard and the row dialog really opened; a handler that
    // never ran would take its checks with it unnoticed.
    EXPECT_EQ(FScript->Pending(), 0u);
    bool found = false;
    for (const auto& column : grid.Columns())
        if (column.View) {
            found = true;
            EXPECT_EQ(column.View->Caption, "Sum");
            EXPECT_EQ(column.View->Formula, "X0*2");
        }
    EXPECT_TRUE(found);
}

TEST_F(StatisticViewSettingsTest, SettingsDialogSortsNamesMarksMissingParametersAndCancelKeepsTheView) {
    TStatisticDoubleViewGrid view;
    view.Caption = "Сумма";
    view.Decimal = 1;
    // A fresh GUID that belongs to none of the parameters passed to the dialog, so X11 stands for
    // a parameter that no longer exists.
    TGUID gone = TGUID::Create();
    // Deliberately out of order, and X1 and X2 share one parameter: a stored view may hold such a
    // pair although adding the same parameter twice in the editor is ignored.
    view.Variables = {{"X2", FTemperature->GUID()}, {"X10", FHumidity->GUID()}, {"X0", FPressure->GUID()},
                      {"X11", gone}, {"X1", FTemperature->GUID()}};
    view.Formula = "X0 + X2";
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TStatisticViewSettingsForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        TStatisticViewSettingsFrame& frame = *form->StatisticViewSettingsFrame;
        EXPECT_EQ(form->size(), QSize(std::max(400, TitleBarWidth(*form)), 540));
        EXPECT_EQ(StdStr(form->windowTitle()), "Настройки вычисляемого представления");
        // The names are sorted as text, not by number, so X10 and X11 come before X2. That puts
        // X11 at index 3, where the next check looks for the missing parameter.
        EXPECT_EQ(Column(frame, 0), (std::vector<std::string>{"X0", "X1", "X10", "X11", "X2"}));
        EXPECT_EQ(Column(frame, 1)[3], "<параметр не найден!>");
        EXPECT_EQ(frame.DecimalSpinBox->value(), 1);
        // X11 has no parameter, yet OK is enabled because the formula X0 + X2 does not use it.
        EXPECT_TRUE(form->OKButton->isEnabled());
        // The variable of the missing parameter keeps the formula invalid; X1 does not stand for X11.
        frame.FormulaEdit->setText("X0 + X11");
        EXPECT_FALSE(form->OKButton->isEnabled());
        EXPECT_TRUE(Red(*frame.FormulaEdit));
        frame.FormulaEdit->setText("X1 + X10");
        EXPECT_TRUE(form->OKButton->isEnabled());
        // Nonsense is red, never a crash.
        for (const std::string& bad : {std::string(100000, '('), std::string("((X0)"), std::string(100000, 'X'),
                                       "X0" + std::string(50000, '+') + "1"}) {
            frame.FormulaEdit->setText(QStr(bad));
            EXPECT_FALSE(form->OKButton->isEnabled()) << bad.substr(0, 10);
        }
        frame.CaptionEdit->setText("Другое");
        Grab(*form, "StatisticViewSettingsForm");
        form->CancelButton->click();
        return form->result();
    });
    // A cancelled dialog returns false and must leave the view as it was, although the formula and
    // caption fields were changed in it. The same view is opened again below, so this also fixes
    // its starting state.
    EXPECT_FALSE(ShowStatisticViewSettings(view, Parameters()));
    EXPECT_EQ(view.Caption, "Сумма");
    EXPECT_EQ(view.Formula, "X0 + X2");
    EXPECT_EQ(view.Variables.size(), 5u);

    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TStatisticViewSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        // Both timestamp names are built in and need no variable, so only X1 has to be found in
        // the table.
        form->StatisticViewSettingsFrame->FormulaEdit->setText("TIMESTAMP - LASTVALIDTIMESTAMP + X1");
        form->StatisticViewSettingsFrame->DecimalSpinBox->setValue(3);
        form->OKButton->click();
        return form->result();
    });
    ASSERT_TRUE(ShowStatisticViewSettings(view, Parameters()));
    EXPECT_EQ(view.Formula, "TIMESTAMP - LASTVALIDTIMESTAMP + X1");
    EXPECT_EQ(view.Decimal, 3);
    // The view started with X2 as its first variable; after OK the list is stored in the sorted
    // order of the table, so X0 comes first.
    EXPECT_EQ(view.Variables.front().first, "X0");
}

TEST_F(StatisticViewSettingsTest, ChartAddsAViewThroughTheWizardAndEditsItFromItsMenu) {
    TChartStatisticFrame chart(true);
    chart.SetCaption("График");
    chart.Attach(FTemperature);
    chart.Attach(FHumidity);
    TChartStatisticFrameWidget widget(chart);
    widget.resize(1100, 650);
    widget.show();
    Pump();
    auto* add = widget.findChild<QToolButton*>("AddSeriesSpeedButton");
    ASSERT_FALSE(add->isHidden());
    add->click();
    auto* menu = widget.findChild<QMenu*>("AddSeriesPopupMenu");
    ASSERT_NE(menu, nullptr);
    menu->hide();
    QAction* item = MenuItem(widget, "StatisticViewMenuItem");
    ASSERT_TRUE(item && item->isVisible());
    FScript->Add([this](QDialog& dialog) {
        auto* form = qobject_cast<TAddStatisticViewForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->SelectedViewClass(), TStatisticDoubleViewChart::ClassIdentifier);
        // The chart holds two parameters, temperature and humidity, so row 1 of 2 is humidity. It
        // becomes X0, as names are counted per view.
        PickRow(1, 2);
        form->StatisticViewSettingsFrame->AddVariableClick();
        form->StatisticViewSettingsFrame->FormulaEdit->setText("X0 * 2");
        form->StatisticViewSettingsFrame->CaptionEdit->setText("Двойная");
        form->DoneButton->click();
        return form->result();
    });
    item->trigger();
    ASSERT_EQ(chart.StatisticViews().size(), 1u);
    // A plain pointer to an object the chart owns. It is read again after the settings dialog, so
    // editing must change this view in place and not replace it.
    TStatisticViewChart* view = chart.StatisticViews()[0].get();
    EXPECT_EQ(view->Caption, "Двойная");
    EXPECT_TRUE(TMemIniFile(chart.ConfigFile()).SectionExists("StatisticView0"));

    widget.findChild<QToolButton*>("StatisticViewsSettingsSpeedButton")->click();
    auto* views = widget.findChild<QMenu*>("StatisticViewsSettingsPopupMenu");
    ASSERT_NE(views, nullptr);
    views->hide();
    // The settings menu lists the chart's views by caption, one entry for the one view added
    // above.
    ASSERT_EQ(views->actions().size(), 1);
    EXPECT_EQ(StdStr(views->actions()[0]->text()), "Двойная");
    FScript->Add([](QDialog& dialog) {
        auto* form = qobject_cast<TStatisticViewSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        form->StatisticViewSettingsFrame->FormulaEdit->setText("X0 * 3");
        form->OKButton->click();
        return form->result();
    });
    views->actions()[0]->trigger();
    EXPECT_EQ(view->Formula, "X0 * 3");
}

TEST_F(StatisticViewSettingsTest, HelpShowsTheViewsOwnText) {
    TStatisticViewSettingsFrame frame(nullptr);
    FScript->Add([](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Вычисляемые представления");
        auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
        EXPECT_NE(memo, nullptr);
        if (memo) {
            const std::string text = StdStr(memo->toPlainText());
            // rfind with position 0 can match only at the very start, so this checks that the text
            // begins with the heading.
            EXPECT_EQ(text.rfind("Общая информация о пересчёте:\n", 0), 0u);
            EXPECT_NE(text.find("\n\nСпециальные переменные вычисляемых представлений:\nLastValidValue - "),
                      std::string::npos);
            EXPECT_NE(text.find("SWVT(мбар) - подбирает значение температуры"), std::string::npos);
            EXPECT_NE(text.find("индекс тепловой нагрузки среды (ТНС2)."), std::string::npos);
            // The reverse check: this phrase must not occur anywhere in the text shown for
            // calculated views.
            EXPECT_EQ(text.find("атмосферного давления"), std::string::npos);
        }
        dialog.reject();
        return int(QDialog::Rejected);
    });
    frame.HelpClick();
}

}  // namespace
}  // namespace varno::test
