/*
 * Draws the elements of a monitoring panel, a text, a bar and a dial, and keeps them in step with
 * the parameters they show. An element enters itself in its parameter's VisualDelegates through
 * Attach; Update then turns the parameter's state into a label or value, colours and a running
 * animation, and Paint draws from that stored state. Load and Assign put the parameter into
 * FParameter directly, so an Adjust has to follow to register the element and refresh it. Changes
 * of look raise an element counter and a global one. A registry maps the stored identifiers to
 * factories for the three kinds.
 */
#include "views/MonitoringElementUnit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

namespace {

// Length of the green flash that marks a copied element, in milliseconds.
constexpr int64_t CCopyFlashMs = 200;

// The packed colour has alpha in its top byte, then red, green and blue, while QColor takes alpha
// last.
QColor ToQColor(TAlphaColor c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (c >> 24) & 0xFF);
}

// A local static is built on first use, so registering does not depend on the order in which
// globals are initialised.
std::vector<TMonitoringElementClass>& Registry() {
    static std::vector<TMonitoringElementClass> registry;
    return registry;
}

int64_t Now() { return GetClock().NowUnixMs(); }

// Colours are stored as signed 32-bit integers.
TAlphaColor ReadColor(const TCustomIniFile& ini, const std::string& section, const std::string& key, TAlphaColor def) {
    // The default takes the same signed round trip: 0xFF000000 is stored as -16777216 and comes
    // back unchanged.
    return TAlphaColor(uint32_t(ini.ReadInteger(section, key, int32_t(def))));
}

std::string ScaleText(double minimum, double maximum, int i) {
    return Format("%.0f", minimum + (maximum - minimum) * i / 10);
}

void DrawCentredText(QPainter& painter, const std::string& text, double left, double top, double w, double h) {
    painter.drawText(QRectF(left, top, w, h), Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(text));
}

QFont ScaleFont() {
    QFont font;
    font.setPixelSize(10);
    return font;
}

}  // namespace

void RegisterMonitoringElementStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSParameterNotSet, "<parameter not set>"},
            {&_RSFixedText, "<constant text>"},
            {&_RSTextMonitoringElement, "text monitoring element"},
        });
    });
}

// Mixes the four bytes separately, alpha included. T is clamped, so a channel stays within 0 to
// 255 and cannot spill into its neighbour. Halfway from 0xFF000000 to 0xFFFFFFFF a channel is
// 127.5, rounded to 128, which gives 0xFF808080.
TAlphaColor InterpolateColor(TAlphaColor from, TAlphaColor to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    TAlphaColor result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double a = double((from >> shift) & 0xFF), b = double((to >> shift) & 0xFF);
        result |= TAlphaColor(std::lround(a + (b - a) * t)) << shift;
    }
    return result;
}

// --- Animations ----------------------------------------------------------------------------------

void TColorAnimation::Start() {
    // Starting a running animation begins it again from its first colour.
    Running = true;
    Started = Now();
}

// Tells whether the colour can still change. A finished one-shot keeps Running set, yet is no
// longer active.
bool TColorAnimation::Active() const {
    if (!Running) return false;
    return Loop || Now() - Started < Duration;
}

// The fallback is for an animation that is not running; a finished one-shot holds StopValue. A
// loop jumps back to StartValue at the end of each round: with a Duration of 250, 300 ms is 50 ms
// into the second round, a fifth of the way.
TAlphaColor TColorAnimation::Value(TAlphaColor fallback) const {
    if (!Running) return fallback;
    // A clock set back would give a negative time, so it counts as the start.
    const int64_t elapsed = std::max<int64_t>(0, Now() - Started);
    // Has to precede the remainder below, which would divide by zero.
    if (Duration <= 0) return StopValue;
    if (!Loop && elapsed >= Duration) return StopValue;
    return InterpolateColor(StartValue, StopValue, double(elapsed % Duration) / double(Duration));
}

// --- Base ------------------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> GLookRevision{0};
}  // namespace

// A caller can compare this one number with the last it saw to learn whether some element has
// changed, without visiting them.
uint64_t MonitoringElementsRevision() { return GLookRevision.load(); }

// Must be called wherever state that Paint uses is altered, or a watcher of the counters would
// miss the change.
void TMonitoringElement::LookChanged() {
    ++FLookRevision;
    ++GLookRevision;
}

TMonitoringElement::TMonitoringElement(double width, double height)
    : Width(width), Height(height), FGUID(TGUID::Create()) {}

// The parameter's list holds plain pointers, so an element still bound has to take itself out
// before it goes.
TMonitoringElement::~TMonitoringElement() {
    if (FParameter) RemoveVisualDelegate(FParameter, this);
}

void TMonitoringElement::SetParameter(TParameter* parameter) {
    Attach(parameter);
}

// Null passes through as "no parameter"; an object of another class raises.
TParameter* TMonitoringElement::AsParameter(IGUIDAble* sender) {
    if (!sender) return nullptr;
    auto* parameter = dynamic_cast<TParameter*>(sender);
    if (!parameter) throw Exception("Invalid class typecast");
    return parameter;
}

