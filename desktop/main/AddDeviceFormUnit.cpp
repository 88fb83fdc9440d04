/*
 * Runs a wizard that creates a device, either new from a chosen model or as a copy of an existing
 * one. Its three pages choose the model, the communication terminal and the common settings; the
 * first two can swap places, and the page passed first narrows what the other offers. Moving
 * forward prepares the next page from the choices made so far, while moving back shows a page as
 * it was left. Button states are not set by events but recomputed on each idle pass, for which the
 * wizard replaces the application's idle handler while it runs. The two Show functions set up the
 * form, run it and, only on Done, build the device from the pages' values.
 */
#include "desktop/main/AddDeviceFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "core/StringsUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/main/DeviceCommonSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/DeviceCategoriesUnit.h"
#include "model/DevicesUnit.h"
#include "shell/AddDeviceUnit.h"

namespace varno {

namespace {

// A zero-based row of the category box, so the third entry of CDeviceCategories is preselected;
// reordering that table changes the default.
constexpr int CDefaultCategory = 2;

// Compares the exact class name and returns null for a name that is not in the list, which the
// caller has to check.
const TCommunicationTerminalClass* TerminalClassNamed(const std::string& name) {
    for (const TCommunicationTerminalClass* cls : GCommunicationTerminalClasses)
        if (name == cls->ClassName) return cls;
    return nullptr;
}

// The wizard dialog. FOrder holds the sequence of pages and FVisible tells which of them are on
// the way; navigation reads both, and the stacked widget only shows the result. The Show functions
// reach into the public members to preset a copy and to read the results, so the form has to stay
// alive until the device is built.
class TAddDeviceForm : public QDialog {
public:
    TAddDeviceForm() : QDialog(ActingWindow()) {
        setObjectName("AddDeviceForm");
        setWindowFlag(Qt::WindowMaximizeButtonHint);
        FPages = new QStackedWidget(this);

        DeviceTypeTabItem = Named(new QWidget(FPages), "DeviceTypeTabItem");
        DeviceCategoryLabel = Named(new QLabel(QString::fromUtf8("Тип прибора"), DeviceTypeTabItem), "DeviceCategoryLabel");
        DeviceCategoryComboBox = Named(new QComboBox(DeviceTypeTabItem), "DeviceCategoryComboBox");
        DeviceTypeLabel = Named(new QLabel(QString::fromUtf8("Модификация прибора"), DeviceTypeTabItem), "DeviceTypeLabel");
        DeviceTypeComboBox = Named(new QComboBox(DeviceTypeTabItem), "DeviceTypeComboBox");
        DeviceTypeComboBox->setToolTip(
            QString::fromUtf8("Для уточнения конкретной модификации вашего прибора обратитесь к его паспорту"));
        ShowDiscontinuedCheckBox = Named(
            new QCheckBox(QString::fromUtf8("Отображать снятые с производства модификации"), DeviceTypeTabItem),
            "ShowDiscontinuedCheckBox");
        DescriptionMemo = Named(new QPlainTextEdit(DeviceTypeTabItem), "DescriptionMemo");
        DescriptionMemo->setReadOnly(true);
        CommunicationTerminalFirstButton = Named(
            new QPushButton(QString::fromUtf8("Сначала выбрать способ подключения прибора к компьютеру"), DeviceTypeTabItem),
            "CommunicationTerminalFirstButton");
        auto* typeLayout = new QVBoxLayout(DeviceTypeTabItem);
        for (QWidget* w : std::initializer_list<QWidget*>{DeviceCategoryLabel, DeviceCategoryComboBox, DeviceTypeLabel,
                                                          DeviceTypeComboBox, ShowDiscontinuedCheckBox})
            typeLayout->addWidget(w);
        typeLayout->addWidget(DescriptionMemo, 1);
        typeLayout->addWidget(CommunicationTerminalFirstButton);

        CommunicationTerminalTabItem = Named(new QWidget(FPages), "CommunicationTerminalTabItem");
        CommunicationTerminalSettingsFrame = new TCommunicationTerminalSettingsFrame(CommunicationTerminalTabItem);
        CommunicationTerminalSettingsFrame->setObjectName("CommunicationTerminalSettingsFrame");
        DeviceTypeFirstButton = Named(
            new QPushButton(QString::fromUtf8("Сначала выбрать тип и модификацию прибора"), CommunicationTerminalTabItem),
            "DeviceTypeFirstButton");
        auto* terminalLayout = new QVBoxLayout(CommunicationTerminalTabItem);
        terminalLayout->addWidget(CommunicationTerminalSettingsFrame, 1);
        terminalLayout->addWidget(DeviceTypeFirstButton);

        CommonSettingsTabItem = Named(new QWidget(FPages), "CommonSettingsTabItem");
        FCommonLayout = new QVBoxLayout(CommonSettingsTabItem);

        // Each page goes into the stack, the order and the visibility map together. ActiveIndex
        // relies on finding the current page in FOrder, and FVisible.at would throw for a page
        // without an entry.
        for (QWidget* page : {DeviceTypeTabItem, CommunicationTerminalTabItem, CommonSettingsTabItem}) {
            FPages->addWidget(page);
            FOrder.push_back(page);
            FVisible[page] = true;
        }

        CancelButton = Named(new QPushButton(QString::fromUtf8("Отмена"), this), "CancelButton");
        BackwardButton = Named(new QPushButton(QString::fromUtf8("Назад"), this), "BackwardButton");
        ForwardButton = Named(new QPushButton(QString::fromUtf8("Вперёд"), this), "ForwardButton");
        DoneButton = Named(new QPushButton(QString::fromUtf8("Завершить"), this), "DoneButton");
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(CancelButton);
        buttons->addStretch();
        buttons->addWidget(BackwardButton);
        buttons->addWidget(ForwardButton);
        buttons->addWidget(DoneButton);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(FPages, 1);
        layout->addLayout(buttons);
        resize(480, 420);
        setMinimumSize(480, 420);

        // The forward button invites the user on the first page with a breathing forest-green glow:
        // softness 0.75 to 0 and back in 2 s. A few steps a second show it as well as a frame each
        // display refresh does, and each step costs a blur of the button and an idle pass; it
        // steps only while the glow is on and the wizard shown.
        FGlow = new QGraphicsDropShadowEffect(ForwardButton);
        FGlow->setColor(QColor(0x22, 0x8B, 0x22));
        FGlow->setOffset(0, 0);
        FGlow->setEnabled(false);
        // The button takes ownership of the effect, so the form must not delete it.
        ForwardButton->setGraphicsEffect(FGlow);
        FGlowTimer = new QTimer(this);
        FGlowTimer->setInterval(CGlowStepMs);
        connect(FGlowTimer, &QTimer::timeout, this, [this] { StepGlow(); });
        FGlowClock.start();
        StepGlow();

        SetEnterButtons(*this, {ForwardButton, DoneButton}, {CancelButton, BackwardButton});
        connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
        connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
        OnClickGuarded(ForwardButton, this, [this] { ForwardButtonClick(); });
        OnClickGuarded(BackwardButton, this, [this] { BackwardButtonClick(); });
        OnClickGuarded(CommunicationTerminalFirstButton, this,
                       [this] { CommunicationTerminalFirstButtonClick(); });
        OnClickGuarded(DeviceTypeFirstButton, this, [this] { DeviceTypeFirstButtonClick(); });
        connect(DeviceCategoryComboBox, &QComboBox::currentIndexChanged, this, [this] { FillDeviceTypes(); });
        connect(ShowDiscontinuedCheckBox, &QCheckBox::toggled, this, [this] { FillDeviceTypes(); });
        connect(DeviceTypeComboBox, &QComboBox::currentIndexChanged, this, [this] { DeviceTypeComboBoxChange(); });
        // Keeps what the user picked among found devices until the common settings page is
        // prepared, where it takes precedence over the model's name. Preparing the communication
        // page again discards it.
        CommunicationTerminalSettingsFrame->OnFoundDeviceSelected = [this](const std::string& name,
                                                                           const std::string& techNumber) {
            FDeviceName = name;
            FTechNumber = techNumber;
        };
        FPages->setCurrentWidget(DeviceTypeTabItem);
        TranslateWidgets(*this, "TAddDeviceForm");
        // Runs last because it fills the combo boxes, whose signals are already connected, and
        // refreshes the description through them.
        FormCreate();
    }

