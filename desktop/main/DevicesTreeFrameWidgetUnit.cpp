/*
 * Shows a tree of devices, channels and parameters as a Qt widget and turns its toolbar, popup
 * menus and clipboard keys into commands. The model is a TDevicesTreeFrame: its OnTreeChanged
 * calls SyncNode, which mirrors a node into tree items and falls back to SyncAll when the shape
 * has changed; expanding or folding an item is written back into the node. A right press stores
 * the GUID of the clicked object, the popup handlers set up the menu from that object's state, and
 * a chosen command looks the object up again by the GUID. Dialogs come from the optional functions
 * of DevicesTreeRunners, so a command whose function is unset does nothing.
 */
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>


#include <algorithm>
#include <optional>
#include <span>
#include <typeindex>

#include "core/RemovableDriveUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoParameterUnit.h"
#include "shell/DevicesTreeMenusUnit.h"
#include "views/ImagesDataModuleUnit.h"

namespace varno {

// Called from the constructor of each widget, so call_once keeps the English texts from being
// registered again. The entries are keyed by the address of the resource string, which is the same
// name the commands call to get the text.
void RegisterDevicesTreeFrameWidgetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDevicesTreeCommandsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSElementCopyPaste,
             "To copy a device (in some cases, a channel and parameter) to the clipboard, use the key "
             "combination "
             "CTRL + C. The structure (channels and parameters) and settings (threshold values, alerts, "
             "calculations, and others) will be copied.\nTo move a device, use the key combination CTRL + "
             "X.\nYou "
             "can paste the copied/moved element in any window of the device list using the key combination "
             "CTRL "
             "+ V."},
            {&_RSRenaming, "Renaming"},
            {&_RSEnterNewChannelName, "Enter new channel name"},
            {&_RSNewChannel, "New channel"},
            {&_RSDeviceIsDataSource,
             "This device is a data source for other devices. If it is deleted, dependent devices will not "
             "be able "
             "to receive new data. Continue?"},
            {&_RSDeviceInformation, "Device information"},
            {&_RSChannelInformation, "Channel information"},
            {&_RSParameterInformation, "Parameter information"},
            {&_RSCutPasterDevicePrompt, "Move device \"%s\" to another device tree form \"%s\"?"},
            {&_RSCopyChannel, "Channel copying"},
            {&_RSTechNumbersDiscrepancy,
             "The technological number of the communication interface with the device differs from the "
             "technological number specified in the common settings.\nChange the technological number in the "
             "common settings?"},
            {&_RSMinimalPollPeriodViolated,
             "The device polling period is less than the minimum possible for the selected communication "
             "interface.\nThe minimum allowed value will be set"},
            {&_RSWritePatternImpossible,
             "It is impossible to use periodic database write mode while processing all data from the data "
             "source.\nThe every poll database write mode will be used."},
            {&_RSMQTTDataExportNotAllowed,
             "Data will not be exported to the MQTT broker from this device, as the device receives data "
             "from the "
             "same MQTT broker to which it is configured to transmit it."},
            {&_RSEnterRecalculationPeriod, "Enter recalculation period"},
            {&_RSRecalculatingParameters, "Recalculating the values of calculated parameters..."},
            {&_RSRecalculatingParametersProcessInterrupted,
             "The process of recalculating the values of calculated parameters was interrupted by the user!"},
            {&_RSRecalculationDone, "Recalculation of values of calculated parameters is completed"},
        });
    });
}

namespace {

// True only if the button pressed equals the one passed as yes; any other result counts as a
// refusal. The buttons and the default vary by question: deleting a data source defaults to No,
// moving a cut device to Yes.
bool Confirmed(const std::string& text, TMsgDlgType type, int buttons, int defaultButton, int yes) {
    return MessageDlg(text, type, buttons, defaultButton) == yes;
}

// The GUID of the object an item shows; the empty GUID for the root.
TGUID ItemGUID(const QTreeWidgetItem* item) {
    TGUID guid;
    // The GUID travels as text under Qt::UserRole, where SyncItem puts it. A null item skips the
    // parsing and yields the default GUID.
    if (item) TryStringToGUID(StdStr(item->data(0, Qt::UserRole).toString()), guid);
    return guid;
}

// Paints a line's text in the colour its font animation has reached. The animation's steps only
// repaint the line: changing the item's data each step would send the accessibility bridge (a
// screen reader's) an event per step, dozens a second for each flashing line.
class TAnimatedFontDelegate : public QStyledItemDelegate {
public:
    using TColourOf = std::function<std::optional<QColor>(const QModelIndex&)>;
    // The delegate asks through this function and knows nothing of the widget's animation map. The
    // parent owns the delegate, since a Qt item view does not take ownership of the one it is
    // given.
    TAnimatedFontDelegate(TColourOf colourOf, QObject* parent)
        : QStyledItemDelegate(parent), FColourOf(std::move(colourOf)) {}

protected:
    // The base call has to come first: it fills the option from the model, including the
    // foreground brush a finished animation left on the item, and the running colour must then
    // replace that brush. Done the other way round, a line that has flashed once would stay black
    // during its later flashes.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Column 1 holds the status images, so only the text column takes part in the flashing.
        if (index.column() != 0) return;
        if (const auto colour = FColourOf(index)) option->palette.setBrush(QPalette::Text, *colour);
    }

private:
    // An empty result means that no animation runs for the line, and the colours of the model
    // stay.
    TColourOf FColourOf;
};

}  // namespace


// Registers the factory that builds this widget for a frame. The key is the type of
// TDevicesTreeFrame, and the static_cast inside relies on the factory being called for frames of
// that type alone.
void RegisterDevicesTreeFrameWidget() {
    RegisterAttachableFrameWidget(std::type_index(typeid(TDevicesTreeFrame)), [](TAttachableFrame& frame) {
        auto* widget = new TDevicesTreeFrameWidget(static_cast<TDevicesTreeFrame&>(frame));
        // The temporary views the main window offers.
        widget->CreateOrActivateNonPersistentChartStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                // MainForm is looked up at the moment of the click, not when the widget is built,
                // so a widget may be created before the main window exists. The list of parameters
                // is ignored here: the view gets the object alone.
                if (MainForm) MainForm->CreateOrActivateNonPersistentChartStatisticForm(object);
            };
        // The popup handlers test whether these three procedures are set and hide the matching
        // statistic item if one is not, so a widget built without this factory offers no such
        // views.
        widget->CreateOrActivateNonPersistentGridStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                if (MainForm) MainForm->CreateOrActivateNonPersistentGridStatisticForm(object);
            };
        widget->CreateOrActivateNonPersistentSummaryStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                if (MainForm) MainForm->CreateOrActivateNonPersistentSummaryStatisticForm(object);
            };
        // The widget is returned as a raw pointer without a parent, so whoever asked for it takes
        // over its lifetime.
        return widget;
    });
}

// Gives -1 for a null item, which no real image index set by SyncItem should collide with.
int ImageIndexOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, CImageIndexRole).toInt() : -1;
}

// --- construction ------------------------------------------------------------------------------

TDevicesTreeFrameWidget::TDevicesTreeFrameWidget(TDevicesTreeFrame& frame, QWidget* parent)
    : TAttachableFrameWidget(frame, parent), FFrame(frame) {
    // The order matters from here on. Texts are registered before the controls that show them,
    // TranslateWidgets runs once toolbar, tree and menus exist, and SyncAll comes last because it
    // uses the root item, the glow animations and the button actions made by CreateControls.
    RegisterDevicesTreeFrameWidgetStrings();
    RegisterDevicesTreeMenuTexts();
    CreateControls();
    CreateMenus();
    TranslateWidgets(*this, CDevicesTreePrefix);
    // The frame reports a change through this one callback. It captures the widget, so the
    // destructor has to take it back.
    FFrame.OnTreeChanged = [this](TTreeNode* node) { SyncNode(node); };
    SyncAll();
}

TDevicesTreeFrameWidget::~TDevicesTreeFrameWidget() {
    // The frame is held by reference and can outlive the widget. Without this reset its next
    // change would call SyncNode on a destroyed object.
    FFrame.OnTreeChanged = nullptr;
    // The handlers of a running animation reach into FItems and the tree, so the animations are
    // stopped while these members still exist. An entry may be null, hence the test.
    for (auto& [guid, animation] : FAnimations)
        if (animation) animation->stop();
}

TDevicesTreeFrame& TDevicesTreeFrameWidget::DevicesTreeFrame() const {
    return FFrame;
}

