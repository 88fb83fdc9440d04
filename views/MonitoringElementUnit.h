// The elements of a mimic panel (text, bar, arrow): each a rectangle with an identity and a
// saved place, the view of one parameter, and the registry through which a panel re-creates the
// right kind from its file. Non-visual: an element paints itself into a painter on request, and
// its animations are functions of the program's clock, so a screenshot shows that instant.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"

class QPainter;

namespace varno {

class TParameter;
class TDevice;

RESOURCESTRING(_RSParameterNotSet, "<параметр не задан>");
RESOURCESTRING(_RSFixedText, "<постоянный текст>");
RESOURCESTRING(_RSTextMonitoringElement, "текстовый элемент мониторинга");

void RegisterMonitoringElementStrings();

// 32-bit ARGB.
using TAlphaColor = uint32_t;

// By significance Low, Medium, High.
inline constexpr TAlphaColor CSignificanceActiveColors[3] = {0xFFFFFF00, 0xFFFFA500, 0xFFFF0000};
inline constexpr TAlphaColor CSignificanceInactiveColors[3] = {0xFFF7F784, 0xFFF7CE84, 0xFFF78484};
inline constexpr TAlphaColor CMonitoringGreen = 0xFF008000;
inline constexpr TAlphaColor CPaleGreen = 0xFF84BE84;

// Linear blend of two ARGB colours, channel by channel; T in 0..1.
TAlphaColor InterpolateColor(TAlphaColor from, TAlphaColor to, double t);

// A colour animation run by the clock: from Start to Stop within Duration ms, once or looping.
struct TColorAnimation {
    TAlphaColor StartValue = 0;
    TAlphaColor StopValue = 0;
    int64_t Duration = 0;
    bool Loop = false;
    bool Running = false;
    int64_t Started = 0;

    void Start();
    void Stop() { Running = false; }
    // The colour at Now; Fallback when not running (or when a single run has ended).
    TAlphaColor Value(TAlphaColor fallback) const;
    bool Active() const;
};

// Moves whenever an element's look may have changed (a new value, a binding, its settings): a
// window showing elements repaints when it has moved, not on a clock.
uint64_t MonitoringElementsRevision();

class TMonitoringElement;
using TMonitoringElementFactory = std::function<std::unique_ptr<TMonitoringElement>()>;

struct TMonitoringElementClassInfo {
    TGUID Identifier;
    TMonitoringElementFactory Create;
};
using TMonitoringElementClass = const TMonitoringElementClassInfo*;

class TMonitoringElement : public IVisualDelegate {
public:
    TMonitoringElement(double width, double height);
    ~TMonitoringElement() override;
    TMonitoringElement(const TMonitoringElement&) = delete;
    TMonitoringElement& operator=(const TMonitoringElement&) = delete;

    virtual TMonitoringElementClass ClassInfo() const = 0;
    TGUID Identifier() const { return ClassInfo()->Identifier; }
    // A new element of the same kind, with a new GUID.
    std::unique_ptr<TMonitoringElement> NewInstance() const { return ClassInfo()->Create(); }

    const TGUID& GUID() const { return FGUID; }
    void SetGUID(const TGUID& guid) { FGUID = guid; }
    double X = 0, Y = 0, Width, Height;

    TParameter* Parameter() const { return FParameter; }
    // Binds through Attach (nullptr unbinds).
    void SetParameter(TParameter* parameter);

    // Re-applies the settings and binds again.
    virtual void Adjust() {}
    virtual void SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const;
    virtual void LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section);
    // Position and size of any element; the kinds add their settings, then Adjust.
    virtual void Assign(const TMonitoringElement& source);
    virtual std::string HintString() const = 0;

    // The short green flash of a copied element: glow softness 1 to 0 within 0.2 s.
    void StartCopyAnimation();
    // The glow's softness at the clock's instant; negative when the flash is over.
    double CopyGlowSoftness() const;
    // An animation of the element runs at the clock's instant: its look changes with the time.
    virtual bool Animating() const { return CopyGlowSoftness() >= 0; }

    // Paints the element into (0, 0, Width, Height) of the painter. Still: as a picture that
    // outlasts the instant (a screenshot) shows it: the flashes of a refresh or a copy are over
    // and a blinking alarm holds its strong colour.
    void Paint(QPainter& painter, bool still = false) const;
    // Moves whenever this element's look may have changed (MonitoringElementsRevision moves too).
    uint64_t LookRevision() const { return FLookRevision; }

protected:
    virtual void PaintContent(QPainter& painter, bool still) const = 0;
    // The look may have changed.
    void LookChanged();
    // The parameter of Sender; nullptr for nullptr; EInvalidCast for anything else.
    static TParameter* AsParameter(IGUIDAble* sender);
    // The element joins the parameter's list once.
    void Register(TParameter* parameter);
    void Unregister(IGUIDAble* sender);

    TParameter* FParameter = nullptr;

private:
    TGUID FGUID;
    uint64_t FLookRevision = 0;
    int64_t FCopyStarted = 0;
    bool FCopyRunning = false;
};

// Appends the class (no duplicate check); FindMonitoringElementClass gives the first match or
// nullptr.
void RegisterMonitoringElementClass(TMonitoringElementClass elementClass);
TMonitoringElementClass FindMonitoringElementClass(const TGUID& identifier);
// Text, bar and arrow, in that order, once.
void RegisterMonitoringElementClasses();