    // Runs the wizard modally with its idle work in place of the application's; true on Done.
    bool Execute(const std::string& caption) {
        setWindowTitle(QStr(caption));
        TApplication& application = TApplication::Instance();
        // WizardIdle calls the saved handler first, so the application's own idle work goes on
        // while the wizard is open.
        FOnIdle = application.OnIdle;
        application.OnIdle = [this](bool& done) { WizardIdle(done); };
        bool result = false;
        try {
            result = ExecuteCentred(*this);
        } catch (...) {
            // The installed handler captures this form, which is a local object of the callers. It
            // must be taken out on an exception as well, or the application would call into a
            // destroyed form.
            application.OnIdle = FOnIdle;
            throw;
        }
        application.OnIdle = FOnIdle;
        return result;
    }

    // Rows of the model box and elements of FTypes match one to one, which FillDeviceTypes
    // maintains. Returns null when the box is empty. The pointer comes from the form's current
    // list, so it is to be used before the list is refilled or the form destroyed.
    const TDeviceInfo* SelectedEntry() const {
        const int index = DeviceTypeComboBox->currentIndex();
        return index < 0 ? nullptr : FTypes[size_t(index)];
    }

    QWidget* DeviceTypeTabItem;
    QLabel* DeviceCategoryLabel;
    QComboBox* DeviceCategoryComboBox;
    QLabel* DeviceTypeLabel;
    QComboBox* DeviceTypeComboBox;
    QCheckBox* ShowDiscontinuedCheckBox;
    QPlainTextEdit* DescriptionMemo;
    QPushButton* CommunicationTerminalFirstButton;
    QWidget* CommunicationTerminalTabItem;
    TCommunicationTerminalSettingsFrame* CommunicationTerminalSettingsFrame;
    QPushButton* DeviceTypeFirstButton;
    QWidget* CommonSettingsTabItem;
    // Null until the common settings page is first prepared, then replaced on each later
    // preparation; do not keep a copy of the pointer across a forward move.
    TDeviceCommonSettingsFrame* CommonSettingsFrame = nullptr;
    QPushButton* CancelButton;
    QPushButton* BackwardButton;
    QPushButton* ForwardButton;
    QPushButton* DoneButton;