// Builds the toolbar from DevicesTreeButtonRows, the pulsing glow of the two add buttons and the
// tree with its root item. Object names are set throughout because Item, SpeedButton and
// eventFilter find or recognise things by name.
void TDevicesTreeFrameWidget::CreateControls() {
    auto* layout = new QVBoxLayout(MainLayout());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FToolBar = new QToolBar(MainLayout());
    FToolBar->setObjectName("ToolBar");
    FToolBar->setFixedHeight(26);
    FToolBar->setIconSize(QSize(16, 16));
    layout->addWidget(FToolBar);

    // Keyed by the action name of a toolbar row. The lookup below uses at(), which throws for an
    // unknown name, so a new action in the rows needs an entry here as well.
    const std::map<std::string, std::function<void()>> actions = {
        {"StartExchangeAction", [this] { StartExchangeActionExecute(); }},
        {"StopExchangeAction", [this] { StopExchangeActionExecute(); }},
        {"UnfoldTreeAction", [this] { UnfoldTreeActionExecute(); }},
        {"FoldTreeAction", [this] { FoldTreeActionExecute(); }},
        {"AddDeviceAction", [this] { AddDeviceActionExecute(); }},
        {"AddKivRemoteDeviceAction", [this] { AddKivRemoteDeviceActionExecute(); }},
    };
    for (const auto& row : DevicesTreeButtonRows()) {
        if (row.Gap) FToolBar->addSeparator();
        auto* button = new QToolButton(FToolBar);
        button->setObjectName(row.Name);
        button->setFixedSize(22, 22);
        button->setAutoRaise(true);
        // A row without an action is the help button on copying and pasting: it is wired straight
        // to its click handler and has no QAction of its own.
        if (row.Action) {
            auto* action = new QAction(DevicesTreeIcon(row.Image), QString(), this);
            action->setObjectName(row.Action);
            connect(action, &QAction::triggered, this, actions.at(row.Action));
            // Adding the action to the widget as well makes it one of the widget's own actions,
            // besides being the button's default action.
            addAction(action);
            button->setDefaultAction(action);
        } else {
            button->setIcon(DevicesTreeIcon(row.Image));
            connect(button, &QToolButton::clicked, this, [this] { CopyPasteElementSpeedButtonClick(); });
        }
        // Set after setDefaultAction, which copies the action's own texts onto the button and
        // would overwrite a tooltip given earlier.
        button->setToolTip(QString::fromUtf8(row.Russian));
        // A widget placed in a QToolBar is shown and hidden through the action addWidget returns,
        // not through the widget itself. ShowRunnableButtons therefore works on this map.
        FButtonActions[row.Name] = FToolBar->addWidget(button);
    }
    // The add buttons glow forest green while the window is empty, softly pulsing.
    for (const char* name : {"AddDeviceSpeedButton", "AddKivRemoteDevicesSpeedButton"}) {
        // Found by object name, so both names must be present among the rows built above; the
        // pointer is used without a check.
        QToolButton* button = SpeedButton(name);
        auto* glow = new QGraphicsDropShadowEffect(button);
        glow->setObjectName(name == std::string("AddDeviceSpeedButton")
                                ? "AddDeviceInnerGlowEffect"
                                : "AddKivRemoteDevicesInnerGlowEffect");
        glow->setColor(QColor(0x22, 0x8b, 0x22));
        glow->setOffset(0, 0);
        // The effect starts switched off and without blur. ApplyGlow turns it on when the frame
        // says that the add buttons should glow.
        glow->setBlurRadius(0);
        glow->setEnabled(false);
        button->setGraphicsEffect(glow);
        // The effect is the parent of its animation, and ApplyGlow gets from the animation back to
        // the effect through parent(). Giving it another parent would break the cast there.
        auto* animation = new QVariantAnimation(glow);
        animation->setObjectName(glow->objectName() + "FloatAnimation");
        // The value runs 0, 1, 0 over four seconds: it peaks after two seconds and ends where it
        // began, so the endless loop (a loop count of -1) has no visible jump.
        animation->setStartValue(0.0);
        animation->setKeyValueAt(0.5, 1.0);
        animation->setEndValue(0.0);
        animation->setDuration(4000);
        animation->setLoopCount(-1);
        // Maps the value 0 to 1 onto a blur radius of 4 to 18. One second into a cycle the value
        // is 0.5 and the radius 4 + 14 * 0.5 = 11.
        connect(animation, &QVariantAnimation::valueChanged, glow,
                [glow](const QVariant& value) { glow->setBlurRadius(4 + 14 * value.toDouble()); });
        FGlowAnimations.push_back(animation);
    }

    FTreeView = new QTreeWidget(MainLayout());
    FTreeView->setObjectName("TreeView");
    // Column 0 carries icon and text and takes the spare width; column 1 carries the status images
    // and is as wide as they need.
    FTreeView->setColumnCount(2);
    FTreeView->setHeaderHidden(true);
    FTreeView->header()->setStretchLastSection(false);
    FTreeView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FTreeView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FTreeView->setIconSize(QSize(16, 16));
    // Qt's own context menu events are suppressed, because eventFilter opens the popup menus
    // itself on the press of the right button. Otherwise one click could be handled twice.
    FTreeView->setContextMenuPolicy(Qt::PreventContextMenu);
    // Mouse presses arrive at the viewport and key presses at the tree itself, so the filter is
    // installed on both.
    FTreeView->viewport()->installEventFilter(this);
    FTreeView->setItemDelegate(new TAnimatedFontDelegate(
        [this](const QModelIndex& index) -> std::optional<QColor> {
            // A cheap way out before the GUID is parsed, as this function runs for each line
            // painted.
            if (FAnimations.empty()) return std::nullopt;
            TGUID guid;
            if (!TryStringToGUID(StdStr(index.data(Qt::UserRole).toString()), guid)) return std::nullopt;
            // The colour is read from the animation at paint time. Only a running animation
            // counts; otherwise the line is painted from the model.
            const auto it = FAnimations.find(guid);
            if (it == FAnimations.end() || !it->second || it->second->state() != QAbstractAnimation::Running)
                return std::nullopt;
            return it->second->currentValue().value<QColor>();
        },
        FTreeView));
    FTreeView->installEventFilter(this);
    layout->addWidget(FTreeView, 1);

    // The root line lives as long as the tree and is never rebuilt: SyncAll mirrors the node of
    // all devices into it, and comparisons with this pointer tell the root from the other lines.
    FAllDevicesItem = new QTreeWidgetItem(FTreeView);
    FAllDevicesItem->setText(0, QStr(FFrame.AllDevicesNode().Text));
    FAllDevicesItem->setIcon(0, DevicesTreeIcon(0));

    connect(FTreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // SyncItem sets the expansion of items itself, which raises these signals too. The flag
        // keeps such echoes from being written back into the nodes; only what the user does gets
        // through.
        if (FSyncing) return;
        // The root is told by its pointer rather than by a GUID; other lines find their node
        // through the GUID they carry.
        if (item == FAllDevicesItem) FFrame.AllDevicesNode().IsExpanded = true;
        if (TTreeNode* node = FFrame.FindNode(ItemGUID(item))) node->IsExpanded = true;
    });
    // The mirror image of the handler above: folding is stored in the node, so that the next
    // SyncItem does not open the line again.
    connect(FTreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (FSyncing) return;
        if (item == FAllDevicesItem) FFrame.AllDevicesNode().IsExpanded = false;
        if (TTreeNode* node = FFrame.FindNode(ItemGUID(item))) node->IsExpanded = false;
    });
}

// Builds the four popup menus from their row tables and ties each item to its command by name.
// State and visibility are not settled here but by the popup handlers each time a menu opens.
void TDevicesTreeFrameWidget::CreateMenus() {
    // A name missing from this map is not an error: the item is then built without a command, as
    // happens for submenu headings.
    const std::map<std::string, std::function<void()>> handlers = {
        {"StartExchangeMenuItem", [this] { StartExchangeActionExecute(); }},
        {"StopExchangeMenuItem", [this] { StopExchangeActionExecute(); }},
        {"UnfoldTreeMenuItem", [this] { UnfoldTreeActionExecute(); }},
        {"FoldTreeMenuItem", [this] { FoldTreeActionExecute(); }},
        {"ReadStatisticFromSDCardMenuItem", [this] { ReadStatisticFromSDCardMenuItemClick(); }},
        {"AddDeviceMenuItem", [this] { AddDeviceActionExecute(); }},
        {"AddKivRemoteDevicesMenuItem", [this] { AddKivRemoteDeviceActionExecute(); }},
        {"DevicesCommonSettingsMenuItem", [this] { DevicesCommonSettingsMenuItemClick(); }},
        {"DevicesNotificationsMenuItem", [this] { DevicesNotificationsMenuItemClick(); }},
        {"DevicesDataExportMenuItem", [this] { DevicesDataExportMenuItemClick(); }},
        {"ParametersCommonSettingsMenuItem", [this] { ParametersCommonSettingsMenuItemClick(); }},
        {"ParametersThresholdsSettingsMenuItem", [this] { ParametersThresholdsSettingsMenuItemClick(); }},
        {"ParametersCalculationSettingsMenuItem", [this] { ParametersCalculationSettingsMenuItemClick(); }},
        {"DeviceStartPollMenuItem", [this] { DeviceStartPollMenuItemClick(); }},
        {"DeviceStopPollMenuItem", [this] { DeviceStopPollMenuItemClick(); }},
        {"DeviceActiveMenuItem", [this] { DeviceActiveMenuItemClick(); }},
        {"ViewDeviceChartStatisticMenuItem", [this] { ViewDeviceChartStatisticMenuItemClick(); }},
        {"ViewDeviceGridStatisticMenuItem", [this] { ViewDeviceGridStatisticMenuItemClick(); }},
        {"ViewDeviceAnalysisStatisticMenuItem", [this] { ViewDeviceAnalysisStatisticMenuItemClick(); }},
        {"AddChannelMenuItem", [this] { AddChannelMenuItemClick(); }},
        {"DeviceControlMenuItem", [this] { DeviceControlMenuItemClick(); }},
        {"DeviceAdditionalMenuItem", [this] { DeviceAdditionalMenuItemClick(); }},
        {"RecalculateCalculatedParametersMenuItem",
         [this] { RecalculateCalculatedParametersMenuItemClick(); }},
        {"CommonSettingsMenuItem", [this] { CommonSettingsMenuItemClick(); }},
        {"CommunicationTerminalMenuItem", [this] { CommunicationTerminalMenuItemClick(); }},
        {"NotificationsMenuItem", [this] { NotificationsMenuItemClick(); }},
        {"DataExportMenuItem", [this] { DataExportMenuItemClick(); }},
        {"DeviceInformationMenuItem", [this] { DeviceInformationMenuItemClick(); }},
        {"DeleteDeviceMenuItem", [this] { DeleteDeviceMenuItemClick(); }},
        {"ChannelActiveMenuItem", [this] { ChannelActiveMenuItemClick(); }},
        {"ViewChannelChartStatisticMenuItem", [this] { ViewChannelChartStatisticMenuItemClick(); }},
        {"ViewChannelGridStatisticMenuItem", [this] { ViewChannelGridStatisticMenuItemClick(); }},
        {"ViewChannelAnalysisStatisticMenuItem", [this] { ViewChannelAnalysisStatisticMenuItemClick(); }},
        {"AddMeasuredParameterMenuItem", [this] { AddMeasuredParameterMenuItemClick(); }},
        {"AddCalculatedParameterMenuItem", [this] { AddCalculatedParameterMenuItemClick(); }},
        {"RenameChannelMenuItem", [this] { RenameChannelMenuItemClick(); }},
        {"ChannelInformationMenuItem", [this] { ChannelInformationMenuItemClick(); }},
        {"DeleteChannelMenuItem", [this] { DeleteChannelMenuItemClick(); }},
        {"ParameterActiveMenuItem", [this] { ParameterActiveMenuItemClick(); }},
        {"ViewParameterChartStatisticMenuItem", [this] { ViewParameterChartStatisticMenuItemClick(); }},
        {"ViewParameterGridStatisticMenuItem", [this] { ViewParameterGridStatisticMenuItemClick(); }},
        {"ViewParameterAnalysisStatisticMenuItem", [this] { ViewParameterAnalysisStatisticMenuItemClick(); }},
        {"CommonParameterSettingsMenuItem", [this] { CommonParameterSettingsMenuItemClick(); }},
        {"ThresholdsSettingsMenuItem", [this] { ThresholdsSettingsMenuItemClick(); }},
        {"CalculationSettingsMenuItem", [this] { CalculationSettingsMenuItemClick(); }},
        {"ReadSettingsMenuItem", [this] { ReadSettingsMenuItemClick(); }},
        {"ParameterInformationMenuItem", [this] { ParameterInformationMenuItemClick(); }},
        {"DeleteParameterMenuItem", [this] { DeleteParameterMenuItemClick(); }},
    };
    // Turns one table of rows into a menu. A row is a separator, a submenu heading or a plain
    // item; the last argument is the member that prepares the menu before it is shown.
    auto build = [&](const char* name, std::span<const TDevicesTreeMenuRow> rows,
                     void (TDevicesTreeFrameWidget::*onPopup)()) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        // Holds the submenu opened last. A row with a depth above zero goes into it, so in the
        // table the heading must come before its rows; a nested row without one would dereference
        // null.
        QMenu* submenu = nullptr;
        for (const TDevicesTreeMenuRow* row = rows.data(); row != rows.data() + rows.size(); ++row) {
            QMenu* target = row->Depth == 0 ? menu : submenu;
            // A row without a name stands for a separator and is placed at the level its depth
            // gives.
            if (!row->Name) {
                target->addSeparator();
                continue;
            }
            QAction* action;
            if (row->Submenu) {
                submenu = new QMenu(QString::fromUtf8(row->Russian), menu);
                // The submenu's own name gets a suffix, while the action that opens it takes the
                // plain row name further down. Item then finds that action, and its menu() leads
                // on to the submenu.
                submenu->setObjectName(QString(row->Name) + "Menu");
                submenu->setIcon(DevicesTreeIcon(row->Image));
                action = target->addMenu(submenu);
            } else {
                action = target->addAction(DevicesTreeIcon(row->Image), QString::fromUtf8(row->Russian));
                // A click on a checkable item toggles its mark by itself. The popup handlers set
                // the mark from the object's Active flag at the next opening, so a refused command
                // leaves no wrong mark behind.
                action->setCheckable(row->Checkable);
                if (const auto it = handlers.find(row->Name); it != handlers.end())
                    connect(action, &QAction::triggered, this, it->second);
            }
            action->setObjectName(row->Name);
        }
        // aboutToShow fires before the menu is laid out, which is the moment to hide and disable
        // items. By then NodeMouseDown has already stored the object the menu is for.
        connect(menu, &QMenu::aboutToShow, this, onPopup);
        return menu;
    };
    FAllDevicesPopupMenu =
        build("AllDevicesPopupMenu", AllDevicesMenuRows(), &TDevicesTreeFrameWidget::AllDevicesPopupMenuPopup);
    FDevicePopupMenu = build("DevicePopupMenu", DeviceMenuRows(), &TDevicesTreeFrameWidget::DevicePopupMenuPopup);
    FChannelPopupMenu = build("ChannelPopupMenu", ChannelMenuRows(), &TDevicesTreeFrameWidget::ChannelPopupMenuPopup);
    FParameterPopupMenu =
        build("ParameterPopupMenu", ParameterMenuRows(), &TDevicesTreeFrameWidget::ParameterPopupMenuPopup);
    // Items without a command in this program.
    for (const char* name : {"DevicesSpecialSettingsMenuItem", "SpecialSettingsMenuItem",
                             "ParametersReadVarnoSettingsMenuItem",
                             "ParametersReadModbusSettingsMenuItem", "ParametersOPCSettingsMenuItem",
                             "ChannelActiveMenuItem", "ParameterActiveMenuItem", "AddChannelMenuItem"})
        Item(name)->setVisible(false);
}