// The search keeps a single entry in the list when the same parameter is attached again, as Adjust
// does. The previous parameter's list is not touched here, so a change of parameter has to
// unregister first.
void TMonitoringElement::Register(TParameter* parameter) {
    LookChanged();
    FParameter = parameter;
    if (!parameter) return;
    auto& list = parameter->VisualDelegates;
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

// Leaves the element unbound whatever Sender was, null included. A caller that still needs the
// parameter must hold its own copy of the pointer, as Attach does.
void TMonitoringElement::Unregister(IGUIDAble* sender) {
    LookChanged();
    if (sender && dynamic_cast<TParameter*>(sender)) RemoveVisualDelegate(sender, this);
    // The bound parameter may differ from Sender: never leave a dangling entry behind.
    if (FParameter && static_cast<IGUIDAble*>(FParameter) != sender) RemoveVisualDelegate(FParameter, this);
    FParameter = nullptr;
}

void TMonitoringElement::SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteGUID(section, "Identifier", Identifier());
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteFloat(section, "Left", X);
    ini.WriteFloat(section, "Top", Y);
    ini.WriteFloat(section, "Width", Width);
    ini.WriteFloat(section, "Height", Height);
}

// Missing keys keep the present values, since each read passes the current one as its default.
void TMonitoringElement::LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) {
    LookChanged();
    FGUID = ini.ReadGUID(section, "GUID", FGUID);
    X = ini.ReadFloat(section, "Left", X);
    Y = ini.ReadFloat(section, "Top", Y);
    // An element without area can be neither seen nor clicked, so never deleted: the kind's size stays.
    const double width = ini.ReadFloat(section, "Width", Width);
    const double height = ini.ReadFloat(section, "Height", Height);
    // The comparison is also false for NaN, so that keeps the old size too.
    if (width > 0) Width = width;
    if (height > 0) Height = height;
}

// The GUID is left out, so a copy keeps its own identity. Derived classes call this first and then
// add their own settings.
void TMonitoringElement::Assign(const TMonitoringElement& source) {
    LookChanged();
    X = source.X;
    Y = source.Y;
    Width = source.Width;
    Height = source.Height;
}

void TMonitoringElement::StartCopyAnimation() {
    LookChanged();
    FCopyRunning = true;
    FCopyStarted = Now();
}

// Falls from 1 to 0 over the flash, 0.75 after 50 ms of 200, and is -1 when there is nothing to
// draw. Elapsed time ends the flash, so nobody has to stop it.
double TMonitoringElement::CopyGlowSoftness() const {
    if (!FCopyRunning) return -1;
    const int64_t elapsed = Now() - FCopyStarted;
    if (elapsed < 0 || elapsed >= CCopyFlashMs) return -1;
    return 1.0 - double(elapsed) / double(CCopyFlashMs);
}

// Still asks for a picture free of animation: no copy glow, and the content picks its steady
// colours.
void TMonitoringElement::Paint(QPainter& painter, bool still) const {
    // Sizes from a hand-edited file may be anything: nothing to draw then.
    if (!(Width > 0) || !(Height > 0) || !std::isfinite(Width) || !std::isfinite(Height)) return;
    // Paired with the restore at the end, so the clip, pen and font set for this element do not
    // reach the next one.
    painter.save();
    const QRectF rect(0, 0, Width, Height);
    painter.setClipRect(rect);
    painter.fillRect(rect, ToQColor(0xFFF0F0F0));
    painter.setPen(QPen(ToQColor(0xFFB4B4B4), 1));
    // Half a pixel inward puts the one-pixel line fully inside the clip.
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    PaintContent(painter, still);
    const double softness = still ? -1 : CopyGlowSoftness();
    if (softness >= 0) {
        // The inner glow: a green band that fades as the softness falls.
        const double band = 1 + 7 * softness;
        // The band goes from 8 pixels at softness 1 to 1 pixel at 0. A pen is centred on its line,
        // so the rectangle shrinks by half the band to keep the whole stroke inside.
        painter.setPen(QPen(ToQColor(CMonitoringGreen), band));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(band / 2, band / 2, -band / 2, -band / 2));
    }
    painter.restore();
}

// --- Registry --------------------------------------------------------------------------------------

void RegisterMonitoringElementClass(TMonitoringElementClass elementClass) {
    // Adds without looking for duplicates; of two classes with one identifier, the search below
    // returns the earlier.
    Registry().push_back(elementClass);
}

// Returns null for an identifier that was not registered, so the caller has to check before
// creating an element.
TMonitoringElementClass FindMonitoringElementClass(const TGUID& identifier) {
    for (TMonitoringElementClass c : Registry())
        if (c->Identifier == identifier) return c;
    return nullptr;
}

// Has to run before the first lookup. The once flag keeps the kinds from being listed twice.
void RegisterMonitoringElementClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterMonitoringElementStrings();
        RegisterMonitoringElementClass(TTextMonitoringElement::Class());
        RegisterMonitoringElementClass(TBarMonitoringElement::Class());
        RegisterMonitoringElementClass(TArrowMonitoringElement::Class());
    });
}

// --- Text ------------------------------------------------------------------------------------------

TMonitoringElementClass TTextMonitoringElement::Class() {
    // The static record lives as long as the program, so its address can serve as the class value
    // in the registry. Files refer to the kind by the identifier, so changing it would orphan
    // saved elements.
    static const TMonitoringElementClassInfo info{StringToGUID("{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}"),
                                                  [] { return std::make_unique<TTextMonitoringElement>(); }};
    return &info;
}