    // Terminal class names that limit the models offered. Empty means that no restriction is
    // mentioned in the description. Filled when the communication page is left forwards.
    std::vector<std::string> FDeviceTypeTabItemCommunicationTerminalsFilter;
    // Terminal class names offered on the communication page. Taken from the chosen model, from
    // the source of a copy, or from the interface-first list.
    std::vector<std::string> FCommunicationTerminalTabItemCommunicationTerminalsFilter;
    std::string FDeviceName;
    std::string FTechNumber;
    // Set only when copying. Borrowed, so the source device must outlive the form.
    const TDevice* FSourceDevice = nullptr;

    // Only takes the page out of the navigation; the page on display does not change until another
    // one is activated.
    void HidePage(QWidget* page) { FVisible[page] = false; }
    void ActivatePage(QWidget* page) {
        FVisible[page] = true;
        FPages->setCurrentWidget(page);
    }
    void AdjustCommunicationTerminals() {
        CommunicationTerminalSettingsFrame->AdjustAvailableCommunicationTerminals(
            FCommunicationTerminalTabItemCommunicationTerminalsFilter);
    }

    void PrepareCommonSettingsTabItem() {
        // The constructor preselects a model even when copying, so the selection alone proves
        // nothing. The hidden model page is what tells a copy, and then the restrictions come from
        // the source device instead.
        const TDeviceInfo* entry = FVisible[DeviceTypeTabItem] ? SelectedEntry() : nullptr;
        // A found or copied name wins over the model's name. With neither, the name starts empty.
        std::string name = !FDeviceName.empty() ? FDeviceName : entry ? entry->DeviceAlias.Name : std::string();
        std::string techNumber = FTechNumber;
        // Values typed on an earlier visit are dropped with the old frame.
        delete CommonSettingsFrame;
        CommonSettingsFrame = new TDeviceCommonSettingsFrame(CommonSettingsTabItem);
        FCommonLayout->addWidget(CommonSettingsFrame);
        const TCommunicationTerminalClass* terminalClass = ChosenTerminalClass();
        if (entry)
            CommonSettingsFrame->ApplyRestrictions(*entry->DeviceClass, terminalClass);
        else if (FSourceDevice)
            CommonSettingsFrame->ApplyClassRestrictions(*FSourceDevice, terminalClass);
        // Needs the new frame, since it may set a flag on it, and has to precede the two lines
        // below, since it may replace the name and the number through its reference parameters.
        ApplyTerminalFrameProposals(terminalClass, name, techNumber);
        CommonSettingsFrame->NameEdit->setText(QStr(name));
        CommonSettingsFrame->TechNumberEdit->setText(QStr(techNumber));
    }

