// Mimic panels: the element registry and files, the painting of bars and arrows, the text
// element's refresh, snapping, dragging, copy and paste, and screenshots (offscreen, as in the
// service).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <fstream>
#include <set>

#include "core/StringsUnit.h"
#include "core/PathsUnit.h"
#include "model/ChannelUnit.h"
#include "model/ThresholdUnit.h"
#include "storage/JournalUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/MonitoringFrameUnit.h"

namespace varno::test {
namespace {

// A device that counts as polled by a running thread.
class TLiveDevice : public TPlayedDevice {
public:
    bool IsExchangeUp() const override { return true; }
};

// Rounds down, so a computed coordinate such as 67.75 reads column 67. The result is 0xAARRGGBB,
// the form in which the tests write their colours.
uint32_t Pixel(const QImage& image, double x, double y) {
    return uint32_t(image.pixel(int(std::floor(x)), int(std::floor(y))));
}

// Paints one element alone on white, without a panel. The painter is not shifted by the element's
// X and Y, and a fractional size is cut to whole pixels.
QImage Render(const TMonitoringElement& element) {
    QImage image(int(element.Width), int(element.Height), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    element.Paint(painter);
    return image;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// test loads it. Binary mode keeps the line ends and the raw PNG bytes as given.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Common ground of the panel tests. The element classes have to be registered before a file is
// loaded, because a section's Identifier is looked up in that registry.
class MonitoringTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterMonitoringElementClasses();
        RegisterMonitoringFrameStrings();
    }
    void TearDown() override {
        // The copied GUID is global, so without this reset a copy made in one test would still be
        // in the buffer in the next.
        GCopiedMonitoringElementGUID = TGUID::Empty();
        TGridFixture::TearDown();
    }

    // Builds a device with one channel and one parameter and hands it to GDevices. FLive is taken
    // before the move, which empties the local pointer. The device itself stays where it is, so
    // FLive and the returned parameter remain valid while GDevices holds it. LastPoll comes from
    // the test clock.
    TMeasuredDoubleParameter* LiveParameter() {
        auto device = TDevice::Create<TLiveDevice>();
        device->Name = "D";
        TMeasuredDoubleParameter* p = device->AddDouble(device->AddChannel("C"), "T", 1);
        p->Symbol = "t";
        p->Units = "°C";
        device->LastPoll = FClock.NowUnixMs();
        FLive = device.get();
        GDevices->Append(std::move(device));
        return p;
    }
    // The parameter creates the threshold and its list owns it; the returned pointer is borrowed.
    // The cast relies on a double parameter creating a TDoubleThreshold, so pass no other kind.
    TDoubleThreshold* AddThreshold(TParameter* p, TThresholdDirection direction, TThresholdSignificance s,
                                   double value) {
        p->Thresholds.push_back(p->CreateThreshold());
        auto* t = static_cast<TDoubleThreshold*>(p->Thresholds.back().get());
        t->Direction = direction;
        t->Significance = s;
        t->Value = value;
        return t;
    }
    // A journal whose error entries land in FErrors.
    void StartJournal() {
        RegisterJournalStrings();
        GJournal = std::make_unique<TJournal>();
        // The callback captures the fixture, so the journal must be ended while the fixture is
        // alive; EndJournal does this.
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) {
            if (entry.Severity == TJournalEntry::TSeverity::Error) FErrors.push_back(entry.Text);
        });
        GJournal->InitializeJournal();
    }
    // Waits for the first error entry and a little more, then ends the journal.
    void EndJournal() {
        // Entries arrive through CheckSynchronize, so it has to be pumped here. The loop gives up
        // after 200 rounds, and a missing entry then fails the test instead of hanging it. The
        // extra wait lets a second, unwanted entry show up, which is what gives the checks for
        // exactly one error their force.
        for (int i = 0; i < 200 && FErrors.empty(); ++i) TThread::CheckSynchronize(10);
        TThread::CheckSynchronize(50);
        GJournal.reset();
    }
    TDevice* FLive = nullptr;
    std::vector<std::string> FErrors;
};

TEST_F(MonitoringTest, RegistryKeepsOrderAndFindsTheFirst) {
    EXPECT_EQ(FindMonitoringElementClass(StringToGUID("{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}")),
              TTextMonitoringElement::Class());
    EXPECT_EQ(FindMonitoringElementClass(StringToGUID("{BCB18E8A-197A-4361-8567-9305D164B056}")),
              TBarMonitoringElement::Class());
    EXPECT_EQ(FindMonitoringElementClass(StringToGUID("{429B4108-7417-4BD2-911E-B45FFEDF17CE}")),
              TArrowMonitoringElement::Class());
    // Neither the empty GUID nor an unregistered one is an error: the lookup answers null.
    EXPECT_EQ(FindMonitoringElementClass(TGUID::Empty()), nullptr);
    EXPECT_EQ(FindMonitoringElementClass(TGUID::Create()), nullptr);
    TBarMonitoringElement bar;
    bar.X = 3;
    bar.Width = 77;
    TTextMonitoringElement text;
    // Assign works between different kinds: the bar's place and size go over to the text, while
    // the text keeps a GUID of its own.
    text.Assign(bar);
    EXPECT_EQ(text.X, 3);
    EXPECT_EQ(text.Width, 77);
    EXPECT_NE(text.GUID(), bar.GUID());
}

