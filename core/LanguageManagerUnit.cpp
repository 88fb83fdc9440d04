/*
 * Switches the program between Russian and English and looks up its texts. Texts are registered
 * first, in one pair of maps keyed by string for UI components and another keyed by the address of
 * a TResourceString. A language switch then builds the translation table, hands it to the
 * installed handler, changes the C locale and the format settings, and stores the new language
 * last. Lookups choose their map by the current language. FLock guards the translation table and
 * its handler; the text maps are read and filled without it.
 */
#include "core/LanguageManagerUnit.h"

#include <clocale>
#include <cstdlib>

#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

std::string TResourceString::operator()() const { return LoadResString(*this); }

// The object's address is the lookup key, so rs must be the registered object itself: a copy of it
// finds no translation and gives its stored text.
std::string LoadResString(const TResourceString& rs) {
    return TLanguageManager::GetInstance().TranslateResourceString(&rs);
}

// These entries go in before any other registration can, so a second Russian text for one of these
// captions throws in AddOnce.
TLanguageManager::TLanguageManager() {
    // The UI library's button captions have Russian texts of their own.
    AddRussianResourceString(&SMsgDlgYes, "Да");
    AddRussianResourceString(&SMsgDlgNo, "Нет");
    AddRussianResourceString(&SMsgDlgCancel, "Отмена");
    AddRussianResourceString(&SMsgDlgAbort, "Прервать");
    AddRussianResourceString(&SMsgDlgRetry, "Повторить");
    AddRussianResourceString(&SMsgDlgIgnore, "Игнорировать");
    AddRussianResourceString(&SMsgDlgHelp, "Помощь");
    AddRussianResourceString(&SMsgDlgClose, "Закрыть");
}

// Built on the first call, so code that runs during static initialisation can already register its
// texts.
TLanguageManager& TLanguageManager::GetInstance() {
    static TLanguageManager instance;
    return instance;
}

void TLanguageManager::SetLanguage(bool english) {
    if (english) SetEnglishLanguage();
    else SetRussianLanguage();
}

// Anything but "ru" in either case selects English, including an empty code.
void TLanguageManager::SetLanguage(std::string_view code) {
    if (SameText(code, "ru")) SetRussianLanguage();
    else SetEnglishLanguage();
}

void TLanguageManager::SetSystemLanguage() {
    // A null locale name only asks for the locale in force and changes nothing.
    const char* name = std::setlocale(LC_ALL, nullptr);
    std::string locale = name ? name : "";
    // A language asked for in the environment but not generated on this machine leaves the C
    // library in "C": the environment still says what the user reads.
    if (locale.empty() || locale == "C" || locale == "POSIX" || SameText(locale.substr(0, 2), "C."))
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* value = std::getenv(variable); value && *value) {
                locale = value;
                break;
            }
    // Only the first two characters decide: "ru_RU.UTF-8" gives "ru" and Russian, while
    // "de_DE.UTF-8" or an empty string gives English.
    SetLanguage(std::string_view(locale).substr(0, std::min<size_t>(2, locale.size())));
}

namespace {
// The C library keeps "." for numbers whatever the language: the programs' own number texts
// follow FormatSettings, and libraries that print numbers (JSON, SQL) must not change.
void SwitchLocale(const char* name) {
    std::setlocale(LC_ALL, name);
    // Must follow the LC_ALL call, which sets the numeric category too; with Russian numerics,
    // printf would write 1.5 as "1,5".
    std::setlocale(LC_NUMERIC, "C");
}
}  // namespace

void TLanguageManager::ApplyTranslationTable(const std::map<std::string, std::string>& uiStrings,
                                             const TTranslationTable& dialogPairs) {
    TTranslationTable table(uiStrings.begin(), uiStrings.end());
    // The dialog pairs are appended after the UI strings, and a key present in both stays in the
    // table twice.
    table.insert(table.end(), dialogPairs.begin(), dialogPairs.end());
    std::function<void(const TTranslationTable&)> handler;
    {
        std::lock_guard lock(FLock);
        FTranslationTable = table;
        // The handler is copied under the lock and called after its release, so it may call
        // CustomTranslationTable or replace itself without waiting for a lock its own thread
        // holds.
        handler = FTranslationTableHandler;
    }
    if (handler) handler(table);
}

void TLanguageManager::SetRussianLanguage() {
    ApplyTranslationTable(FRussianUIStrings, {{SMsgDlgAll.Text, "Все"},
                                              {SMsgDlgNoToAll.Text, "Нет для всех"},
                                              {SMsgDlgYesToAll.Text, "Да для всех"},
                                              {SMsgDlgWarning.Text, "Внимание"},
                                              {SMsgDlgError.Text, "Ошибка"},
                                              {SMsgDlgInformation.Text, "Информация"},
                                              {SMsgDlgConfirm.Text, "Подтверждение"}});
    SwitchLocale("ru_RU.utf-8");
    // The program's own tables: the same forms whether or not the machine has the locale.
    SetFormatSettings(RussianFormatSettings());
    // Stored after the table, locale and format settings are in place. The table handler has
    // already run by then, before this store.
    FLanguage.store(TLanguage::Russian);
}