// Searches the whole subtree of the widget by object name and gives null for an unknown one. The
// popup handlers use the result unchecked, so a renamed row has to be renamed there too.
QAction* TDevicesTreeFrameWidget::Item(const char* name) const {
    return findChild<QAction*>(name);
}

// Finds a toolbar button by the name of its row; null if there is none.
QToolButton* TDevicesTreeFrameWidget::SpeedButton(const char* name) const {
    return findChild<QToolButton*>(name);
}

// --- the tree ----------------------------------------------------------------------------------

QTreeWidgetItem* TDevicesTreeFrameWidget::ItemOf(const IGUIDAble* object) const {
    // Goes by GUID, not by address. Null means that the object has no line yet, which SyncNode
    // takes as a reason for a full pass.
    if (!object) return nullptr;
    const auto it = FItems.find(object->GetGUID());
    return it == FItems.end() ? nullptr : it->second;
}

// Rebuilds the mirror from the root down and brings glow and buttons up to date. Lines of objects
// that still exist are reused, so the current line and the status images mostly survive.
void TDevicesTreeFrameWidget::SyncAll() {
    // Emptied first, so that no entry is left pointing at an item that SyncItem is about to
    // delete. SyncItem fills the map again as it walks.
    FItems.clear();
    SyncItem(FAllDevicesItem, FFrame.AllDevicesNode());
    // The frame's idle step runs before AddButtonsGlowing is asked. Its answer in done is of no
    // interest here.
    bool done = true;
    FFrame.OnIdle(done);
    ApplyGlow(FFrame.AddButtonsGlowing());
    ShowRunnableButtons();
}

// The two add buttons appear only if the program has registered the form behind them. This is
// checked again at each full pass, so a form registered later makes its button appear then.
void TDevicesTreeFrameWidget::ShowRunnableButtons() {
    const auto& r = DevicesTreeRunners();
    FButtonActions.at("AddDeviceSpeedButton")->setVisible(bool(r.ShowAddDeviceForm));
    FButtonActions.at("AddKivRemoteDevicesSpeedButton")->setVisible(bool(r.ShowAddKivDeviceForm));
}

// The entry for changes coming from the frame and from the commands that add something. A single
// line is updated if it can be; otherwise the whole tree is.
void TDevicesTreeFrameWidget::SyncNode(TTreeNode* node) {
    // No node, the root or a node without an object cannot be found through FItems, so these take
    // the full pass.
    if (!node || node == &FFrame.AllDevicesNode() || !node->TagObject) return SyncAll();
    QTreeWidgetItem* item = ItemOf(node->TagObject);
    // A new line or another number of children means that the shape has changed. For example, a
    // device going from two channels to three has two items against a count of three and ends in
    // SyncAll.
    if (!item || item->childCount() != node->Count()) return SyncAll();
    SyncItem(item, *node);
}

// Mirrors Node and everything below it into Item, reusing the items of the same objects.
void TDevicesTreeFrameWidget::SyncItem(QTreeWidgetItem* item, TTreeNode& node) {
    // The former value is kept because the method calls itself. If the inner call simply cleared
    // the flag, expansion signals raised by the rest of the outer call would be written back into
    // the nodes.
    const bool wasSyncing = FSyncing;
    FSyncing = true;
    item->setText(0, QStr(node.Text));
    // Icons do not compare equal, so setting the same one again would be a change of the line
    // each poll, an event for the accessibility bridge each time.
    if (item->data(0, CImageIndexRole) != QVariant(node.ImageIndex)) {
        // A fresh item holds nothing under this role, which differs from index 0 too, so its first
        // pass sets the icon. Icon and role are changed together to keep the comparison true.
        item->setIcon(0, DevicesTreeIcon(node.ImageIndex));
        item->setData(0, CImageIndexRole, node.ImageIndex);
    }
    if (node.TagObject) {
        // The GUID on the item is what ItemGUID reads back for clicks, keys and painting, and the
        // map gives the way from object to item. Both are written on each pass.
        const TGUID guid = node.TagObject->GetGUID();
        item->setData(0, Qt::UserRole, QStr(guid.ToString()));
        FItems[guid] = item;
        // A polled parameter's value was refreshed: its text flashes.
        const int flashes = item->data(0, Qt::UserRole + 1).toInt();
        // The item remembers the counter it has seen. A fresh item that meets a counter of 5 only
        // stores it and stays quiet; going from 0 to 1 or from 5 to 6 flashes. So building the
        // tree does not make all lines flash at once.
        if (node.UpdateFlashes != flashes) {
            item->setData(0, Qt::UserRole + 1, node.UpdateFlashes);
            if (flashes != 0 || node.UpdateFlashes == 1)
                StartAnimation(node.TagObject, "UpdateFontColorAnimation");
        }
    }
    // Puts the items in the order of the nodes. With nodes A, C and items A, B, C, the second step
    // finds C at position 2 and moves it to 1; B is pushed to the end, where the loop after this
    // one deletes it.
    for (int i = 0; i < node.Count(); ++i) {
        TTreeNode& child = *node.Items(i);
        // A node without an object gets an empty key, which matches an item carrying no GUID.
        const QString key = child.TagObject ? QStr(child.TagObject->GetGUID().ToString()) : QString();
        int found = -1;
        // The search starts at i, since the items before it are already matched with earlier nodes
        // and must not be taken again.
        for (int j = i; j < item->childCount(); ++j)
            if (item->child(j)->data(0, Qt::UserRole).toString() == key) {
                found = j;
                break;
            }
        QTreeWidgetItem* childItem;
        if (found < 0) {
            childItem = new QTreeWidgetItem;
            // A new item is put into the tree before it is filled, because its expansion and the
            // widget of column 1 belong to the view and cannot be set on an item outside it.
            item->insertChild(i, childItem);
        } else if (found != i) {
            // Taking an item out drops its widgets; SyncStatusImages puts them back.
            childItem = item->takeChild(found);
            // The item keeps its data and children on the move, so its GUID, flash counter and
            // icon index need not be set afresh.
            item->insertChild(i, childItem);
        } else {
            childItem = item->child(i);
        }
        SyncItem(childItem, child);
    }
    while (item->childCount() > node.Count()) delete item->takeChild(item->childCount() - 1);
    // Comes after the children are in place, and for a moved item it also restores the row of
    // images the move has cost it.
    SyncStatusImages(item, node);
    // Done last for the line, with the flag still set, so that the signal it raises is ignored by
    // the handlers in CreateControls.
    item->setExpanded(node.IsExpanded);
    FSyncing = wasSyncing;
}

// Keeps the row of small images in column 1 in step with the node. The labels carry the image
// names, and comparing the two lists of names decides whether anything has to be built at all.
void TDevicesTreeFrameWidget::SyncStatusImages(QTreeWidgetItem* item, const TTreeNode& node) {
    QWidget* holder = FTreeView->itemWidget(item, 1);
    QStringList wanted;
    for (const auto& image : node.StatusImages) wanted << QString::fromStdString(image.Name);
    QStringList present;
    if (holder)
        for (auto* label : holder->findChildren<QLabel*>()) present << label->objectName();
    // The lists are compared in order. Most polls change nothing here, and leaving early spares
    // the widgets from being torn down and rebuilt each time.
    if (wanted == present) return;
    // An empty list removes the widget instead of leaving an empty holder in the column.
    if (wanted.isEmpty()) {
        FTreeView->removeItemWidget(item, 1);
        return;
    }
    // A change builds a whole new holder. Setting it as the item's widget makes the view delete
    // the one it replaces.
    holder = new QWidget;
    // eventFilter recognises a status image by this name of the label's parent, so the two texts
    // must stay equal.
    holder->setObjectName("StatusImages");
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& image : node.StatusImages) {
        auto* label = new QLabel(holder);
        label->setObjectName(QString::fromStdString(image.Name));
        label->setPixmap(DevicesTreeImage(image.Tag));
        label->setFixedWidth(22);
        label->setAlignment(Qt::AlignCenter);
        label->setToolTip(QStr(image.Hint));
        // The label covers the tree under it and would swallow the press; the filter passes it on
        // to the tree.
        label->installEventFilter(this);
        layout->addWidget(label);
    }
    FTreeView->setItemWidget(item, 1, holder);
}

