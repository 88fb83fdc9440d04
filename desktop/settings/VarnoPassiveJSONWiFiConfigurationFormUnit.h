// The dialog that edits the Wi-Fi settings of an instrument that pushes JSON: access point,
// password, the receiving computer's address, record and send periods, transmission on or off.
#pragma once

#include <QDialog>
#include "desktop/kit/FormControlsUnit.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;

namespace varno {

struct TVarnoPassiveJSONWiFiConfiguration;

class TVarnoPassiveJSONWiFiConfigurationForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TVarnoPassiveJSONWiFiConfigurationForm(QWidget* owner);

    void GetSettings(const TVarnoPassiveJSONWiFiConfiguration& configuration);
    // Raises the not-an-IP error when the server text is no address.
    void SetSettings(TVarnoPassiveJSONWiFiConfiguration& configuration) const;

    QLineEdit* AccessPointEdit;
    QLineEdit* PasswordEdit;
    QToolButton* ShowPasswordButton;
    QLineEdit* ServerEdit;
    QSpinBox* PortSpinBox;
    QTimeEdit* StatisticPeriodTimeEdit;
    QTimeEdit* SendPeriodTimeEdit;
    QCheckBox* WiFiActiveCheckBox;

private:
    void ServerEditChangeTracking();
    void TextEditChangeTracking(QLineEdit* edit);
    void StatisticPeriodTimeEditChange();
    void SendPeriodTimeEditChange();
    void UpdateOKButton();

    bool FAdjusting = false;
};

// Shows the dialog filled from Configuration; True and the record written on OK.
bool ShowWiFiConfigurationForm(TVarnoPassiveJSONWiFiConfiguration& configuration);

void RegisterVarnoPassiveJSONWiFiConfigurationFormStrings();

}  // namespace varno