class TTextMonitoringElement : public TMonitoringElement {
public:
    enum class TMode : int32_t { Text = 0, Parameter = 1 };
    enum class TAlign : int32_t { Center = 0, Leading = 1, Trailing = 2 };
    static TMonitoringElementClass Class();
    TMonitoringElementClass ClassInfo() const override { return Class(); }

    TTextMonitoringElement();
    ~TTextMonitoringElement() override;

    static std::string ParameterString(const TParameter* parameter, bool showName, bool showSymbol, bool showUnits,
                                       bool showDescription);

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override { Deattach(obj); }
    void Adjust() override;
    void SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const override;
    void LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TMonitoringElement& source) override;
    std::string HintString() const override;

    TMode Mode = TMode::Text;
    std::string Text;
    bool ShowName = false, ShowSymbol = false, ShowUnits = false, ShowDescription = false;
    bool UseCustomColor = false;
    TAlphaColor CustomColor = 0xFF800080;
    double FontSize = 12;
    bool Bold = false, Italic = false, Underline = false;
    TAlign HorizontalAlignment = TAlign::Center, VerticalAlignment = TAlign::Center;

    // The label as it is drawn now.
    const std::string& LabelText() const { return FLabelText; }
    double LabelOpacity() const { return FOpacity; }
    TAlphaColor FontColor() const { return FFontColor; }
    TAlphaColor CurrentFontColor() const;
    // The label's colour in a still picture.
    TAlphaColor StillFontColor() const;
    const TColorAnimation& UpdateColorAnimation() const { return FUpdateAnimation; }
    const TColorAnimation& AlarmColorAnimation() const { return FAlarmAnimation; }
    bool Animating() const override {
        return TMonitoringElement::Animating() || FUpdateAnimation.Active() || FAlarmAnimation.Active();
    }

protected:
    void PaintContent(QPainter& painter, bool still) const override;

private:
    std::string FLabelText;
    double FOpacity = 1;
    TAlphaColor FFontColor = 0xFF000000;
    TColorAnimation FUpdateAnimation;
    TColorAnimation FAlarmAnimation;
};

// What the bar and the arrow share: the value, its colour and alarm, the six zone limits and
// the scale.
class TScaleMonitoringElement : public TMonitoringElement {
public:
    TScaleMonitoringElement(double width, double height);
    ~TScaleMonitoringElement() override;

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override { Deattach(obj); }
    void Adjust() override;
    void SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const override;
    void LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TMonitoringElement& source) override;
    std::string HintString() const override;

    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    double Value = NaN;
    TAlphaColor Color = CMonitoringGreen;
    double LowYellow = NaN, LowOrange = NaN, LowRed = NaN;
    double HighYellow = NaN, HighOrange = NaN, HighRed = NaN;
    double Minimum = 0, Maximum = 0;

    // Color, or the alarm's colour at the clock's instant.
    TAlphaColor CurrentColor() const { return FAlarmAnimation.Value(Color); }
    // Color, or the alarm's strong colour while it blinks: the colour of a still picture.
    TAlphaColor StillColor() const { return FAlarmAnimation.Running ? FAlarmAnimation.StartValue : Color; }
    const TColorAnimation& AlarmColorAnimation() const { return FAlarmAnimation; }
    bool Animating() const override { return TMonitoringElement::Animating() || FAlarmAnimation.Active(); }

    // Paints the paint box (the element less a margin of 1) of W x H, the value in Color.
    virtual void PaintBox(QPainter& painter, double w, double h, TAlphaColor color) const = 0;

protected:
    void PaintContent(QPainter& painter, bool still) const override;

private:
    void ReadLimits(TParameter* parameter);
    TColorAnimation FAlarmAnimation;
};

class TBarMonitoringElement : public TScaleMonitoringElement {
public:
    static TMonitoringElementClass Class();
    TMonitoringElementClass ClassInfo() const override { return Class(); }
    TBarMonitoringElement();

    enum class TOrientation : int32_t { Horizontal = 0, Vertical = 1 };
    TOrientation Orientation = TOrientation::Horizontal;

    void SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const override;
    void LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TMonitoringElement& source) override;
    void PaintBox(QPainter& painter, double w, double h, TAlphaColor color) const override {
        PaintBar(painter, w, h, color);
    }
    void PaintBar(QPainter& painter, double w, double h, TAlphaColor color) const;
};

class TArrowMonitoringElement : public TScaleMonitoringElement {
public:
    static TMonitoringElementClass Class();
    TMonitoringElementClass ClassInfo() const override { return Class(); }
    TArrowMonitoringElement();

    struct TGeometry {
        double CX, CY, RX, RY, InnerRX, InnerRY;
    };
    static TGeometry Geometry(double w, double h);
    void LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TMonitoringElement& source) override;
    // The needle's angle in degrees after limiting the value; NaN without a value.
    double NeedleAngle() const;
    void PaintBox(QPainter& painter, double w, double h, TAlphaColor color) const override {
        PaintArrow(painter, w, h, color);
    }
    void PaintArrow(QPainter& painter, double w, double h, TAlphaColor color) const;
};

}  // namespace varno
