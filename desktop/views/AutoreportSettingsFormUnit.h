// The automatic report settings dialog of a view: whether the report runs, its schedules, its
// file formats (a frame per kind of view) and where it goes (e-mail lists, a folder). OK follows
// the entries after every edit.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace varno {

class TAutoreport;
class TSchedulesSettingsFrame;

RESOURCESTRING(_RSSelectAutoreportDirectory, "Выберите папку для сохранения автоматических отчётов");
RESOURCESTRING(_RSAutoreportSettings, "Настройки автоматического отчёта");
RESOURCESTRING(_RSAutoreportCommonSettings, "Общие настройки");
RESOURCESTRING(_RSAutoreportDestination, "Получатели");

void RegisterAutoreportSettingsStrings();

inline constexpr const char* CIAutoreportSettingsFrameGUID = "{D1B64F18-3F79-450E-BB08-1DC92323BDBE}";

// The format part of the dialog, one kind of report per frame.
class IAutoreportSettingsFrame {
public:
    virtual ~IAutoreportSettingsFrame() = default;
    // Both do nothing for a report of another kind.
    virtual void GetSettings(TAutoreport& report) = 0;
    virtual void SetSettings(TAutoreport& report) = 0;
    // At least one format checked.
    virtual bool ValidateSettings() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // Called after every change of a check box.
    std::function<void()> OnChange;
};

// The format check boxes of the kind of Report in a group box "FormatsGroupBox"; the object's
// name is its kind's frame name (for example "GridStatisticAutoreportSettingsFrame").
class TAutoreportFormatsSettingsFrame : public QWidget, public IAutoreportSettingsFrame {
    Q_OBJECT
public:
    TAutoreportFormatsSettingsFrame(TAutoreport& report, QWidget* parent);

    void GetSettings(TAutoreport& report) override;
    void SetSettings(TAutoreport& report) override;
    bool ValidateSettings() const override;
    void SetEnabled(bool enabled) override { setEnabled(enabled); }

    QGroupBox* FormatsGroupBox = nullptr;
    std::vector<QCheckBox*> CheckBoxes;

private:
    std::string FClassName;
};

class TAutoreportSettingsForm : public QDialog {
    Q_OBJECT
public:
    TAutoreportSettingsForm(TAutoreport& report, QWidget* parent);

    void GetSettings(TAutoreport& report);
    void SetSettings(TAutoreport& report);
    // The folder the button shows.
    const std::string& SaveFolder() const { return FSaveFolder; }
    void SetSaveFolder(const std::string& folder);
    void SaveToFolderButtonClick();

    QTabWidget* TabControl = nullptr;
    QWidget* AutoreportTabItem = nullptr;
    QWidget* DestinationTabItem = nullptr;
    QCheckBox* ActiveCheckBox = nullptr;
    TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
    QCheckBox* SendViaEmailCheckBox = nullptr;
    QLabel* EmailRecipientsLabel = nullptr;
    QListWidget* EmailRecipientsListListBox = nullptr;
    QCheckBox* SaveToFolderCheckBox = nullptr;
    QPushButton* SaveToFolderButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    // The kind's format frame; none for a report of another kind.
    TAutoreportFormatsSettingsFrame* FAutoreportSettingsFrame = nullptr;

private:
    // What the application's idle handler did: enabled controls, folder colour, OK.
    void UpdateControls();
    std::string FSaveFolder;
};

// True on OK with the report changed; saving it is the caller's task.
bool ShowAutoreportSettings(TAutoreport& report);

}  // namespace varno
