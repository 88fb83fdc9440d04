// The two dialogs of a mimic panel: the element settings (a common tab with position and size,
// then the tabs of the element's kind: font and caption, bar or arrow) and the background picture
// settings. Both fill their controls from the object, keep OK enabled only while the entries are
// valid (after every edit) and write back only on OK.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace varno {

class TMonitoringElement;
class TMonitoringFrame;
class TParameter;

RESOURCESTRING(_RSMonitoringElementSettings, "Настройки элемента мониторинга");
RESOURCESTRING(_RSTextMonitoringElementSettings, "Настройки текстового элемента мониторинга");
RESOURCESTRING(_RSBarMonitoringElementSettings, "Настройки линейного элемента мониторинга");
RESOURCESTRING(_RSArrowMonitoringElementSettings, "Настройки стрелочного элемента мониторинга");
RESOURCESTRING(_RSMonitoringCommonSettings, "Общие настройки");
RESOURCESTRING(_RSFontSettings, "Настройки шрифта");
RESOURCESTRING(_RSCaptionSettings, "Настройки надписи");
RESOURCESTRING(_RSBarSettings, "Настройки индикатора");
RESOURCESTRING(_RSArrowSettings, "Настройки индикатора");
RESOURCESTRING(_RSFontColor, "Цвет текста");
RESOURCESTRING(_RSHorizontalAlignmentCenter, "По центру");
RESOURCESTRING(_RSHorizontalAlignmentLeft, "По левому краю");
RESOURCESTRING(_RSHorizontalAlignmentRight, "По правому краю");
RESOURCESTRING(_RSVerticalAlignmentCenter, "В центре");
RESOURCESTRING(_RSVerticalAlignmentTop, "Сверху");
RESOURCESTRING(_RSVerticalAlignmentBottom, "Снизу");
RESOURCESTRING(_RSHorizontal, "Горизонтальная");
RESOURCESTRING(_RSVertical, "Вертикальная");
RESOURCESTRING(_RSBackgroundImageSettings, "Настройки фонового изображения");
RESOURCESTRING(_RSBackgroundImage, "Фоновое изображение");
RESOURCESTRING(_RSImageFilesFilter, "Файлы изображений|*.jpg; *.jpeg; *.png; *.bmp");
RESOURCESTRING(_RSWrapModeOriginal, "Как есть");
RESOURCESTRING(_RSWrapModeFit, "Пропорционально подогнать под размеры окна");
RESOURCESTRING(_RSWrapModeStretch, "Подогнать под размеры окна");
RESOURCESTRING(_RSWrapModeTile, "Замостить окно копиями изображения");
RESOURCESTRING(_RSWrapModeCenter, "Разместить в центре окна");
RESOURCESTRING(_RSWrapModePlace, "Пропорционально уменьшить при необходимости");

void RegisterMonitoringElementSettingsStrings();

inline constexpr const char* CIMonitoringElementSettingsFrameGUID = "{E5DD7ACA-67BD-458A-9036-6953BE264554}";

// A kind tab of the element dialog.
class IMonitoringElementSettingsFrame {
public:
    virtual ~IMonitoringElementSettingsFrame() = default;
    // Both do nothing for an element of another kind.
    virtual void GetSettings(TMonitoringElement& element) = 0;
    virtual void SetSettings(TMonitoringElement& element) = 0;
    // A frame whose controls do not depend on the element's parameter keeps these and the other
    // defaults below: nothing to restrict, no controls to switch, nothing to refuse.
    virtual void ApplyRestrictions(TMonitoringElement&) {}
    virtual void AdjustToParameter(TParameter*) {}
    // Which controls take input (what the idle pass did).
    virtual void UpdateControls() {}
    virtual bool ValidateSettings() const { return true; }
    // Called after every edit.
    std::function<void()> OnChange;

protected:
    void Changed() {
        UpdateControls();
        if (OnChange) OnChange();
    }
};

// The parameter button of the caption, bar and arrow tabs: holds the chosen parameter and shows
// its short path and short name.
class TParameterButton : public QWidget {
    Q_OBJECT
public:
    explicit TParameterButton(QWidget* parent);
    TParameter* Parameter() const { return FParameter; }
    void SetParameter(TParameter* parameter);
    QPushButton* Button = nullptr;
    // After the user chose a parameter.
    std::function<void()> OnChosen;

private:
    TParameter* FParameter = nullptr;
};

class TTextMonitoringElementFontSettingsFrame : public QWidget, public IMonitoringElementSettingsFrame {
    Q_OBJECT
public:
    explicit TTextMonitoringElementFontSettingsFrame(QWidget* parent);
    void GetSettings(TMonitoringElement& element) override;
    void SetSettings(TMonitoringElement& element) override;
    void UpdateControls() override;
    uint32_t Color() const { return FColor; }
    void SetColor(uint32_t color);
    void ColorButtonClick();