// The update flash fades once from green to the font colour in 750 ms; the alarm repeats every 250
// ms until stopped.
TTextMonitoringElement::TTextMonitoringElement() : TMonitoringElement(180, 40), Text(_RSTextMonitoringElement()) {
    FUpdateAnimation = {CMonitoringGreen, FFontColor, 750, false};
    FAlarmAnimation = {CMonitoringGreen, FFontColor, 250, true};
    FLabelText = Text;
}

// Unbinds while the object is still whole; the base destructor then finds no parameter.
TTextMonitoringElement::~TTextMonitoringElement() {
    Deattach(FParameter);
}

// The first part present stands bare and the later ones are added with their marks. Name
// "Pressure", symbol "P", description "inlet" and units "bar" give "Pressure [P] (inlet), bar";
// with symbol and units alone it is "P, bar". Empty parts leave no marks behind, and units exist
// for numeric parameters alone.
std::string TTextMonitoringElement::ParameterString(const TParameter* parameter, bool showName, bool showSymbol,
                                                    bool showUnits, bool showDescription) {
    std::string r;
    if (!parameter) return r;
    if (showName && !parameter->Name.empty()) r = parameter->Name;
    if (showSymbol && !parameter->Symbol.empty())
        r = r.empty() ? parameter->Symbol : Format("%s [%s]", r, parameter->Symbol);
    if (showDescription && !parameter->Description.empty())
        r = r.empty() ? parameter->Description : Format("%s (%s)", r, parameter->Description);
    if (showUnits) {
        if (auto* numeric = dynamic_cast<const INumericParameter*>(parameter)) {
            const std::string units = numeric->GetUnits();
            if (!units.empty()) r = r.empty() ? units : Format("%s, %s", r, units);
        }
    }
    return r;
}

void TTextMonitoringElement::Attach(IGUIDAble* obj) {
    try {
        // The cast comes before the binding is touched, so a wrong object raises with the old
        // parameter still bound. P is a separate copy, as Deattach clears FParameter.
        TParameter* p = AsParameter(obj);
        if (p != FParameter) Deattach(FParameter);
        Register(p);
    } catch (...) {
        Update(obj);
        throw;
    }
    Update(obj);
}

// In text mode the object is ignored and the fixed text is shown. Otherwise a notice from a
// parameter other than the bound one has no effect.
void TTextMonitoringElement::Update(IGUIDAble* obj) {
    if (Mode == TMode::Text) {
        FLabelText = Text;
        LookChanged();
        return;
    }
    TParameter* p = AsParameter(obj);
    if (!p || p != FParameter) return;
    LookChanged();
    TDevice* device = p->OwnerDevice();
    // While a poll is under way the previous label stays.
    if (device && device->PollInProcess) return;
    std::string s = ParameterString(p, ShowName, ShowSymbol, ShowUnits, ShowDescription);
    double opacity = 1;
    // An inactive parameter shows its label at half strength without a value. A lost exchange
    // stops the alarm and shows the label alone, as does a device not polled yet.
    if (!p->IsActive()) {
        opacity = 0.5;
    } else if (!device || !device->IsExchangeUp()) {
        FAlarmAnimation.Stop();
    } else if (device->LastPoll != 0) {
        const bool error = p->IsError();
        // A value of 12.5 and the label "Pressure, bar" give "12.5 Pressure, bar", and an error
        // gives "--- Pressure, bar".
        s = error ? Format("--- %s", s) : Format("%s %s", p->ValueString(), s);
        if (TThreshold* t = p->MostSignificantViolatedThreshold()) {
            FAlarmAnimation.StartValue = CSignificanceActiveColors[int(t->Significance)];
            // An error with no violated threshold leaves the alarm as it was: without a valid
            // value there is no ground to end it.
            FAlarmAnimation.Start();
        } else if (!error) {
            FAlarmAnimation.Stop();
        }
    }
    FOpacity = opacity;
    FLabelText = s;
    FUpdateAnimation.Start();
}

void TTextMonitoringElement::Deattach(IGUIDAble* obj) {
    Unregister(obj);
}

// Brings the element in line with settings written straight into its members. The animations stop
// first so that Update, called through Attach, decides afresh whether they run. Attach also enters
// the element in the list of a parameter that was merely stored.
void TTextMonitoringElement::Adjust() {
    LookChanged();
    FUpdateAnimation.Stop();
    FAlarmAnimation.Stop();
    Attach(FParameter);
    FFontColor = UseCustomColor ? CustomColor : 0xFF000000;
    // Set after the font colour is known; an animation that Attach has just started takes the new
    // end colour, because Value reads it at each call.
    FUpdateAnimation.StopValue = FFontColor;
    FAlarmAnimation.StopValue = FFontColor;
}

// A still picture must not depend on the moment it is taken, so a running alarm shows its full
// start colour.
TAlphaColor TTextMonitoringElement::StillFontColor() const {
    return FAlarmAnimation.Running ? FAlarmAnimation.StartValue : FFontColor;
}

TAlphaColor TTextMonitoringElement::CurrentFontColor() const {
    // The alarm blinks over the update flash while it runs.
    if (FAlarmAnimation.Running) return FAlarmAnimation.Value(FFontColor);
    return FUpdateAnimation.Value(FFontColor);
}

