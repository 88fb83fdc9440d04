// The thresholds page of the parameter settings dialog and the dialog of one threshold.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>

#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

namespace varno::test {
namespace {

// Gives each test one device with a COM terminal, and helpers that work the thresholds page
// through its own buttons and list.
class ThresholdsSettingsFrameTest : public TParameterDialogsTest {
protected:
    void SetUp() override {
        TParameterDialogsTest::SetUp();
        FDevice = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    }
    // Adds a threshold through the page's button and its dialog.
    void AddThreshold(QWidget& page, int direction, double value, int significance = 0) {
        // The answer is queued before the click, because the click opens the threshold dialog and
        // waits for it. The values are captured by copy, so the answer does not depend on this
        // call's arguments.
        Answer([=](QDialog& t) {
            Child<QComboBox>(t, "DirectionComboBox")->setCurrentIndex(direction);
            Child<QComboBox>(t, "SignificanceComboBox")->setCurrentIndex(significance);
            Child<QDoubleSpinBox>(t, "NumericValueSpinBox")->setValue(value);
        });
        Click(page, "AddThresholdSpeedButton");
    }
    static std::vector<std::string> Items(QWidget& page) {
        std::vector<std::string> items;
        auto* list = Child<QListWidget>(page, "ListBox");
        for (int i = 0; i < list->count(); ++i) items.push_back(StdStr(list->item(i)->text()));
        return items;
    }
    // The cast to a reference throws std::bad_cast for a threshold that is not a double one, so a
    // wrong type fails the test instead of giving a false value.
    static double ValueOf(const TThreshold& t) { return dynamic_cast<const TDoubleThreshold&>(t).Value; }

    TDevice* FDevice = nullptr;
};

}  // namespace

// Thresholds are entered as 30, 50 and 10, listed as 50, 30, 10 and stored as 10, 30, 50. The
// order of entry matches neither, so both orders must come from the page.
TEST_F(ThresholdsSettingsFrameTest, ListedFromAboveToBelowAndStoredInReverse) {
    auto* p = AddParameter<TVarnoDoubleParameter>(*FDevice, "T");
    p->Decimal = 1;
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Настройки пороговых значений");
        EXPECT_FALSE(Enabled(d, "EditThresholdSpeedButton"));
        EXPECT_FALSE(Enabled(d, "RemoveThresholdSpeedButton"));
        AddThreshold(d, 1, 30);
        AddThreshold(d, 1, 50);
        AddThreshold(d, 0, 10);
        const auto items = Items(d);
        // Stops this answer if the count is wrong, since the rows are read by index below.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_NE(items[0].find("50"), std::string::npos) << items[0];
        EXPECT_NE(items[1].find("30"), std::string::npos) << items[1];
        EXPECT_NE(items[2].find("10"), std::string::npos) << items[2];
        // Cancel of a new threshold adds nothing.
        Answer({}, false);
        Click(d, "AddThresholdSpeedButton");
        EXPECT_EQ(Items(d).size(), 3u);
        Grab(d, "ThresholdsSettings");
        // The parameter is untouched until OK.
        EXPECT_TRUE(p->Thresholds.empty());
    });
    EXPECT_TRUE(ShowParameterThresholdsSettings(*p));
    ASSERT_EQ(p->Thresholds.size(), 3u);
    EXPECT_EQ(ValueOf(*p->Thresholds[0]), 10);
    EXPECT_EQ(ValueOf(*p->Thresholds[1]), 30);
    EXPECT_EQ(ValueOf(*p->Thresholds[2]), 50);
    auto ini = SavedFile(*FDevice);
    // Sections are numbered in stored order, so _Threshold0 holds the value 10 with direction 0,
    // which was the last row of the list.
    const std::string section = SectionOf(*ini, *p) + "_Threshold0";
    EXPECT_EQ(ini->ReadInteger(section, "Direction", -1), 0);
    EXPECT_DOUBLE_EQ(ini->ReadFloat(section, "Value", 0), 10);
}