TEST_F(MonitoringTest, FileSkipsUnknownKindsStopsAtAGapAndRenumbers) {
    const std::string text = "{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}";
    const std::string bar = "{BCB18E8A-197A-4361-8567-9305D164B056}";
    const std::string file = FFolder.File("panel.ini");
    // Section 1 has an unknown kind and is skipped, section 3 is missing, so reading ends there
    // and section 4 is never reached. That leaves two elements, from sections 0 and 2.
    WriteText(file, "[MonitoringFrame]\nGridStep=-5\n"
                    "[MonitoringElement0]\nIdentifier=" + text + "\nCustomColor=-8388480\nLeft=12.125\nTop=0.3\n"
                    "Width=99.75\nHeight=41.1\nText=Hello\n"
                    "[MonitoringElement1]\nIdentifier={11111111-2222-3333-4444-555555555555}\n"
                    "[MonitoringElement2]\nIdentifier=" + bar + "\nMinimum=5\nMaxmimum=50\nMaximum=70\nOrientation=1\n"
                    "[MonitoringElement4]\nIdentifier=" + text + "\n");
    TMonitoringFrame panel(true);
    panel.LoadMonitoring(file);
    EXPECT_EQ(panel.GridStep(), 1);
    ASSERT_EQ(panel.MonitoringElements().size(), 2u);
    auto* t = dynamic_cast<TTextMonitoringElement*>(panel.MonitoringElements()[0].get());
    auto* b = dynamic_cast<TBarMonitoringElement*>(panel.MonitoringElements()[1].get());
    ASSERT_TRUE(t && b);
    // Colours are stored as signed 32-bit decimals: -8388480 is 0xFF800080 read as a signed
    // number. Saving has to write the same form again.
    EXPECT_EQ(t->CustomColor, 0xFF800080u);
    EXPECT_EQ(t->X, 12.125);
    EXPECT_EQ(t->Y, 0.3);
    EXPECT_EQ(t->Height, 41.1);
    EXPECT_EQ(t->LabelText(), "Hello");
    EXPECT_EQ(b->Minimum, 5);
    // The file holds both spellings, and the 50 under Maxmimum wins over the 70 under Maximum. The
    // saved file uses Maxmimum too, so changing that key would lose the upper limit of existing
    // panels.
    EXPECT_EQ(b->Maximum, 50);
    EXPECT_EQ(b->Orientation, TBarMonitoringElement::TOrientation::Vertical);

    panel.SetGridStep(0);
    EXPECT_EQ(panel.GridStep(), 1);
    panel.SetGridStep(10);
    panel.SaveMonitoring();
    TMemIniFile ini(panel.ConfigFile());
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "CustomColor", ""), "-8388480");
    // Saving numbers the elements by their place in the list, so the bar moves from section 2 to
    // section 1 and no gap is left to stop the next load.
    EXPECT_EQ(ini.ReadString("MonitoringElement1", "Identifier", ""), bar);
    EXPECT_TRUE(ini.ValueExists("MonitoringElement1", "Maxmimum"));
    EXPECT_FALSE(ini.SectionExists("MonitoringElement2"));
    TMonitoringFrame again(true);
    again.LoadMonitoring(panel.ConfigFile());
    ASSERT_EQ(again.MonitoringElements().size(), 2u);
    // The element's GUID survives the save and the load, as do fractions such as 12.125 and 99.75.
    EXPECT_EQ(again.MonitoringElements()[0]->GUID(), t->GUID());
    EXPECT_EQ(again.MonitoringElements()[0]->X, 12.125);
    EXPECT_EQ(again.MonitoringElements()[0]->Width, 99.75);
    EXPECT_EQ(again.GridStep(), 10);
}

TEST_F(MonitoringTest, HandEditedFilesLoadAndRender) {
    const std::string file = FFolder.File("bad.ini");
    // The background path points at this ini file itself, which exists but is no picture. The
    // panel drops it and still loads both elements, in spite of the impossible sizes and the nan.
    WriteText(file, "[AttachableFrame]\nWidth=-40\nHeight=1e300\n[MonitoringFrame]\nBackgroundImageVisible=1\n"
                    "BackgroundImagePath=" + file + "\nBackgroundImageWrapMode=77\n"
                    "[MonitoringElement0]\nIdentifier={429B4108-7417-4BD2-911E-B45FFEDF17CE}\nLeft=nan\nWidth=-5\n"
                    "Minimum=100\nMaxmimum=-3\n"
                    "[MonitoringElement1]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nWidth=1e9\nHeight=3\n");
    TMonitoringFrame panel(false);
    panel.LoadMonitoring(file);
    EXPECT_FALSE(panel.BackgroundImageLoaded());
    EXPECT_EQ(panel.MonitoringElements().size(), 2u);
    panel.SetSize(300, 200);
    std::string png;
    panel.SaveMonitoringImage(png, ".png");
    EXPECT_FALSE(png.empty());
    // A panel 9000 wide exceeds the largest image side. That is refused with ERangeError before
    // anything is put in the output string. Elements that reach too far are cut instead, as a
    // later test shows.
    panel.SetSize(9000, 200);
    std::string refused;
    EXPECT_THROW(panel.SaveMonitoringImage(refused, ".png"), ERangeError);
    EXPECT_TRUE(refused.empty());
}

// One hand-edited element section after its Identifier line, and what the element must hold.
struct TEditedElementCase {
    const char* Name;
    const char* Kind;
    const char* Keys;
    double Width, Height;
};

class MonitoringEditedElement : public MonitoringTest, public ::testing::WithParamInterface<TEditedElementCase> {};