// Starts a flash on the line of an object: from the colour of the named look to black. A null
// object or an unknown name does nothing. The line need not exist, as the animation is kept by
// GUID.
void TDevicesTreeFrameWidget::StartAnimation(const IGUIDAble* object, const char* name) {
    struct TLookOfAnimation {
        const char* Name;
        QColor Start;
        int Duration;
    };
    // The durations are in milliseconds. Copy and cut flash for a second, a refreshed value for
    // three quarters of one.
    static const TLookOfAnimation looks[] = {{"CopyFontColorAnimation", QColor(0x90, 0xee, 0x90), 1000},
                                             {"CutFontColorAnimation", QColor(0xff, 0xff, 0xe0), 1000},
                                             {"UpdateFontColorAnimation", QColor(0x00, 0x80, 0x00), 750}};
    const auto* look = std::find_if(std::begin(looks), std::end(looks),
                                    [&](const TLookOfAnimation& l) { return std::string(l.Name) == name; });
    if (!object || look == std::end(looks)) return;
    const TGUID guid = object->GetGUID();
    // A line has one animation at most: a flash still running is stopped before the new one takes
    // its place in the map, or two would repaint the same line with rival timings.
    if (auto& running = FAnimations[guid]) running->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(look->Name);
    animation->setStartValue(look->Start);
    animation->setEndValue(QColor(Qt::black));
    animation->setDuration(look->Duration);
    // A step repaints the line alone; its data stays as it is (see TAnimatedFontDelegate).
    connect(animation, &QVariantAnimation::valueChanged, this, [this, guid] {
        // The item is looked up at each step by GUID instead of being captured, because a full
        // pass may delete or replace it while the animation is running.
        const auto it = FItems.find(guid);
        if (it != FItems.end()) FTreeView->viewport()->update(FTreeView->visualItemRect(it->second));
    });
    // The end colour stays on the line: set once, an unchanged colour is no change for the model.
    connect(animation, &QVariantAnimation::finished, this, [this, guid] {
        const auto it = FItems.find(guid);
        if (it != FItems.end()) it->second->setForeground(0, QBrush(QColor(Qt::black)));
    });
    // Stored before start, since painting asks this map for the colour and RunningAnimation reads
    // the name from it.
    FAnimations[guid] = animation;
    // The animation deletes itself when it ends or is stopped, so nobody else may delete it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Gives the name under which the flash was started, or an empty string if none is running for the
// object.
std::string TDevicesTreeFrameWidget::RunningAnimation(const IGUIDAble* object) const {
    if (!object) return {};
    const auto it = FAnimations.find(object->GetGUID());
    if (it == FAnimations.end() || !it->second || it->second->state() != QAbstractAnimation::Running)
        return {};
    return StdStr(it->second->objectName());
}

// Flashes an object together with what would be copied or moved along with it: a device with its
// channels and parameters, a channel with its parameters. A parameter has nothing below it and
// flashes alone.
void TDevicesTreeFrameWidget::FlashSubtree(const IGUIDAble* object, const char* animation) {
    StartAnimation(object, animation);
    if (const auto* device = dynamic_cast<const TDevice*>(object)) {
        for (const auto& channel : device->Channels) StartAnimation(channel.get(), animation);
        for (const TParameter* parameter : device->Parameters()) StartAnimation(parameter, animation);
    } else if (const auto* channel = dynamic_cast<const TChannel*>(object)) {
        for (const auto& parameter : channel->Parameters) StartAnimation(parameter.get(), animation);
    }
}

// Switches the pulsing of both add buttons. SyncAll calls it on each full pass, so it has to bear
// being called with the same value again and again.
void TDevicesTreeFrameWidget::ApplyGlow(bool glowing) {
    FGlowing = glowing;
    for (QVariantAnimation* animation : FGlowAnimations) {
        // The cast rests on CreateControls, which makes the effect the parent of its animation.
        auto* glow = static_cast<QGraphicsEffect*>(animation->parent());
        glow->setEnabled(glowing);
        // Only a standing animation is started, otherwise frequent passes would keep throwing the
        // pulse back to its beginning.
        if (glowing && animation->state() != QAbstractAnimation::Running)
            animation->start();
        else if (!glowing)
            animation->stop();
    }
}

bool TDevicesTreeFrameWidget::Glowing() const {
    return FGlowing;
}

// --- mouse -------------------------------------------------------------------------------------

bool TDevicesTreeFrameWidget::eventFilter(QObject* watched, QEvent* event) {
    // Three kinds of events are taken out here: right presses on the tree, presses on status
    // images and the clipboard keys. Everything else goes on to the base class.
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is consumed even where no line lies under the mouse: no menu opens then, and
        // the view does not change its selection.
        if (watched == FTreeView->viewport() && mouse->button() == Qt::RightButton) {
            if (QTreeWidgetItem* item = FTreeView->itemAt(mouse->position().toPoint()))
                NodeMouseDown(item, mouse->modifiers(), mouse->globalPosition().toPoint());
            return true;
        }
        // A press on a status image is a press on the tree where the mouse is.
        if (auto* label = qobject_cast<QLabel*>(watched);
            label && label->parent() && label->parent()->objectName() == "StatusImages") {
            // The label's own coordinates mean nothing to the tree, so the point is worked out
            // anew from the global position.
            const QPoint at = FTreeView->viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
            QMouseEvent forwarded(QEvent::MouseButtonPress, at, mouse->globalPosition(), mouse->button(),
                                  mouse->buttons(), mouse->modifiers());
            // The event sent to the viewport passes through this filter again, this time as a
            // press on the tree. A right press on an image therefore opens the same menu as one on
            // the text. sendEvent returns after the handling, so the event may live on the stack.
            QCoreApplication::sendEvent(FTreeView->viewport(), &forwarded);
            return true;
        }
    }
    // The tree's keys reach the handler here and nowhere else: the copy, cut and paste keys stop
    // at the tree, so that neither the item view's own copy (the system clipboard) nor the
    // windows around the tree act on them a second time. A held key runs its command once.
    if (event->type() == QEvent::KeyPress && watched == FTreeView) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsClipboardKey(key->key(), key->modifiers())) {
            // Repeats of a held key are swallowed along with the first press but start nothing, so
            // holding Ctrl+V does not open one dialog after another.
            if (!key->isAutoRepeat()) TreeViewKeyDown(key->key(), key->modifiers());
            key->accept();
            return true;
        }
    }
    return TAttachableFrameWidget::eventFilter(watched, event);
}

// Remembers what the menu is opened for, and the modifier keys held at the click. A GUID is
// stored, not a pointer, because the object may be deleted while the menu is open; PopupObject
// then finds nothing.
void TDevicesTreeFrameWidget::SetPopupComponent(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers) {
    FPopupShift = modifiers;
    FPopupOnRoot = !item || item == FAllDevicesItem;
    // For the root the GUID is emptied, so that nothing is left over from an earlier click.
    FPopupGUID = FPopupOnRoot ? TGUID{} : ItemGUID(item);
}

void TDevicesTreeFrameWidget::NodeMouseDown(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers,
                                            const QPoint& globalPos) {
    if (!item) return;
    // The right-clicked line becomes the current one, so the clipboard keys afterwards act on the
    // line the menu was opened for.
    FTreeView->setCurrentItem(item);
    // Has to come before PopupObject and before the menu is shown, since both the choice of the
    // menu and the popup handlers read what is stored here.
    SetPopupComponent(item, modifiers);
    QMenu* menu = FAllDevicesPopupMenu;
    if (!FPopupOnRoot) {
        // The kind of object decides the menu. If the object is gone or is none of the three
        // kinds, no menu opens at all.
        IGUIDAble* object = PopupObject();
        if (dynamic_cast<TDevice*>(object))
            menu = FDevicePopupMenu;
        else if (dynamic_cast<TChannel*>(object))
            menu = FChannelPopupMenu;
        else if (dynamic_cast<TParameter*>(object))
            menu = FParameterPopupMenu;
        else
            return;
    }
    menu->popup(globalPos);
}

// Resolves the stored GUID afresh at each call. Null stands for the root, for a node that has
// disappeared since the click and for a node without an object.
IGUIDAble* TDevicesTreeFrameWidget::PopupObject() const {
    if (FPopupOnRoot) return nullptr;
    TTreeNode* node = FFrame.FindNode(FPopupGUID);
    return node ? node->TagObject : nullptr;
}

TDevice* TDevicesTreeFrameWidget::PopupDevice() const {
    auto* device = dynamic_cast<TDevice*>(PopupObject());
    // The commands use the result unchecked, so a missing object has to end the command here. This
    // happens if the device was deleted after its menu was opened.
    if (!device) throw EAbort();
    return device;
}

TChannel* TDevicesTreeFrameWidget::PopupChannel() const {
    auto* channel = dynamic_cast<TChannel*>(PopupObject());
    // Thrown as well when the object exists but is not a channel, so a command of one menu cannot
    // run on an object of another kind.
    if (!channel) throw EAbort();
    return channel;
}

TParameter* TDevicesTreeFrameWidget::PopupParameter() const {
    auto* parameter = dynamic_cast<TParameter*>(PopupObject());
    // The same contract as for devices and channels: the caller gets a valid pointer or does not
    // go on.
    if (!parameter) throw EAbort();
    return parameter;
}