// Row 1 is unticked, row 0 is edited to 9 and switched off, and then row 1 is removed. One
// inactive threshold with the value 9 must remain.
TEST_F(ThresholdsSettingsFrameTest, EditUncheckAndRemove) {
    auto* p = AddParameter<TVarnoDoubleParameter>(*FDevice, "T");
    p->Thresholds.push_back(p->CreateThreshold());
    dynamic_cast<TDoubleThreshold&>(*p->Thresholds[0]).Value = 5;
    p->Thresholds.push_back(p->CreateThreshold());
    dynamic_cast<TDoubleThreshold&>(*p->Thresholds[1]).Value = 7;
    Answer([&](QDialog& d) {
        auto* list = Child<QListWidget>(d, "ListBox");
        ASSERT_EQ(list->count(), 2);
        list->item(1)->setCheckState(Qt::Unchecked);
        list->setCurrentRow(0);
        EXPECT_TRUE(Enabled(d, "EditThresholdSpeedButton"));
        Answer([&](QDialog& t) {
            EXPECT_EQ(StdStr(t.windowTitle()), "Настройки порогового значения");
            EXPECT_GE(t.width(), 320);
            Child<QCheckBox>(t, "ActiveCheckBox")->setChecked(false);
            EXPECT_FALSE(Enabled(t, "NumericValueSpinBox"));
            EXPECT_FALSE(Enabled(t, "SignificanceComboBox"));
            EXPECT_TRUE(Enabled(t, "OKButton"));
            // setValue works on a disabled box as well. The 9 stored at the end shows that the
            // value of an inactive threshold is kept.
            Child<QDoubleSpinBox>(t, "NumericValueSpinBox")->setValue(9);
            Grab(t, "ThresholdSettings");
        });
        Click(d, "EditThresholdSpeedButton");
        // The row is selected again after the edit, so the removal is asked about a known row.
        list->setCurrentRow(0);
        // The text is taken before the question appears, so the message can be compared with
        // exactly what the list showed. Answering No must leave both rows in place.
        const std::string shown = StdStr(list->item(0)->text());
        FScript->Add(Press(QMessageBox::No));
        Click(d, "RemoveThresholdSpeedButton");
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(FScript->Messages.back(), "Удалить пороговое значение \"" + shown + "\"?");
        list->setCurrentRow(1);
        FScript->Add(Press(QMessageBox::Yes));
        Click(d, "RemoveThresholdSpeedButton");
        EXPECT_EQ(list->count(), 1);
    });
    EXPECT_TRUE(ShowParameterThresholdsSettings(*p));
    ASSERT_EQ(p->Thresholds.size(), 1u);
    EXPECT_EQ(ValueOf(*p->Thresholds[0]), 9);
    EXPECT_FALSE(p->Thresholds[0]->Active);
}

// An integer parameter offers no decimals, yet a value that has them must be stored as the nearest
// integer: 12.6 becomes 13.
TEST_F(ThresholdsSettingsFrameTest, IntegerValuesAreRoundedAndUnitsShown) {
    auto* i = AddParameter<TVarnoIntegerParameter>(*FDevice, "I");
    i->Units = "%";
    Answer([&](QDialog& d) {
        Answer([&](QDialog& t) {
            EXPECT_EQ(Text(t, "NumericValueLabel"), "Значение (%)");
            auto* value = Child<QDoubleSpinBox>(t, "NumericValueSpinBox");
            EXPECT_EQ(value->decimals(), 0);
            // What a user types with decimals still rounds to the nearest integer.
            value->setDecimals(1);
            value->setValue(12.6);
        });
        Click(d, "AddThresholdSpeedButton");
    });
    EXPECT_TRUE(ShowParameterThresholdsSettings(*i));
    ASSERT_EQ(i->Thresholds.size(), 1u);
    auto ini = SavedFile(*FDevice);
    // Read as a string, so that the text must be exactly 13 with no decimal part.
    EXPECT_EQ(ini->ReadString(SectionOf(*ini, *i) + "_Threshold0", "Value", ""), "13");
}

// Parameters of one class get the same new list; a mix of classes gets a page where nothing can be
// added, and OK then empties the lists of the parameters given.
TEST_F(ThresholdsSettingsFrameTest, SeveralParametersShareOneListOrNoneAtAll) {
    auto* a = AddParameter<TVarnoDoubleParameter>(*FDevice, "A");
    auto* b = AddParameter<TVarnoDoubleParameter>(*FDevice, "B");
    auto* i = AddParameter<TVarnoIntegerParameter>(*FDevice, "I");
    // Only one of the two has units, and the shared dialog must still show none.
    a->Units = "%";
    Answer([&](QDialog& d) {
        Answer([&](QDialog& t) {
            // A threshold without owner: no units, 6 decimals.
            EXPECT_EQ(Text(t, "NumericValueLabel"), "Значение");
            EXPECT_EQ(Child<QDoubleSpinBox>(t, "NumericValueSpinBox")->decimals(), 6);
            Child<QComboBox>(t, "DirectionComboBox")->setCurrentIndex(1);
            Child<QDoubleSpinBox>(t, "NumericValueSpinBox")->setValue(40);
        });
        Click(d, "AddThresholdSpeedButton");
        AddThreshold(d, 0, 5);
    });
    EXPECT_TRUE(ShowParametersThresholdsSettings({a, b}));
    for (TParameter* p : {a, b}) {
        ASSERT_EQ(p->Thresholds.size(), 2u);
        // Each parameter is the owner of its own threshold, so the two lists do not share objects.
        EXPECT_EQ(p->Thresholds[0]->Owner(), p);
        // The first stored value is 40 here, the first one entered, whereas the page for a single
        // parameter stores the lowest value first.
        EXPECT_EQ(ValueOf(*p->Thresholds[0]), 40);
    }
    // Both a and i now have thresholds, so the empty list in the dialog and the empty lists after
    // OK are real changes. b takes no part and keeps its two.
    i->Thresholds.push_back(i->CreateThreshold());
    Answer([&](QDialog& d) {
        Click(d, "AddThresholdSpeedButton");  // different classes: nothing opens
        EXPECT_TRUE(Items(d).empty());
    });
    EXPECT_TRUE(ShowParametersThresholdsSettings({a, i}));
    EXPECT_TRUE(a->Thresholds.empty());
    EXPECT_TRUE(i->Thresholds.empty());
    EXPECT_EQ(b->Thresholds.size(), 2u);
}

}  // namespace varno::test
