/*
 * Edits up to six polynomial coefficients, X0 to X5, in a modal dialog. The caller's list fills
 * the spin boxes, and after OK the six values go through PolynomialCoefficientsFromBoxes back into
 * the same list. One form class serves floating-point and integer coefficients: Run is a template,
 * and the number of decimals given to the constructor decides how fine the boxes are.
 */
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/settings/PolynomialCoefficientsFormUnit.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "settings/ParameterSettingsUnit.h"

namespace varno {

namespace {

constexpr const char* CClassName = "TPolynomialCoefficientsForm";
// The index is the power of x, and it matches the box index and the position in the coefficient
// list.
constexpr const char* CLabels[6] = {"Свободный коэффициент", "Коэффициент при x¹", "Коэффициент при x²",
                                    "Коэффициент при x³",    "Коэффициент при x⁴", "Коэффициент при x⁵"};

class TPolynomialCoefficientsForm : public QDialog {
public:
    TPolynomialCoefficientsForm(int decimals) : QDialog(ActingWindow()) {
        QVBoxLayout* main =
            NewDialogColumn(*this, "PolynomialCoefficientsForm", "Коэффициенты полинома", {340, 380}, {340, 380});
        auto* form = new QFormLayout;
        form->setRowWrapPolicy(QFormLayout::WrapAllRows);
        // Decimals are set first because QDoubleSpinBox rounds its range and value to them. The
        // step is one unit of the last place: 0.000001 for 6 decimals, 1 for 0.
        for (int k = 0; k < 6; ++k) {
            auto* label = new QLabel(QString::fromUtf8(CLabels[k]), this);
            label->setObjectName(QStringLiteral("X%1Label").arg(k));
            Boxes[k] = new QDoubleSpinBox(this);
            Boxes[k]->setObjectName(QStringLiteral("X%1SpinBox").arg(k));
            Boxes[k]->setDecimals(decimals);
            Boxes[k]->setRange(-2147483648.0, 2147483647.0);
            Boxes[k]->setSingleStep(std::pow(10.0, -decimals));
            Boxes[k]->setValue(0);
            form->addRow(label, Boxes[k]);
        }
        main->addLayout(form);
        main->addStretch();
        QPushButton *ok = nullptr, *cancel = nullptr;
        AddOKCancelButtons(*this, *main, ok, cancel);
        TranslateWidgets(*this, CClassName);
        CentreOnOwner(*this);
    }

    template <typename T>
    bool Run(std::vector<T>& coefficients) {
        // Boxes beyond the end of the list keep their 0, so {2, 0.5} shows 2, 0.5 and four zeros,
        // and an empty list shows zeros throughout.
        for (size_t k = 0; k < 6; ++k)
            if (k < coefficients.size()) Boxes[k]->setValue(static_cast<double>(coefficients[k]));
        // Leaves before the list is touched, which is what keeps it unchanged on Cancel.
        if (ExecuteModal(*this) != QDialog::Accepted) return false;
        std::array<T, 6> values{};
        for (size_t k = 0; k < 6; ++k) {
            // Box values are doubles, so integers are rounded to the nearest whole number; a plain
            // cast would cut off the fraction.
            if constexpr (std::is_integral_v<T>)
                values[k] = static_cast<T>(std::llround(Boxes[k]->value()));
            else
                values[k] = Boxes[k]->value();
        }
        // Trailing zeros are dropped here: boxes 1, 0, 3, 0, 0, 0 give {1, 0, 3}.
        coefficients = PolynomialCoefficientsFromBoxes(values);
        return true;
    }

    // Plain pointers to boxes that belong to the dialog, which deletes them as its children.
    std::array<QDoubleSpinBox*, 6> Boxes{};
};

}  // namespace

void RegisterPolynomialCoefficientsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TPolynomialCoefficientsFormPolynomialCoefficientsFormCaption", "Polynomial coefficients"},
            {"TPolynomialCoefficientsFormX0LabelText", "Free coefficient"},
            {"TPolynomialCoefficientsFormX1LabelText", "Coefficient of x¹"},
            {"TPolynomialCoefficientsFormX2LabelText", "Coefficient of x²"},
            {"TPolynomialCoefficientsFormX3LabelText", "Coefficient of x³"},
            {"TPolynomialCoefficientsFormX4LabelText", "Coefficient of x⁴"},
            {"TPolynomialCoefficientsFormX5LabelText", "Coefficient of x⁵"},
            {"TPolynomialCoefficientsFormCancelButtonText", "Cancel"},
        });
    });
}

bool ShowPolynomialCoefficients(std::vector<double>& coefficients, int decimals) {
    TPolynomialCoefficientsForm form(decimals);
    return form.Run(coefficients);
}

// With 0 decimals the boxes accept whole numbers only, in steps of 1.
bool ShowPolynomialCoefficients(std::vector<int64_t>& coefficients) {
    TPolynomialCoefficientsForm form(0);
    return form.Run(coefficients);
}

}  // namespace varno