// --- enabling ----------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::AllDevicesPopupMenuPopup() {
    // Prepares the menu of the root line. Items are judged by whether their dialogs are
    // registered, since no single device is involved whose state could matter.
    const auto& r = DevicesTreeRunners();
    Item("DevicesSpecialSettingsMenuItem")->setVisible(false);
    Item("AddDeviceMenuItem")->setVisible(bool(r.ShowAddDeviceForm));
    Item("AddKivRemoteDevicesMenuItem")->setVisible(bool(r.ShowAddKivDeviceForm));
    // A group command needs both the picker and the dialog. GroupSettingsClick gives up if either
    // is unset, so the item is shown only if both are there.
    Item("DevicesCommonSettingsMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesCommonSettings);
    Item("DevicesNotificationsMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesNotificationsSettings);
    Item("DevicesDataExportMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesDataExportSettings);
    Item("ParametersCommonSettingsMenuItem")
        ->setVisible(r.SelectParameters && r.ShowParametersCommonSettings);
    Item("ParametersThresholdsSettingsMenuItem")
        ->setVisible(r.SelectParameters && r.ShowParametersThresholdsSettings);
    Item("ParametersCalculationSettingsMenuItem")
        ->setVisible(r.SelectCalculatedParameters && r.ShowParametersCalculationSettings);
    for (const char* submenu : {"DevicesSettingsMenuItem", "ParametersSettingsMenuItem"}) {
        // A submenu is judged by its visible items, so this has to follow the lines that set them.
        // A heading with nothing below it disappears.
        QMenu* menu = Item(submenu)->menu();
        Item(submenu)->setVisible(VisibleMenuItemsCount(*menu) > 0);
    }
    // Comes last, when the final visibility is known; separators that no longer part anything are
    // hidden then.
    HideRedundantMenuSeparators(*FAllDevicesPopupMenu);
}

void TDevicesTreeFrameWidget::DevicePopupMenuPopup() {
    // Prepares the menu of a device. An item is hidden if it makes no sense for this device or has
    // no dialog, and greyed if it is barred only for now, mostly because the device is being
    // polled.
    auto* device = dynamic_cast<TDevice*>(PopupObject());
    if (!device) return;
    const auto& r = DevicesTreeRunners();
    // While this is true, changes to the device are blocked: settings, deletion and recalculation
    // are greyed, and Stop takes the place of Start.
    const bool polled = device->IsExchangeUp();
    // The state of Ctrl at the click that opened the menu, not at present. It reveals the
    // information item at the end.
    const bool ctrl = FPopupShift.testFlag(Qt::ControlModifier);
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("DeviceStartPollMenuItem", device->Active, !polled);
    set("DeviceStopPollMenuItem", true, polled);
    set("DeviceActiveMenuItem", !polled, true);
    // Copies the model's state onto the mark, which a click may have toggled without the command
    // having gone through.
    Item("DeviceActiveMenuItem")->setChecked(device->Active);
    // A device of this class offers its statistics only once it is initialised; for others the
    // pointer is null and the condition does not apply.
    const auto* varno = dynamic_cast<const TVarnoDevice*>(device);
    set("ViewDeviceChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewDeviceGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewDeviceAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    set("DeviceViewStatisticMenuItem", !varno || varno->Initialized,
        device->Statisticable() && VisibleMenuItemsCount(*Item("DeviceViewStatisticMenuItem")->menu()) > 0);
    set("AddChannelMenuItem", !polled, !device->IsFixed());
    set("DeviceControlMenuItem", device->Active,
        device->DeviceControlPopupMenu && !device->DeviceControlPopupMenu->Items.empty());
    set("DeviceAdditionalMenuItem", device->Active && !polled,
        device->DeviceAdditionalPopupMenu && !device->DeviceAdditionalPopupMenu->Items.empty());
    set("RecalculateCalculatedParametersMenuItem", !polled && device->AtLeastOneInternalCalculatedParameter(),
        !device->CalculatedParameters().empty());
    set("DeviceSettingsMenuItem", !polled, true);
    Item("SpecialSettingsMenuItem")->setVisible(false);
    Item("CommonSettingsMenuItem")->setVisible(bool(r.ShowDeviceCommonSettings));
    Item("CommunicationTerminalMenuItem")
        ->setVisible(device->DeviceWithCommunicationTerminal() && r.ShowCommunicationTerminalSettings);
    // Notifications make sense only for a device that can be polled, data export only for one that
    // keeps statistics.
    Item("NotificationsMenuItem")->setVisible(device->Pollable() && r.ShowDeviceNotificationsSettings);
    Item("DataExportMenuItem")->setVisible(device->Statisticable() && r.ShowDeviceDataExportSettings);
    // The count looks at the items just set, so this line cannot move above them.
    Item("DeviceSettingsMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("DeviceSettingsMenuItem")->menu()) > 0);
    Item("DeviceInformationMenuItem")->setVisible(ctrl);
    // Greyed rather than hidden, so the user sees that deleting is possible once polling has
    // stopped.
    Item("DeleteDeviceMenuItem")->setEnabled(!polled);
    HideRedundantMenuSeparators(*FDevicePopupMenu);
}

void TDevicesTreeFrameWidget::ChannelPopupMenuPopup() {
    auto* channel = dynamic_cast<TChannel*>(PopupObject());
    // Prepares the menu of a channel. What may be changed depends on the device that owns it: on
    // whether it is polled and whether its set of channels is fixed.
    if (!channel) return;
    const auto& r = DevicesTreeRunners();
    TDevice* device = channel->Owner();
    const bool polled = device->IsExchangeUp();
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("ChannelActiveMenuItem", !polled, !device->IsFixed() || device->Channels.size() > 1);
    // Taken from the channel at each opening, like the device's own mark.
    Item("ChannelActiveMenuItem")->setChecked(channel->Active);
    set("ViewChannelChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewChannelGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewChannelAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    // Hides the statistics submenu if none of the three views is available; it relies on their
    // visibility having been set just before.
    Item("ChannelViewStatisticMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("ChannelViewStatisticMenuItem")->menu()) > 0);
    // Measured parameters are added by a dialog that depends on the device's protocol, so the
    // class of the device and its dialog have to be there together. The same three classes are
    // tested in AddMeasuredParameterMenuItemClick; a new protocol needs a line in both places.
    const bool addMeasured = (dynamic_cast<TDeviceVarnoProtocol*>(device) && r.ShowAddVarnoParameter) ||
                             (dynamic_cast<TDeviceModbusProtocol*>(device) && r.ShowAddModbusParameter) ||
                             (dynamic_cast<TDeviceOPC*>(device) && r.ShowAddOPCParameter);
    set("AddMeasuredParameterMenuItem", !polled,
        !device->IsFixed() && device->DeviceWithCommunicationTerminal() && addMeasured);
    set("AddCalculatedParameterMenuItem", !polled, bool(r.ShowAddCalculatedParameter));
    set("RenameChannelMenuItem", !polled, true);
    // As with devices, the information item shows up only if Ctrl was held at the click.
    Item("ChannelInformationMenuItem")->setVisible(FPopupShift.testFlag(Qt::ControlModifier));
    set("DeleteChannelMenuItem", !polled, !device->IsFixed());
    HideRedundantMenuSeparators(*FChannelPopupMenu);
}

void TDevicesTreeFrameWidget::ParameterPopupMenuPopup() {
    auto* parameter = dynamic_cast<TParameter*>(PopupObject());
    // Prepares the menu of a parameter. The common and threshold settings stay open while the
    // device is polled; calculation and read settings and deletion do not.
    if (!parameter) return;
    const auto& r = DevicesTreeRunners();
    const bool polled = parameter->OwnerDevice()->IsExchangeUp();
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("ParameterActiveMenuItem", !polled, !parameter->Fixed());
    // Shows the parameter's Active flag as the mark of the item.
    Item("ParameterActiveMenuItem")->setChecked(parameter->Active);
    set("ViewParameterChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewParameterGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewParameterAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    // Judged after its three items have been set, like the other statistics submenus.
    Item("ParameterViewStatisticMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("ParameterViewStatisticMenuItem")->menu()) > 0);
    set("CommonParameterSettingsMenuItem", true, bool(r.ShowParameterCommonSettings));
    set("ThresholdsSettingsMenuItem", true, bool(r.ShowParameterThresholdsSettings));
    set("CalculationSettingsMenuItem", !polled,
        dynamic_cast<TCalculatedParameter*>(parameter) && r.ShowParameterCalculationSettings);
    set("ReadSettingsMenuItem", !polled,
        (dynamic_cast<TModbusParameter*>(parameter) || dynamic_cast<TVarnoParameter*>(parameter)) &&
            !parameter->Fixed() && r.ShowParameterReadSettings);
    // No OPC client on this platform: the item has no command and is never shown.
    set("OPCSettingsMenuItem", !polled, false);
    set("ParameterSettingsMenuItem", !polled,
        VisibleMenuItemsCount(*Item("ParameterSettingsMenuItem")->menu()) > 0);
    Item("ParameterInformationMenuItem")->setVisible(FPopupShift.testFlag(Qt::ControlModifier));
    set("DeleteParameterMenuItem", !polled, parameter->Deletable());
    // Runs after the last change of visibility, or separators could be left standing next to each
    // other.
    HideRedundantMenuSeparators(*FParameterPopupMenu);
}

// --- rights ------------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::Guard(const std::function<void()>& body) {
    // Command bodies refuse by throwing: the Popup methods for a missing object, AssertRight for a
    // missing right, Paste for a device being polled. They are run through Guarded so that this
    // happens inside its handling and not in a bare Qt slot.
    Guarded(this, body);
}

// Two conditions in one call: the user's permission and access to this window. It takes an int and
// casts it back, so callers convert the enumerator themselves.
void TDevicesTreeFrameWidget::AssertRight(int permission) const {
    AssertPermission(TUserPermission(permission));
    AssertAccessible();
}

// Checks access to the window alone. Copy uses it without a permission, since copying changes
// nothing.
void TDevicesTreeFrameWidget::AssertAccessible() const {
    AssertObjectAccessible(FFrame.GUID(), FFrame.Caption());
}

// --- commands of the window --------------------------------------------------------------------

void TDevicesTreeFrameWidget::StartExchangeActionExecute() {
    Guard([&] {
        // The right is asserted before anything is started; a refusal throws and leaves the
        // polling as it was.
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        StartWindowPolling(FFrame);
    });
}

void TDevicesTreeFrameWidget::StopExchangeActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        StopWindowPolling(FFrame);
    });
}

void TDevicesTreeFrameWidget::UnfoldTreeActionExecute() {
    // Folding and unfolding need no right, as they alter the view alone. The nodes are changed
    // first and SyncAll carries it over to the items; setting the items directly would leave the
    // nodes behind.
    FFrame.AllDevicesNode().ExpandAll();
    SyncAll();
}

void TDevicesTreeFrameWidget::FoldTreeActionExecute() {
    // The frame's nodes are folded, then mirrored, in the same order as when unfolding.
    FoldWindowTree(FFrame);
    SyncAll();
}

void TDevicesTreeFrameWidget::AddDeviceActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        // Unset if the program has no such form. The toolbar button is hidden in that case, and
        // this test covers the other ways to the command.
        const auto& runner = DevicesTreeRunners().ShowAddDeviceForm;
        if (!runner) return;
        std::unique_ptr<TDevice> created = runner(FFrame);
        // No device means that the form was left without creating one; the window stays as it is.
        if (!created) return;
        // Ownership moves into the window, so the device is not to be used through the old pointer
        // afterwards. The node returned is new to the tree and takes the full pass in SyncNode.
        if (TTreeNode* node = AddDeviceToWindow(FFrame, std::move(created))) SyncNode(node);
    });
}

void TDevicesTreeFrameWidget::AddKivRemoteDeviceActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        // Unlike the form above, this one gets the window and hands back nothing that is used
        // here.
        if (const auto& runner = DevicesTreeRunners().ShowAddKivDeviceForm) runner(FFrame);
    });
}

void TDevicesTreeFrameWidget::CopyPasteElementSpeedButtonClick() {
    Guard([&] { varno::ShowMessage(_RSElementCopyPaste()); });
}

// --- device node -------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::DeviceStartPollMenuItemClick() {
    Guard([&] {
        // The device is resolved before the right is checked, as in the other device commands: if
        // it has gone since the menu opened, the command ends without a message about rights.
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        StartDevicePolling(*device);
    });
}

