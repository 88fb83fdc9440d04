// A device's general settings: the frame for name, technical number, poll period, autostart
// and the database write rules (embedded in the add-device wizard), the dialog around it for one
// device or a group, and the data-export dialog. The dialogs write into the devices on OK;
// saving, journalling and refreshing the views are the callers' work.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "model/ScheduleUnit.h"
#include "core/LanguageManagerUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace varno {

class TDevice;
struct TDeviceClassInfo;
struct TCommunicationTerminalClass;

RESOURCESTRING(_RSDatabaseWrite, "Запись в базу данных");
RESOURCESTRING(_RSDeviceCommonSettings, "Общие настройки прибора \"%s\"");
RESOURCESTRING(_RSDevicesCommonSettings, "Общие настройки группы приборов");
RESOURCESTRING(_RSDeviceDataExportSettings, "Настройки экспорта данных");
RESOURCESTRING(_RSDevicesDataExportSettings, "Настройки экспорта данных группы приборов");

void RegisterDeviceCommonSettingsForms();

class TDeviceCommonSettingsFrame : public QWidget {
public:
    explicit TDeviceCommonSettingsFrame(QWidget* owner = nullptr);
    ~TDeviceCommonSettingsFrame() override;

    // What a device of the class on the terminal class (nullptr: none) offers.
    void ApplyRestrictions(const TDeviceClassInfo& deviceClass, const TCommunicationTerminalClass* terminalClass);
    // The device's own number is not "in use"; its terminal may allow only writing every poll.
    void ApplyRestrictions(const TDevice& device);
    // Several devices: no name and no technical number.
    void ApplyRestrictions();
    // The class restrictions of Sample's class, Sample standing for its class.
    void ApplyClassRestrictions(const TDevice& sample, const TCommunicationTerminalClass* terminalClass);
    void GetSettings(const TDevice& device);
    void SetSettings(TDevice& device);
    // Name and technical number are never written; poll settings only to pollable devices,
    // write settings only to those that keep statistics.
    void SetSettings(const std::vector<TDevice*>& devices);
    void OnIdle(bool& done);
    bool ValidateSettings() const;

    void PollPeriodTimeEditChange();
    void WritePeriodTimeEditChange();

    QLabel* NameLabel;
    QLineEdit* NameEdit;
    QLabel* TechNumberLabel;
    QLineEdit* TechNumberEdit;
    QLabel* TechNumberWarningLabel;
    QLabel* PollPeriodLabel;
    QTimeEdit* PollPeriodTimeEdit;
    QCheckBox* AutostartCheckBox;
    QCheckBox* WriteStatisticCheckBox;
    QRadioButton* WriteEvery1RadioButton;
    QRadioButton* WriteEveryXRadioButton;
    QTimeEdit* WritePeriodTimeEdit;
    QRadioButton* WriteByScheduleRadioButton;
    QPushButton* WriteScheduleButton;

    int64_t FMinimalPollPeriod = 1000;
    std::string FExcludedTechNumber;
    bool FWriteEveryXDisabled = false;
    bool FWriteByScheduleDisabled = false;
    TScheduleList FSchedules;

private:
    void TechNumberEditValidating();
    void WriteScheduleButtonClick();
    void ShowSchedules();
};

// KeepOwnTechNumber false: the device's own number counts as in use (a new device).
bool ShowDeviceCommonSettings(TDevice& device, bool keepOwnTechNumber);
bool ShowDevicesCommonSettings(const std::vector<TDevice*>& devices);
bool ShowDeviceDataExportSettings(TDevice& device);
bool ShowDevicesDataExportSettings(const std::vector<TDevice*>& devices);

}  // namespace varno
