// Read settings of a parameter read in the instrument protocol: memory letter, address, size,
// the integer-only controls and the polynomial, with the request the device's terminal sends.
#pragma once

#include "desktop/settings/ReadSettingsFrameUnit.h"

namespace varno {

void RegisterVarnoParameterSettingsFrameStrings();

class TVarnoParameterSettingsFrame : public TReadSettingsFrame {
public:
    explicit TVarnoParameterSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    void SetSettings(TParameter& parameter) override;
    bool ValidateSettings() override;

    QLabel *MemoryLabel, *AddressLabel, *ExampleLabel;
    QLineEdit* MemoryEdit;
    QSpinBox* AddressSpinBox;
    QLineEdit* ExampleEdit;

protected:
    void UpdateRequestExample() override;
};

}  // namespace varno