void TTextMonitoringElement::SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const {
    TMonitoringElement::SaveMonitoringElement(ini, section);
    ini.WriteInteger(section, "Mode", int32_t(Mode));
    ini.WriteString(section, "Text", Text);
    // An unbound element writes no key, which the load reads as an empty GUID and so as no
    // parameter.
    if (FParameter) ini.WriteGUID(section, "Parameter", FParameter->GUID());
    ini.WriteBool(section, "ShowName", ShowName);
    ini.WriteBool(section, "ShowSymbol", ShowSymbol);
    ini.WriteBool(section, "ShowUnits", ShowUnits);
    ini.WriteBool(section, "ShowDescription", ShowDescription);
    ini.WriteBool(section, "UseCustomColor", UseCustomColor);
    ini.WriteInteger(section, "CustomColor", int32_t(CustomColor));
    ini.WriteFloat(section, "Size", FontSize);
    ini.WriteBool(section, "Bold", Bold);
    ini.WriteBool(section, "Italic", Italic);
    ini.WriteBool(section, "Underline", Underline);
    ini.WriteInteger(section, "HorizontalAlignment", int32_t(HorizontalAlignment));
    ini.WriteInteger(section, "VerticalAlignment", int32_t(VerticalAlignment));
}

namespace {
// Takes a number from 0 to Last, so the enum has to count up from 0 without gaps. A missing or
// out-of-range number leaves the value alone: with Last 2, a stored 7 is ignored.
template <typename E>
void ReadEnum(const TCustomIniFile& ini, const std::string& section, const std::string& key, E& value, int32_t last) {
    if (!ini.ValueExists(section, key)) return;
    const int32_t n = ini.ReadInteger(section, key, int32_t(value));
    if (n >= 0 && n <= last) value = E(n);
}
}  // namespace

void TTextMonitoringElement::LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) {
    TMonitoringElement::LoadMonitoringElement(ini, section);
    ReadEnum(ini, section, "Mode", Mode, 1);
    Text = ini.ReadString(section, "Text", Text);
    // The old parameter must forget this element before a new one is stored, or it would go on
    // holding a pointer to it.
    Deattach(FParameter);
    FParameter = nullptr;
    const TGUID guid = ini.ReadGUID(section, "Parameter", TGUID::Empty());
    TParameter* parameter = guid.IsEmpty() ? nullptr : FindParameterByGUID(guid);
    ShowName = ini.ReadBool(section, "ShowName", ShowName);
    ShowSymbol = ini.ReadBool(section, "ShowSymbol", ShowSymbol);
    ShowUnits = ini.ReadBool(section, "ShowUnits", ShowUnits);
    ShowDescription = ini.ReadBool(section, "ShowDescription", ShowDescription);
    UseCustomColor = ini.ReadBool(section, "UseCustomColor", UseCustomColor);
    CustomColor = ReadColor(ini, section, "CustomColor", CustomColor);
    const double size = ini.ReadFloat(section, "Size", FontSize);
    // The finite check and the bounds come before the size reaches the rounding to an int in
    // PaintContent. Zero is accepted and means that no text is drawn.
    if (std::isfinite(size) && size >= 0 && size <= 1000) FontSize = size;
    if (ini.ReadBool(section, "Bold", false)) Bold = true;
    if (ini.ReadBool(section, "Italic", false)) Italic = true;
    if (ini.ReadBool(section, "Underline", false)) Underline = true;
    ReadEnum(ini, section, "HorizontalAlignment", HorizontalAlignment, 2);
    ReadEnum(ini, section, "VerticalAlignment", VerticalAlignment, 2);
    // Stored without registering; Adjust below does that, after the settings that shape the label
    // have been read.
    FParameter = parameter;
    Adjust();
}

// A source of another kind passes on its place and size, and this element keeps its own text
// settings.
void TTextMonitoringElement::Assign(const TMonitoringElement& source) {
    TMonitoringElement::Assign(source);
    if (auto* text = dynamic_cast<const TTextMonitoringElement*>(&source)) {
        FLabelText = text->FLabelText;
        FontSize = text->FontSize;
        Bold = text->Bold;
        Italic = text->Italic;
        Underline = text->Underline;
        HorizontalAlignment = text->HorizontalAlignment;
        VerticalAlignment = text->VerticalAlignment;
        Mode = text->Mode;
        Text = text->Text;
        FParameter = text->FParameter;
        ShowName = text->ShowName;
        ShowSymbol = text->ShowSymbol;
        ShowUnits = text->ShowUnits;
        ShowDescription = text->ShowDescription;
        UseCustomColor = text->UseCustomColor;
        CustomColor = text->CustomColor;
    }
    // Registers this element with the copied parameter and recomputes the label and colours.
    Adjust();
}

std::string TTextMonitoringElement::HintString() const {
    if (Mode == TMode::Text) return _RSFixedText();
    if (!FParameter) return _RSParameterNotSet();
    return FParameter->GetShortPath() + FParameter->ShortName();
}

void TTextMonitoringElement::PaintContent(QPainter& painter, bool still) const {
    QFont font;
    // Qt needs a pixel size above zero, so 0.3, which rounds to 0, becomes 1.
    if (FontSize > 0) font.setPixelSize(std::max(1, int(std::lround(FontSize))));
    font.setBold(Bold);
    font.setItalic(Italic);
    font.setUnderline(Underline);
    painter.setFont(font);
    painter.setOpacity(FOpacity);
    painter.setPen(ToQColor(still ? StillFontColor() : CurrentFontColor()));
    int flags = Qt::TextWordWrap;
    flags |= HorizontalAlignment == TAlign::Leading    ? Qt::AlignLeft
             : HorizontalAlignment == TAlign::Trailing ? Qt::AlignRight
                                                        : Qt::AlignHCenter;
    flags |= VerticalAlignment == TAlign::Leading    ? Qt::AlignTop
             : VerticalAlignment == TAlign::Trailing ? Qt::AlignBottom
                                                      : Qt::AlignVCenter;
    if (FontSize > 0) painter.drawText(QRectF(0, 0, Width, Height), flags, QString::fromStdString(FLabelText));
    // The copy glow is painted after this on the same painter and would otherwise inherit the
    // fading.
    painter.setOpacity(1);
}