    // The terminal class of the device: the one chosen on the communication page while that page
    // is on the way; none when the chosen model has no interface and the page is passed over,
    // whatever an earlier visit left chosen there.
    const TCommunicationTerminalClass* ChosenTerminalClass() const {
        return FVisible.at(CommunicationTerminalTabItem)
                   ? CommunicationTerminalSettingsFrame->SelectedCommunicationTerminalClass()
                   : nullptr;
    }
    // Gives the device a new terminal of the chosen class with the frame's values.
    void SetTerminal(TDevice& device) const {
        if (ChosenTerminalClass())
            CommunicationTerminalSettingsFrame->SetSettings(device.CommunicationTerminal);
        else
            device.CommunicationTerminal = TCommunicationTerminal::Class().Create();
        // Notifies the device in both cases, because even the fallback to the base terminal class
        // replaces its terminal.
        device.OnCommunicationTerminalChanged();
    }

private:
    // What the visible terminal frame knows better: a number read from the instrument, a remote
    // device picked from a list, or a terminal that hands over every record.
    void ApplyTerminalFrameProposals(const TCommunicationTerminalClass* terminalClass, std::string& name,
                                     std::string& techNumber) {
        QWidget* frame = CommunicationTerminalSettingsFrame->VisibleCommunicationTerminalSettingsFrame();
        if (!terminalClass || !frame) return;
        const std::string kind = terminalClass->ClassName;
        // Tells a missing edit from an empty one: without the edit the number so far is kept,
        // while an empty edit replaces it with an empty number.
        const auto text = [frame](const char* edit) -> std::optional<std::string> {
            if (auto* e = frame->findChild<QLineEdit*>(edit)) return StdStr(e->text());
            return std::nullopt;
        };
        // A frame without the check box counts as not keeping every record.
        const auto keepsEveryRecord = [frame] {
            auto* box = frame->findChild<QCheckBox*>("KeepOnlyLastDataCheckBox");
            return box && !box->isChecked();
        };
        // Unlike the number, an empty pick leaves the name unchanged.
        const auto remoteName = [frame, &name] {
            const std::string picked = PickedRemoteDeviceName(frame);
            if (!picked.empty()) name = picked;
        };
        if (kind == "TCommunicationTerminalVarnoUSB") {
            if (auto t = text("TechNumberEdit")) techNumber = *t;
        } else if (kind == "TCommunicationTerminalKivInternal") {
            if (keepsEveryRecord()) CommonSettingsFrame->FWriteEveryXDisabled = true;
        } else if (kind == "TCommunicationTerminalKivEthernet") {
            remoteName();
            if (auto t = text("RemoteTechNumberEdit")) techNumber = *t;
        } else if (kind == "TCommunicationTerminalKivMQTT") {
            remoteName();
            if (auto t = text("TechNumberEdit")) techNumber = *t;
        } else if (kind.rfind("TCommunicationTerminalVarnoPassiveJSON", 0) == 0) {
            if (keepsEveryRecord()) CommonSettingsFrame->FWriteEveryXDisabled = true;
            if (auto t = text("TechNumberEdit")) techNumber = *t;
        }
    }