// Each case breaks the keys in another way, and the load must neither throw nor lose the element.
// Every wrong key falls back on its own to the default of the element's kind.
TEST_P(MonitoringEditedElement, WrongKeysLoadTheKindsDefaults) {
    const auto& c = GetParam();
    const std::string file = FFolder.File("edited.ini");
    WriteText(file, std::string("[MonitoringFrame]\nGridStep=many\nBackgroundImageWrapMode=tile\n"
                                "[MonitoringElement0]\nIdentifier=") + c.Kind + "\n" + c.Keys);
    TMonitoringFrame panel(false);
    ASSERT_NO_THROW(panel.LoadMonitoring(file));
    // Text that is no number gives the default step of 10, whereas a number that is too small,
    // such as -5, is raised to 1.
    EXPECT_EQ(panel.GridStep(), 10);
    EXPECT_EQ(panel.BackgroundImageWrapMode, TImageWrapMode::Stretch);
    ASSERT_EQ(panel.MonitoringElements().size(), 1u);
    const TMonitoringElement& element = *panel.MonitoringElements()[0];
    EXPECT_FALSE(element.GUID().IsEmpty());
    EXPECT_EQ(element.Parameter(), nullptr);
    EXPECT_EQ(element.Width, c.Width);
    EXPECT_EQ(element.Height, c.Height);
    EXPECT_EQ(element.X, 0);
    EXPECT_EQ(element.Y, 0);
    // Whatever was loaded can be found under the pointer, so it can be edited or deleted.
    EXPECT_EQ(panel.MonitoringElementAt(element.Width / 2, element.Height / 2), &element);
    panel.SetSize(300, 200);
    std::string png;
    panel.SaveMonitoringImage(png, ".png");
    EXPECT_FALSE(png.empty());
    // The type decides which fields can be checked. An arrow matches neither branch, so for it
    // only the common checks above apply.
    if (auto* text = dynamic_cast<const TTextMonitoringElement*>(&element)) {
        EXPECT_EQ(text->FontSize, 12);
        EXPECT_EQ(text->Mode, TTextMonitoringElement::TMode::Text);
        EXPECT_EQ(text->CustomColor, 0xFF800080u);
        EXPECT_EQ(text->HorizontalAlignment, TTextMonitoringElement::TAlign::Center);
    }
    if (auto* bar = dynamic_cast<const TBarMonitoringElement*>(&element)) {
        EXPECT_EQ(bar->Orientation, TBarMonitoringElement::TOrientation::Horizontal);
        EXPECT_EQ(bar->Minimum, 0);
    }
}

#define VARNO_TEXT "{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}"
#define VARNO_BAR "{BCB18E8A-197A-4361-8567-9305D164B056}"
#define VARNO_ARROW "{429B4108-7417-4BD2-911E-B45FFEDF17CE}"
// The cases cover text in place of numbers, numbers out of range, zero, inf and nan, and a file
// that ends right after "Width=". The lambda turns Name into part of the test's name, so names
// must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitoringEditedElement,
    ::testing::Values(
        TEditedElementCase{"TextNoNumbers", VARNO_TEXT,
                           "GUID=none\nLeft=x\nTop=y\nWidth=wide\nHeight=tall\nSize=big\nMode=param\n"
                           "CustomColor=purple\nHorizontalAlignment=left\nParameter=none\n",
                           180, 40},
        TEditedElementCase{"TextOutOfRange", VARNO_TEXT,
                           "Width=-5\nHeight=0\nSize=-4\nMode=9\nHorizontalAlignment=-1\n"
                           "Parameter={11111111-2222-3333-4444-555555555555}\n",
                           180, 40},
        TEditedElementCase{"BarNegativeSize", VARNO_BAR, "Width=-180\nHeight=-1e300\nOrientation=7\nMinimum=low\n",
                           180, 140},
        TEditedElementCase{"ArrowZeroSize", VARNO_ARROW, "Width=0\nHeight=-0\n", 180, 100},
        TEditedElementCase{"ArrowNonFiniteSize", VARNO_ARROW, "Width=inf\nHeight=nan\nLeft=nan\n", 180, 100},
        TEditedElementCase{"TruncatedSection", VARNO_BAR, "Width=", 180, 140}),
    [](const auto& info) { return std::string(info.param.Name); });
#undef VARNO_TEXT
#undef VARNO_BAR
#undef VARNO_ARROW

TEST_F(MonitoringTest, WrongKeysOfAPanelFileAreJournalledOnce) {
    StartJournal();
    std::vector<std::string>& errors = FErrors;
    const std::string file = FFolder.File("edited.ini");
    // Two keys are wrong here: the unknown Identifier of section 0 and the Width of section 1.
    // Height=70 and the whole of section 2 are right and must not be mentioned.
    WriteText(file, "[MonitoringElement0]\nIdentifier={11111111-2222-3333-4444-555555555555}\n"
                    "[MonitoringElement1]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nWidth=-3\nHeight=70\n"
                    "[MonitoringElement2]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nWidth=90\n");
    {
        TMonitoringFrame panel(true);
        panel.LoadMonitoring(file);
        EXPECT_EQ(panel.MonitoringElements().size(), 2u);
        // A whole file, and a panel that is not kept, journal nothing.
        TMonitoringFrame unkept(false);
        unkept.LoadMonitoring(file);
        // The first panel now holds a default width in place of -3, and the skipped section is
        // gone. What it writes is therefore a whole file, which the next panel reads without
        // complaint.
        panel.SaveMonitoring();
        TMonitoringFrame again(true);
        again.LoadMonitoring(panel.ConfigFile());
    }
    EndJournal();
    // Both wrong keys share one entry, listed in file order, instead of one entry per key.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(file), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("MonitoringElement0/Identifier, MonitoringElement1/Width"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("Height"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("MonitoringElement2"), std::string::npos) << errors[0];
}