// --- Bar and arrow ---------------------------------------------------------------------------------

TScaleMonitoringElement::TScaleMonitoringElement(double width, double height) : TMonitoringElement(width, height) {
    // One blink of the bar and dial alarm lasts half a second and repeats until stopped.
    FAlarmAnimation.Duration = 500;
    FAlarmAnimation.Loop = true;
}

// The value and limits need no reset here, so it unregisters without going through Deattach.
TScaleMonitoringElement::~TScaleMonitoringElement() {
    Unregister(FParameter);
}

// Row d is the direction, column s the significance, so the enum's first three values must run
// yellow, orange, red. With d = 1 and s = 2 the upward red threshold lands in HighRed. A limit
// that does not exist becomes NaN, which the painters skip.
void TScaleMonitoringElement::ReadLimits(TParameter* parameter) {
    double* limits[2][3] = {{&LowYellow, &LowOrange, &LowRed}, {&HighYellow, &HighOrange, &HighRed}};
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < 3; ++s) {
            double value = NaN;
            const auto direction = d == 0 ? TThresholdDirection::Down : TThresholdDirection::Up;
            const auto significance = TThresholdSignificance(s);
            if (auto* dp = dynamic_cast<IDoubleParameter*>(parameter)) {
                if (auto* t = dp->GetLimitingThreshold(direction, significance)) value = t->Value;
            } else if (auto* ip = dynamic_cast<IIntegerParameter*>(parameter)) {
                if (auto* t = ip->GetLimitingThreshold(direction, significance)) value = double(t->Value);
            }
            *limits[d][s] = value;
        }
}

void TScaleMonitoringElement::Attach(IGUIDAble* obj) {
    try {
        TParameter* p = AsParameter(obj);
        // Deattach wipes the limits, so it has to come before ReadLimits.
        if (p != FParameter) Deattach(FParameter);
        // A parameter that is not numeric has nothing to put on a scale: it is not registered, and
        // the element stays unbound. Attaching the same parameter again rereads its limits, which
        // is how Adjust picks up changed thresholds.
        if (dynamic_cast<INumericParameter*>(p)) {
            ReadLimits(p);
            Register(p);
        }
    } catch (...) {
        Update(nullptr);
        throw;
    }
    Update(obj);
}

void TScaleMonitoringElement::Update(IGUIDAble* obj) {
    TParameter* p = AsParameter(obj);
    if (!p || p != FParameter) return;
    LookChanged();
    TDevice* device = p->OwnerDevice();
    if (device && device->PollInProcess) return;
    // Reset first, so the return below leaves no stale reading; the painters take NaN as no value.
    Value = NaN;
    if (!p->IsActive() || !device || !device->IsExchangeUp() || device->LastPoll == 0 || p->IsError())
        return;
    if (auto* dp = dynamic_cast<IDoubleParameter*>(p))
        Value = dp->GetValue();
    else if (auto* ip = dynamic_cast<IIntegerParameter*>(p))
        Value = double(ip->GetValue());
    if (TThreshold* t = p->MostSignificantViolatedThreshold()) {
        // The alarm blinks between the bright and the dull colour of the violated threshold's
        // significance.
        FAlarmAnimation.StartValue = CSignificanceActiveColors[int(t->Significance)];
        FAlarmAnimation.StopValue = CSignificanceInactiveColors[int(t->Significance)];
        FAlarmAnimation.Start();
    } else {
        FAlarmAnimation.Stop();
        Color = CMonitoringGreen;
    }
}

// Clears what came from the parameter, so a later one does not appear with its predecessor's
// limits or value.
void TScaleMonitoringElement::Deattach(IGUIDAble* obj) {
    LookChanged();
    Unregister(obj);
    Value = NaN;
    Color = CMonitoringGreen;
    LowYellow = LowOrange = LowRed = HighYellow = HighOrange = HighRed = NaN;
}

// Attach runs even when the parameter is unchanged, since it rereads the limits and the value and
// registers a parameter set by Load or Assign.
void TScaleMonitoringElement::Adjust() {
    LookChanged();
    FAlarmAnimation.Stop();
    Attach(FParameter);
}

void TScaleMonitoringElement::SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const {
    TMonitoringElement::SaveMonitoringElement(ini, section);
    if (FParameter) ini.WriteGUID(section, "Parameter", FParameter->GUID());
    ini.WriteFloat(section, "Minimum", Minimum);
    // The key's spelling is what the files have always carried.
    ini.WriteFloat(section, "Maxmimum", Maximum);
}

// Ends without Adjust: the derived class has its own keys to read and calls it last. Until then
// the parameter is stored but not registered.
void TScaleMonitoringElement::LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) {
    TMonitoringElement::LoadMonitoringElement(ini, section);
    Unregister(FParameter);
    const TGUID guid = ini.ReadGUID(section, "Parameter", TGUID::Empty());
    FParameter = guid.IsEmpty() ? nullptr : FindParameterByGUID(guid);
    Minimum = ini.ReadFloat(section, "Minimum", Minimum);
    // Must use the same key spelling as the save, or the stored maximum would be missed.
    Maximum = ini.ReadFloat(section, "Maxmimum", Maximum);
}