    // The device list must exist before the model page is prepared, because filling the models
    // reads it. The name and number set here are the starting values, which ShowCopyDeviceForm
    // later overwrites.
    void FormCreate() {
        FDeviceList = BuildDeviceList();
        PrepareDeviceTypeTabItem();
        FDeviceName.clear();
        FTechNumber = ProposedTechNumber();
    }

    void FillDeviceCategories() {
        // Clearing, adding and selecting would each emit a change and refill the models. With
        // signals blocked the models are filled once, by the explicit call at the end.
        DeviceCategoryComboBox->blockSignals(true);
        DeviceCategoryComboBox->clear();
        for (const TResourceString* category : CDeviceCategories) DeviceCategoryComboBox->addItem(QStr(LoadResString(*category)));
        DeviceCategoryComboBox->setCurrentIndex(CDefaultCategory);
        DeviceCategoryComboBox->blockSignals(false);
        FillDeviceTypes();
    }

    // Resets the category to the default and selects the first model, so moving forward to this
    // page drops an earlier choice there. Moving back does not call it and keeps the choice.
    void PrepareDeviceTypeTabItem() { FillDeviceCategories(); }

    void FillDeviceTypes() {
        // Keeps the change handler from running while the rows and FTypes disagree; it is called
        // once by hand when both are complete.
        DeviceTypeComboBox->blockSignals(true);
        DeviceTypeComboBox->clear();
        FTypes = DeviceTypesOf(FDeviceList, DeviceCategoryComboBox->currentIndex(), ShowDiscontinuedCheckBox->isChecked(),
                               FDeviceTypeTabItemCommunicationTerminalsFilter);
        for (const TDeviceInfo* info : FTypes) DeviceTypeComboBox->addItem(QStr(info->DeviceAlias.Name));
        // If nothing passes the filters the index stays at -1, SelectedEntry gives null and the
        // idle pass disables the forward button.
        if (!FTypes.empty()) DeviceTypeComboBox->setCurrentIndex(0);
        DeviceTypeComboBox->blockSignals(false);
        DeviceTypeComboBoxChange();
    }

    // Shows the selected model's description and, while the models are filtered, a note after a
    // separator naming the terminals behind the filter. The note appears even when no model is
    // left, which explains the empty box. Class names that are not found are left out of it.
    void DeviceTypeComboBoxChange() {
        QStringList lines;
        if (const TDeviceInfo* entry = SelectedEntry()) lines << QStr(entry->DeviceAlias.Description);
        if (!FDeviceTypeTabItemCommunicationTerminalsFilter.empty()) {
            std::vector<const TCommunicationTerminalClass*> classes;
            for (const std::string& name : FDeviceTypeTabItemCommunicationTerminalsFilter)
                if (const TCommunicationTerminalClass* cls = TerminalClassNamed(name)) classes.push_back(cls);
            lines << "===" << QStr(Format(_RSSomethingWasFilteredInfo(), JoinCommunicationTerminalNames(classes)));
        }
        DescriptionMemo->setPlainText(lines.join('\n'));
    }

    // Restarts the wizard with the communication page in front. The old model filter is dropped,
    // as it came from the other order of pages.
    void CommunicationTerminalFirstButtonClick() {
        FDeviceTypeTabItemCommunicationTerminalsFilter.clear();
        FCommunicationTerminalTabItemCommunicationTerminalsFilter = InterfaceFirstCommunicationTerminals();
        MoveToFront(CommunicationTerminalTabItem);
        PrepareCommunicationTerminalTabItem();
        // Also makes the page visible again: an earlier forward move with a model that has no
        // terminals may have hidden it.
        ActivatePage(CommunicationTerminalTabItem);
    }

    void DeviceTypeFirstButtonClick() {
        // Must be cleared before the page is prepared, since filling the models applies this
        // filter.
        FDeviceTypeTabItemCommunicationTerminalsFilter.clear();
        FCommunicationTerminalTabItemCommunicationTerminalsFilter.clear();
        MoveToFront(DeviceTypeTabItem);
        PrepareDeviceTypeTabItem();
        ActivatePage(DeviceTypeTabItem);
    }

