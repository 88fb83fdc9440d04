/*
 * Checks how calculated parameters are worked out from stored rows instead of live polls. Internal
 * parameters, whose variables all belong to the same device, are computed for a downloaded row
 * before it is stored, and again over a period of rows already in the table. External ones, which
 * also read another device, are left out of both. Values travel as pairs of column name and SQL
 * literal, and a formula that fails yields a comment text in place of a value. The second fixture
 * adds rows with stale results, so that a test can tell rewritten cells from untouched ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/calc/CalcTestSupport.h"

namespace varno::test {
namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// A device with a measured double T and integer N, and calculated parameters over them: twice T,
// that plus one (over the calculated one), T over N minus N (fails when N is 0 or NULL), and
// one over another device.
class StoredRowsCalculationTest : public TCalcTest {
protected:
    void SetUp() override {
        TCalcTest::SetUp();
        FOther = AddDevice<TTestCalculator>("Other");
        // One variable from this device is enough to make a formula on the other device external.
        auto* foreign = AddParameter<TMeasuredDoubleParameter>(AddChannel(*FOther, "C"), "F");
        FDevice = AddDevice<TTestCalculator>("Device");
        TChannel* in = AddChannel(*FDevice, "In");
        FT = AddParameter<TMeasuredDoubleParameter>(in, "T");
        FT->Decimal = 1;
        FN = AddParameter<TMeasuredIntegerParameter>(in, "N");
        TChannel* out = AddChannel(*FDevice, "Out");
        FTwice = AddCalculated(out, "Twice", {FT}, "X0*2", 2);
        // It reads the result of Twice, so it has to be calculated after it. The parameters are
        // worked through in the order they are added here.
        FChained = AddCalculated(out, "Chained", {FTwice}, "X0 + 1", 2);
        // The divisor is 0 whatever N holds: with T = 10.5 and N = 3 this is 10.5 / 0, which ends
        // as a calculation error.
        FRatio = AddCalculated(out, "Ratio", {FT, FN}, "X0 / (X1 - X1)", 2);
        FExternal = AddCalculated(out, "External", {FT, foreign}, "X0 + X1", 2);
        FDevice->BuildDevice();
    }

    // Both values are SQL literals, so "NULL" stands for a missing measurement.
    TPairs Row(const std::string& t, const std::string& n) const {
        return {{FT->MeasureFieldName(), t}, {FN->MeasureFieldName(), n}};
    }
    // A downloaded row with Fields and the calculated pairs Calculated, written as they are.
    void Store(int64_t time, const TPairs& fields, const TPairs& calculated) {
        TPairs row{{"InsertDateTime", std::to_string(NowUnixMs())},
                   {"DataDateTime", std::to_string(time)},
                   {"DataSource", "1"}};
        row.insert(row.end(), fields.begin(), fields.end());
        row.insert(row.end(), calculated.begin(), calculated.end());
        // The session writes the pairs as given. Store().WriteToDatabaseDownload would calculate
        // the internal parameters itself, and no stale results could be planted.
        TDeviceDownloadSession session(*FDevice);
        ASSERT_TRUE(session.InsertRow(row));
        session.Commit();
    }
    // The fallback keeps a cell that cannot be found apart from one that holds NULL, which reads
    // as "NULL".
    std::string At(int64_t time, const std::string& column) { return Cell(*FDevice, time, column).value_or("<none>"); }

    TTestCalculator* FOther = nullptr;
    TTestCalculator* FDevice = nullptr;
    TMeasuredDoubleParameter* FT = nullptr;
    TMeasuredIntegerParameter* FN = nullptr;
    TCalculatedDoubleParameter* FTwice = nullptr;
    TCalculatedDoubleParameter* FChained = nullptr;
    TCalculatedDoubleParameter* FRatio = nullptr;
    TCalculatedDoubleParameter* FExternal = nullptr;
};

TEST_F(StoredRowsCalculationTest, ADownloadedRowGetsTheInternalParametersInOrder) {
    // 10.5 * 2 gives 21.00 and one more gives 22.00, with two digits because Decimal is 2. A
    // parameter adds either its value or its comment, never both, and External adds nothing.
    const TPairs calculated = CalculateInternalCalculatedParametersValues(*FDevice, Row("10.5", "3"));
    const TPairs expected = {{FTwice->MeasureFieldName(), "21.00"},
                             {FChained->MeasureFieldName(), "22.00"},
                             {FRatio->CommentFieldName(), "'Calculation error!'"}};
    EXPECT_EQ(calculated, expected);
}

TEST_F(StoredRowsCalculationTest, AMissingOrNullValueFailsItsFormulaAndThoseThatReadIt) {
    // Twice fails for want of T, which leaves Chained without its X0, so the failure passes down
    // the chain. A column that is absent counts the same as one that is NULL.
    const TPairs expected = {{FTwice->CommentFieldName(), "'Calculation error!'"},
                             {FChained->CommentFieldName(), "'Calculation error!'"},
                             {FRatio->CommentFieldName(), "'Calculation error!'"}};
    EXPECT_EQ(CalculateInternalCalculatedParametersValues(*FDevice, Row("NULL", "3")), expected);
    EXPECT_EQ(CalculateInternalCalculatedParametersValues(*FDevice, {}), expected);
}

TEST_F(StoredRowsCalculationTest, ADeviceWithoutCalculatedParametersAddsNothing) {
    EXPECT_TRUE(CalculateInternalCalculatedParametersValues(*FOther, {{"x", "1"}}).empty());
    EXPECT_FALSE(AtLeastOneInternalCalculatedParameter(*FOther));
    EXPECT_TRUE(AtLeastOneInternalCalculatedParameter(*FDevice));
    // This removes Twice, Chained and Ratio, so the fixture's pointers to them must not be used
    // any more.
    FDevice->Channels[1]->Parameters.erase(FDevice->Channels[1]->Parameters.begin(),
                                           FDevice->Channels[1]->Parameters.begin() + 3);
    EXPECT_FALSE(AtLeastOneInternalCalculatedParameter(*FDevice));  // only the external one is left
}

TEST_F(StoredRowsCalculationTest, TheDownloadedRowIsStoredWithItsCalculatedValues) {
    FDevice->Store().WriteToDatabaseDownload(4000, Row("10.5", "3"), 1);
    EXPECT_EQ(At(4000, FT->MeasureFieldName()), "10.5");
    // The pair said 21.00, but the column holds a real number and the trailing zero is lost.
    EXPECT_EQ(At(4000, FTwice->MeasureFieldName()), "21.0");
    EXPECT_EQ(At(4000, FChained->MeasureFieldName()), "22.0");
    EXPECT_EQ(At(4000, FRatio->MeasureFieldName()), "NULL");
    EXPECT_EQ(At(4000, FRatio->CommentFieldName()), "'Calculation error!'");
    EXPECT_EQ(At(4000, FExternal->MeasureFieldName()), "NULL");
    // External has no comment either: it was skipped, not tried and failed.
    EXPECT_EQ(At(4000, FExternal->CommentFieldName()), "NULL");
}

class RecalculationTest : public StoredRowsCalculationTest {
protected:
    void SetUp() override {
        StoredRowsCalculationTest::SetUp();
        // Rows with stale results; the one at 3000 has no T; the one at 9000 lies outside.
        const TPairs stale = {{FTwice->MeasureFieldName(), "99"},  {FTwice->CommentFieldName(), "'old'"},
                              {FChained->MeasureFieldName(), "98"}, {FExternal->MeasureFieldName(), "97"},
                              {FRatio->MeasureFieldName(), "96"}};
        // The stale numbers differ from any correct result. Here Twice should become 3.0 and
        // Chained 4.0.
        Store(1000, Row("1.5", "1"), stale);
        Store(2000, Row("2.5", "2"), stale);
        Store(3000, Row("NULL", "3"), stale);
        Store(4000, Row("4.5", "4"), stale);
        Store(9000, Row("9.5", "9"), stale);
    }
};

TEST_F(RecalculationTest, RewritesThePeriodAndStoresNullWithTheTextWhereTheFormulaFails) {
    std::vector<int> progress;
    // Both ends belong to the period, as the rows at 1000 and 4000 are rewritten too.
    RecalculateCalculatedParameters(*FDevice, 1000, 4000, [&](int percent) { progress.push_back(percent); });
    const struct {
        int64_t Time;
        const char* Twice;
        const char* TwiceComment;
        const char* Chained;
    } expected[] = {
        {1000, "3.0", "NULL", "4.0"},
        {2000, "5.0", "NULL", "6.0"},
        {3000, "NULL", "'Calculation error!'", "NULL"},
        {4000, "9.0", "NULL", "10.0"},
        {9000, "99.0", "'old'", "98.0"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(At(e.Time, FTwice->MeasureFieldName()), e.Twice) << e.Time;
        // A successful calculation also clears the old comment, so a value and an outdated error
        // text never stand together.
        EXPECT_EQ(At(e.Time, FTwice->CommentFieldName()), e.TwiceComment) << e.Time;
        EXPECT_EQ(At(e.Time, FChained->MeasureFieldName()), e.Chained) << e.Time;
        // The external parameter is left alone; the failing one is rewritten as failed.
        EXPECT_EQ(At(e.Time, FExternal->MeasureFieldName()), "97.0") << e.Time;
        if (e.Time != 9000) {
            EXPECT_EQ(At(e.Time, FRatio->MeasureFieldName()), "NULL") << e.Time;
            EXPECT_EQ(At(e.Time, FRatio->CommentFieldName()), "'Calculation error!'") << e.Time;
        }
    }
    // T is missing at 3000, so Twice fails first and Chained fails because of it.
    EXPECT_EQ(At(3000, FChained->CommentFieldName()), "'Calculation error!'");
    // Four rows for each of the three internal parameters.
    EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100, 25, 50, 75, 100, 25, 50, 75, 100}));
}

TEST_F(RecalculationTest, AnEmptyPeriodOrADeviceWithoutCalculatedParametersChangesNothing) {
    int calls = 0;
    // No row lies between 5000 and 8000, so there is no progress to report.
    RecalculateCalculatedParameters(*FDevice, 5000, 8000, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(At(1000, FTwice->MeasureFieldName()), "99.0");
    // The fixture leaves this device unbuilt, and it needs its statistics table before it can be
    // recalculated.
    FOther->BuildDevice();
    EXPECT_NO_THROW(RecalculateCalculatedParameters(*FOther, 0, 10000));
}

TEST_F(RecalculationTest, AFailingStatementRollsItsParameterBackAndReachesTheCaller) {
    // The trigger refuses one single update, that of Chained in the row at 4000. ABORT undoes only
    // the failing statement and leaves the transaction open, so the rows already updated return to
    // their old values only if the recalculation rolls back itself.
    FDevice->Store().ExecuteSQL(
        Format("CREATE TRIGGER refuse BEFORE UPDATE OF [%s] ON STATISTIC "
               "WHEN NEW.DataDateTime = 4000 BEGIN SELECT RAISE(ABORT, 'refused'); END",
               FChained->MeasureFieldName()));
    // Each parameter is a unit of its own: Twice is kept, Chained is undone as a whole, and Ratio,
    // which comes after it, is not started.
    EXPECT_THROW(RecalculateCalculatedParameters(*FDevice, 1000, 4000), std::exception);
    EXPECT_EQ(At(1000, FTwice->MeasureFieldName()), "3.0");     // done before the failure
    EXPECT_EQ(At(1000, FChained->MeasureFieldName()), "98.0");  // rolled back
    EXPECT_EQ(At(1000, FRatio->MeasureFieldName()), "96.0");    // never reached
    // The connection is usable again afterwards.
    FDevice->Store().ExecuteSQL("DROP TRIGGER refuse");
    RecalculateCalculatedParameters(*FDevice, 1000, 4000);
    EXPECT_EQ(At(1000, FChained->MeasureFieldName()), "4.0");
}

TEST_F(RecalculationTest, TheDatasetSquireGivesNaNForMissingFieldsAndNulls) {
    // Only T is selected, so N has no field in the dataset although its GUID is a valid one.
    auto query = FDevice->Store().QueryStatistic({FT}, 1000, 4000, false, false, true, false);
    TCalculatedDoubleParameterSquire squire;
    // X2 gets a new GUID that no parameter has. Neither it nor the unselected X1 makes Prepare
    // fail; they show up only when the value is asked for.
    squire.Prepare({{"X0", FT->GUID()}, {"X1", FN->GUID()}, {"X2", TGUID::Create()}}, *query);
    query->First();
    EXPECT_DOUBLE_EQ(squire.GetVariableValue("X0"), 1.5);
    EXPECT_TRUE(std::isnan(squire.GetVariableValue("X1")));  // not selected
    EXPECT_TRUE(std::isnan(squire.GetVariableValue("X2")));  // bound to nothing
    EXPECT_TRUE(std::isnan(squire.GetVariableValue("X9")));  // no such variable
    query->Next();
    // Two steps from the row at 1000 lead past 2000 to the one at 3000.
    query->Next();
    EXPECT_TRUE(std::isnan(squire.GetVariableValue("X0")));  // NULL at 3000
}

}  // namespace
}  // namespace varno::test