void TScaleMonitoringElement::Assign(const TMonitoringElement& source) {
    TMonitoringElement::Assign(source);
    if (auto* scale = dynamic_cast<const TScaleMonitoringElement*>(&source)) {
        // The old parameter has to drop this element before its pointer is overwritten. The
        // derived Assign calls Adjust, which registers the new one.
        if (FParameter != scale->FParameter) Unregister(FParameter);
        FParameter = scale->FParameter;
        Minimum = scale->Minimum;
        Maximum = scale->Maximum;
    }
}

// Shows the scale's ends around the parameter's name, with as many decimals as a floating
// parameter has: 0 and 10 with one decimal read "0.0 -- name -- 10.0".
std::string TScaleMonitoringElement::HintString() const {
    if (!FParameter) return _RSParameterNotSet();
    const std::string t = FParameter->GetShortPath() + FParameter->ShortName();
    if (auto* dp = dynamic_cast<IDoubleParameter*>(FParameter)) {
        const int decimals = dp->GetDecimal();
        return Format("%.*f -- %s -- %.*f", decimals, Minimum, t, decimals, Maximum);
    }
    if (dynamic_cast<IIntegerParameter*>(FParameter)) return Format("%.0f -- %s -- %.0f", Minimum, t, Maximum);
    return t;
}

// Leaves the one-pixel frame drawn by Paint uncovered: an element of 180 by 140 gives a box of 178
// by 138 with its own origin. The clip matters, as the bar draws past its ends and relies on being
// cut.
void TScaleMonitoringElement::PaintContent(QPainter& painter, bool still) const {
    const double w = Width - 2, h = Height - 2;
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    painter.translate(1, 1);
    painter.setClipRect(QRectF(0, 0, w, h), Qt::IntersectClip);
    PaintBox(painter, w, h, still ? StillColor() : CurrentColor());
    painter.restore();
}

TMonitoringElementClass TBarMonitoringElement::Class() {
    static const TMonitoringElementClassInfo info{StringToGUID("{BCB18E8A-197A-4361-8567-9305D164B056}"),
                                                  [] { return std::make_unique<TBarMonitoringElement>(); }};
    return &info;
}

TBarMonitoringElement::TBarMonitoringElement() : TScaleMonitoringElement(180, 140) {}

void TBarMonitoringElement::SaveMonitoringElement(TCustomIniFile& ini, const std::string& section) const {
    TScaleMonitoringElement::SaveMonitoringElement(ini, section);
    ini.WriteInteger(section, "Orientation", int32_t(Orientation));
}

// The orientation is read before Adjust, so the refresh finds the element complete.
void TBarMonitoringElement::LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) {
    TScaleMonitoringElement::LoadMonitoringElement(ini, section);
    ReadEnum(ini, section, "Orientation", Orientation, 1);
    Adjust();
}

// The orientation is copied from another bar alone; a dial as source still passes on its parameter
// and scale.
void TBarMonitoringElement::Assign(const TMonitoringElement& source) {
    TScaleMonitoringElement::Assign(source);
    if (auto* bar = dynamic_cast<const TBarMonitoringElement*>(&source)) Orientation = bar->Orientation;
    Adjust();
}