TEST_F(MonitoringTest, BarPaintsValueMarkerAndZones) {
    TBarMonitoringElement bar;  // paint box 178 x 138 at (1, 1)
    const double w = 178;
    EXPECT_EQ(Pixel(Render(bar), 90, 30), 0xFF84BE84u);  // no range: the background alone
    bar.Minimum = 20;
    bar.Maximum = 100;
    bar.Value = 50;
    bar.Color = 0xFF008000;
    QImage image = Render(bar);
    // The value 50 on a scale from 20 to 100 is (50 - 20) / 80 = 3/8 of the way. The marker
    // therefore stands at 1 + 3 * 178 / 8 = 67.75, with the fill to its left and the background to
    // its right.
    const double marker = 1 + 3 * w / 8;
    EXPECT_EQ(Pixel(image, 5, 30), 0xFF008000u);
    EXPECT_EQ(Pixel(image, marker - 3, 30), 0xFF008000u);
    EXPECT_EQ(Pixel(image, marker + 3, 30), 0xFF84BE84u);
    int black = 0;
    // Counts black pixels down the marker's column over 59 rows. A missing line would give about 0
    // and a solid one 59, so a count in between shows the gaps between the dashes.
    for (int y = 1; y < 60; ++y) black += Pixel(image, marker, y) == 0xFF000000u;
    EXPECT_GT(black, 10);  // dashed
    EXPECT_LT(black, 59);

    TBarMonitoringElement zones;
    zones.Minimum = 0;
    zones.Maximum = 100;
    zones.LowYellow = 10;
    zones.LowOrange = 5;
    zones.LowRed = 2;
    image = Render(zones);
    // On a scale from 0 to 100 each sample lies inside one zone: 7 between 5 and 10 is yellow, 3.5
    // between 2 and 5 is orange, 1 below 2 is red, and 50 is clear of every limit. No value is
    // set, so no fill covers the zones.
    EXPECT_EQ(Pixel(image, 1 + 7 * w / 100, 30), 0xFFF7F784u);
    EXPECT_EQ(Pixel(image, 1 + 3.5 * w / 100, 30), 0xFFF7CE84u);
    EXPECT_EQ(Pixel(image, 1 + 1 * w / 100, 30), 0xFFF78484u);
    EXPECT_EQ(Pixel(image, 1 + 50 * w / 100, 30), 0xFF84BE84u);
}

TEST_F(MonitoringTest, ArrowGeometryBandsAndNeedle) {
    // The size is that of a default arrow, 180 x 100, less one pixel on each side. The figures
    // follow from it: CX is half the width, CY is 0.95 * 98, RX is 0.95 * 89, RY is 0.9 * 98, and
    // the inner radii are three quarters of the outer ones.
    const auto g = TArrowMonitoringElement::Geometry(178, 98);
    EXPECT_DOUBLE_EQ(g.CX, 89);
    EXPECT_DOUBLE_EQ(g.CY, 93.1);
    EXPECT_DOUBLE_EQ(g.RX, 84.55);
    EXPECT_DOUBLE_EQ(g.RY, 88.2);
    EXPECT_DOUBLE_EQ(g.InnerRX, 63.4125);
    EXPECT_DOUBLE_EQ(g.InnerRY, 66.15);
    EXPECT_NEAR(g.CX + (g.InnerRX - 18) * std::cos(M_PI), 43.5875, 1e-9);

    TArrowMonitoringElement arrow;
    arrow.Minimum = 0;
    arrow.Maximum = 100;
    arrow.Value = 20;
    arrow.LowYellow = 30;
    arrow.LowRed = 10;
    const QImage image = Render(arrow);
    // Samples the ring halfway between its inner edge at 0.75 and its outer edge at 1, hence k =
    // 0.875. The added 1 is the margin of the paint box. As y grows downwards, 180 degrees is the
    // left end, 270 the top and 360 the right end.
    auto band = [&](double degrees) {
        const double a = degrees * M_PI / 180, k = 0.875;
        return Pixel(image, 1 + g.CX + k * g.RX * std::cos(a), 1 + g.CY + k * g.RY * std::sin(a));
    };
    // On a scale from 0 to 100 each unit takes 1.8 degrees from 180, so 20 puts the needle at 216.
    // The samples stand for about 25.6 (between LowRed and LowYellow), 5 (below LowRed) and 66.7
    // (clear of both).
    EXPECT_EQ(band(226), 0xFF008000u);  // the low yellow band (the needle stands at 216)
    EXPECT_EQ(band(189), 0xFFF78484u);
    EXPECT_EQ(band(300), 0xFF84BE84u);
    // A value beyond either end is held at that end, so the needle never leaves the half circle.
    arrow.Value = 1000;
    EXPECT_DOUBLE_EQ(arrow.NeedleAngle(), 360);
    arrow.Value = -5;
    EXPECT_DOUBLE_EQ(arrow.NeedleAngle(), 180);
    arrow.Maximum = 0;  // no range: every value at the left end
    arrow.Value = 50;
    EXPECT_DOUBLE_EQ(arrow.NeedleAngle(), 180);
}