void TLanguageManager::SetEnglishLanguage() {
    TTranslationTable identity;
    // Each of these captions is paired with itself, so the handler receives entries for the same
    // seven captions as in Russian and can put the original texts back.
    for (const TResourceString* rs : {&SMsgDlgAll, &SMsgDlgNoToAll, &SMsgDlgYesToAll, &SMsgDlgWarning, &SMsgDlgError,
                                      &SMsgDlgInformation, &SMsgDlgConfirm})
        identity.emplace_back(rs->Text, rs->Text);
    ApplyTranslationTable(FEnglishUIStrings, identity);
    SwitchLocale("en_US.utf-8");
    SetFormatSettings(EnglishFormatSettings());
    FLanguage.store(TLanguage::English);
}

// Keys are prefix + component name + property: prefix "Main" and name "Button1" give
// "MainButton1Text". The kinds are bit flags, so one component can get several properties; a key
// without a text leaves its property as it was.
void TLanguageManager::TranslateUI(ITranslatableComponent& component, const std::string& prefix) const {
    const std::string name = component.Name();
    const unsigned kinds = component.Kinds();
    std::string text;
    if ((kinds & ITranslatableComponent::ckForm) && FindUIString(prefix + name + "Caption", text))
        component.SetCaption(text);
    if ((kinds & ITranslatableComponent::ckMenuItem) && FindUIString(prefix + name + "Text", text))
        component.SetText(text);
    if ((kinds & ITranslatableComponent::ckControl) && FindUIString(prefix + name + "Hint", text))
        component.SetHint(text);
    if ((kinds & ITranslatableComponent::ckTextControl) && component.AutoTranslate() &&
        FindUIString(prefix + name + "Text", text))
        component.SetText(text);
    if ((kinds & ITranslatableComponent::ckPresentedTextControl) && component.AutoTranslate() &&
        FindUIString(prefix + name + "Text", text))
        component.SetText(text);
    if ((kinds & ITranslatableComponent::ckGridColumn) && FindUIString(prefix + name + "Header", text))
        component.SetHeader(text);
    // Children get the same prefix, without the parent's name, so components of the same name
    // anywhere in the tree share their texts.
    for (ITranslatableComponent* child : component.Children())
        if (child) TranslateUI(*child, prefix);
}

// On a miss, text keeps its former value; callers must test the result before using it.
bool TLanguageManager::FindUIString(const std::string& key, std::string& text) const {
    const auto& map = Language() == TLanguage::Russian ? FRussianUIStrings : FEnglishUIStrings;
    const auto it = map.find(key);
    if (it == map.end()) return false;
    text = it->second;
    return true;
}

std::string TLanguageManager::TranslateResourceString(const TResourceString* identity) {
    const auto& map = Language() == TLanguage::Russian ? FRussianResourceStrings : FEnglishResourceStrings;
    const auto it = map.find(identity);
    if (it != map.end()) return it->second;
    // No text in this language: the stored text stands.
    return identity->Text ? identity->Text : "";
}

namespace {
// emplace never overwrites, so the first text stays when a repeated key throws.
template <typename Map, typename Key>
void AddOnce(Map& map, const Key& key, const std::string& text, const char* what) {
    if (!map.emplace(key, text).second)
        throw Exception(std::string("TLanguageManager: ") + what + " registered twice: " + text);
}
}  // namespace

void TLanguageManager::AddEnglishUIString(const std::string& key, const std::string& text) {
    AddOnce(FEnglishUIStrings, key, text, "English UI string");
}

void TLanguageManager::AddRussianUIString(const std::string& key, const std::string& text) {
    AddOnce(FRussianUIStrings, key, text, "Russian UI string");
}

void TLanguageManager::AddEnglishResourceString(const TResourceString* identity, const std::string& text) {
    AddOnce(FEnglishResourceStrings, identity, text, "English text");
}

void TLanguageManager::AddRussianResourceString(const TResourceString* identity, const std::string& text) {
    AddOnce(FRussianResourceStrings, identity, text, "Russian text");
}

void TLanguageManager::AddEnglishResourceStrings(
    std::initializer_list<std::pair<const TResourceString*, const char*>> items) {
    // A repeated identity throws partway through, leaving the items before it registered.
    for (const auto& [identity, text] : items) AddEnglishResourceString(identity, text);
}

TLanguageManager::TTranslationTable TLanguageManager::CustomTranslationTable() const {
    std::lock_guard lock(FLock);
    return FTranslationTable;
}

// Installing a handler does not call it; it first runs at the next language switch. An empty
// function turns the notification off.
void TLanguageManager::SetTranslationTableHandler(std::function<void(const TTranslationTable&)> handler) {
    std::lock_guard lock(FLock);
    FTranslationTableHandler = std::move(handler);
}

}  // namespace varno