    QCheckBox* UseCustomColorCheckBox = nullptr;
    QPushButton* ColorButton = nullptr;
    QFrame* ColorRectangle = nullptr;
    QSpinBox* SizeSpinBox = nullptr;
    QCheckBox* BoldCheckBox = nullptr;
    QCheckBox* ItalicCheckBox = nullptr;
    QCheckBox* UnderlineCheckBox = nullptr;
    QComboBox* HorizontalAlignmentComboBox = nullptr;
    QComboBox* VerticalAlignmentComboBox = nullptr;

private:
    uint32_t FColor = 0xFF000000;
};

class TTextMonitoringElementCaptionSettingsFrame : public QWidget, public IMonitoringElementSettingsFrame {
    Q_OBJECT
public:
    explicit TTextMonitoringElementCaptionSettingsFrame(QWidget* parent);
    void GetSettings(TMonitoringElement& element) override;
    void SetSettings(TMonitoringElement& element) override;
    void UpdateControls() override;
    bool ValidateSettings() const override;

    QRadioButton* TextModeRadioButton = nullptr;
    QLineEdit* TextEdit = nullptr;
    QRadioButton* ParameterModeRadioButton = nullptr;
    TParameterButton* ParameterButton = nullptr;
    QCheckBox* ShowNameCheckBox = nullptr;
    QCheckBox* ShowSymbolCheckBox = nullptr;
    QCheckBox* ShowUnitsCheckBox = nullptr;
    QCheckBox* ShowDescriptionCheckBox = nullptr;
};

// The bar tab; without the orientation it is the arrow tab.
class TScaleMonitoringElementSettingsFrame : public QWidget, public IMonitoringElementSettingsFrame {
    Q_OBJECT
public:
    TScaleMonitoringElementSettingsFrame(bool bar, QWidget* parent);
    void GetSettings(TMonitoringElement& element) override;
    void SetSettings(TMonitoringElement& element) override;
    void ApplyRestrictions(TMonitoringElement& element) override;
    void AdjustToParameter(TParameter* parameter) override;
    bool ValidateSettings() const override;

    QLabel* ParameterLabel = nullptr;
    TParameterButton* ParameterButton = nullptr;
    QLabel* MinimumLabel = nullptr;
    QDoubleSpinBox* MinimumSpinBox = nullptr;
    QLabel* MaximumLabel = nullptr;
    QDoubleSpinBox* MaximumSpinBox = nullptr;
    QLabel* OrientationLabel = nullptr;
    QComboBox* OrientationComboBox = nullptr;

private:
    // The element kind this tab edits.
    bool OfKind(const TMonitoringElement& element) const;
    bool FBar;
};

class TMonitoringElementSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    // Panel: the element's panel (also for an element not placed yet), or nullptr.
    TMonitoringElementSettingsForm(TMonitoringElement& element, TMonitoringFrame* panel, QWidget* parent);

    void GetSettings(TMonitoringElement& element);
    void SetSettings(TMonitoringElement& element);

    QTabWidget* TabControl = nullptr;
    QSpinBox* LeftSpinBox = nullptr;
    QSpinBox* TopSpinBox = nullptr;
    QSpinBox* WidthSpinBox = nullptr;
    QSpinBox* HeightSpinBox = nullptr;
    std::vector<IMonitoringElementSettingsFrame*> Frames;

private:
    void CreateSpecialSettingsFrames(TMonitoringElement& element);
    void ApplyRestrictions(TMonitoringElement& element, TMonitoringFrame* panel);
    void UpdateControls();
};

// True on OK with the entries applied and the element adjusted. Panel gives the grid step.
bool ShowMonitoringElementSettings(TMonitoringElement& element, TMonitoringFrame* panel);

class TMonitoringFrameBackgroundSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TMonitoringFrameBackgroundSettingsForm(QWidget* parent);

    void GetSettings(const TMonitoringFrame& panel);
    void SetSettings(TMonitoringFrame& panel) const;
    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& path);
    // A chosen file that is no picture or too large is refused with a message: the path stays.
    void PathButtonClick();
    // A picture to be shown that is refused keeps the dialog open, with a message.
    void accept() override;

    QCheckBox* VisibleCheckBox = nullptr;
    QPushButton* PathButton = nullptr;
    QLabel* WrapModeLabel = nullptr;
    QComboBox* WrapModeComboBox = nullptr;

private:
    void UpdateControls();
    std::string FPath;
};

// True on OK with the entries applied to the panel.
bool ShowBackgroundSettings(TMonitoringFrame& panel);
// The start folder of the next background dialog: the folder of the picture last chosen, the
// user's home folder before that.
const std::string& BackgroundImageFolder();

}  // namespace varno
