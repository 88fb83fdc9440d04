/*
 * Checks how thresholds are sorted for editing, brought back to parameters, and described in the
 * dialog's value row. The working list runs from the highest value down. MoveThresholdsToParameter
 * empties that list and stores it in reverse, while CopyThresholdsToParameters leaves it alone and
 * keeps its order. TSettingsTest supplies the device list the parameters live in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IniFilesUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "settings/ThresholdsSettingsUnit.h"
#include "tests/settings/SettingsTestSupport.h"

using namespace varno;
using namespace varno::test;

namespace {

class ThresholdsSettingsTest : public TSettingsTest {
protected:
    // Builds a threshold that may have no owner: the sorting and copying tests pass nullptr, as
    // their thresholds belong to a parameter only later.
    static std::unique_ptr<TThreshold> Double(TParameter* owner, TThresholdDirection direction, double value,
                                              TThresholdSignificance significance = TThresholdSignificance::Low) {
        auto t = TDoubleThreshold::Create(owner);
        // The raw pointer only gives access to Value; t keeps the ownership and hands it to the
        // caller.
        auto* d = static_cast<TDoubleThreshold*>(t.get());
        d->Direction = direction;
        d->Value = value;
        d->Significance = significance;
        return t;
    }
    // The cast is unchecked, so t must hold a TDoubleThreshold and must not be null.
    static double ValueOf(const std::unique_ptr<TThreshold>& t) { return static_cast<TDoubleThreshold*>(t.get())->Value; }
};

constexpr auto Up = TThresholdDirection::Up;
constexpr auto Down = TThresholdDirection::Down;

}  // namespace

TEST_F(ThresholdsSettingsTest, ListOrderAndWriteBackInReverse) {
    auto* device = AddDevice<TDeviceVarnoProtocol>("device");
    auto* p = AddParameter<TVarnoDoubleParameter>(*device, "T");
    TThresholdList working;
    working.push_back(Double(p, Up, 30));
    working.push_back(Double(p, Up, 50));
    working.push_back(Double(p, Down, 10));
    SortThresholds(working);
    EXPECT_EQ(ValueOf(working[0]), 50);
    EXPECT_EQ(ValueOf(working[1]), 30);
    EXPECT_EQ(ValueOf(working[2]), 10);

    // The sorted 50, 30, 10 arrives in the parameter as 10, 30, 50, so index 0 holds the lowest
    // value.
    MoveThresholdsToParameter(*p, working);
    EXPECT_TRUE(working.empty());
    ASSERT_EQ(p->Thresholds.size(), 3u);
    EXPECT_EQ(ValueOf(p->Thresholds[0]), 10);
    EXPECT_EQ(ValueOf(p->Thresholds[2]), 50);

    // The device file holds the one below 10 in the first threshold section.
    TDevice::SaveDevice(*device);
    TMemIniFile ini(device->ConfigFile());
    // Without this flag the test would pass if no section matched and the loop checked nothing.
    bool found = false;
    // "_Threshold0" is 11 characters long. The size test demands a prefix before it and also keeps
    // the unsigned subtraction from wrapping on short names.
    for (const auto& s : ini.ReadSections())
        if (s.size() > 11 && s.substr(s.size() - 11) == "_Threshold0") {
            found = true;
            // Down is stored as 0. The default of -1 differs from both expected values, so a
            // missing key fails the check as well.
            EXPECT_EQ(ini.ReadInteger(s, "Direction", -1), 0) << s;
            EXPECT_DOUBLE_EQ(ini.ReadFloat(s, "Value", -1), 10) << s;
        }
    EXPECT_TRUE(found);
}

TEST_F(ThresholdsSettingsTest, EqualValuesByHigherSignificanceAndMissingLast) {
    TThresholdList working;
    working.push_back(Double(nullptr, Up, 30, TThresholdSignificance::Low));
    // An empty entry must be neither followed nor dropped: it sorts behind all real thresholds,
    // while the three equal values order themselves by significance, highest first.
    working.push_back(nullptr);
    working.push_back(Double(nullptr, Up, 30, TThresholdSignificance::High));
    working.push_back(Double(nullptr, Up, 30, TThresholdSignificance::Medium));
    SortThresholds(working);
    EXPECT_EQ(working[0]->Significance, TThresholdSignificance::High);
    EXPECT_EQ(working[1]->Significance, TThresholdSignificance::Medium);
    EXPECT_EQ(working[2]->Significance, TThresholdSignificance::Low);
    EXPECT_EQ(working[3], nullptr);
}

TEST_F(ThresholdsSettingsTest, CopiesAndSeveralParameters) {
    auto* device = AddDevice<TDeviceVarnoProtocol>("device");
    auto* a = AddParameter<TVarnoDoubleParameter>(*device, "A");
    auto* b = AddParameter<TVarnoDoubleParameter>(*device, "B");
    auto* i = AddParameter<TVarnoIntegerParameter>(*device, "I");
    a->Thresholds.push_back(Double(a, Up, 7));
    auto copies = CopyThresholds(*a);
    ASSERT_EQ(copies.size(), 1u);
    // The copy is an object of its own with the same owner, so editing it leaves the parameter's
    // threshold alone.
    EXPECT_NE(copies[0].get(), a->Thresholds[0].get());
    EXPECT_EQ(copies[0]->Owner(), a);
    EXPECT_EQ(ValueOf(copies[0]), 7);

    // A class is common only if all parameters share it. A mix of double and integer gives
    // nullptr, and so does an empty list.
    EXPECT_EQ(CommonThresholdClass({a, b}), a->ThresholdClass());
    EXPECT_EQ(CommonThresholdClass({a, i}), nullptr);
    EXPECT_EQ(CommonThresholdClass({}), nullptr);

    TThresholdList working;
    working.push_back(Double(nullptr, Up, 50));
    working.push_back(Double(nullptr, Down, 10));
    // Each target gets its own copies and becomes their owner, although the working ones have
    // none. The 7 that a held before is replaced, not added to, hence two thresholds and not
    // three.
    CopyThresholdsToParameters({a, b}, working);
    EXPECT_EQ(working.size(), 2u);
    for (TParameter* p : {a, b}) {
        ASSERT_EQ(p->Thresholds.size(), 2u);
        EXPECT_EQ(p->Thresholds[0]->Owner(), p);
        EXPECT_EQ(ValueOf(p->Thresholds[0]), 50);
        EXPECT_EQ(ValueOf(p->Thresholds[1]), 10);
    }
    // Different classes and an empty list: every threshold goes.
    CopyThresholdsToParameters({a, i}, {});
    EXPECT_TRUE(a->Thresholds.empty());
    EXPECT_TRUE(i->Thresholds.empty());
}

TEST_F(ThresholdsSettingsTest, ValueRowOfTheDialog) {
    auto* device = AddDevice<TDeviceVarnoProtocol>("device");
    auto* d = AddParameter<TVarnoDoubleParameter>(*device, "D");
    auto* i = AddParameter<TVarnoIntegerParameter>(*device, "I");
    d->Units = "%";
    d->Decimal = 2;
    // The unit is added in brackets only when there is one; without a unit or a parameter the
    // caption stays bare.
    EXPECT_EQ(ThresholdValueLabel("Значение", d), "Значение (%)");
    EXPECT_EQ(ThresholdValueLabel("Значение", i), "Значение");
    EXPECT_EQ(ThresholdValueLabel("Значение", nullptr), "Значение");
    // A double parameter uses its own Decimal, an integer one has no decimals, and without a
    // parameter the row falls back to 6.
    EXPECT_EQ(ThresholdValueDecimals(d), 2);
    EXPECT_EQ(ThresholdValueDecimals(i), 0);
    EXPECT_EQ(ThresholdValueDecimals(nullptr), 6);
}
