// Russian and English texts. Every message is a TResourceString holding its Russian text; its
// address is its identity. Modules register English texts at start-up; LoadResString returns
// the text of the current language.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno {

struct TResourceString {
    const char* Text;  // the stored (Russian) text
    // The text in the current language.
    std::string operator()() const;
    operator std::string() const { return (*this)(); }
};

// Declares a message constant: RESOURCESTRING(_RSUnknownError, "Неизвестная ошибка!");
#define RESOURCESTRING(name, text) inline constexpr ::varno::TResourceString name{text}

std::string LoadResString(const TResourceString& rs);

// The UI library's own texts that the language manager translates (dialog buttons).
RESOURCESTRING(SMsgDlgYes, "Yes");
RESOURCESTRING(SMsgDlgNo, "No");
RESOURCESTRING(SMsgDlgCancel, "Cancel");
RESOURCESTRING(SMsgDlgAbort, "Abort");
RESOURCESTRING(SMsgDlgRetry, "Retry");
RESOURCESTRING(SMsgDlgIgnore, "Ignore");
RESOURCESTRING(SMsgDlgHelp, "Help");
RESOURCESTRING(SMsgDlgClose, "Close");
RESOURCESTRING(SMsgDlgAll, "All");
RESOURCESTRING(SMsgDlgNoToAll, "No to All");
RESOURCESTRING(SMsgDlgYesToAll, "Yes to &All");
RESOURCESTRING(SMsgDlgWarning, "Warning");
RESOURCESTRING(SMsgDlgError, "Error");
RESOURCESTRING(SMsgDlgInformation, "Information");
RESOURCESTRING(SMsgDlgConfirm, "Confirm");

// A component of a form or frame as TranslateUI walks it. The desktop's widgets implement it.
class ITranslatableComponent {
public:
    enum TKind : unsigned {
        ckForm = 1,
        ckMenuItem = 2,
        ckControl = 4,
        ckTextControl = 8,
        ckPresentedTextControl = 16,
        ckGridColumn = 32,
    };
    virtual ~ITranslatableComponent() = default;
    virtual unsigned Kinds() const = 0;
    virtual std::string Name() const = 0;
    virtual bool AutoTranslate() const { return true; }
    virtual void SetCaption(const std::string&) {}
    virtual void SetText(const std::string&) {}
    virtual void SetHint(const std::string&) {}
    virtual void SetHeader(const std::string&) {}
    virtual std::vector<ITranslatableComponent*> Children() const { return {}; }
};

class TLanguageManager {
public:
    enum class TLanguage { Russian = 0, English = 1 };
    using TTranslationTable = std::vector<std::pair<std::string, std::string>>;

    static TLanguageManager& GetInstance();

    void SetLanguage(bool english);
    void SetLanguage(std::string_view code);
    void SetSystemLanguage();
    void SetRussianLanguage();
    void SetEnglishLanguage();

    void TranslateUI(ITranslatableComponent& component, const std::string& prefix) const;
    std::string TranslateResourceString(const TResourceString* identity);

    // Registration; each key once per map. A second registration raises Exception.
    void AddEnglishUIString(const std::string& key, const std::string& text);
    void AddRussianUIString(const std::string& key, const std::string& text);
    void AddEnglishResourceString(const TResourceString* identity, const std::string& text);
    void AddRussianResourceString(const TResourceString* identity, const std::string& text);
    // Registers English texts in one go: {{&_RSA, "A"}, {&_RSB, "B"}}.
    void AddEnglishResourceStrings(std::initializer_list<std::pair<const TResourceString*, const char*>> items);

    TLanguage Language() const { return FLanguage.load(); }
    std::string LanguageString() const { return Language() == TLanguage::Russian ? "ru" : "en"; }

    // The UI string of Key in the current language, when one is registered.
    bool FindUIString(const std::string& key, std::string& text) const;
    // The pairs last handed to the UI library, and the hook that hands them over.
    TTranslationTable CustomTranslationTable() const;
    void SetTranslationTableHandler(std::function<void(const TTranslationTable&)> handler);

private:
    TLanguageManager();
    void ApplyTranslationTable(const std::map<std::string, std::string>& uiStrings,
                               const TTranslationTable& dialogPairs);

    std::map<std::string, std::string> FRussianUIStrings;
    std::map<std::string, std::string> FEnglishUIStrings;
    std::map<const TResourceString*, std::string> FRussianResourceStrings;
    std::map<const TResourceString*, std::string> FEnglishResourceStrings;
    std::atomic<TLanguage> FLanguage{TLanguage::Russian};
    mutable std::mutex FLock;
    TTranslationTable FTranslationTable;
    std::function<void(const TTranslationTable&)> FTranslationTableHandler;
};

}  // namespace varno
