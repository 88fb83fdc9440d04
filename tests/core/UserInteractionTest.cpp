/*
 * Checks how redundant menu separators are hidden and how user interaction behaves when nobody is
 * there to answer. A table of menus goes through one parameterized test, which builds each menu,
 * runs the hiding once and compares the visibility of its items as a string; a separate test does
 * the same one level down. The last test installs a local headless object as the global
 * interaction, calls it through the global accessor and removes it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UserInteractionUnit.h"

namespace varno::test {
namespace {

// Items by caption; "(x)" is a hidden item. The expected visibility is one letter per item.
struct TSeparatorCase {
    const char* Name;
    std::vector<std::string> Items;
    std::string Visible;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case by name.
void PrintTo(const TSeparatorCase& c, std::ostream* os) { *os << c.Name; }

class SeparatorTest : public ::testing::TestWithParam<TSeparatorCase> {};

TEST_P(SeparatorTest, HidesRedundantSeparators) {
    TPopupMenu menu;
    for (const auto& caption : GetParam().Items) {
        // Captions must not be empty because of front(). "(B)" becomes the caption "B" by
        // substr(1, 3 - 2), with the item hidden before the separators are judged.
        const bool hidden = caption.front() == '(';
        TMenuItem* item = AddMenuItem(menu, hidden ? caption.substr(1, caption.size() - 2) : caption, -1, nullptr);
        item->Visible = !hidden;
    }
    HideRedundantMenuSeparators(menu);
    std::string visible;
    for (const auto& item : menu.Items) visible += item->Visible ? 'v' : '-';
    EXPECT_EQ(visible, GetParam().Visible);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeparatorTest,
    ::testing::Values(TSeparatorCase{"Leading", {"-", "A"}, "-v"}, TSeparatorCase{"Trailing", {"A", "-"}, "v-"},
                      TSeparatorCase{"Doubled", {"A", "-", "-", "B"}, "vv-v"},
                      TSeparatorCase{"AfterHiddenItem", {"A", "-", "(B)", "-", "C"}, "vv--v"},
                      TSeparatorCase{"TrailingAfterHidden", {"A", "-", "(B)"}, "v--"},
                      TSeparatorCase{"Kept", {"A", "-", "B"}, "vvv"}, TSeparatorCase{"Empty", {}, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SeparatorTest, RecursesIntoSubmenus) {
    TPopupMenu menu;
    TMenuItem* parent = AddMenuItem(menu, "Parent", -1, nullptr);
    AddMenuItem(*parent, "-", -1, nullptr);
    AddMenuItem(*parent, "Child", 1, nullptr);
    HideRedundantMenuSeparators(menu);
    EXPECT_FALSE(parent->Items[0]->Visible);
    EXPECT_TRUE(parent->Items[1]->Visible);
}

TEST(UserInteractionTest, HeadlessDeclinesAndReports) {
    THeadlessUserInteraction headless;
    std::vector<std::string> messages;
    headless.OnMessage = [&](const std::string& text) { messages.push_back(text); };
    SetUserInteraction(&headless);
    UserInteraction().ShowMessage("hello");
    EXPECT_FALSE(UserInteraction().Confirm("sure?"));
    std::string value = "kept";
    EXPECT_FALSE(UserInteraction().InputQuery("C", "P", value));
    EXPECT_EQ(value, "kept");
    auto progress = UserInteraction().CreateProgress("C", "T", true, 100);
    progress->UpdateProgress("half", 50);
    EXPECT_FALSE(progress->Cancelled());
    // Nobody to show a text window to: nothing is reported either.
    UserInteraction().ShowMemo("Caption", "text\n", false);
    // The global setter holds the address of a local object, so it is withdrawn before that object
    // goes out of scope.
    SetUserInteraction(nullptr);
    EXPECT_EQ(messages, (std::vector<std::string>{"hello", "sure?"}));
    EXPECT_NE(&UserInteraction(), &headless);
}

}  // namespace
}  // namespace varno::test