// Paints from back to front: background, limit bands, value, ticks, numbers, value line. Positions
// are linear in the range: on a scale of 0 to 50, the value 20 lies at 80 of a width of 200, or,
// as y grows downward, at 60 of a height of 100.
void TBarMonitoringElement::PaintBar(QPainter& painter, double w, double h, TAlphaColor color) const {
    painter.fillRect(QRectF(0, 0, w, h), ToQColor(CPaleGreen));
    const float range = float(Maximum) - float(Minimum);
    // A range near zero would be divided by below, so the plain background is left. The negated
    // test also catches NaN.
    if (!(std::fabs(range) > 0.0001f)) return;
    const bool horizontal = Orientation == TOrientation::Horizontal;
    // A band between two values across the whole other dimension.
    auto band = [&](double from, double to, TAlphaColor color) {
        // Sorting the two ends keeps the rectangle's sides in order whichever value comes first.
        if (horizontal) {
            const double a = (from - Minimum) * w / range, b = (to - Minimum) * w / range;
            painter.fillRect(QRectF(QPointF(std::min(a, b), 0), QPointF(std::max(a, b), h)), ToQColor(color));
        } else {
            const double a = h - (from - Minimum) * h / range, b = h - (to - Minimum) * h / range;
            painter.fillRect(QRectF(QPointF(0, std::min(a, b)), QPointF(w, std::max(a, b))), ToQColor(color));
        }
    };
    // A limit on or beyond the end of the scale gets no band; the finite check rejects the NaN of
    // a missing one.
    auto inside = [&](double limit) { return std::isfinite(limit) && Minimum < limit && limit < Maximum; };
    const double lows[3] = {LowYellow, LowOrange, LowRed};
    const double highs[3] = {HighYellow, HighOrange, HighRed};
    // The bands of one side start at the same end and overlap, so the order yellow, orange, red
    // matters. With low limits 30, 20 and 10 on a scale from 0, red covers 0 to 10, orange shows
    // from 10 to 20 and yellow from 20 to 30.
    for (int s = 0; s < 3; ++s)
        if (inside(lows[s])) band(Minimum, lows[s], CSignificanceInactiveColors[s]);
    for (int s = 0; s < 3; ++s)
        if (inside(highs[s])) band(highs[s], Maximum, CSignificanceInactiveColors[s]);
    const bool hasValue = !std::isnan(Value);
    // The bar grows from zero, not from Minimum: -5 fills from -5 to 0. What lies outside the
    // scale is cut by the clip.
    if (hasValue) band(std::min(Value, 0.0), std::max(Value, 0.0), color);
    painter.setPen(QPen(Qt::black, 1));
    const double step = (horizontal ? w : h) / 10;
    for (int i = 0; i <= 10; ++i) {
        const double t = i * step;
        // Each tenth has a long tick and four short ones at its fifths. The short ones after the
        // last long tick fall outside the box and are clipped.
        for (int j = 0; j <= 4; ++j) {
            const double at = t + j * (step / 5);
            const double len = j == 0 ? 8 : 4;
            if (horizontal)
                painter.drawLine(QPointF(at, h - len), QPointF(at, h));
            else
                painter.drawLine(QPointF(0, at), QPointF(len, at));
        }
    }
    // Set before the metrics are taken, because they measure the painter's current font.
    painter.setFont(ScaleFont());
    const QFontMetricsF metrics(painter.font());
    for (int i = 0; i <= 10; ++i) {
        const std::string text = ScaleText(Minimum, Maximum, i);
        const double tw = metrics.horizontalAdvance(QString::fromStdString(text)), th = metrics.height();
        double left, top;
        if (horizontal) {
            // The end numbers are pushed inward to stay whole, and the others are centred on their
            // ticks. The gap of 10 clears the long ticks of 8.
            left = i == 0 ? 0 : i == 10 ? w - tw : i * w / 10 - tw / 2;
            top = h - th - 10;
        } else {
            left = 10;
            top = i == 0 ? h - th : i == 10 ? 0 : h - i * h / 10 - th / 2;
        }
        DrawCentredText(painter, text, left, top, tw, th);
    }
    if (hasValue) {
        QPen dashed(Qt::black, 1, Qt::DashLine);
        painter.setPen(dashed);
        // The line marks the upper end of the value's band, so for a negative value it stands at
        // zero.
        const double v = std::max(Value, 0.0);
        if (horizontal) {
            const double x = (v - Minimum) * w / range;
            painter.drawLine(QPointF(x, 0), QPointF(x, h));
        } else {
            const double y = h - (v - Minimum) * h / range;
            painter.drawLine(QPointF(0, y), QPointF(w, y));
        }
    }
}

TMonitoringElementClass TArrowMonitoringElement::Class() {
    static const TMonitoringElementClassInfo info{StringToGUID("{429B4108-7417-4BD2-911E-B45FFEDF17CE}"),
                                                  [] { return std::make_unique<TArrowMonitoringElement>(); }};
    return &info;
}

TArrowMonitoringElement::TArrowMonitoringElement() : TScaleMonitoringElement(180, 100) {}

// The dial has no keys of its own, but the base load leaves the parameter unregistered, so Adjust
// must still follow.
void TArrowMonitoringElement::LoadMonitoringElement(const TCustomIniFile& ini, const std::string& section) {
    TScaleMonitoringElement::LoadMonitoringElement(ini, section);
    Adjust();
}

void TArrowMonitoringElement::Assign(const TMonitoringElement& source) {
    TScaleMonitoringElement::Assign(source);
    Adjust();
}

// The centre lies near the bottom, as just the upper half is used. A box of 200 by 100 gives the
// centre (100, 95), radii 95 and 90, and an inner ellipse of 71.25 by 67.5.
TArrowMonitoringElement::TGeometry TArrowMonitoringElement::Geometry(double w, double h) {
    TGeometry g{w / 2, 0.95 * h, 0.475 * w, 0.9 * h, 0, 0};
    g.InnerRX = 0.75 * g.RX;
    g.InnerRY = 0.75 * g.RY;
    return g;
}

namespace {
// Keeps the divisor from being zero. With equal ends the clamped value less Minimum is 0, so the
// needle rests at 180 degrees.
float ArrowRange(double minimum, double maximum) {
    const float range = float(maximum) - float(minimum);
    return std::fabs(range) <= 0.0001f ? std::numeric_limits<float>::denorm_min() : range;
}
}  // namespace

// Angles run from 180 at the left through 270 at the top to 360 at the right. On a scale of 0 to
// 50, the value 20 gives 180 + 20 * 180 / 50 = 252. Values off the scale stop at its ends, and NaN
// means no needle.
double TArrowMonitoringElement::NeedleAngle() const {
    if (std::isnan(Value)) return NaN;
    double v = Value;
    if (v > Maximum) v = Maximum;
    if (v < Minimum) v = Minimum;
    const double angle = 180 + (v - Minimum) * 180 / double(ArrowRange(Minimum, Maximum));
    return std::isfinite(angle) ? angle : 180;
}

