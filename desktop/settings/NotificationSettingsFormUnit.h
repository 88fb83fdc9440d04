// The settings dialog of one notification rule: the watched events (of a device, or the nine
// group items of a template), the "AND" rule, tolerance, cool-down and normalization, the
// kind's frame on a second page, and a test of the rule as the dialog stands.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "settings/NotificationEventsUnit.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace varno {

class TDevice;
class TNotification;
class INotificationSettingsFrame;

RESOURCESTRING(_RSNotificationSettingsCaption, "Настройки оповещения");
RESOURCESTRING(_RSSpecialSettings, "Дополнительные настройки");
RESOURCESTRING(_RSNotificationTestCaption, "Проверка оповещения");
RESOURCESTRING(_RSNotificationTestText, "Выполняется проверка оповещения...");
RESOURCESTRING(_RSNotificationTestDone, "Проверка оповещения завершена");

void RegisterNotificationSettingsFormStrings();

class TNotificationSettingsForm : public QDialog {
    Q_OBJECT
public:
    TNotificationSettingsForm(QWidget* parent, TDevice* device, TNotification& rule);

    // Dialog from rule, and rule from dialog.
    void GetSettings(TNotification& rule);
    void SetSettings(TNotification& rule) const;
    bool ValidateSettings() const;
    // Checks (Check true) or unchecks every item of the class.
    void CheckClass(TEventItemClass itemClass, bool check);
    void TestButtonClick();

    QTabWidget* TabControl = nullptr;
    QWidget* CommonSettingsTabItem = nullptr;
    QWidget* SpecialSettingsTabItem = nullptr;
    QLabel* EventsLabel = nullptr;
    QListWidget* EventsListBox = nullptr;
    QToolButton* CheckAllSpeedButton = nullptr;
    QToolButton* UncheckAllSpeedButton = nullptr;
    QMenu* CheckUncheckPopupMenu = nullptr;
    QAction* AllMenuItem = nullptr;
    QAction* AllErrorsMenuItem = nullptr;
    QAction* AllWarningsMenuItem = nullptr;
    QAction* AllThresholdsMenuItem = nullptr;
    QCheckBox* StrictConditionCheckBox = nullptr;
    QLabel* ToleranceLabel = nullptr;
    QSpinBox* ToleranceSpinBox = nullptr;
    QLabel* CooldownLabel = nullptr;
    QTimeEdit* CooldownTimeEdit = nullptr;
    QCheckBox* NormalizationNotificationCheckBox = nullptr;
    QPushButton* TestButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QWidget* SpecialSettingsFrame = nullptr;

private:
    void UpdateButtons();

    TDevice* FDevice;
    TNotification* FNotification;
    INotificationSettingsFrame* FSpecialSettingsFrame = nullptr;
    std::vector<TNotificationEventItem> FItems;
    // Which button opened the check menu.
    bool FCheck = true;
};

// Edits Rule (of Device, or a template without one); true on OK with the rule written.
bool ShowNotificationSettings(TDevice* device, TNotification& rule);

}  // namespace varno