void TDevicesTreeFrameWidget::DeviceStopPollMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        // Needs no work on the window, only on the device itself.
        device->StopPolling();
    });
}

void TDevicesTreeFrameWidget::DeviceActiveMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        // Flips the flag. The popup handler greys this item while the device is polled.
        ToggleDeviceActive(*device);
    });
}

void TDevicesTreeFrameWidget::ViewStatistic(
    const TCreateOrActivateNonPersistentStatisticFormProcedure& procedure, int permission, IGUIDAble* object,
    const std::vector<TParameter*>& parameters) {
    // The right comes first, so a user without it is refused even where no view is registered. An
    // unset procedure then does nothing.
    AssertRight(permission);
    if (procedure) procedure(object, parameters);
}

void TDevicesTreeFrameWidget::ViewDeviceChartStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        // The list of the device's parameters goes along for procedures that want it; the ones
        // installed by RegisterDevicesTreeFrameWidget use the object alone.
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::ViewDeviceGridStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        // Same path as the chart, with the permission that belongs to tables.
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::ViewDeviceAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        // The summary view has a permission of its own as well, so the three views can be granted
        // separately.
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::AddChannelMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upAddDeleteChannels));
        // Suggests the next number by count: a device with two channels gets the channel word
        // followed by 3. The user can overwrite it.
        std::string name = Format("%s %d", _RSChannel(), int(device->Channels.size()) + 1);
        if (!InputQuery(_RSNewChannel(), _RSEnterNewChannelName(), name)) return;
        // The device's item has one child fewer than its node afterwards, which is what sends
        // SyncNode into the full pass.
        if (TTreeNode* node = AddChannel(FFrame, *device, name)) SyncNode(node);
    });
}

void TDevicesTreeFrameWidget::DeviceControlMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upDeviceControlActions));
        // The menu belongs to the device and may be missing. It opens at the mouse, since the item
        // that was clicked has closed by now.
        if (device->DeviceControlPopupMenu) ShowPopupMenu(*device->DeviceControlPopupMenu, QCursor::pos());
    });
}

void TDevicesTreeFrameWidget::DeviceAdditionalMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upDeviceAdditionalActions));
        // Tested here as well as in the popup handler, because the device may have changed since
        // the menu was prepared.
        if (device->DeviceAdditionalPopupMenu)
            ShowPopupMenu(*device->DeviceAdditionalPopupMenu, QCursor::pos());
    });
}

void TDevicesTreeFrameWidget::CommonSettingsMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowDeviceCommonSettings;
        if (!runner) return;
        // Taken before the dialog, because the dialog writes into the device on OK. Afterwards the
        // old values could no longer be had.
        TDeviceSettingsSnapshot before(*device);
        // True tells the dialog that the device's own technical number does not count as taken,
        // the device being an existing one. A cancelled dialog ends the command without saving.
        if (!runner(*device, true)) return;
        try {
            // The right is checked only after OK, so a user without it may still open the dialog
            // and look at the settings.
            AssertRight(int(TUserPermission::upEditDevicesCommonSettings));
        } catch (...) {
            // Unsaved values left in memory would be written by the next save of the configuration.
            before.Restore(*device);
            throw;
        }
        // Reached only with the right in hand; the writer passed along decides which kind of
        // journal entry is made.
        DeviceSettingsChanged(*device, &JournalDeviceCommonSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::DataExportMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowDeviceDataExportSettings;
        if (!runner) return;
        // The same pattern as for the common settings: snapshot, dialog, right, and the old values
        // put back if the right is missing.
        TDeviceSettingsSnapshot before(*device);
        if (!runner(*device)) return;
        try {
            AssertRight(int(TUserPermission::upEditDevicesDataExportSettings));
        } catch (...) {
            before.Restore(*device);
            throw;
        }
        DeviceSettingsChanged(*device, &JournalDeviceDataExportSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::NotificationsMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        // Here the right is checked before the dialog opens. Nothing can have been changed when it
        // throws, so no snapshot is needed.
        AssertRight(int(TUserPermission::upEditDevicesNotificationsSettings));
        const auto& runner = DevicesTreeRunners().ShowDeviceNotificationsSettings;
        if (!runner || !runner(*device)) return;
        DeviceSettingsChanged(*device, &JournalDeviceNotificationsSettingsChanged);
    });
}

// Replaces the way a device is connected. The new terminal may clash with settings the device
// already has, so adjustments are offered one by one and everything is applied in one call at the
// end.
void TDevicesTreeFrameWidget::CommunicationTerminalMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowCommunicationTerminalSettings;
        if (!runner) return;
        // The dialog is given the terminals allowed by the device's type and returns the chosen
        // one without attaching it.
        std::shared_ptr<TCommunicationTerminal> terminal =
            runner(*device, device->DeviceType().CommunicationTerminals, FFrame);
        if (!terminal) return;
        AssertRight(int(TUserPermission::upEditDevicesExchangeSettings));

        // Compares the device with the new terminal and says which of three values do not fit:
        // technical number, poll period, write pattern.
        const TTerminalAdjustments proposed = TerminalAdjustments(*device, *terminal);
        // The values are worked on as copies. If a permission check below throws, the device still
        // has its old terminal and its old settings.
        std::string techNumber = device->TechNumber;
        int64_t pollPeriod = device->PollPeriod;
        auto pattern = device->WriteStatisticPattern;
        bool adjusted = false;
        // A refusal keeps the old number and goes on with the rest; it does not cancel the change
        // of the terminal.
        if (proposed.TechNumber &&
            Confirmed(_RSTechNumbersDiscrepancy(), TMsgDlgType::Confirmation,
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes)) {
            // The number is one of the common settings, so the right to exchange settings is not
            // enough. The check comes only after consent: whoever declines the adjustment does not
            // need this right.
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            techNumber = proposed.TerminalTechNumber;
            adjusted = true;
        }
        // Suppose the device polls each 500 ms and the terminal allows 1000 at the least: after OK
        // the period becomes 1000, after Cancel it stays at 500.
        if (proposed.PollPeriod &&
            Confirmed(_RSMinimalPollPeriodViolated(), TMsgDlgType::Warning,
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok)) {
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            pollPeriod = proposed.MinimalPollPeriod;
            adjusted = true;
        }
        // Raised when the terminal's data cannot be written periodically; after OK each poll is
        // written.
        if (proposed.WritePattern &&
            Confirmed(_RSWritePatternImpossible(), TMsgDlgType::Warning,
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok)) {
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            pattern = TDevice::TWriteStatisticPattern::wspAll;
            adjusted = true;
        }
        // The one place where the device is changed. The flag says whether common settings were
        // altered along with the terminal.
        ApplyCommunicationTerminal(*device, std::move(terminal), techNumber, pollPeriod, pattern, adjusted);
        // Asked after the new terminal is in place, because the answer depends on where the device
        // now gets its data. It is a notice only: the export setting is not touched.
        if (device->DataExportMQTT && !device->MQTTDataExportAllowed())
            varno::ShowMessage(_RSMQTTDataExportNotAllowed());
    });
}

void TDevicesTreeFrameWidget::DeviceInformationMenuItemClick() {
    // The device is resolved before the memo opens, so a vanished one ends the command without an
    // empty window.
    Guard([&] { ShowMemo(_RSDeviceInformation(), DeviceInformation(*PopupDevice()), true); });
}

void TDevicesTreeFrameWidget::ChannelInformationMenuItemClick() {
    Guard([&] { ShowMemo(_RSChannelInformation(), ChannelInformation(*PopupChannel()), true); });
}

void TDevicesTreeFrameWidget::ParameterInformationMenuItemClick() {
    Guard([&] { ShowMemo(_RSParameterInformation(), ParameterInformation(*PopupParameter()), true); });
}

void TDevicesTreeFrameWidget::DeleteDeviceMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        // First the usual question with the name. The second question below follows only for a
        // device that other devices get their data from.
        if (!ConfirmDeviceDeletion(device->Name)) return;
        if (dynamic_cast<IDataSource*>(device) && !DataSourceClientDevices(device).empty() &&
            !Confirmed(_RSDeviceIsDataSource(), TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No, QMessageBox::Yes))
            return;
        DeleteDevice(*device);
    });
}

// Recalculates stored values over a period in a thread of its own, since this can take long. The
// thread reports through a progress window, can be cancelled there, and ends in
// AnonymousThreadTerminated.
void TDevicesTreeFrameWidget::RecalculateCalculatedParametersMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        int64_t start = 0, end = 0;
        // Fills in today as the suggestion; the dialog changes the two values in place.
        TodayPeriod(start, end);
        if (!InputDateTimePeriod(_RSDateTimePeriod(), _RSEnterRecalculationPeriod(), start, end)) return;
        // The widget can be closed while the thread runs. The guarded pointer then turns null,
        // where a plain one would dangle.
        QPointer<TDevicesTreeFrameWidget> owner(this);
        // Copied in the GUI thread, so the worker does not read the name while someone may be
        // renaming the device.
        const std::string caption = device->Name;
        TThread::CreateAnonymousThread(
            [owner, device, caption, start, end, token = device->BeginBackgroundTask()]() mutable {
                // The token was taken in the GUI thread before the worker started, and registers
                // the work with the device. Held as the first local, it is released last on each
                // way out, including an exception.
                const auto held = std::move(token);
                TProgressForm* progress = nullptr;
                // Widgets may be created, shown and deleted only in the GUI thread, hence the
                // detour. The lambda writes to a local of the worker, which is sound because the
                // call waits until it has run.
                TThread::Synchronize([&] {
                    progress = new TProgressForm(owner, caption, _RSRecalculatingParameters(), 100, true);
                    progress->show();
                });
                try {
                    device->Store().RecalculateCalculatedParameters(
                        start, end, [progress, device](int percent) {
                            // Throwing is the way to stop: it leaves the recalculation from within
                            // its own progress callback. Either the user has pressed Cancel or the
                            // device wants its background work ended.
                            if (progress->Cancelled() || device->BackgroundTasksCancelled())
                                throw Exception(_RSRecalculatingParametersProcessInterrupted());
                            progress->UpdateProgress(_RSRecalculatingParameters(), float(percent));
                        });
                } catch (...) {
                    // The window is removed before the exception goes on, otherwise it would stay
                    // on the screen with nobody left to close it.
                    TThread::Synchronize([&] { delete progress; });
                    throw;
                }
                TThread::Synchronize([&] { delete progress; });
                // Not reached after a cancel or an error, so the message of completion appears
                // only for a full run.
                TThread::Synchronize([] { varno::ShowMessage(_RSRecalculationDone()); });
            },
            &TDevicesTreeFrameWidget::AnonymousThreadTerminated);
    });
}