TEST_F(MonitoringTest, TextRefreshShowsValueErrorInactivityAndAlarm) {
    TMeasuredDoubleParameter* p = LiveParameter();
    EXPECT_EQ(TTextMonitoringElement::ParameterString(p, true, true, true, true), "T [t], °C");
    // The symbol stands in brackets behind the name, but bare when it is shown alone.
    EXPECT_EQ(TTextMonitoringElement::ParameterString(p, false, true, false, false), "t");
    TTextMonitoringElement text;
    text.Mode = TTextMonitoringElement::TMode::Parameter;
    text.ShowName = text.ShowSymbol = text.ShowUnits = text.ShowDescription = true;
    p->SetValue(21.5);
    // SetParameter refreshes the label by itself, so the text and the green flash are there
    // without a call of Update.
    text.SetParameter(p);
    EXPECT_EQ(text.LabelText(), p->ValueString() + " T [t], °C");
    EXPECT_EQ(text.CurrentFontColor(), 0xFF008000u);  // the update flash starts green
    FClock.Advance(750);
    EXPECT_EQ(text.CurrentFontColor(), 0xFF000000u);

    // An error replaces only the value by dashes; the caption stays, so the reader still sees
    // which parameter has failed.
    p->Error = true;
    text.Update(p);
    EXPECT_EQ(text.LabelText(), "--- T [t], °C");
    p->Error = false;

    text.ShowName = text.ShowSymbol = text.ShowUnits = text.ShowDescription = false;
    text.Update(p);
    // With every caption part switched off, the space after the value remains.
    EXPECT_EQ(text.LabelText(), p->ValueString() + " ");

    // The value 21.5 is above the limit of 10, and Proceed makes the threshold take notice of it.
    // Medium significance gives orange, from which the blinking starts; 125 later the colour has
    // already moved away.
    AddThreshold(p, TThresholdDirection::Up, TThresholdSignificance::Medium, 10)->Proceed();
    text.Update(p);
    EXPECT_TRUE(text.AlarmColorAnimation().Running);
    EXPECT_EQ(text.CurrentFontColor(), 0xFFFFA500u);
    FClock.Advance(125);
    EXPECT_NE(text.CurrentFontColor(), 0xFFFFA500u);

    p->Active = false;
    text.Update(p);
    EXPECT_EQ(text.LabelOpacity(), 0.5);
    EXPECT_EQ(text.LabelText(), "");

    // Active is set back to true while a poll runs, so a refresh would bring back full opacity.
    // The unchanged 0.5 proves that Update returned without touching the label.
    FLive->PollInProcess = true;
    p->Active = true;
    text.Update(p);
    EXPECT_EQ(text.LabelOpacity(), 0.5);  // nothing changes during a poll
    FLive->PollInProcess = false;
}

TEST_F(MonitoringTest, BarReadsLimitsAndValueFromItsParameter) {
    TMeasuredDoubleParameter* p = LiveParameter();
    AddThreshold(p, TThresholdDirection::Down, TThresholdSignificance::Low, 10);
    AddThreshold(p, TThresholdDirection::Down, TThresholdSignificance::Low, 15);
    AddThreshold(p, TThresholdDirection::Up, TThresholdSignificance::High, 90);
    p->SetValue(42);
    TBarMonitoringElement bar;
    bar.SetParameter(p);
    // Of two lower limits with the same significance the higher one counts, as a falling value
    // meets 15 before 10. Low significance feeds the yellow limits and High the red ones. NaN
    // stands for a limit that is not set.
    EXPECT_EQ(bar.LowYellow, 15);
    EXPECT_EQ(bar.HighRed, 90);
    EXPECT_TRUE(std::isnan(bar.HighYellow));
    EXPECT_EQ(bar.Value, 42);
    EXPECT_EQ(p->VisualDelegates.size(), 1u);
    p->Error = true;
    bar.Update(p);
    EXPECT_TRUE(std::isnan(bar.Value));
    // Detaching removes the delegate that SetParameter registered, so the parameter no longer
    // refers to the bar, and it clears the limits that were read from it.
    bar.Deattach(p);
    EXPECT_TRUE(p->VisualDelegates.empty());
    EXPECT_TRUE(std::isnan(bar.LowYellow));
}

TEST_F(MonitoringTest, SnapDragAndResize) {
    TMonitoringFrame panel(false);
    panel.SetSize(400, 300);
    // With the default step of 10, only the whole part is moved, towards zero, and the fraction
    // stays: 23.7 loses 3 and gives 20.7, and -7.5 loses -7 and gives -0.5.
    EXPECT_DOUBLE_EQ(panel.Snap(23.7), 20.7);
    EXPECT_DOUBLE_EQ(panel.Snap(-7.5), -0.5);
    auto* e = panel.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
    e->X = 20;
    e->Y = 50;
    // The first flag moves the element, the second one, used further down, resizes it. While it is
    // moved the element is held inside the panel.
    panel.MouseDown(e, 5, 5, true, false);
    panel.MouseMove(-100, 60, true, false);
    EXPECT_EQ(e->X, 0);
    panel.MouseMove(500, 1000, true, false);
    EXPECT_EQ(e->X, 400 - 180);
    // The lowest place is 22 short of the panel's height, less the element's own 40. Screenshots
    // leave out the same 22: a panel 722 high gives a picture of 700.
    EXPECT_EQ(e->Y, 300 - 40 - 22);
    panel.MouseUp();
    EXPECT_EQ(panel.ClickMonitoringElement(), nullptr);
    e->X = 20;
    e->Y = 20;
    panel.MouseDown(e, 1, 1, false, true);
    panel.MouseMove(57.3, 25, false, true);
    // Unlike Snap, resizing leaves no fraction: the pointer at 57.3 gives a width of exactly 30.
    EXPECT_EQ(e->Width, 30);
    EXPECT_EQ(e->Height, 20);
    panel.MouseUp();
    panel.MouseMove(100, 100, true, true);  // no drag after the release
    EXPECT_EQ(e->Width, 30);
}

