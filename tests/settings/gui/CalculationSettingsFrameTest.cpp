// The calculation page of the parameter settings dialog: the variables grid, the formula check
// with the OK button, removal and the help text.
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

namespace varno::test {
namespace {

// Drives the modal calculation dialog by queueing its answer first. A test sets up FCalculated,
// passes a lambda to Answer and then calls ShowParameterCalculationSettings or its
// several-parameter form, and the lambda runs while the dialog is open. Checks inside the lambda
// see live widgets, and checks after the call see what was written back to the parameter. Widgets
// are looked up by object name, so renaming one breaks these tests at run time, not at compile
// time.
class CalculationSettingsFrameTest : public TParameterDialogsTest {
protected:
    void SetUp() override {
        TParameterDialogsTest::SetUp();
        FDevice = AddDevice<TDeviceCalculator>("Вычислитель");
        // The index matches the name, so FSources[10] is T10. Twelve sources give both one-digit
        // and two-digit names.
        for (int i = 0; i < 12; ++i) FSources.push_back(AddParameter<TMeasuredDoubleParameter>(*FDevice, "T" + std::to_string(i)));
        FCalculated = AddParameter<TCalculatedDoubleParameter>(*FDevice, "C");
    }
    // Key clicks edit the field one character at a time, so the check also sees unfinished text
    // such as "X0+" on the way to "X0+X1". The old text is deleted first, otherwise the new keys
    // would be added to it.
    static void TypeFormula(QDialog& d, const QString& text) {
        auto* edit = Child<QLineEdit>(d, "FormulaEdit");
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
    }
    // Returns the texts in row order as shown, so it also tests the sorting. Every row must have
    // an item in the column, because the pointer is used without a check.
    static std::vector<std::string> Column(QDialog& d, int column) {
        std::vector<std::string> texts;
        auto* grid = Child<QTableWidget>(d, "VariablesStringGrid");
        for (int r = 0; r < grid->rowCount(); ++r) texts.push_back(StdStr(grid->item(r, column)->text()));
        return texts;
    }

    TDevice* FDevice = nullptr;
    std::vector<TParameter*> FSources;
    TCalculatedDoubleParameter* FCalculated = nullptr;
};

}  // namespace

TEST_F(CalculationSettingsFrameTest, GridSortsNamesAsTextAndNamesMissingParameters) {
    // No parameter is ever given this GUID, so X11 has nothing to refer to.
    const TGUID missing = TGUID::Create();
    // Stored out of order, so a sorted grid cannot simply be the insertion order.
    FCalculated->Variables = {{"X2", FSources[2]->GUID()}, {"X10", FSources[10]->GUID()}, {"X0", FSources[0]->GUID()},
                              {"X11", missing}, {"X1", FSources[1]->GUID()}};
    FCalculated->Formula = "X0+X1";
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Настройки вычисления");
        // Names compare character by character: X10 and X11 come before X2 because '1' is less
        // than '2'.
        EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"X0", "X1", "X10", "X11", "X2"}));
        // Row 3 is X11 after sorting, though it was stored fourth of five beside other names; the
        // path has to move together with its name.
        EXPECT_EQ(Column(d, 1)[3], "<параметр не найден!>");
        EXPECT_EQ(Column(d, 1)[0], FSources[0]->ShortPath() + FSources[0]->ShortName());
        EXPECT_FALSE(Enabled(d, "RemoveVariableSpeedButton"));
        EXPECT_EQ(Color(d, "FormulaEdit"), CValueMarkNormal);
        EXPECT_TRUE(Enabled(d, "OKButton"));
        // The missing parameter's variable fails the formula.
        TypeFormula(d, "X0+X11");
        EXPECT_EQ(Color(d, "FormulaEdit"), CValueMarkInvalid);
        EXPECT_FALSE(Enabled(d, "OKButton"));
        Grab(d, "CalculationSettings");
    }, false);
    // The refused dialog drops the typed "X0+X11", and the parameter keeps its earlier formula.
    EXPECT_FALSE(ShowParameterCalculationSettings(*FCalculated));
    EXPECT_EQ(FCalculated->Formula, "X0+X1");
}