void TDevicesTreeFrameWidget::AnonymousThreadTerminated(TThread& sender) {
    // Exceptions that left the thread, the one for a cancel among them, are shown from here.
    // Without this step a failed run would end without a word.
    if (sender.FatalException()) TApplication::Instance().HandleException(nullptr, sender.FatalException());
}

// --- channel and parameter nodes ---------------------------------------------------------------

void TDevicesTreeFrameWidget::ChannelActiveMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        // Toggling activity falls under the right to control polling, for channels and parameters
        // as for devices.
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        ToggleChannelActive(*channel);
    });
}

namespace {
// Plain pointers in the channel's order; the channel keeps ownership, so the list is only good for
// passing on at once.
std::vector<TParameter*> ParametersOf(const TChannel* channel) {
    std::vector<TParameter*> list;
    for (const auto& parameter : channel->Parameters) list.push_back(parameter.get());
    return list;
}
}  // namespace

void TDevicesTreeFrameWidget::ViewChannelChartStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        // A channel view passes the parameters of this channel, not those of the whole device.
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::ViewChannelGridStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::ViewChannelAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::AddParameter(TChannel* channel, std::unique_ptr<TParameter> parameter) {
    // The qualification is needed: inside the class the plain name finds this member and hides the
    // free function of the same name. The node that comes back is shown if there is one.
    if (TTreeNode* node = varno::AddParameter(FFrame, *channel, std::move(parameter))) SyncNode(node);
}

void TDevicesTreeFrameWidget::AddMeasuredParameterMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        const auto& r = DevicesTreeRunners();
        TDevice* device = channel->Owner();
        // A pointer to the registered function, so that the choice by protocol costs no copy and a
        // device of no known protocol stays null.
        const TDevicesTreeRunners::TAddParameter* runner = nullptr;
        if (dynamic_cast<TDeviceVarnoProtocol*>(device))
            runner = &r.ShowAddVarnoParameter;
        else if (dynamic_cast<TDeviceModbusProtocol*>(device))
            runner = &r.ShowAddModbusParameter;
        else if (dynamic_cast<TDeviceOPC*>(device))
            runner = &r.ShowAddOPCParameter;
        // Two cases end here: no protocol fits, or its dialog is not registered.
        if (!runner || !*runner) return;
        AddParameter(channel, (*runner)(*channel));
    });
}

void TDevicesTreeFrameWidget::AddCalculatedParameterMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        // Calculated parameters do not depend on the protocol, so there is one dialog for all
        // devices.
        if (const auto& runner = DevicesTreeRunners().ShowAddCalculatedParameter)
            AddParameter(channel, runner(*channel));
    });
}

void TDevicesTreeFrameWidget::RenameChannelMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upEditChannels));
        // The input starts with the present name; cancelling it leaves the channel alone.
        std::string name = channel->Name;
        if (!InputQuery(_RSRenaming(), _RSEnterNewChannelName(), name)) return;
        RenameChannel(*channel, name);
    });
}

void TDevicesTreeFrameWidget::DeleteChannelMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteChannels));
        // Asked after the right has been checked, so nobody confirms a deletion that is then
        // refused.
        if (!ConfirmChannelDeletion(channel->Name)) return;
        DeleteChannel(*channel);
    });
}

void TDevicesTreeFrameWidget::ParameterActiveMenuItemClick() {
    Guard([&] {
        TParameter* parameter = PopupParameter();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        // Resolves, checks and flips, like the commands for channels and devices.
        ToggleParameterActive(*parameter);
    });
}

void TDevicesTreeFrameWidget::ViewParameterChartStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        // A single parameter is handed over as a list of one.
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), p, {p});
    });
}

void TDevicesTreeFrameWidget::ViewParameterGridStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), p, {p});
    });
}

void TDevicesTreeFrameWidget::ViewParameterAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), p, {p});
    });
}

namespace {

// The common shape of the single-parameter settings commands.
template <typename Runner>
void EditParameter(TParameter* parameter, const Runner& runner, TParameterJournalWriter journal) {
    // The dialog runs as part of the condition: if it is unset or left without OK, nothing is
    // saved or journalled. The caller must have checked the right, since the dialog may already
    // write into the parameter.
    if (runner && runner(*parameter)) ParameterSettingsChanged(*parameter, journal);
}

}  // namespace

void TDevicesTreeFrameWidget::CommonParameterSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        // Checked before the dialog, so unlike the device's common settings no snapshot has to be
        // put back.
        AssertRight(int(TUserPermission::upEditParametersCommonSettings));
        EditParameter(p, DevicesTreeRunners().ShowParameterCommonSettings,
                      &JournalParameterCommonSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::ThresholdsSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        // Each kind of settings has its own right and its own journal writer; the two have to be
        // changed together.
        AssertRight(int(TUserPermission::upEditParametersThresholdsSettings));
        EditParameter(p, DevicesTreeRunners().ShowParameterThresholdsSettings,
                      &JournalParameterThresholdsSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::CalculationSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        AssertRight(int(TUserPermission::upEditParametersCalculationSettings));
        // The menu shows this item only for calculated parameters, and the dialog is trusted to
        // get one.
        EditParameter(p, DevicesTreeRunners().ShowParameterCalculationSettings,
                      &JournalParameterCalculationSettingsChanged);
    });
}

// Works on measured parameters only. PopupParameter throws if there is no parameter at all, while
// one of another kind simply ends the command.
void TDevicesTreeFrameWidget::EditReadSettings(const std::function<bool(TMeasuredParameter&)>& runner) {
    Guard([&] {
        auto* p = dynamic_cast<TMeasuredParameter*>(PopupParameter());
        if (!p) return;
        AssertRight(int(TUserPermission::upEditParametersReadSettings));
        if (!runner || !runner(*p)) return;
        ParameterSettingsChanged(*p, &JournalParameterReadSettingsChanged);
    });
}

// The dialog is fetched at the click, not when the menus are built, so one registered later is
// found.
void TDevicesTreeFrameWidget::ReadSettingsMenuItemClick() { EditReadSettings(DevicesTreeRunners().ShowParameterReadSettings); }

void TDevicesTreeFrameWidget::DeleteParameterMenuItemClick() {
    Guard([&] {
        TParameter* parameter = PopupParameter();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        if (!ConfirmParameterDeletion(parameter->Name)) return;
        DeleteParameter(*parameter);
    });
}

// --- group settings ----------------------------------------------------------------------------

namespace {

// Saved, journalled and re-attached together.
void GroupSettingsChanged(const std::vector<TDevice*>& devices, TDeviceJournalWriter journal) {
    // Overloaded with the version for parameters below, so that the template GroupSettingsClick
    // can make one call and the type of the list picks the right one.
    DevicesSettingsChanged(devices, journal);
}

void GroupSettingsChanged(const std::vector<TParameter*>& parameters, TParameterJournalWriter journal) {
    ParametersSettingsChanged(parameters, journal);
}

}  // namespace

// A settings command over several devices or parameters: the right, the picker, which choices may
// be edited together, the dialog and the journal entry of each object.
template <typename T>
struct TGroupSettingsCommand {
    // Checked first, before the picker opens.
    TUserPermission Right;
    // A pointer to a member of the runners, not the function itself: the command is only a
    // description, and what is registered is looked up when it runs.
    std::function<bool(TDevicesTreeFrame&, const TDevicesTreeRunners::TAcceptance<T>&, std::vector<T*>&)>
        TDevicesTreeRunners::*Select;
    // Decides whether a choice may be edited together. It is given to the picker and applied once
    // more to the result.
    bool (*Accept)(const std::vector<T*>& choice);
    // Edits all chosen objects at once; false means that it was left without OK.
    std::function<bool(const std::vector<T*>&)> TDevicesTreeRunners::*Show;
    // Handed on unchanged, to write the entries for the objects that were edited.
    void (*Journal)(TJournal&, const T*, const TUser*);
};

// The objects are picked and edited, then saved, journalled and shown again.
template <typename T>
void TDevicesTreeFrameWidget::GroupSettingsClick(const TGroupSettingsCommand<T>& command) {
    // One body for six menu commands. Each step can end it, and up to the dialog nothing has been
    // changed.
    Guard([&] {
        AssertRight(int(command.Right));
        const auto& r = DevicesTreeRunners();
        const auto& select = r.*command.Select;
        const auto& dialog = r.*command.Show;
        if (!select || !dialog) return;
        std::vector<T*> objects;
        // The condition is applied again to the final choice, because the state of a device can
        // change while the picker is open.
        if (!select(FFrame, command.Accept, objects) || !command.Accept(objects)) return;
        // Beyond this line the objects carry the new values, so saving and journalling must
        // follow.
        if (!dialog(objects)) return;
        GroupSettingsChanged(objects, command.Journal);
    });
}

void TDevicesTreeFrameWidget::DevicesCommonSettingsMenuItemClick() {
    // The type is named explicitly, since it cannot be deduced from a braced list. The order of
    // the values is that of the fields in TGroupSettingsCommand.
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesCommonSettings, &TDevicesTreeRunners::SelectDevices,
                                 &CommonSettingsDevicesAtRest, &TDevicesTreeRunners::ShowDevicesCommonSettings,
                                 &JournalDeviceCommonSettingsChanged});
}

void TDevicesTreeFrameWidget::DevicesNotificationsMenuItemClick() {
    // Differs from the command above in right, dialog and journal, and in which devices it
    // accepts.
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesNotificationsSettings,
                                 &TDevicesTreeRunners::SelectDevices, &NotifyingDevicesAtRest,
                                 &TDevicesTreeRunners::ShowDevicesNotificationsSettings,
                                 &JournalDeviceNotificationsSettingsChanged});
}