TEST_F(MonitoringTest, CopyInOnePanelPasteInAnother) {
    TMeasuredDoubleParameter* p = LiveParameter();
    TMonitoringFrame a(false), b(false);
    EXPECT_EQ(b.PasteMonitoringElement(1, 1), nullptr);
    auto first = std::make_unique<TBarMonitoringElement>();
    first->SetParameter(p);
    first->Minimum = 3;
    // The panel takes ownership and first is empty from here on. The borrowed pointer is valid
    // until the element is deleted from the panel.
    auto* bar = static_cast<TBarMonitoringElement*>(a.AddMonitoringElement(std::move(first)));
    auto* over = a.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
    EXPECT_FALSE(a.CopyMonitoringElement(500, 500));
    EXPECT_TRUE(GCopiedMonitoringElementGUID.IsEmpty());
    EXPECT_TRUE(a.CopyMonitoringElement(10, 10));  // both lie there: the first in the list
    EXPECT_EQ(GCopiedMonitoringElementGUID, bar->GUID());
    EXPECT_GT(bar->CopyGlowSoftness(), 0.99);
    FClock.Advance(200);
    EXPECT_LT(bar->CopyGlowSoftness(), 0);
    // A copy that hits no element returns false and leaves the earlier copy in place, so the paste
    // below still works.
    EXPECT_FALSE(a.CopyMonitoringElement(500, 500));  // the buffer keeps its value
    auto* pasted = dynamic_cast<TBarMonitoringElement*>(b.PasteMonitoringElement(77.5, 33));
    ASSERT_NE(pasted, nullptr);
    // The pasted bar gets a GUID of its own but shares the parameter and the settings. Its place
    // is the point given to the paste, not that of the source.
    EXPECT_NE(pasted->GUID(), bar->GUID());
    EXPECT_EQ(pasted->Parameter(), p);
    EXPECT_EQ(pasted->Minimum, 3);
    EXPECT_EQ(pasted->X, 77.5);
    EXPECT_EQ(pasted->Y, 33);
    a.DeleteMonitoringElement(bar);
    // The buffer holds only a GUID, not a copy of the element. Once the source is deleted there is
    // nothing left to paste, and the other panel stays as it was.
    EXPECT_EQ(b.PasteMonitoringElement(1, 1), nullptr);
    EXPECT_EQ(b.MonitoringElements().size(), 1u);
    EXPECT_EQ(FindMonitoringElementInFrames(over->GUID()), over);
}

// A panel file as a window of 320 x 240 leaves it, with a bar placed beyond that size.
std::string PanelBeyondItsSize(const std::string& picture, int wrapMode) {
    return Format("[AttachableFrame]\nWidth=320\nHeight=240\n[MonitoringFrame]\nBackgroundImageVisible=1\n"
                  "BackgroundImagePath=%s\nBackgroundImageWrapMode=%d\n"
                  "[MonitoringElement0]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=600\nTop=300\n"
                  "Width=180\nHeight=140\nMinimum=0\nMaxmimum=10\n",
                  picture, wrapMode);
}

// A picture of one colour.
std::string SolidPicture(const std::string& path, int w, int h, QRgb colour) {
    // The format has no alpha channel, so samples of the picture read back as fully opaque.
    // Returning the path lets callers nest the call.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    image.save(QString::fromStdString(path));
    return path;
}

TEST_F(MonitoringTest, ScreenshotHoldsEveryElementOverTheWholeBackground) {
    const std::string picture = SolidPicture(FFolder.File("blue.png"), 8, 6, 0xFF0000FF);
    const std::string file = FFolder.File("beyond.ini");
    WriteText(file, PanelBeyondItsSize(picture, int(TImageWrapMode::Stretch)));
    // As the service has it: loaded, shown in no window.
    TMonitoringFrame panel(false);
    panel.LoadMonitoring(file);
    ASSERT_TRUE(panel.BackgroundImageLoaded());
    std::string png;
    panel.SaveMonitoringImage(png, ".png");
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(png), "PNG"));
    // The bar reaches to 600 + 180 = 780 and 300 + 140 = 440, so the picture grows beyond the
    // stored 320 x 240 to hold it.
    EXPECT_EQ(image.size(), QSize(780, 440));
    EXPECT_EQ(Pixel(image, 610, 310), 0xFF84BE84u);  // the bar
    // Three samples are corners and the fourth lies just outside the bar. All are blue only if the
    // background is stretched over the grown picture and not over the panel's stored size.
    for (const QPoint corner : {QPoint(1, 1), QPoint(779, 1), QPoint(1, 439), QPoint(590, 430)})
        EXPECT_EQ(Pixel(image, corner.x(), corner.y()), 0xFF0000FFu) << corner.x() << "," << corner.y();

    // In a window wider than the elements reach the screenshot is the window's size.
    panel.SetSize(1024, 722);
    png.clear();
    panel.SaveMonitoringImage(png, ".png");
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(png), "PNG"));
    EXPECT_EQ(image.size(), QSize(1024, 700));
    EXPECT_EQ(Pixel(image, 1020, 690), 0xFF0000FFu);
    EXPECT_EQ(Pixel(image, 610, 310), 0xFF84BE84u);
}

// Where each wrap mode puts a 100 x 50 picture on an area of 400 x 300: a point it covers and
// one it leaves white.
struct TWrapModeCase {
    TImageWrapMode Mode;
    QPoint Covered, Uncovered;
};