    // The other pages keep their relative order: model, communication, common becomes
    // communication, model, common. Erasing first keeps each page in the list once.
    void MoveToFront(QWidget* page) {
        std::erase(FOrder, page);
        FOrder.insert(FOrder.begin(), page);
    }

    int ActiveIndex() const {
        return int(std::find(FOrder.begin(), FOrder.end(), FPages->currentWidget()) - FOrder.begin());
    }

    // Walks FOrder in steps of +1 or -1 and skips hidden pages. With the communication page at
    // index 1 hidden, a step forward from 0 yields the page at 2. Returns null when there is no
    // visible page on that side.
    QWidget* NextVisible(int direction) const {
        for (int i = ActiveIndex() + direction; i >= 0 && i < int(FOrder.size()); i += direction)
            if (FVisible.at(FOrder[size_t(i)])) return FOrder[size_t(i)];
        return nullptr;
    }

    // Forgets a device found on an earlier visit, so its name and number cannot reach a device set
    // up with another terminal.
    void PrepareCommunicationTerminalTabItem() {
        FDeviceName.clear();
        FTechNumber = ProposedTechNumber();
        AdjustCommunicationTerminals();
    }

    // First turns the choice on the page being left into the filter for the other page, then looks
    // for the next page, because that choice may hide the communication page. The next page is
    // prepared before it is shown.
    void ForwardButtonClick() {
        QWidget* active = FPages->currentWidget();
        if (active == DeviceTypeTabItem) {
            const TDeviceInfo* entry = SelectedEntry();
            FCommunicationTerminalTabItemCommunicationTerminalsFilter =
                entry ? entry->DeviceType.CommunicationTerminals : std::vector<std::string>{};
            // A model without terminals needs no communication page. Hiding it also makes
            // ChosenTerminalClass return null, so the device gets the base terminal. Choosing a
            // model that has terminals brings the page back.
            FVisible[CommunicationTerminalTabItem] = !FCommunicationTerminalTabItemCommunicationTerminalsFilter.empty();
        } else if (active == CommunicationTerminalTabItem) {
            FDeviceTypeTabItemCommunicationTerminalsFilter.clear();
            if (const TCommunicationTerminalClass* cls = CommunicationTerminalSettingsFrame->SelectedCommunicationTerminalClass())
                FDeviceTypeTabItemCommunicationTerminalsFilter.push_back(cls->ClassName);
        }
        QWidget* next = NextVisible(+1);
        if (!next) return;
        if (next == DeviceTypeTabItem) PrepareDeviceTypeTabItem();
        if (next == CommunicationTerminalTabItem) PrepareCommunicationTerminalTabItem();
        if (next == CommonSettingsTabItem) PrepareCommonSettingsTabItem();
        FPages->setCurrentWidget(next);
    }

    void BackwardButtonClick() {
        QWidget* active = FPages->currentWidget();
        if (active == DeviceTypeTabItem) FCommunicationTerminalTabItemCommunicationTerminalsFilter.clear();
        // Otherwise changing the category on the model page would refill it under the filter of a
        // terminal chosen later in the sequence.
        if (active == CommunicationTerminalTabItem) FDeviceTypeTabItemCommunicationTerminalsFilter.clear();
        if (QWidget* previous = NextVisible(-1)) FPages->setCurrentWidget(previous);
    }

    // Looks at the order alone and ignores visibility, which is why WizardIdle also checks
    // FVisible before it offers a way back.
    bool IsFirst(QWidget* page) const { return FOrder.front() == page; }

