// Read settings of a Modbus parameter: function, register, size, byte order, the integer-only
// controls and the polynomial, with the byte order shown on an example value and the request
// the device's Modbus transport sends.
#pragma once

#include "desktop/settings/ReadSettingsFrameUnit.h"

namespace varno {

void RegisterModbusParameterSettingsFrameStrings();

class TModbusParameterSettingsFrame : public TReadSettingsFrame {
public:
    explicit TModbusParameterSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    void SetSettings(TParameter& parameter) override;
    void ApplyRestrictions(TParameterClass parameterClass) override;
    using TReadSettingsFrame::ApplyRestrictions;
    bool ValidateSettings() override;

    QLabel *FunctionLabel, *RegisterLabel, *ByteOrderExampleLabel, *PollExampleLabel;
    QSpinBox *FunctionSpinBox, *RegisterSpinBox;
    QCheckBox *ByteSwapCheckBox, *WordSwapCheckBox, *DWordSwapCheckBox;
    QLineEdit *ByteOrderExampleEdit, *PollExampleEdit;

protected:
    void Refresh() override;
    void UpdateRequestExample() override;
    void UpdateByteOrderExample();
};

}  // namespace varno
