/*
 * Checks how the language is chosen, by code, flag or system locale, and how messages, the UI
 * library's table and component texts follow it. The language manager is one object for the whole
 * process: registered strings stay for good and the language carries over from test to test. Tests
 * that switch the language therefore hold a guard that returns to Russian, and strings are
 * registered through one helper that can be called repeatedly.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"

using namespace varno;

namespace {
// Gets no English text, so it shows what happens when a translation is missing.
RESOURCESTRING(_RSTestOnlyRussian, "Только по-русски");
RESOURCESTRING(_RSTestBoth, "Проверка");

// Returns to Russian, the language StartsInRussian expects, even when a test leaves early.
struct TLanguageGuard {
    ~TLanguageGuard() { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TLanguageManager& LM() { return TLanguageManager::GetInstance(); }

// Several tests need these strings, but registering one twice throws, so the flag lets only the
// first call through. Calling it in each test keeps the tests independent of their order.
void RegisterTestStrings() {
    static bool done = false;
    if (done) return;
    done = true;
    LM().AddEnglishResourceString(&_RSTestBoth, "Check");
    // A UI key joins the form's class name, the component's name and the property: TTestForm +
    // TestForm + Caption.
    LM().AddEnglishUIString("TTestFormTestFormCaption", "Test form");
    LM().AddEnglishUIString("TTestFormEditText", "Edit");
    LM().AddEnglishUIString("TTestFormLockedText", "Locked");
    LM().AddEnglishUIString("TTestFormColumnHeader", "Column");
    LM().AddEnglishUIString("TTestFormButtonHint", "Press");
}

// Stands in for a UI component: the setters store the text they get, so a test can see which
// property was translated. Children are plain pointers that are not owned, so they must outlive
// the walk.
class TFakeComponent : public ITranslatableComponent {
public:
    TFakeComponent(std::string name, unsigned kinds, bool autoTranslate = true)
        : FName(std::move(name)), FKinds(kinds), FAuto(autoTranslate) {}
    unsigned Kinds() const override { return FKinds; }
    std::string Name() const override { return FName; }
    bool AutoTranslate() const override { return FAuto; }
    void SetCaption(const std::string& s) override { Caption = s; }
    void SetText(const std::string& s) override { Text = s; }
    void SetHint(const std::string& s) override { Hint = s; }
    void SetHeader(const std::string& s) override { Header = s; }
    std::vector<ITranslatableComponent*> Children() const override { return FChildren; }
    void Add(ITranslatableComponent* c) { FChildren.push_back(c); }
    std::string Caption, Text = "orig", Hint, Header;

private:
    std::string FName;
    unsigned FKinds;
    bool FAuto;
    std::vector<ITranslatableComponent*> FChildren;
};
}  // namespace

// Run after other tests in the same process, this passes only if they put Russian back.
TEST(LanguageManager, StartsInRussian) {
    EXPECT_EQ(LM().Language(), TLanguageManager::TLanguage::Russian);
    EXPECT_EQ(LM().LanguageString(), "ru");
}

TEST(LanguageManager, SetLanguageByCode) {
    TLanguageGuard guard;
    struct Case {
        const char* code;
        TLanguageManager::TLanguage expected;
    } cases[] = {{"RU", TLanguageManager::TLanguage::Russian}, {"ru", TLanguageManager::TLanguage::Russian},
                 {"en", TLanguageManager::TLanguage::English}, {"de", TLanguageManager::TLanguage::English},
                 {"", TLanguageManager::TLanguage::English}};
    for (const Case& c : cases) {
        // Starting from Russian, an English result must come from the call under test. The cases
        // show that "ru" in either case means Russian and that other codes, even an empty one,
        // mean English.
        LM().SetRussianLanguage();
        // The explicit string_view matters: a bare const char* converts to bool by a standard
        // conversion, which overload resolution prefers, so "ru" would count as true and select
        // English.
        LM().SetLanguage(std::string_view(c.code));
        EXPECT_EQ(LM().Language(), c.expected) << c.code;
    }
    LM().SetLanguage(false);
    EXPECT_EQ(LM().LanguageString(), "ru");
    LM().SetLanguage(true);
    EXPECT_EQ(LM().LanguageString(), "en");
}

TEST(LanguageManager, SystemLanguageFollowsTheCLocale) {
    TLanguageGuard guard;
    // The environment as it was, put back at the end.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The text is copied because later changes to the environment may invalidate the pointer
        // from getenv. The optional keeps an unset variable apart from an empty one.
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    // With the three variables gone and the plain "C" locale, the choice falls to English.
    std::setlocale(LC_ALL, "C");
    LM().SetSystemLanguage();
    EXPECT_EQ(LM().Language(), TLanguageManager::TLanguage::English);
    // Russian asked for on a machine where it is not generated: the C library stays in "C".
    struct TCase {
        const char* Variable;
        const char* Value;
        TLanguageManager::TLanguage Expected;
    };
    for (const TCase& c : {TCase{"LANG", "ru_RU.UTF-8", TLanguageManager::TLanguage::Russian},
                           TCase{"LC_MESSAGES", "ru_RU.UTF-8", TLanguageManager::TLanguage::Russian},
                           TCase{"LC_ALL", "en_US.UTF-8", TLanguageManager::TLanguage::English},
                           TCase{"LANG", "C.UTF-8", TLanguageManager::TLanguage::English}}) {
        ::setenv(c.Variable, c.Value, 1);
        // The active locale names no language here, so a Russian result can only come from the
        // variable set above.
        std::setlocale(LC_ALL, "C.UTF-8");
        LM().SetSystemLanguage();
        EXPECT_EQ(LM().Language(), c.Expected) << c.Variable << "=" << c.Value;
        ::unsetenv(c.Variable);
    }
    // With English in LC_ALL first, a Russian LANG does not count.
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // In the POSIX order LC_ALL outranks LANG.
    LM().SetSystemLanguage();
    EXPECT_EQ(LM().Language(), TLanguageManager::TLanguage::English);
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // setlocale returns null when this locale is not installed, and then the check is skipped.
    // Otherwise the locale is set by name, whatever the restored variables say.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8")) {
        LM().SetSystemLanguage();
        EXPECT_EQ(LM().Language(), TLanguageManager::TLanguage::Russian);
    }
    // "C" is the locale a C program starts in, so later tests find the usual state.
    std::setlocale(LC_ALL, "C");
}

TEST(LanguageManager, MessagesFollowTheLanguage) {
    TLanguageGuard guard;
    RegisterTestStrings();
    EXPECT_EQ(_RSTestBoth(), "Проверка");
    EXPECT_EQ(_RSTestOnlyRussian(), "Только по-русски");
    EXPECT_EQ(SMsgDlgCancel(), "Отмена");
    EXPECT_EQ(_RSUnknownError(), "Неизвестная ошибка!");
    LM().SetEnglishLanguage();
    // The same objects now give English text: the lookup happens at each call, not when the string
    // is defined.
    EXPECT_EQ(_RSTestBoth(), "Check");
    EXPECT_EQ(_RSTestOnlyRussian(), "Только по-русски");  // no English text: the Russian one stands
    EXPECT_EQ(SMsgDlgCancel(), "Cancel");
    EXPECT_EQ(_RSUnknownError(), "Unknown error!");
    EXPECT_EQ(_RSParameterStatisticNotAvailable(), "The parameter is not included in statistics!");
    LM().SetRussianLanguage();
    EXPECT_EQ(std::string(_RSTestBoth), "Проверка");
}

TEST(LanguageManager, SecondRegistrationIsAnError) {
    RegisterTestStrings();
    // A message is identified by the address of its object, so new text does not make this a new
    // entry.
    EXPECT_THROW(LM().AddEnglishResourceString(&_RSTestBoth, "Again"), Exception);
    EXPECT_THROW(LM().AddEnglishUIString("TTestFormEditText", "Again"), Exception);
}

TEST(LanguageManager, TranslationTableHandedToTheUILibrary) {
    TLanguageGuard guard;
    TLanguageManager::TTranslationTable received;
    // The handler keeps a reference to the local table.
    LM().SetTranslationTableHandler([&](const TLanguageManager::TTranslationTable& t) { received = t; });
    LM().SetRussianLanguage();
    auto has = [&](const std::string& from, const std::string& to) {
        for (const auto& [a, b] : received)
            if (a == from && b == to) return true;
        return false;
    };
    EXPECT_TRUE(has("Warning", "Внимание"));
    EXPECT_TRUE(has("Yes to &All", "Да для всех"));
    LM().SetEnglishLanguage();
    EXPECT_TRUE(has("Warning", "Warning"));
    // The handler must be removed before the test ends. Locals die in reverse order, so the table
    // goes before the guard, whose destructor switches the language and would call the handler
    // with a dangling reference.
    LM().SetTranslationTableHandler({});
}

TEST(LanguageManager, TranslateUIWalksNestedComponents) {
    TLanguageGuard guard;
    RegisterTestStrings();
    // The kind flags tell the walk which properties a component has, such as a text for
    // ckTextControl or a header for ckGridColumn.
    TFakeComponent form("TestForm", ITranslatableComponent::ckForm | ITranslatableComponent::ckControl);
    TFakeComponent panel("Panel", ITranslatableComponent::ckControl);
    TFakeComponent edit("Edit", ITranslatableComponent::ckControl | ITranslatableComponent::ckTextControl);
    // An English text is registered for this one too; only the false auto-translate flag keeps
    // "orig" in place.
    TFakeComponent locked("Locked", ITranslatableComponent::ckTextControl, false);
    TFakeComponent column("Column", ITranslatableComponent::ckGridColumn);
    TFakeComponent button("Button", ITranslatableComponent::ckControl);
    form.Add(&panel);
    panel.Add(&edit);
    panel.Add(&locked);
    panel.Add(&column);
    // The button lies three levels below the form and under a text control, so the walk must go
    // deeper than direct children and not only through panels.
    edit.Add(&button);
    LM().SetEnglishLanguage();
    // The second argument is the class name that starts the keys: TTestForm + Button + Hint finds
    // "Press".
    LM().TranslateUI(form, "TTestForm");
    EXPECT_EQ(form.Caption, "Test form");
    EXPECT_EQ(edit.Text, "Edit");
    EXPECT_EQ(locked.Text, "orig");
    EXPECT_EQ(column.Header, "Column");
    EXPECT_EQ(button.Hint, "Press");
}