    // Recomputes the buttons from the current page and its validity, so no control has to report
    // its changes for them. The page's own idle work follows, and the pass is done only if both
    // the application's handler and the page say so.
    void WizardIdle(bool& done) {
        if (FOnIdle) FOnIdle(done);
        QWidget* active = FPages->currentWidget();
        bool pageDone = true;
        CancelButton->setVisible(true);
        if (active == DeviceTypeTabItem) {
            BackwardButton->setVisible(!IsFirst(DeviceTypeTabItem));
            ForwardButton->setVisible(true);
            ForwardButton->setEnabled(DeviceCategoryComboBox->currentIndex() >= 0 && SelectedEntry() != nullptr);
            DoneButton->setVisible(false);
            CommunicationTerminalFirstButton->setVisible(IsFirst(DeviceTypeTabItem));
        } else if (active == CommunicationTerminalTabItem) {
            // When copying, the model page is hidden but still first in the order. The visibility
            // test keeps the back button away where there is nothing to go back to.
            BackwardButton->setVisible(FVisible[DeviceTypeTabItem] && !IsFirst(CommunicationTerminalTabItem));
            ForwardButton->setVisible(true);
            ForwardButton->setEnabled(CommunicationTerminalSettingsFrame->ValidateSettings());
            DoneButton->setVisible(false);
            DeviceTypeFirstButton->setVisible(IsFirst(CommunicationTerminalTabItem) && FVisible[DeviceTypeTabItem]);
            CommunicationTerminalSettingsFrame->OnIdle(this, pageDone);
        } else if (active == CommonSettingsTabItem && CommonSettingsFrame) {
            BackwardButton->setVisible((FVisible[DeviceTypeTabItem] || FVisible[CommunicationTerminalTabItem]) &&
                                       !IsFirst(CommonSettingsTabItem));
            ForwardButton->setVisible(false);
            DoneButton->setVisible(true);
            DoneButton->setEnabled(CommonSettingsFrame->ValidateSettings());
            CommonSettingsFrame->OnIdle(pageDone);
        }
        // Index 0 is the head of FOrder, hidden or not. A copy starts on a later index and
        // therefore shows no glow.
        SetGlowing(ActiveIndex() == 0 && isVisible());
        done = done && pageDone;
    }

    static constexpr int CGlowLoopMs = 2000;
    static constexpr int CGlowStepMs = 100;
    // The glow's softness now: 0.75 at the start of each loop, 0 half-way.
    double GlowSoftness() const {
        const double phase = double(FGlowClock.elapsed() % CGlowLoopMs) / CGlowLoopMs;
        return 0.75 * std::abs(1 - 2 * phase);
    }
    // The radius grows as the softness falls: 4 at the start of a loop, 10 after 500 ms (softness
    // 0.375) and 16 after 1000 ms, then back to 4.
    void StepGlow() { FGlow->setBlurRadius(4 + 16 * (0.75 - GlowSoftness())); }
    void SetGlowing(bool glowing) {
        // Called on every idle pass. Without this return each pass would restart the timer, and
        // passes less than 100 ms apart would keep it from ever firing.
        if (glowing == FGlow->isEnabled()) return;
        FGlow->setEnabled(glowing);
        if (glowing) {
            // The clock runs on while the glow is off, so the radius is brought up to date before
            // the first timer step.
            StepGlow();
            FGlowTimer->start();
        } else {
            FGlowTimer->stop();
        }
    }

    QStackedWidget* FPages;
    QVBoxLayout* FCommonLayout;
    QGraphicsDropShadowEffect* FGlow;
    QTimer* FGlowTimer;
    QElapsedTimer FGlowClock;
    // Holds each of the three pages once; the model and communication pages may change places at
    // the front.
    std::vector<QWidget*> FOrder;
    // Whether a page takes part in the navigation, which is separate from the widget being shown
    // on screen.
    std::map<QWidget*, bool> FVisible;
    std::vector<TDeviceInfo> FDeviceList;
    // The models behind the rows of the model box, in the same order.
    std::vector<const TDeviceInfo*> FTypes;
    TApplication::TIdleEvent FOnIdle;
};

}  // namespace

void RegisterAddDeviceForm() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterAddDeviceStrings();
        RegisterEnglishUIStrings({
            {"TAddDeviceFormDeviceCategoryLabelText", "Device type"},
            {"TAddDeviceFormDeviceTypeLabelText", "Device model"},
            {"TAddDeviceFormDeviceTypeComboBoxHint", "To determine the device model, please refer to device passport"},
            {"TAddDeviceFormShowDiscontinuedCheckBoxText", "Include discontinued modifications"},
            {"TAddDeviceFormCommunicationTerminalFirstButtonText",
             "Select the method of connecting the device to the computer first"},
            {"TAddDeviceFormDeviceTypeFirstButtonText", "Select the type and model of the device first"},
            {"TAddDeviceFormCancelButtonText", "Cancel"},
            {"TAddDeviceFormBackwardButtonText", "Back"},
            {"TAddDeviceFormForwardButtonText", "Next"},
            {"TAddDeviceFormDoneButtonText", "Done"},
        });
    });
    // Other code opens the two forms through these hooks. They are assigned on each call, which is
    // harmless as the values are the same.
    DevicesTreeRunners().ShowAddDeviceForm = ShowAddDeviceForm;
    DevicesTreeRunners().ShowCopyDeviceForm = ShowCopyDeviceForm;
}