TEST_F(CalculationSettingsFrameTest, FormulaChecksAsItIsTyped) {
    // Only X0 and X1 exist here, so X10 below must be refused as a whole name and not read as X1
    // followed by 0.
    FCalculated->Variables = {{"X0", FSources[0]->GUID()}, {"X1", FSources[1]->GUID()}};
    Answer([&](QDialog& d) {
        struct TCase {
            const char* Formula;
            bool Valid;
        };
        // Must outlive the loop, since TCase keeps only the pointer from c_str(). A hundred
        // thousand ones is about 1.1e99999, far above the largest double of about 1.8e308.
        const std::string huge(100000, '1');
        // Valid and invalid formulas are mixed so the colour and the button must change in both
        // directions. "X0/(X1-1)" is well formed and still refused, so the check covers more than
        // syntax.
        for (const TCase& c : {TCase{"X0*", false}, TCase{"min(X0, X1)", true}, TCase{"(X0+X1", false},
                               TCase{"X0/(X1-1)", false}, TCase{"X10", false}, TCase{huge.c_str(), false},
                               TCase{"RHUMTODP(X0, X1)", true}}) {
            Child<QLineEdit>(d, "FormulaEdit")->setText(QString::fromUtf8(c.Formula));
            EXPECT_EQ(Color(d, "FormulaEdit"), c.Valid ? CValueMarkNormal : CValueMarkInvalid) << c.Formula;
            EXPECT_EQ(Enabled(d, "OKButton"), c.Valid) << c.Formula;
        }
        // Lower case typing turns into upper case in the field itself, and the same text is what
        // OK stores.
        TypeFormula(d, "max(x0, x1)*2");
        EXPECT_EQ(Text(d, "FormulaEdit"), "MAX(X0, X1)*2");
    });
    EXPECT_TRUE(ShowParameterCalculationSettings(*FCalculated));
    EXPECT_EQ(FCalculated->Formula, "MAX(X0, X1)*2");
}

TEST_F(CalculationSettingsFrameTest, RemovingAUsedVariableDisablesOK) {
    FCalculated->Variables = {{"X0", FSources[0]->GUID()}, {"X1", FSources[1]->GUID()}};
    FCalculated->Formula = "X0+X1";
    Answer([&](QDialog& d) {
        auto* grid = Child<QTableWidget>(d, "VariablesStringGrid");
        // Row 1 is X1, as the rows are sorted by name.
        grid->selectRow(1);
        EXPECT_TRUE(Enabled(d, "RemoveVariableSpeedButton"));
        // The answer is queued before the click, because the click opens the question and has to
        // find its answer waiting.
        FScript->Add(Press(QMessageBox::No));
        Click(d, "RemoveVariableSpeedButton");
        EXPECT_EQ(FScript->Messages.back(), "Удалить переменную X1?");
        EXPECT_EQ(grid->rowCount(), 2);
        // Selected again, so the second attempt does not depend on the selection surviving the
        // refusal.
        grid->selectRow(1);
        FScript->Add(Press(QMessageBox::Yes));
        Click(d, "RemoveVariableSpeedButton");
        EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"X0"}));
        // The formula still reads "X0+X1" while X1 is gone, so OK is switched off without any
        // edit.
        EXPECT_FALSE(Enabled(d, "OKButton"));
        // The colour waits for the next edit of the formula.
        EXPECT_EQ(Color(d, "FormulaEdit"), CValueMarkNormal);
        TypeFormula(d, "X0");
        EXPECT_TRUE(Enabled(d, "OKButton"));
    });
    EXPECT_TRUE(ShowParameterCalculationSettings(*FCalculated));
    ASSERT_EQ(FCalculated->Variables.size(), 1u);
    EXPECT_EQ(FCalculated->Formula, "X0");
}

TEST_F(CalculationSettingsFrameTest, SeveralParametersGetTheSameVariablesAndFormula) {
    auto* other = AddParameter<TCalculatedDoubleParameter>(*FDevice, "D");
    // The two parameters start with different formulas. The dialog must open empty and not show
    // the "1" of the first one.
    FCalculated->Formula = "1";
    Answer([&](QDialog& d) {
        EXPECT_EQ(Text(d, "FormulaEdit"), "");
        EXPECT_EQ(Child<QTableWidget>(d, "VariablesStringGrid")->rowCount(), 0);
        EXPECT_FALSE(Enabled(d, "OKButton"));
        // A formula without variables is valid, which matters here because the grid is empty.
        TypeFormula(d, "2.5*3");
    });
    EXPECT_TRUE(ShowParametersCalculationSettings({FCalculated, other}));
    EXPECT_EQ(FCalculated->Formula, "2.5*3");
    EXPECT_EQ(other->Formula, "2.5*3");
}

TEST_F(CalculationSettingsFrameTest, HelpShowsTheFunctions) {
    Answer([&](QDialog& d) {
        // The help window opens from inside the first dialog, so its answer is queued there, just
        // before the click.
        Answer([&](QDialog& memo) {
            EXPECT_EQ(StdStr(memo.windowTitle()), "Вычисляемые (пересчётные) параметры");
            const std::string text = StdStr(Child<QPlainTextEdit>(memo, "Memo")->toPlainText());
            // rfind with position 0 can match only at the start, so this is a prefix check.
            EXPECT_EQ(text.rfind("Общая информация о пересчёте:", 0), 0u);
            EXPECT_NE(text.find("SWVT(мбар) - вычисляет значение"), std::string::npos);
            EXPECT_NE(text.find("относительной влажности и атмосферного давления вычисляет первый"), std::string::npos);
        });
        Click(d, "HelpSpeedButton");
    }, false);
    ShowParameterCalculationSettings(*FCalculated);
}

}  // namespace varno::test
