/*
 * Checks the statistic queries that read stored device rows and the views that calculate a formula
 * over them. The fixture writes three rows for each of two devices; a query over a list of
 * parameters then offers one dataset per device. A grid or summary view is prepared against one
 * dataset and asked for a value while the dataset's cursor moves from row to row, carrying the
 * last valid result along. A chart view is prepared with line series instead and interpolates
 * between their points. Prepare comes after Variables and Formula are set and before
 * CalculateValue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/StatisticQueryUnit.h"
#include "core/IniFilesUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Marks an invalid value both in the stored input and in expected results. NaN is unequal even to
// itself, which is why ExpectSameValues exists.
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// Two stored devices in the global list, one double parameter each, rows at 1, 2, 3 s.
class StatisticQueryTest : public ::testing::Test {
protected:
    // The order matters: AddDevice looks into GDevices and appends to it, so the list has to exist
    // first, and classes and formula functions are registered before devices and views use them.
    void SetUp() override {
        RegisterDeviceTestClasses();
        InitializeCommonCalculationFunctionsUnit();
        RegisterStatisticViewClasses();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        SetClock(&FClock);
        GDevices = std::make_unique<TDeviceList>();
        // The NaN in the middle row gives the tests one row without a valid value between two good
        // ones.
        FFirst = AddDevice("First", FA, {10.0, CNaN, 13.0});
        FSecond = AddDevice("Second", FB, {1.0, 2.0, 3.0});
    }
    void TearDown() override {
        // The devices go while the manual clock is still installed; the clock itself is a member
        // and must be uninstalled before the fixture is destroyed.
        GDevices.reset();
        SetClock(nullptr);
        TLanguageManager::GetInstance().SetRussianLanguage();
    }

    // Hands the created parameter back through the reference and returns the device as a plain
    // pointer, because the list takes ownership.
    TPlayedDevice* AddDevice(const std::string& name, TMeasuredDoubleParameter*& parameter,
                             const std::vector<double>& values) {
        auto device = TDevice::Create<TPlayedDevice>();
        device->Name = name;
        parameter = device->AddDouble(device->AddChannel("C"), "P", 2);
        // The list is empty for the first device, since appending happens at the end, so only the
        // second one gets Q. Like P, it is added before the database is initialized.
        if (!GDevices->empty()) FSecondQ = device->AddDouble(device->Channels[0].get(), "Q", 1);
        device->InitializeDatabase();
        for (size_t i = 0; i < values.size(); ++i) {
            parameter->Value = values[i];
            // Each value becomes one row: set, polled at its own time, then written. Index 0 gives
            // 1000 ms, index 2 gives 3000 ms.
            device->Poll(int64_t(i + 1) * 1000);
            device->Store().WriteToDatabaseRealTime();
        }
        // Taken before the move, which leaves the owning pointer empty.
        auto* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    }

    // The view's results over Query's rows, NaN for an invalid row.
    static std::vector<double> Results(TStatisticDoubleViewGrid& view, TStatisticQuery& query) {
        std::vector<double> results;
        // Starts from the first row each time, so the same query can be evaluated again. Rows are
        // visited in query order, which matters to formulas that use the last valid value.
        for (query.First(); !query.Eof(); query.Next()) {
            double value = -1;
            const int64_t time = query.AsInt64(query.FieldIndex("DataDateTime"));
            // The view reads its variables from the row the cursor stands on; value is used only
            // if the call reports success.
            results.push_back(view.CalculateValue(time, value) ? value : CNaN);
        }
        return results;
    }

    TPortableFolder FFolder;
    TManualClock FClock{1700000000000};
    // These pointers do not own anything and are valid only until TearDown resets GDevices.
    TPlayedDevice* FFirst = nullptr;
    TPlayedDevice* FSecond = nullptr;
    TMeasuredDoubleParameter* FA = nullptr;
    TMeasuredDoubleParameter* FB = nullptr;
    TMeasuredDoubleParameter* FSecondQ = nullptr;  // a second parameter of the second device
};

void ExpectSameValues(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A size mismatch leaves only this helper, not the calling test, but it prevents reading past
    // the end below.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << "row " << i << ": " << actual[i];
        else
            EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "row " << i;
    }
}

TEST_F(StatisticQueryTest, OneQueryPerDeviceInOrderOfFirstAppearance) {
    auto* secondB = FSecondQ;
    // FB comes first, so the second device gets query 0; FA opens query 1, Q joins query 0, and
    // the null is skipped.
    TDevicesStatisticQuery query({FB, FA, secondB, nullptr}, 0, 10000, false, false, true, false);
    auto queries = query.GetQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(query.QueryDevice(queries[0]), FSecond);
    EXPECT_EQ(query.QueryDevice(queries[1]), FFirst);
    EXPECT_EQ(query.LocateParameter(FA), queries[1]);
    EXPECT_EQ(query.LocateParameter(secondB), queries[0]);
    EXPECT_EQ(queries[1]->RecordCount(), 3u);

    // This device is not in the query, so its parameter has no dataset and the lookup gives null,
    // as it does for a null parameter.
    auto other = TDevice::Create<TPlayedDevice>();
    auto* foreign = other->AddDouble(other->AddChannel("X"), "F", 1);
    EXPECT_EQ(query.LocateParameter(foreign), nullptr);
    EXPECT_EQ(query.LocateParameter(nullptr), nullptr);

    // One call sorts all datasets; each reports the field and the direction joined by a colon.
    query.OrderBy("DataDateTime", "A");
    EXPECT_EQ(query.IndexFieldNames(0), "DataDateTime:A");
    EXPECT_EQ(query.IndexFieldNames(1), "DataDateTime:A");
}

TEST_F(StatisticQueryTest, OrderBySortsEveryQuery) {
    TDevicesStatisticQuery query({FA, FSecondQ}, 0, 10000, false, false, true, false);
    auto times = [](TStatisticQuery& q) {
        std::vector<int64_t> result;
        const int field = q.FieldIndex("DataDateTime");
        for (q.First(); !q.Eof(); q.Next()) result.push_back(q.AsInt64(field));
        return result;
    };
    // Descending comes first because the rows were stored in ascending order: only a real sort can
    // pass.
    query.OrderBy("DataDateTime", "D");
    for (TStatisticQuery* q : query.GetQueries()) {
        const auto descending = times(*q);
        // With fewer than two rows the order check would hold trivially.
        ASSERT_GE(descending.size(), 2u);
        // Read backwards, a descending sequence has to be ascending.
        EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    }
    query.OrderBy("DataDateTime", "A");
    for (TStatisticQuery* q : query.GetQueries()) {
        const auto ascending = times(*q);
        EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    }
    EXPECT_THROW(query.OrderBy("NoSuchField", "A"), Exception);
}

TEST_F(StatisticQueryTest, PeriodBoundsTheRows) {
    TDevicesStatisticQuery query({FA}, 2000, 3000, false, false, true, false);
    ASSERT_EQ(query.GetQueries().size(), 1u);
    // Both ends of the period belong to it: of the rows at 1000, 2000 and 3000 ms the last two
    // remain.
    EXPECT_EQ(query.GetQueries()[0]->RecordCount(), 2u);
}

TEST_F(StatisticQueryTest, LastValidValueRefersToTheLastValidRow) {
    TDevicesStatisticQuery query({FA}, 0, 10000, false, false, true, false);
    TStatisticDoubleViewGrid view;
    view.Variables = {{"X1", FA->GUID()}};
    view.Formula = "X1-LastValidValue";
    view.Prepare(*query.GetQueries()[0]);
    // The last valid value starts at 0, so row 1 gives 10 - 0. Row 2 is invalid and leaves it at
    // 10, and row 3 gives 13 - 10 = 3.
    ExpectSameValues(Results(view, *query.GetQueries()[0]), {10.0, CNaN, 3.0});
    EXPECT_EQ(view.LVT, 3000);
}

TEST_F(StatisticQueryTest, TimestampsAndFunctionsInAFormula) {
    TDevicesStatisticQuery query({FB}, 0, 10000, false, false, true, false);
    TStatisticDoubleViewGrid view;
    view.Variables = {{"x1", FB->GUID()}};
    // On the first row LastValidTimestamp is the row's own time.
    view.Formula = "timestamp - LASTVALIDTIMESTAMP + max(x1, 2)";
    view.Prepare(*query.GetQueries()[0]);
    // Row 1 is 1000 - 1000 + max(1, 2) = 2, row 2 is 2000 - 1000 + 2 = 1002, row 3 is 3000 - 2000
    // + 3 = 1003. The built-in names are accepted in either case.
    ExpectSameValues(Results(view, *query.GetQueries()[0]), {2.0, 1002.0, 1003.0});
    // Variable names are matched as written.
    view.Formula = "X1";
    // Prepare accepts a name it cannot resolve; the failure shows only as an invalid result on
    // each row.
    view.Prepare(*query.GetQueries()[0]);
    ExpectSameValues(Results(view, *query.GetQueries()[0]), {CNaN, CNaN, CNaN});
}

TEST_F(StatisticQueryTest, UnpreparedVariablesMakeTheRowInvalid) {
    TDevicesStatisticQuery query({FA}, 0, 10000, false, false, true, false);
    auto& rows = *query.GetQueries()[0];
    struct TCase {
        std::vector<std::pair<std::string, TGUID>> Variables;
        std::string Formula;
    };
    const std::vector<TCase> cases = {
        {{}, "X1+1"},                                  // no such variable
        {{{"X1", TGUID::Create()}}, "X1+1"},           // parameter not found
        {{{"X1", FB->GUID()}}, "X1+1"},                // field not in this dataset
    };
    for (const TCase& c : cases) {
        // A new view for each case, so that a last valid value of 0 really means no row was
        // counted.
        TStatisticDoubleViewGrid view;
        view.Variables = c.Variables;
        view.Formula = c.Formula;
        view.Prepare(rows);
        ExpectSameValues(Results(view, rows), {CNaN, CNaN, CNaN});
        EXPECT_EQ(view.LastValidValue, 0.0);
    }
}

TEST_F(StatisticQueryTest, FormulaThatDoesNotCompile) {
    TDevicesStatisticQuery query({FA}, 0, 10000, false, false, true, false);
    TStatisticDoubleViewSummary view;
    view.Formula = "X1 + (";
    view.Variables = {{"X1", FA->GUID()}};
    // A syntax error is thrown by Prepare, unlike an unresolved variable.
    EXPECT_THROW(view.Prepare(*query.GetQueries()[0]), EFormulaError);
    double value = 42;
    // After the failed Prepare a calculation reports false and leaves the caller's variable
    // untouched.
    EXPECT_FALSE(view.CalculateValue(1000, value));
    EXPECT_EQ(value, 42);
}

TEST_F(StatisticQueryTest, FormulaVariablesAndVariablelessFormulas) {
    TStatisticDoubleViewGrid view;
    const TGUID g1 = TGUID::Create(), g10 = TGUID::Create(), g2 = TGUID::Create();
    view.Variables = {{"X1", g1}, {"X10", g10}, {"X2", g2}};
    // FormulaVariable searches the formula text for the variable's name and needs no Prepare.
    view.Formula = "X10*2";
    EXPECT_TRUE(view.FormulaVariable(g10));
    EXPECT_TRUE(view.FormulaVariable(g1));  // a substring of X10
    EXPECT_FALSE(view.FormulaVariable(g2));
    view.Formula = "x2";
    EXPECT_FALSE(view.FormulaVariable(g2));  // case-sensitive

    view.Formula = "2+2";
    EXPECT_TRUE(view.VariablelessFormula());
    // The lower-case x1 still counts as a variable here, although the list spells it X1.
    view.Formula = "x1*2";
    EXPECT_FALSE(view.VariablelessFormula());
    EXPECT_EQ(view.ViewFieldName(), view.GUID.ToString() + "__view");
}

TEST_F(StatisticQueryTest, ViewsAreStoredAndRestoredThroughTheirClass) {
    TMemIniFile ini("");
    TStatisticDoubleViewSummary view;
    view.Caption = "Sum";
    view.Variables = {{"X1", FA->GUID()}, {"X2", FB->GUID()}};
    view.Formula = "X1+X2";
    view.Decimal = 3;
    view.SaveStatisticView(ini, "StatisticView0");
    // Identifier names the class of the view, while GUID belongs to the single view. Loading
    // depends on it: it selects the class that creates the object before the remaining keys are
    // read.
    EXPECT_EQ(ini.ReadString("StatisticView0", "Identifier", ""), "{127518AF-F460-457A-910C-CC5BF0A4843C}");
    // Variables are numbered from 0, so this is the second one.
    EXPECT_EQ(ini.ReadString("StatisticView0", "VariableName1", ""), "X2");

    const TStatisticViewClass* viewClass =
        FindStatisticViewClass(ini.ReadGUID("StatisticView0", "Identifier", TGUID{}));
    ASSERT_NE(viewClass, nullptr);
    auto loaded = viewClass->Create();
    loaded->LoadStatisticView(ini, "StatisticView0");
    auto* summary = dynamic_cast<TStatisticDoubleViewSummary*>(loaded.get());
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->GUID, view.GUID);
    EXPECT_EQ(summary->Caption, "Sum");
    EXPECT_EQ(summary->Variables, view.Variables);
    EXPECT_EQ(summary->Formula, "X1+X2");
    EXPECT_EQ(summary->Decimal, 3);

    EXPECT_NE(FindStatisticViewClass(TStatisticDoubleViewGrid::ClassIdentifier), nullptr);
    const TStatisticViewClass* chart = FindStatisticViewClass(TStatisticDoubleViewChart::ClassIdentifier);
    ASSERT_NE(chart, nullptr);
    EXPECT_NE(dynamic_cast<TStatisticDoubleViewChart*>(chart->Create().get()), nullptr);
    // An unregistered identifier gives null, so a caller has to check before creating a view.
    EXPECT_EQ(FindStatisticViewClass(TGUID::Create()), nullptr);
}

TEST_F(StatisticQueryTest, ChartViewInterpolatesItsSeriesAtTheLocalTime) {
    const int64_t t0 = LocalMs(2026, 3, 10, 12, 0, 0);
    // The points hold 10, 20 and a null third value at 0, 10 and 20 seconds; X values are
    // date-times, so fractions of a day.
    TLineSeriesPoints a{{UnixMsToDateTime(t0), UnixMsToDateTime(t0 + 10000), UnixMsToDateTime(t0 + 20000)},
                        {10, 20, 0},
                        {false, false, true},
                        FA};
    TLineSeriesPoints other{{UnixMsToDateTime(t0)}, {99}, {false}, FB};
    TStatisticDoubleViewChart view;
    // X1 appears twice, and the results below come from the first entry, FA. X2 matches no series
    // but does no harm as long as the formula leaves it out.
    view.Variables = {{"X1", FA->GUID()}, {"X1", FB->GUID()}, {"X2", TGUID::Create()}};
    view.Formula = "X1*2";
    // FB's series is passed first, so a series is found by its parameter and not by its position.
    view.Prepare({&other, &a});
    struct TCase {
        int64_t Offset;
        double Expected;
    };
    // 4.5 s rounds to 4 s (halves to even), 5.5 s to 6 s.
    for (const TCase c : {TCase{4000, 28.0}, TCase{4500, 28.0}, TCase{5500, 32.0}, TCase{10000, 40.0},
                          TCase{15000, CNaN}, TCase{30000, CNaN}}) {
        double value = -1;
        // At 4 s the series is 10 + 0.4 * 10 = 14, doubled to 28. At 15 s one neighbour is null,
        // and 30 s lies behind the last point, so both are invalid.
        const bool valid = view.CalculateValue(t0 + c.Offset, value);
        EXPECT_EQ(valid, !std::isnan(c.Expected)) << c.Offset;
        if (valid) {
            // A tolerance is needed because times stored as fractions of a day are not exact.
            EXPECT_NEAR(value, c.Expected, 1e-6) << c.Offset;
        }
    }
    // Left from the 10 s call; the invalid calls after it did not change it.
    EXPECT_NEAR(view.LastValidValue, 40.0, 1e-6);
    view.Formula = "X2";
    view.Prepare({&a});
    double value = 0;
    EXPECT_FALSE(view.CalculateValue(t0, value));
}

TEST(FastLineSeriesHelperTest, SearchesAndInterpolation) {
    const TLineSeriesPoints series{{1, 2, 4}, {10, 20, 40}, {false, false, false}};
    // Gives the index of the nearest point: 3 is equally far from 2 and 4 and takes the earlier
    // one, 3.5 takes the later. Outside the range, or without points, the result is -1.
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 3), 1);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 3.5), 2);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 5), -1);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 0.5), -1);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 1), 0);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(series, 4), 2);
    EXPECT_EQ(TFastLineSeriesHelper::BinarySearch(TLineSeriesPoints{}, 1), -1);

    // Halfway between (2, 20) and (4, 40).
    EXPECT_DOUBLE_EQ(TFastLineSeriesHelper::InterpolatedValue(series, 3), 30);
    EXPECT_DOUBLE_EQ(TFastLineSeriesHelper::InterpolatedValue(series, 1.5), 15);
    EXPECT_TRUE(std::isnan(TFastLineSeriesHelper::InterpolatedValue(series, 4.5)));
    const TLineSeriesPoints gap{{1, 2, 4}, {10, 0, 40}, {false, true, false}};
    // A null point at either end of the segment makes everything inside it NaN.
    EXPECT_TRUE(std::isnan(TFastLineSeriesHelper::InterpolatedValue(gap, 3)));
    const TLineSeriesPoints single{{5}, {7}, {false}};
    // With one point there is no segment to interpolate on; its own X gives its own Y.
    EXPECT_DOUBLE_EQ(TFastLineSeriesHelper::InterpolatedValue(single, 5), 7);

    TLineSeriesPoints edited = series;
    TFastLineSeriesHelper::SetNullYValue(edited, 1, 0);
    EXPECT_TRUE(std::isnan(TFastLineSeriesHelper::InterpolatedValue(edited, 1.5)));
    // Setting a value also clears the null mark: halfway between 10 and 30 is 20 again.
    TFastLineSeriesHelper::SetYValue(edited, 1, 30);
    EXPECT_DOUBLE_EQ(TFastLineSeriesHelper::InterpolatedValue(edited, 1.5), 20);
}

}  // namespace
}  // namespace varno::test
