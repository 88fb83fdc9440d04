// The common settings of any parameter: name, symbol, units, description and decimals; in the
// several-parameter dialog only the decimals.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

#include "desktop/settings/ParameterSettingsFrameUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

void RegisterParameterCommonSettingsFrameStrings();

class TParameterCommonSettingsFrame : public QFrame, public IParameterSettingsFrame {
public:
    explicit TParameterCommonSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    void SetSettings(TParameter& parameter) override;
    void ApplyRestrictions(TDevice* device) override;
    void ApplyRestrictions(TParameter& parameter) override;
    void ApplyRestrictions(TParameterClass parameterClass) override;
    void OnIdle(QObject* sender, bool& done) override;

    // Several parameters: only the decimals are shown, starting at 0, and only they are written.
    void ApplyRestrictions();
    void GetSettings(const std::vector<TParameter*>& parameters);
    void SetSettings(const std::vector<TParameter*>& parameters);

    int Decimal() const;
    std::function<void(int decimal)> DecimalChangedEvent;

    QLabel *NameLabel, *SymbolLabel, *UnitsLabel, *DescriptionLabel, *DecimalLabel;
    QComboBox *NameComboEdit, *SymbolComboEdit, *UnitsComboEdit;
    QLineEdit* DescriptionEdit;
    QSpinBox* DecimalSpinBox;

private:
    void DecimalSpinBoxChangeTracking();
    void WriteDecimal(TParameter& parameter) const;
};

}  // namespace varno
