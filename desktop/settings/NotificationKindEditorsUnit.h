// The editor pages of the notification kinds: for each kind its add button in the rules dialog,
// the image of its rules there, the caption of its rule dialog and the frame of its own settings,
// one registration row per kind (the steps of adding a kind: notifications/NotificationKindsUnit.h).
#pragma once

#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"

class QWidget;

namespace varno {

RESOURCESTRING(_RSSoundNotificationSettingsCaption, "Настройки звукового оповещения");
RESOURCESTRING(_RSEmailNotificationSettingsCaption, "Настройки оповещения по электронной почте");
RESOURCESTRING(_RSSMSNotificationSettingsCaption, "Настройки СМС-оповещения");
RESOURCESTRING(_RSTelegramNotificationSettingsCaption, "Настройки Телеграм-оповещения");
RESOURCESTRING(_RSViberNotificationSettingsCaption, "Настройки Viber-оповещения");
RESOURCESTRING(_RSCommandLineNotificationSettingsCaption, "Настройки оповещения посредством выполнения команды");

struct TNotificationKindEditor {
    // The kind's identifier.
    TGUID Kind;
    // The add button of the rules dialog: its object name, hint in Russian and English, and glyph.
    const char* AddButtonName;
    const char* AddButtonHint;
    const char* AddButtonEnglishHint;
    const char* AddButtonGlyph;
    // The image of the kind's rules in the rules list.
    int ImageIndex;
    // The rule dialog's caption and its English text.
    const TResourceString* Caption;
    const char* EnglishCaption;
    // Whether the rule dialog offers to announce the return to normal.
    bool Normalization = false;
    // The page of the kind's own settings, an INotificationSettingsFrame owned by Owner; none
    // when nullptr.
    QWidget* (*CreateFrame)(QWidget* owner) = nullptr;
};

// Appends a kind's editor (and registers its English texts); the rules dialog shows the add
// buttons in this order. A kind registered again keeps its first row.
void RegisterNotificationKindEditor(const TNotificationKindEditor& editor);
// Every kind's editor, in registration order.
const std::vector<TNotificationKindEditor>& NotificationKindEditors();
// The editor of the kind with this identifier; nullptr when there is none.
const TNotificationKindEditor* FindNotificationKindEditor(const TGUID& kind);

// Registers the editors of the programs' kinds, once.
void RegisterNotificationKindEditors();

}  // namespace varno
