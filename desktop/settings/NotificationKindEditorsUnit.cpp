/*
 * Keeps the table that ties each notification kind to its user interface: add button, image,
 * captions and settings page. RegisterNotificationKindEditors fills the table once, the list
 * accessor exposes it in registration order, and FindNotificationKindEditor looks a row up by
 * identifier. Registering a row also hands its English texts to the language manager.
 */
#include "desktop/settings/NotificationKindEditorsUnit.h"

#include <mutex>

#include "desktop/settings/NotificationSettingsFramesUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/SMSNotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"

namespace varno {

namespace {

// Dialogs run in the main thread only.
std::vector<TNotificationKindEditor>& Editors() {
    // A local static is created on the first call, so the table exists whenever a registration
    // first needs it.
    static std::vector<TNotificationKindEditor> editors;
    return editors;
}

// Turns a frame's constructor into a plain function whose address fits the CreateFrame field. The
// new frame gets the owner as its constructor argument.
template <class TFrame>
QWidget* Frame(QWidget* owner) {
    return new TFrame(owner);
}

}  // namespace

// The duplicate test comes before everything else, so a repeated kind changes neither the table
// nor the registered texts.
void RegisterNotificationKindEditor(const TNotificationKindEditor& editor) {
    if (FindNotificationKindEditor(editor.Kind)) return;
    // Appending may move the whole vector, which invalidates pointers obtained from
    // FindNotificationKindEditor. Do not hold such a pointer across a registration.
    Editors().push_back(editor);
    TLanguageManager::GetInstance().AddEnglishResourceStrings({{editor.Caption, editor.EnglishCaption}});
    // The key is the form prefix, the button's object name and Hint. AddViberSpeedButton, for
    // example, gives TNotficationsFormAddViberSpeedButtonHint.
    TLanguageManager::GetInstance().AddEnglishUIString(
        std::string("TNotficationsForm") + editor.AddButtonName + "Hint", editor.AddButtonEnglishHint);
}

// This is a reference to the live table, not a copy, so later registrations show through it and
// can invalidate iterators.
const std::vector<TNotificationKindEditor>& NotificationKindEditors() { return Editors(); }

const TNotificationKindEditor* FindNotificationKindEditor(const TGUID& kind) {
    for (const TNotificationKindEditor& editor : Editors())
        if (editor.Kind == kind) return &editor;
    return nullptr;
}

// The order of the calls below fixes the order of the rows. The call is repeatable, and the
// settings form makes it each time it is constructed.
void RegisterNotificationKindEditors() {
    static std::once_flag once;
    std::call_once(once, [] {
        // This row stops before the last two fields, so their defaults apply: no normalization
        // option and no settings page of its own.
        RegisterNotificationKindEditor({CSoundNotificationIdentifier, "AddSoundNotificationSpeedButton",
                                        "Добавить звуковое оповещение", "Add sound notification", "♪+", 4,
                                        &_RSSoundNotificationSettingsCaption, "Sound notification settings"});
        RegisterNotificationKindEditor({CEmailNotificationIdentifier, "AddEmailNotificationSpeedButton",
                                        "Добавить оповещение по электронной почте", "Add email notification", "@+",
                                        6, &_RSEmailNotificationSettingsCaption, "Email notification settings", true,
                                        Frame<TEmailNotificationSettingsFrame>});
        RegisterNotificationKindEditor({CSMSNotificationIdentifier, "AddSMSNotificationSpeedButton",
                                        "Добавить смс-оповещение", "Add SMS notification", "✉+", 8,
                                        &_RSSMSNotificationSettingsCaption, "SMS notification settings", true,
                                        Frame<TSMSNotificationSettingsFrame>});
        // The false is spelled out because the fields are filled by position and the frame
        // function comes after it.
        RegisterNotificationKindEditor(
            {CCommandLineNotificationIdentifier, "CommandLineNotificationSpeedButton",
             "Добавить оповещение посредством выполнения команды", "Add command execution notification", ">_+", 10,
             &_RSCommandLineNotificationSettingsCaption, "Commandline execution notification settings", false,
             Frame<TCommandLineNotificationSettingsFrame>});
        RegisterNotificationKindEditor({CTelegramNotificationIdentifier, "AddTelegramNotificationSpeedButton",
                                        "Добавить Телеграм-оповещение", "Add Telegram notification", "T+", 12,
                                        &_RSTelegramNotificationSettingsCaption, "Telegram notification settings",
                                        true, Frame<TTelegramNotificationSettingsFrame>});
        RegisterNotificationKindEditor({CViberNotificationIdentifier, "AddViberSpeedButton",
                                        "Добавить Viber-оповещение", "Add Viber notification", "V+", 14,
                                        &_RSViberNotificationSettingsCaption, "Viber notification settings", true,
                                        Frame<TViberNotificationSettingsFrame>});
    });
}

}  // namespace varno
