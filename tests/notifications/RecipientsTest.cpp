// Recipient lists of the four messaging kinds: their sections, descriptions and copies.
#include <gtest/gtest.h>

#include "notifications/clients/RecipientsUnit.h"

namespace varno::test {
namespace {

// Runs the recipient lists of each messaging kind through saving, loading, describing and copying.
// A table row gives a kind its factory, a filler and the prefix of its numbered keys, so one
// parameterized test covers them all through TRecipients. The separate tests after it take what a
// table can't show: gaps in the numbering, missing keys, chat descriptions and whole groups of
// lists. The sections live in TMemIniFile objects in memory, so no test depends on a folder or on
// another test.
struct TKindCase {
    const char* Name;
    TRecipientsClass Create;
    // Fills a list with two elements; the second chat has no comment.
    void (*Fill)(TRecipients&);
    // Prefix of the numbered keys. Numbering starts at 0, so the test's prefix + "1" asks for the
    // second of the two elements.
    const char* ElementKey;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const TKindCase& c, std::ostream* os) {
    *os << c.Name;
}

const TKindCase kKinds[] = {
    {"Email", TEmailRecipients::Create,
     [](TRecipients& r) { static_cast<TEmailRecipients&>(r).Emails = {"a@example.org", "b@example.org"}; }, "Email"},
    {"SMS", TSMSRecipients::Create,
     [](TRecipients& r) { static_cast<TSMSRecipients&>(r).Numbers = {"+79001234567", "+79007654321"}; }, "Number"},
    {"Telegram", TTelegramRecipients::Create,
     [](TRecipients& r) { static_cast<TChatRecipients&>(r).Chats = {{"-100123", "Дежурные"}, {"42", ""}}; }, "ChatID"},
    {"Viber", TViberRecipients::Create,
     [](TRecipients& r) { static_cast<TChatRecipients&>(r).Chats = {{"AbC==", "Инженер"}, {"xyz", ""}}; }, "ChatID"},
};

class RecipientsKindTest : public ::testing::TestWithParam<TKindCase> {};

TEST_P(RecipientsKindTest, SavesLoadsDescribesAndCopies) {
    const auto& kind = GetParam();
    auto list = kind.Create();
    list->Name = "Котельная";
    kind.Fill(*list);
    EXPECT_EQ(list->Description(), "Котельная (2)");

    TMemIniFile ini;
    // Planted to show that saving replaces the section: a leftover key from a longer list would
    // otherwise be read back as an element.
    ini.WriteString("L", "Stale", "x");
    list->SaveRecipients(ini, "L");
    EXPECT_FALSE(ini.ValueExists("L", "Stale"));
    EXPECT_EQ(ini.ReadGUID("L", "GUID", TGUID::Empty()), list->GUID());
    EXPECT_TRUE(ini.ValueExists("L", std::string(kind.ElementKey) + "1"));

    auto loaded = kind.Create();
    loaded->LoadRecipients(ini, "L");
    EXPECT_EQ(loaded->GUID(), list->GUID());
    EXPECT_EQ(loaded->Name, "Котельная");
    EXPECT_EQ(loaded->Description(), list->Description());

    // A copy has contents of its own and a GUID of its own.
    auto copy = kind.Create();
    copy->Assign(*list);
    EXPECT_NE(copy->GUID(), list->GUID());
    TMemIniFile a, b;
    list->SaveRecipients(a, "L");
    copy->SaveRecipients(b, "L");
    // The GUIDs must differ, as checked above, so they are taken out before the rest is compared
    // as text.
    a.DeleteKey("L", "GUID");
    b.DeleteKey("L", "GUID");
    EXPECT_EQ(a.GetText(), b.GetText());

    // Another kind passes on its name only.
    for (const auto& other : kKinds) {
        // The factory pointer serves as the identity of a kind, so the list's own kind is skipped
        // here.
        if (other.Create == kind.Create) continue;
        auto foreign = other.Create();
        foreign->Name = "Чужой";
        other.Fill(*foreign);
        auto target = kind.Create();
        kind.Fill(*target);
        target->Assign(*foreign);
        EXPECT_EQ(target->Description(), "Чужой (2)") << other.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecipientsKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RecipientsTest, ReadingStopsAtTheFirstMissingIndex) {
    TMemIniFile ini;
    // Email2 is missing, so reading ends after indexes 0 and 1 and never reaches Email3. The old
    // address must be gone too: loading replaces the elements and does not append.
    ini.SetText("[L]\nName=N\nEmail0=a@x\nEmail1=b@x\nEmail3=d@x\n");
    TEmailRecipients list;
    list.Emails = {"old@x"};
    list.LoadRecipients(ini, "L");
    EXPECT_EQ(list.Emails, (std::vector<std::string>{"a@x", "b@x"}));
}

TEST(RecipientsTest, AMissingGUIDKeepsTheOneTheListWasCreatedWith) {
    TMemIniFile ini;
    ini.SetText("[L]\nName=N\n");
    TSMSRecipients list;
    const TGUID before = list.GUID();
    list.LoadRecipients(ini, "L");
    EXPECT_EQ(list.GUID(), before);
    EXPECT_EQ(list.Name, "N");
}

TEST(RecipientsTest, ChatsWithoutCommentAreDescribedByTheirIdentifier) {
    TMemIniFile ini;
    // Chat 0 has no Comment0 and falls back to its identifier, while chat 1 shows the comment with
    // the identifier in brackets.
    ini.SetText("[L]\nChatID0=-100500\nChatID1=77\nComment1=Смена \"Б\"\n");
    TTelegramRecipients list;
    list.LoadRecipients(ini, "L");
    ASSERT_EQ(list.Chats.size(), 2u);
    EXPECT_EQ(list.Chats[0].Comment, "");
    EXPECT_EQ(list.Chats[0].Description(), "-100500");
    EXPECT_EQ(list.Chats[1].Description(), "Смена \"Б\" [77]");
}

TEST(RecipientsTest, AnEmptyListWritesOnlyGUIDAndName) {
    TMemIniFile ini;
    TViberRecipients list;
    list.SaveRecipients(ini, "L");
    EXPECT_EQ(ini.ReadSection("L"), (std::vector<std::string>{"GUID", "Name"}));
}

TEST(RecipientsTest, ClientsLoadSectionsUntilTheFirstGapAndSaveThemRenumbered) {
    TMemIniFile ini;
    // R3 is missing, so A, B and C load and E is ignored. Once A is erased, B and C are saved as
    // R0 and R1.
    ini.SetText("[R0]\nName=A\n[R1]\nName=B\n[R2]\nName=C\n[R4]\nName=E\n");
    std::vector<std::unique_ptr<TEmailRecipients>> lists;
    LoadRecipientsLists(ini, "R", lists);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(FindRecipientsList(lists, lists[1]->GUID()), lists[1].get());
    EXPECT_EQ(FindRecipientsList(lists, TGUID::Create()), nullptr);
    lists.erase(lists.begin());
    TMemIniFile saved;
    SaveRecipientsLists(saved, "R", lists);
    EXPECT_EQ(saved.ReadSections(), (std::vector<std::string>{"R0", "R1"}));
    EXPECT_EQ(saved.ReadString("R0", "Name", ""), "B");
}

}  // namespace
}  // namespace varno::test
