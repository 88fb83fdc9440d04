// Item identifier and quality acceptance of an OPC parameter. There is no OPC client here, so
// the frame shows them read-only with a notice; its texts stay Russian in both languages.
#pragma once

#include <QFrame>

#include "desktop/settings/ParameterSettingsFrameUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace varno {

class TOPCParameterSettingsFrame : public QFrame, public IParameterSettingsFrame {
public:
    explicit TOPCParameterSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    void SetSettings(TParameter& parameter) override;
    void ApplyRestrictions(TDevice* device) override { FDevice = device; }
    void ApplyRestrictions(TParameter& parameter) override;
    // Raises for a class that is not an OPC parameter class.
    void ApplyRestrictions(TParameterClass parameterClass) override;
    void OnIdle(QObject* sender, bool& done) override;
    bool ValidateSettings() override;

    QLabel* ItemIDLabel;
    QLineEdit* ItemIDEdit;
    QToolButton* ItemPropertiesSpeedButton;
    QPushButton* ItemIDButton;
    QCheckBox* AcceptUncertainQualityCheckBox;
    QLabel* WindowsOnlyLabel;

private:
    TDevice* FDevice = nullptr;
    TParameterClass FOPCParameterClass = nullptr;
};

}  // namespace varno
