// The settings dialogs of the MQTT exporter, the web server, the TCP server and automatic
// backups. Each run routine fills its dialog from the object, routes the idle event to it while
// it runs, writes back and applies on OK, and answers true on OK; the caller saves and journals.
#pragma once

#include <QDialog>

#include "core/LanguageManagerUnit.h"
#include "settings/ServiceSettingsUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

namespace varno {

class TAutobackup;
class TDevicesTreeFrame;
class TMQTTBrokerSettingsFrame;
class TMQTTExporter;
class TSchedulesSettingsFrame;
class TTCPServer;
class TWebServer;

RESOURCESTRING(_RSDevice, "Прибор");
RESOURCESTRING(_RSAllowedDevices, "Доступные приборы");
RESOURCESTRING(_RSSelectAutobackupDirectory, "Выберите папку для сохранения резервных копий");

void RegisterServiceSettingsFormsStrings();

class TMQTTExporterSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TMQTTExporterSettingsForm(QWidget* owner);

    TMQTTBrokerSettingsFrame* MQTTBrokerSettingsFrame = nullptr;
};

class TWebServerSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TWebServerSettingsForm(QWidget* owner);
    bool PortValid() const;
    void FormIdle();

    QCheckBox* ActiveCheckBox = nullptr;
    QLabel* PortLabel = nullptr;
    QSpinBox* PortSpinBox = nullptr;

private:
    void PortChanged();
};

class TTCPServerSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TTCPServerSettingsForm(QWidget* owner);
    // One item per device list window, in the application's order.
    void Refresh();
    void FormIdle();
    // Devices chosen one by one for the item's window.
    void ItemDoubleClicked(QListWidgetItem* item);

    QCheckBox* ActiveCheckBox = nullptr;
    QLabel* PortLabel = nullptr;
    QSpinBox* PortSpinBox = nullptr;
    QGroupBox* AccessGroupBox = nullptr;
    QListWidget* DevicesTreesListBox = nullptr;
    QCheckBox* FullAccessCheckBox = nullptr;

    TTCPServerAccess Access;

private:
    void ItemChanged(QListWidgetItem* item);
    bool FRefreshing = false;
};

class TAutobackupSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TAutobackupSettingsForm(QWidget* owner);
    void FormIdle();
    void SaveToFolderButtonClick();
    std::string Folder() const { return FFolder; }
    void SetFolder(const std::string& folder);

    QCheckBox* ActiveCheckBox = nullptr;
    TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
    QLabel* SaveToFolderLabel = nullptr;
    QPushButton* SaveToFolderButton = nullptr;
    QLabel* CountLabel = nullptr;
    QSpinBox* CountSpinBox = nullptr;

private:
    std::string FFolder;
};

bool ShowMQTTExporterSettings(TMQTTExporter& exporter);
bool ShowWebServerSettings(TWebServer& server);
bool ShowTCPServerSettings(TTCPServer& server);
bool ShowAutobackupSettings(TAutobackup& autobackup);
// Fills the main window's runner entries.
void RegisterServiceSettingsForms();

}  // namespace varno