class MonitoringWrapMode : public MonitoringTest, public ::testing::WithParamInterface<TWrapModeCase> {};

TEST_P(MonitoringWrapMode, BackgroundIsPlacedOnTheWholeArea) {
    const auto& c = GetParam();
    TMonitoringFrame panel(false);
    panel.SetBackgroundImagePath(SolidPicture(FFolder.File("red.png"), 100, 50, 0xFFFF0000));
    panel.BackgroundImageVisible = true;
    panel.BackgroundImageWrapMode = c.Mode;
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        panel.PaintMonitoring(painter, 400, 300);
    }
    EXPECT_EQ(Pixel(image, c.Covered.x(), c.Covered.y()), 0xFFFF0000u);
    // A default QPoint is (0, 0) and counts as null, which marks the modes that cover everything.
    // For that reason (0, 0) itself cannot serve as an uncovered point.
    if (!c.Uncovered.isNull()) {
        EXPECT_EQ(Pixel(image, c.Uncovered.x(), c.Uncovered.y()), 0xFFFFFFFFu);
    }
}

// In the centre the picture spans x from 150 to 250 and y from 125 to 175, so (149, 150) is the
// first column left of it. Original keeps it at the top left, where (99, 49) is its last pixel.
INSTANTIATE_TEST_SUITE_P(Modes, MonitoringWrapMode,
                         ::testing::Values(TWrapModeCase{TImageWrapMode::Original, {99, 49}, {101, 51}},
                                           TWrapModeCase{TImageWrapMode::Stretch, {399, 299}, {}},
                                           TWrapModeCase{TImageWrapMode::Tile, {399, 299}, {}},
                                           TWrapModeCase{TImageWrapMode::Center, {200, 150}, {149, 150}},
                                           // 4 times larger: 400 x 200, from y = 50 to 250.
                                           TWrapModeCase{TImageWrapMode::Fit, {399, 51}, {200, 49}},
                                           TWrapModeCase{TImageWrapMode::Place, {200, 150}, {149, 150}}));

TEST_F(MonitoringTest, ScreenshotShowsTheElementsInTheirOwnColoursNotAHalfFadedFlash) {
    TMeasuredDoubleParameter* p = LiveParameter();
    p->SetValue(5);
    TMonitoringFrame panel(false);
    panel.SetSize(400, 222);
    auto label = std::make_unique<TTextMonitoringElement>();
    label->Mode = TTextMonitoringElement::TMode::Parameter;
    label->UseCustomColor = true;
    label->CustomColor = 0xFF8B0000;  // dark red
    label->FontSize = 30;
    label->Bold = true;
    label->Width = 200;
    auto* text = static_cast<TTextMonitoringElement*>(panel.AddMonitoringElement(std::move(label)));
    text->SetParameter(p);
    text->Adjust();
    auto scale = std::make_unique<TBarMonitoringElement>();
    scale->X = 210;
    scale->Maximum = 10;
    auto* bar = static_cast<TBarMonitoringElement*>(panel.AddMonitoringElement(std::move(scale)));
    bar->SetParameter(p);
    // Text pixels are those of neither the element's face nor its frame.
    const auto textColours = [](const QImage& image) {
        std::set<uint32_t> colours;
        for (int y = 2; y < 38; ++y)
            for (int x = 2; x < 198; ++x) colours.insert(Pixel(image, x, y));
        colours.erase(0xFFF0F0F0u);
        return colours;
    };
    const auto shot = [&] {
        std::string png;
        panel.SaveMonitoringImage(png, ".png");
        QImage image;
        EXPECT_TRUE(image.loadFromData(QByteArray::fromStdString(png), "PNG"));
        return image;
    };
    // A refresh flashes the text green; a screenshot in the middle of the flash shows its colour.
    text->Update(p);
    FClock.Advance(300);
    text->StartCopyAnimation();
    // Guards the checks below: had the flash already ended, the text would have its own colour on
    // the screen too, and the screenshot would prove nothing.
    ASSERT_NE(text->CurrentFontColor(), 0xFF8B0000u);
    QImage image = shot();
    EXPECT_TRUE(textColours(image).count(0xFF8B0000u));
    EXPECT_FALSE(textColours(image).count(text->CurrentFontColor()));
    EXPECT_EQ(Pixel(image, 3, 20), 0xFFF0F0F0u);  // the face, not the copy glow
    // A violated threshold blinks on the screen; a screenshot holds its colour at any phase.
    AddThreshold(p, TThresholdDirection::Up, TThresholdSignificance::High, 3)->Proceed();
    // The threshold did not exist when the bar was given its parameter, hence the Adjust before
    // the updates.
    bar->Adjust();
    text->Update(p);
    bar->Update(p);
    for (int phase = 0; phase < 4; ++phase) {
        FClock.Advance(110);
        image = shot();
        EXPECT_TRUE(textColours(image).count(0xFFFF0000u)) << phase;
        // The bar starts at x = 210 and the value 5 fills half of its scale from 0 to 10, so x =
        // 215 lies in the filled part.
        EXPECT_EQ(Pixel(image, 215, 20), 0xFFFF0000u) << phase;
    }
}