void TArrowMonitoringElement::PaintArrow(QPainter& painter, double w, double h, TAlphaColor color) const {
    painter.fillRect(QRectF(0, 0, w, h), ToQColor(0xFFF0F0F0));
    const double range = double(ArrowRange(Minimum, Maximum));
    double v = Value;
    // Clamped as in NeedleAngle, so the lit zone and the needle agree.
    if (!std::isnan(v)) {
        if (v > Maximum) v = Maximum;
        if (v < Minimum) v = Minimum;
    }
    const double needle = NeedleAngle();
    const TGeometry g = Geometry(w, h);
    const bool hasValue = !std::isnan(v);
    // False without a value and for a missing limit, since a comparison with NaN fails.
    auto ge = [&](double a, double b) { return hasValue && std::isfinite(a) && a >= b; };
    // The most severe zone reached wins on each side, so a value below both the yellow and the red
    // low limit lights red alone.
    const bool inLowRed = ge(LowRed, v);
    const bool inLowOrange = !inLowRed && ge(LowOrange, v);
    const bool inLowYellow = !inLowRed && !inLowOrange && ge(LowYellow, v);
    const bool inHighRed = ge(v, HighRed);
    const bool inHighOrange = !inHighRed && ge(v, HighOrange);
    const bool inHighYellow = !inHighRed && !inHighOrange && ge(v, HighYellow);
    const bool inZone = inLowRed || inLowOrange || inLowYellow || inHighRed || inHighOrange || inHighYellow;
    const QRectF outer(g.CX - g.RX, g.CY - g.RY, 2 * g.RX, 2 * g.RY);
    // Qt's angles run counter-clockwise with y up; ours run toward +y, so they change sign.
    auto sector = [&](double start, double sweep, TAlphaColor fill) {
        // The path starts at the centre; arcTo adds the line to the arc's start, and closing it
        // makes the wedge.
        QPainterPath path(QPointF(g.CX, g.CY));
        path.arcTo(outer, -start, -sweep);
        path.closeSubpath();
        painter.fillPath(path, ToQColor(fill));
    };
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half dial goes first, as the zones are laid over it. It takes the value's colour when no
    // zone is reached; otherwise that zone shows it.
    sector(180, 180, hasValue && !inZone ? color : CPaleGreen);
    auto inside = [&](double limit) { return std::isfinite(limit) && Minimum < limit && limit < Maximum; };
    const double lows[3] = {LowYellow, LowOrange, LowRed};
    const bool lowIn[3] = {inLowYellow, inLowOrange, inLowRed};
    const double highs[3] = {HighYellow, HighOrange, HighRed};
    const bool highIn[3] = {inHighYellow, inHighOrange, inHighRed};
    for (int s = 0; s < 3; ++s)
        if (inside(lows[s])) sector(180, (lows[s] - Minimum) * 180 / range, lowIn[s] ? color : CSignificanceInactiveColors[s]);
    for (int s = 0; s < 3; ++s)
        if (inside(highs[s])) {
            // On a scale of 0 to 100 a high limit of 80 gives a sweep of 144, so its sector starts
            // at 324 and spans the remaining 36 degrees.
            const double sweep = (highs[s] - Minimum) * 180 / range;
            sector(180 + sweep, 180 - sweep, highIn[s] ? color : CSignificanceInactiveColors[s]);
        }
    painter.setPen(Qt::NoPen);
    // Covers the middle of the sectors with the background colour, which leaves a ring. It has to
    // precede the ticks and numbers, which lie inside this ellipse.
    painter.setBrush(ToQColor(0xFFF0F0F0));
    painter.drawEllipse(QPointF(g.CX, g.CY), g.InnerRX, g.InnerRY);
    auto at = [&](double angle, double rx, double ry) {
        const double a = angle * M_PI / 180;
        return QPointF(g.CX + rx * std::cos(a), g.CY + ry * std::sin(a));
    };
    painter.setPen(QPen(Qt::black, 1));
    for (int i = 0; i <= 10; ++i) {
        // Eleven long ticks stand 18 degrees apart, with short ones every 3.6 between them. The
        // break keeps short ticks from running past the right end.
        const double a = 180 + 18 * i;
        painter.drawLine(at(a, g.InnerRX - 1, g.InnerRY - 1), at(a, g.InnerRX - 8, g.InnerRY - 8));
        if (i == 10) break;
        for (int j = 1; j <= 4; ++j)
            painter.drawLine(at(a + 3.6 * j, g.InnerRX - 1, g.InnerRY - 1), at(a + 3.6 * j, g.InnerRX - 4, g.InnerRY - 4));
    }
    painter.setFont(ScaleFont());
    const QFontMetricsF metrics(painter.font());
    for (int i = 0; i <= 10; ++i) {
        const std::string text = ScaleText(Minimum, Maximum, i);
        const double tw = metrics.horizontalAdvance(QString::fromStdString(text)), th = metrics.height();
        // Eighteen pixels inside the ellipse leaves room for the ticks, which reach 8 pixels in.
        const QPointF c = at(180 + 18 * i, g.InnerRX - 18, g.InnerRY - 18);
        DrawCentredText(painter, text, c.x() - tw / 2, c.y() - th / 2, tw, th);
    }
    if (!std::isnan(needle)) {
        // The tip touches the outer ellipse, and two points 5 pixels from the centre, 110 degrees
        // to either side, form the tail. Drawn last, the needle lies over the ticks and numbers.
        const QPointF points[4] = {QPointF(g.CX, g.CY), at(needle - 110, 5, 5), at(needle, g.RX, g.RY),
                                   at(needle + 110, 5, 5)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(ToQColor(0xFF808080));
        painter.drawPolygon(points, 4);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace varno