void TDevicesTreeFrameWidget::DevicesDataExportMenuItemClick() {
    // Uses the same picker as the other two device commands, narrowed by its own acceptance
    // function.
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesDataExportSettings,
                                 &TDevicesTreeRunners::SelectDevices, &ExportingDevicesAtRest,
                                 &TDevicesTreeRunners::ShowDevicesDataExportSettings,
                                 &JournalDeviceDataExportSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersCommonSettingsMenuItemClick() {
    // From here on the objects are parameters, so the template runs with the other type and the
    // other overload of GroupSettingsChanged.
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersCommonSettings,
                                    &TDevicesTreeRunners::SelectParameters, &NumericParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersCommonSettings,
                                    &JournalParameterCommonSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersThresholdsSettingsMenuItemClick() {
    // Limits are edited for parameters of one type, so this acceptance function is stricter about
    // mixing than the numeric one above.
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersThresholdsSettings,
                                    &TDevicesTreeRunners::SelectParameters, &SameTypeParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersThresholdsSettings,
                                    &JournalParameterThresholdsSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersCalculationSettingsMenuItemClick() {
    // The picker here offers calculated parameters only; the acceptance function is the one used
    // for thresholds.
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersCalculationSettings,
                                    &TDevicesTreeRunners::SelectCalculatedParameters, &SameTypeParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersCalculationSettings,
                                    &JournalParameterCalculationSettingsChanged});
}

// --- SD card -----------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::ReadStatisticFromSDCardMenuItemClick() {
    // Reads statistics from a memory card in one of two ways: from a mounted drive picked in a
    // list, where a file is chosen, or from a path typed in, which is read as it stands.
    Guard([&] {
        AssertRight(int(TUserPermission::upDeviceAdditionalActions));
        const std::vector<TRemovableDrive> drives = ListRemovableDrives();
        std::string path;
        std::string label;
        // Tells the two ways apart further down. It stays false both when there is no drive and
        // when the list is closed without a choice.
        bool chosen = false;
        if (!drives.empty()) {
            std::vector<std::vector<std::string>> rows;
            for (const auto& [mountPoint, driveLabel] : drives) rows.push_back({mountPoint, driveLabel});
            int index = -1;
            // The index is checked against the list as well as against -1 before it is used.
            if (SelectStringGridRow(_RSSelectDrive(), {_RSDrive(), _RSLabel()}, rows, index) && index >= 0 &&
                size_t(index) < drives.size()) {
                path = drives[size_t(index)].first;
                label = drives[size_t(index)].second;
                chosen = true;
            }
        }
        if (!chosen) {
            // A pattern for the user to complete, shown when no drive was picked. Cancelling here
            // ends the command.
            path = "/dev/?";
            if (!InputQuery(_RSSDCard(), _RSEnterSDCardPath(), path)) return;
        }
        std::string number = label;
        // For a picked drive its label serves as the number; for a typed path the number has to be
        // read from the card itself.
        if (!chosen) number = SDCardNumber(path);
        // The statistics go to the device this window keeps for the card with that number.
        TVarnoDevice* varno = &SDCardStatisticOwner(FFrame, number);
        // A typed path is parsed directly; the search for files below applies to mounted drives
        // only.
        if (!chosen) {
            varno->ReadAndParseStatistic(path);
            return;
        }
        // The file named after the card is tried first. With the drive at /media/card and the
        // label 123 this gives /media/card/123.xls.
        std::string current = Format("%s%s.xls", IncludeTrailingPathDelimiter(path), number);
        if (FileExists(current) &&
            !Confirmed(_RSUseCurrentStatisticFile(), TMsgDlgType::Confirmation,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes))
            current.clear();
        // Empty here means that the user has declined the file. In that case, and when it does not
        // exist, the list of files on the drive follows.
        if (!current.empty() && FileExists(current)) {
            varno->ReadAndParseStatistic(current);
            return;
        }
        const std::vector<std::string> files = StatisticFilesOf(path);
        // An exception rather than an empty list to choose from; it leaves through Guard like
        // other refusals.
        if (files.empty()) throw Exception(_RSNoStatisticFilesFound());
        std::vector<std::vector<std::string>> rows;
        for (const auto& name : files) rows.push_back({name});
        int index = -1;
        // Closing the list without a choice ends the command and reads nothing.
        if (!SelectStringGridRow(_RSSelectStatisticFile(), {_RSDataFile()}, rows, index) || index < 0 ||
            size_t(index) >= files.size())
            return;
        varno->ReadAndParseStatistic(JoinPath(path, files[size_t(index)]));
    });
}

// --- keys --------------------------------------------------------------------------------------

bool TDevicesTreeFrameWidget::IsClipboardKey(int key, Qt::KeyboardModifiers modifiers) {
    // Other modifiers do not matter: Ctrl+Shift+C counts as well, as long as Ctrl is held.
    return modifiers.testFlag(Qt::ControlModifier) && (key == Qt::Key_C || key == Qt::Key_X || key == Qt::Key_V);
}

void TDevicesTreeFrameWidget::TreeViewKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // eventFilter has tested this already; the test is repeated for other callers, because below
    // any key that is neither C nor X is taken as V.
    if (!IsClipboardKey(key, modifiers)) return;
    Guard([&] {
        QTreeWidgetItem* selected = FTreeView->currentItem();
        // Stays null if no line is current. Copy and Cut then do nothing, but Paste can still put
        // a device into the window, which needs no target line.
        TTreeNode* node = nullptr;
        if (selected == FAllDevicesItem)
            node = &FFrame.AllDevicesNode();
        else if (selected)
            node = FFrame.FindNode(ItemGUID(selected));
        if (key == Qt::Key_C)
            Copy(node);
        else if (key == Qt::Key_X)
            Cut(node);
        else
            Paste(node);
    });
}

// Puts a reference to the object on the program's own clipboard: GUID, kind and action. Nothing is
// duplicated yet, so Paste takes the object as it is at that later time, or nothing if it has been
// deleted.
void TDevicesTreeFrameWidget::Copy(TTreeNode* node) {
    if (!node) return;
    AssertAccessible();
    // If this is none of the three kinds, as on the root line, the clipboard keeps its former
    // content.
    IGUIDAble* object = node->TagObject;
    auto& clipboard = GClipboard();
    if (auto* device = dynamic_cast<TDevice*>(object)) {
        FlashSubtree(device, "CopyFontColorAnimation");
        clipboard = {device->GUID, TClipboardClass::Device, TShortcutAction::Copy};
    } else if (auto* channel = dynamic_cast<TChannel*>(object)) {
        FlashSubtree(channel, "CopyFontColorAnimation");
        clipboard = {channel->GUID(), TClipboardClass::Channel, TShortcutAction::Copy};
    } else if (auto* parameter = dynamic_cast<TParameter*>(object)) {
        FlashSubtree(parameter, "CopyFontColorAnimation");
        // Parameters are stored with their precise kind, because Paste picks the dialog by it and
        // checks it against the protocol of the target.
        clipboard = {parameter->GUID(), ClipboardClassOf(*parameter), TShortcutAction::Copy};
    }
}

// Only devices can be cut; on other lines the key has no effect. The device stays where it is and
// goes on working until it is pasted.
void TDevicesTreeFrameWidget::Cut(TTreeNode* node) {
    if (!node) return;
    // Checked already at the cut, since a move counts as adding and deleting. Paste checks again,
    // as the user may have changed by then.
    AssertRight(int(TUserPermission::upAddDeleteDevices));
    if (auto* device = dynamic_cast<TDevice*>(node->TagObject)) {
        FlashSubtree(device, "CutFontColorAnimation");
        GClipboard() = {device->GUID, TClipboardClass::Device, TShortcutAction::Cut};
    }
}

void TDevicesTreeFrameWidget::Paste(TTreeNode* node) {
    // Taken by value: the dialogs below keep the program responsive, and the shared clipboard
    // could get new content while one is open.
    const TDevicesTreeClipboard clipboard = GClipboard();
    const auto& r = DevicesTreeRunners();
    switch (clipboard.Class) {
        case TClipboardClass::None:
            return;
        case TClipboardClass::Device: {
            // Looked up across the program and not in this window only, as the device may sit in
            // another one. Null means that it was deleted after being copied.
            TDevice* device = FindDeviceByGUID(clipboard.GUID);
            if (!device) return;
            AssertRight(int(TUserPermission::upAddDeleteDevices));
            // A cut device is moved as it is, after a question, and does not go through the copy
            // dialog.
            if (clipboard.Action == TShortcutAction::Cut) {
                if (!Confirmed(Format(_RSCutPasterDevicePrompt(), device->Name, FFrame.Caption()),
                               TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes, QMessageBox::Yes))
                    return;
                MoveDeviceToWindow(FFrame, *device);
                return;
            }
            if (!r.ShowCopyDeviceForm) return;
            std::unique_ptr<TDevice> copy = r.ShowCopyDeviceForm(*device, FFrame);
            if (!copy) return;
            // The source goes along with the copy, so that what hangs on the original can be taken
            // over.
            if (TTreeNode* added = PasteDeviceCopy(FFrame, *device, std::move(copy))) SyncNode(added);
            return;
        }
        case TClipboardClass::Channel: {
            // A channel can only be pasted onto a device line. On any other line, or if the source
            // is gone, nothing happens.
            auto* target = node ? dynamic_cast<TDevice*>(node->TagObject) : nullptr;
            TChannel* source = FindChannelByGUID(clipboard.GUID);
            if (!target || !source) return;
            AssertRight(int(TUserPermission::upAddDeleteChannels));
            // Refused with a message instead of silently, because the user can do something about
            // it. The menus grey such changes, but the keys do not pass through them.
            if (target->IsExchangeUp()) throw Exception(_RSStopExchange());
            std::string name = Format("%s %d", _RSChannel(), int(target->Channels.size()) + 1);
            if (!InputQuery(_RSCopyChannel(), _RSEnterNewChannelName(), name)) return;
            // The same function as for a new channel, here with the source to copy from.
            if (TTreeNode* targetNode = AddChannel(FFrame, *target, name, source)) SyncNode(targetNode);
            return;
        }
        // The classes left over are the kinds of parameters; they share the checks and differ in
        // the dialog.
        default: {
            // A parameter needs a channel line as its target, a device line will not do.
            auto* target = node ? dynamic_cast<TChannel*>(node->TagObject) : nullptr;
            TParameter* source = FindParameterByGUID(clipboard.GUID);
            if (!target || !source) return;
            AssertRight(int(TUserPermission::upAddDeleteParameters));
            TDevice* device = target->Owner();
            if (device->IsExchangeUp()) throw Exception(_RSStopExchange());
            // Measured kinds fit only a device of their own protocol, while a calculated one fits
            // any. A Modbus parameter pasted into a device of another protocol leaves this null,
            // and the paste ends quietly.
            const TDevicesTreeRunners::TCopyParameter* runner = nullptr;
            if (clipboard.Class == TClipboardClass::CalculatedParameter)
                runner = &r.ShowCopyCalculatedParameter;
            else if (clipboard.Class == TClipboardClass::VarnoParameter &&
                     dynamic_cast<TDeviceVarnoProtocol*>(device))
                runner = &r.ShowCopyVarnoParameter;
            else if (clipboard.Class == TClipboardClass::ModbusParameter &&
                     dynamic_cast<TDeviceModbusProtocol*>(device))
                runner = &r.ShowCopyModbusParameter;
            else if (clipboard.Class == TClipboardClass::OPCParameter && dynamic_cast<TDeviceOPC*>(device))
                runner = &r.ShowCopyOPCParameter;
            if (!runner || !*runner) return;
            std::unique_ptr<TParameter> copy = (*runner)(*source, *target);
            if (!copy) return;
            // Read before the copy is moved away on the next line, after which the pointer is
            // empty.
            const TGUID copyGUID = copy->GUID();
            AddParameter(target, std::move(copy));
            // The view settings users have for the source are stored under its GUID, so they are
            // copied to the GUID of the new parameter once it has been added.
            CopyUsersViewConfigFiles(source->GUID(), copyGUID);
            return;
        }
    }
}

}  // namespace varno