// Returns null when the wizard is cancelled, otherwise a new device owned by the caller. The
// terminal and the common settings are applied before the device is built with the features of the
// chosen model.
std::unique_ptr<TDevice> ShowAddDeviceForm(ICommunicationTerminalSettingsFrameHelper& helper) {
    TAddDeviceForm form;
    form.CommunicationTerminalSettingsFrame->AssignCommunicationTerminalSettingsFrameHelper(&helper);
    if (!form.Execute(_RSNewDeviceCaption())) return nullptr;
    const TDeviceInfo* entry = form.SelectedEntry();
    if (!entry || !form.CommonSettingsFrame) return nullptr;
    std::unique_ptr<TDevice> device = entry->DeviceClass->Create();
    form.SetTerminal(*device);
    form.CommonSettingsFrame->SetSettings(*device);
    device->BuildDevice(entry->DeviceAlias.Features);
    return device;
}

// Skips the model page, because the copy keeps the type of its source. Returns null on cancel or
// when the device class is not found; the source itself is only read.
std::unique_ptr<TDevice> ShowCopyDeviceForm(const TDevice& source, ICommunicationTerminalSettingsFrameHelper& helper) {
    TAddDeviceForm form;
    form.CommunicationTerminalSettingsFrame->AssignCommunicationTerminalSettingsFrameHelper(&helper);
    form.FSourceDevice = &source;
    // Overrides the starting values set by the constructor, so it has to come after it and before
    // any page is prepared.
    form.FDeviceName = DeviceCopyName(source.Name);
    form.FTechNumber = source.TechNumber;
    form.FCommunicationTerminalTabItemCommunicationTerminalsFilter = source.DeviceType().CommunicationTerminals;
    form.HidePage(form.DeviceTypeTabItem);
    if (!form.FCommunicationTerminalTabItemCommunicationTerminalsFilter.empty()) {
        // Done directly rather than through PrepareCommunicationTerminalTabItem, which would erase
        // the name and number just set for the copy.
        form.AdjustCommunicationTerminals();
        if (source.CommunicationTerminal) form.CommunicationTerminalSettingsFrame->GetSettings(*source.CommunicationTerminal);
        form.ActivatePage(form.CommunicationTerminalTabItem);
    } else {
        form.HidePage(form.CommunicationTerminalTabItem);
        // Both earlier pages must be hidden by now: the preparation reads their visibility to
        // ignore the preselected model and to choose no terminal.
        form.PrepareCommonSettingsTabItem();
        form.ActivatePage(form.CommonSettingsTabItem);
    }
    if (!form.Execute(_RSCopyDeviceCaption()) || !form.CommonSettingsFrame) return nullptr;
    const TDeviceClassInfo* deviceClass = FindDeviceClass(source.DeviceType().Identifier);
    if (!deviceClass) return nullptr;
    std::unique_ptr<TDevice> device = deviceClass->Create();
    // Comes first, so that the terminal and the settings entered in the wizard replace those taken
    // over from the source.
    device->Assign(source);
    form.SetTerminal(*device);
    form.CommonSettingsFrame->SetSettings(*device);
    return device;
}

}  // namespace varno
