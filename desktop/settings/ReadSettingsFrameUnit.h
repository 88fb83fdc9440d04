// What the read settings frames of instrument-protocol and Modbus parameters share: the size,
// the integer-only controls (unsigned, bit shift, mask), the polynomial button with its
// coefficients, the size and mask colours, and the device and class the frame is restricted to.
#pragma once

#include <QFrame>

#include <cstdint>
#include <vector>

#include "desktop/settings/ParameterSettingsFrameUnit.h"
#include "settings/ParameterSettingsUnit.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace varno {

class TReadSettingsFrame : public QFrame, public IParameterSettingsFrame {
public:
    void ApplyRestrictions(TDevice* device) override;
    void ApplyRestrictions(TParameter& parameter) override;
    void ApplyRestrictions(TParameterClass parameterClass) override;
    void OnIdle(QObject* sender, bool& done) override;

    int Decimal() const { return FDecimal; }
    // Redraws the polynomial with that many decimals.
    void SetDecimal(int decimal);

    QLabel* SizeLabel;
    QSpinBox* SizeSpinBox;
    QCheckBox* UnsignedCheckBox;
    QLabel *RightShiftLabel, *MaskLabel, *PolynomialCoefficientsLabel;
    QSpinBox* RightShiftSpinBox;
    QLineEdit* MaskEdit;
    QPushButton* PolynomialCoefficientsButton;

protected:
    explicit TReadSettingsFrame(QWidget* owner);

    // The rows in the order of the frame: size, then (after the family's own rows) the integer
    // rows and the polynomial.
    void AddSizeRow();
    void AddIntegerRows();
    void AddPolynomialRow();

    // Refreshes the dependent boxes, colours and examples after an edit.
    virtual void Refresh();
    virtual void UpdateRequestExample() = 0;
    // The class-dependent part of ValidateSettings: class, size and mask.
    bool ValidateSizeAndMask() const;
    void UpdateSizeColor();
    void UpdateMaskColor();
    void UpdatePolynomialCoefficientsButton();
    void PolynomialCoefficientsButtonClick();
    // Shows the integer-only rows for integer classes; the polynomial as the family wants.
    void ShowClassRows(bool polynomial);

    // The integer or floating-point part, for parameters of classes TInteger and TDouble.
    template <typename TInteger, typename TDouble>
    void GetNumericSettings(TParameter& parameter);
    template <typename TInteger, typename TDouble>
    void SetNumericSettings(TParameter& parameter) const;

    QFormLayout* FLayout;
    TDevice* FDevice = nullptr;
    TParameterClass FParameterClass = nullptr;
    TParameterClassKind FKind;
    int FDecimal = 0;
    std::vector<double> FFloatPolynomialCoefficients{0.0, 1.0};
    std::vector<int64_t> FIntegerPolynomialCoefficients{0, 1};
};

}  // namespace varno