// Files a user may give as background: each is refused naming the file, and the panel keeps its
// picture and path.
TEST_F(MonitoringTest, BackgroundThatIsNoPictureOrTooLargeIsRefusedWithAMessage) {
    const std::string text = FFolder.File("notes.png");
    WriteText(text, "no picture at all");
    // A PNG header of 20000 x 20000 pixels: refused before any pixel is read.
    const std::string huge = FFolder.File("huge.png");
    // The length 29 has to be given, because the zero bytes would end the string early. It is made
    // up of 8 bytes of signature, 4 of length, 4 of chunk type and 13 of header data; 0x4e20 is
    // 20000.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 29);
    uint32_t crc = 0xFFFFFFFF;
    // A PNG checksum covers the chunk's type and data but not its length, hence the start at byte
    // 12. The header needs a right checksum to be refused for its size and not as damaged.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= uint8_t(header[i]);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only when needed, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    // PNG stores numbers with the highest byte first, so the shift runs from 24 down to 0.
    for (int shift = 24; shift >= 0; shift -= 8) header += char((crc >> shift) & 0xFF);
    WriteText(huge, header);
    for (const std::string& path : {text, huge}) {
        TMonitoringFrame panel(false);
        const std::string ok = SolidPicture(FFolder.File("ok.png"), 4, 4, 0xFF00FF00);
        panel.SetBackgroundImagePath(ok);
        ASSERT_TRUE(panel.BackgroundImageLoaded());
        // Written out instead of using EXPECT_THROW, because the message has to be examined for
        // the path.
        try {
            panel.SetBackgroundImagePath(path);
            ADD_FAILURE() << path << " was taken";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_TRUE(panel.BackgroundImageLoaded());
        EXPECT_EQ(panel.BackgroundImagePath(), ok);
    }
    // Loading a panel with such a picture journals why and loads everything else.
    StartJournal();
    std::vector<std::string>& errors = FErrors;
    const std::string file = FFolder.File("panel.ini");
    WriteText(file, PanelBeyondItsSize(huge, 2));
    {
        TMonitoringFrame panel(true);
        ASSERT_NO_THROW(panel.LoadMonitoring(file));
        EXPECT_EQ(panel.MonitoringElements().size(), 1u);
        EXPECT_FALSE(panel.BackgroundImageLoaded());
    }
    EndJournal();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(huge), std::string::npos) << errors[0];
}

TEST_F(MonitoringTest, ElementsFarAwayAreCutAtTheLargestScreenshot) {
    const std::string file = FFolder.File("far.ini");
    WriteText(file, "[MonitoringElement0]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=1e12\nTop=5\n"
                    "[MonitoringElement1]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=-1e12\nTop=-4e9\n"
                    "[MonitoringElement2]\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\nLeft=40\nTop=1e300\n"
                    "[MonitoringElement3]\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\nLeft=8100\nTop=nan\n");
    TMonitoringFrame panel(false);
    panel.LoadMonitoring(file);
    ASSERT_EQ(panel.MonitoringElements().size(), 4u);
    // The text at 8100 reaches beyond the largest picture and is cut there; the rest start beyond it.
    EXPECT_EQ(panel.ElementsWidth(), TMonitoringFrame::CMaximumImageSide);
    // The axes are judged apart: the first bar is too far right to count for the width, yet its 5
    // + 140 gives the height of 145.
    EXPECT_EQ(panel.ElementsHeight(), 145);
    panel.MonitoringElements()[3]->X = 0;
    // With the last text moved to 0, the other text decides the width: 40 + 180 = 220. Its top at
    // 1e300 takes it out of the height only.
    EXPECT_EQ(panel.ElementsWidth(), 220);
    panel.MonitoringElements()[2]->Y = 8170;
    EXPECT_EQ(panel.ElementsHeight(), TMonitoringFrame::CMaximumImageSide);
    std::string png;
    ASSERT_NO_THROW(panel.SaveMonitoringImage(png, ".png"));
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(png), "PNG"));
    // The panel was never given a size, so its own width of 320 stands, being more than the 220
    // the elements need.
    EXPECT_EQ(image.size(), QSize(320, TMonitoringFrame::CMaximumImageSide));
}

TEST_F(MonitoringTest, ScreenshotsAsPNGJPGAndPDF) {
    TMonitoringFrame panel(true);
    panel.SetSize(320, 222);
    auto bar = std::make_unique<TBarMonitoringElement>();
    bar->Minimum = 0;
    bar->Maximum = 10;
    bar->X = 10;
    bar->Y = 10;
    panel.AddMonitoringElement(std::move(bar));
    // The extension selects the format and may be in capitals.
    const std::string png = FFolder.File("shot.PNG");
    panel.SaveMonitoringImage(png);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png)));
    EXPECT_EQ(image.width(), 320);
    EXPECT_EQ(image.height(), 200);
    EXPECT_EQ(uint32_t(image.pixel(100, 20)), 0xFF84BE84u);
    const std::string jpg = FFolder.File("shot.jpg");
    panel.SaveMonitoringImage(jpg);
    // The file is examined by outside programs, so identify and pdfinfo must be installed where
    // the tests run. The PDF has one point per pixel, and the text compared includes pdfinfo's
    // column spacing.
    EXPECT_NE(RunCommand("identify " + jpg).find("JPEG 320x200"), std::string::npos);
    const std::string pdf = FFolder.File("shot.pdf");
    panel.SaveMonitoringImage(pdf);
    const std::string info = RunCommand("pdfinfo " + pdf);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("320 x 200 pts"), std::string::npos) << info;
    const std::string bad = FFolder.File("x.xyz");
    // An unknown extension is refused without leaving an empty file behind.
    EXPECT_THROW(panel.SaveMonitoringImage(bad), Exception);
    EXPECT_FALSE(FileExists(bad));
}

}  // namespace
}  // namespace varno::test
