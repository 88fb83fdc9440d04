/*
 * Checks an in-memory table keyed by an integer time: exact lookup, order in both directions,
 * exclusion filters, nulls, changes of the field list and deletion in bulk. The fixture adds the
 * fields, names the key and only then opens the table, since Append throws while it is closed.
 * Tests keep the record handle that Append returns, or find it again by key with Locate, and read
 * values through it. Positions, by contrast, depend on the current order and filter.
 */
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "views/MemoryTableUnit.h"

namespace varno::test {
namespace {

class MemoryTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSource = FTable.AddField("DataSource", TMemoryFieldType::SmallInt);
        FTime = FTable.AddField("DataDateTime", TMemoryFieldType::LargeInt);
        FValue = FTable.AddField("value", TMemoryFieldType::Float);
        FNote = FTable.AddField("note", TMemoryFieldType::WideMemo);
        FTable.SetKeyField(FTime);
        FTable.Open();
    }
    // The row is appended first and gets its key afterwards, so setting FTime has to move it to
    // its sorted place. Value and note stay null.
    TMemoryTable::TRecord Add(int64_t time, int source) {
        const auto r = FTable.Append();
        FTable.SetInt(r, FTime, time);
        FTable.SetInt(r, FSource, source);
        return r;
    }
    std::vector<int64_t> Times() const {
        std::vector<int64_t> out;
        for (size_t i = 0; i < FTable.RecordCount(); ++i) out.push_back(FTable.AsInt(FTable.RecordAt(i), FTime));
        return out;
    }

    TMemoryTable FTable;
    int FSource = -1, FTime = -1, FValue = -1, FNote = -1;
};

TEST_F(MemoryTableTest, LocatesExactKeysFiltersSourcesAndOrdersBothWays) {
    Add(3000, 0);
    const auto second = Add(1000, 1);
    Add(2000, 2);
    const auto unknown = FTable.Append();  // no source: a null passes every filter
    FTable.SetInt(unknown, FTime, 4000);

    EXPECT_EQ(FTable.Locate(1000), second);
    EXPECT_EQ(FTable.Locate(1001), TMemoryTable::CNoRecord);
    EXPECT_EQ(Times(), (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    FTable.SetDescending(true);
    EXPECT_EQ(Times(), (std::vector<int64_t>{4000, 3000, 2000, 1000}));
    // The set names the sources to hide: 0 and 2 take away 3000 and 2000, leaving 4000 (null
    // source) and 1000 (source 1). TotalCount ignores the filter and stays at 4.
    FTable.SetExclusionFilter(FSource, {0, 2});
    EXPECT_EQ(Times(), (std::vector<int64_t>{4000, 1000}));
    EXPECT_EQ(FTable.TotalCount(), 4u);
    FTable.SetExclusionFilter(FSource, {});
    EXPECT_EQ(FTable.RecordCount(), 4u);
    // A key moved by an edit is found under its new value only.
    FTable.SetInt(second, FTime, 5000);
    EXPECT_EQ(FTable.Locate(1000), TMemoryTable::CNoRecord);
    EXPECT_EQ(FTable.Locate(5000), second);
}

TEST_F(MemoryTableTest, ValuesAreNullableAndTheCursorServesTheFormulaViews) {
    const auto r = Add(1000, 0);
    double value = -1;
    FTable.SetCursor(r);
    EXPECT_TRUE(FTable.IsNull(r, FValue));
    EXPECT_FALSE(FTable.CurrentDouble(FValue, value));
    FTable.SetFloat(r, FValue, 12.5);
    FTable.SetText(r, FNote, "обрыв датчика");
    ASSERT_TRUE(FTable.CurrentDouble(FValue, value));
    EXPECT_EQ(value, 12.5);
    // A memo has no number to give, so the answer is false, as for a null or for the index -1 of a
    // missing field.
    EXPECT_FALSE(FTable.CurrentDouble(FNote, value));
    EXPECT_EQ(FTable.AsText(r, FNote), "обрыв датчика");
    FTable.Clear(r, FValue);
    FTable.Clear(r, FNote);
    EXPECT_TRUE(FTable.IsNull(r, FValue));
    EXPECT_TRUE(FTable.IsNull(r, FNote));
    EXPECT_EQ(FTable.FieldIndex("missing"), -1);
    EXPECT_FALSE(FTable.CurrentDouble(-1, value));
}

TEST_F(MemoryTableTest, ANewFieldClosesTheTableAndDropsItsRows) {
    Add(1000, 0);
    FTable.AddField("more", TMemoryFieldType::Float);
    EXPECT_FALSE(FTable.Active());
    EXPECT_EQ(FTable.TotalCount(), 0u);
    // A closed table refuses rows until Open is called again, and a field name can be used only
    // once. Removing a field drops the rows too.
    EXPECT_THROW(FTable.Append(), Exception);
    EXPECT_THROW(FTable.AddField("more", TMemoryFieldType::Float), Exception);
    FTable.Open();
    Add(2000, 0);
    EXPECT_TRUE(FTable.RemoveField("more"));
    EXPECT_EQ(FTable.TotalCount(), 0u);
}

TEST_F(MemoryTableTest, ASlidingWindowKeepsItsNewestRowsThroughCompaction) {
    // Far more deletions than rows left, so dead records are squeezed out on the way.
    for (int64_t t = 0; t < 20000; ++t) {
        const auto r = Add(t * 1000, 0);
        FTable.SetFloat(r, FValue, double(t));
        if (t % 7 == 0) FTable.SetText(r, FNote, "n" + std::to_string(t));
        while (FTable.AsInt(FTable.Oldest(), FTime) < (t - 99) * 1000) FTable.Delete(FTable.Oldest());
    }
    // The last pass, t = 19999, deletes keys below 19900 * 1000, so 19900000 to 19999000 remain:
    // 100 rows.
    ASSERT_EQ(FTable.TotalCount(), 100u);
    const auto times = Times();
    EXPECT_EQ(times.front(), 19900000);
    EXPECT_EQ(times.back(), 19999000);
    // 19964 is 7 * 2852, so this row was given a note as well as a value.
    const auto r = FTable.Locate(19964000);
    ASSERT_NE(r, TMemoryTable::CNoRecord);
    EXPECT_EQ(FTable.AsFloat(r, FValue), 19964.0);
    EXPECT_EQ(FTable.AsText(r, FNote), "n19964");
}

}  // namespace
}  // namespace varno::test
