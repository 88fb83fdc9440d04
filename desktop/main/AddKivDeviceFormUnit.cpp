/*
 * Lets the user take over devices known to a remote computer, through a wizard that adds many and
 * a small dialog that picks one. In the wizard a refresh fetches a list over TCP or MQTT and
 * stores it under the chosen terminal class; the combo box then picks one tree of that list, and
 * its devices become the grid rows from which new devices are built. The picker is filled from a
 * JSON text before it runs and hands back a name and a number. Both dialogs recompute which
 * buttons are enabled in an idle handler that lives as long as the modal loop.
 * RegisterAddKivDeviceForm supplies the English texts and the hook through which the wizard is
 * opened.
 */
#include "desktop/main/AddKivDeviceFormUnit.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/DeviceCommonSettingsFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/DevicesUnit.h"
#include "settings/ServiceSettingsUnit.h"
#include "shell/DeviceAdditionUnit.h"
#include "shell/RemoteDevicesUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSDeviceAlreadyExists, "Прибор с технологическим номером %s уже присутствует в списке!");
RESOURCESTRING(_RSRemoteDevices, "Приборы удалённого компьютера");
RESOURCESTRING(_RSRetrievingRemoteDevices, "Получение списка удалённых приборов...");
// The placeholders are filled in the order host, port, count, so a translation has to keep that
// order and those types.
RESOURCESTRING(_RSMQTTListCancelledFound, "Получение списка приборов с MQTT-брокера %s:%d отменено, получено приборов: %d.");

// Besides drawing, this colour serves as the record of a row's state: MarkUsedNumbers compares a
// cell's foreground with it to see whether the row is already marked.
const QColor CExistingColor(0xB8, 0x86, 0x0B);
// Lower bound for the poll period of devices made here, in the unit of TDevice::PollPeriod.
constexpr int64_t CRemotePollPeriodFloor = 10000;
// How long a cancelled collection may take to hand over what it has.
constexpr int CCollectedKeepMs = 1000;

// Thrown while a single device is being added, after its settings were confirmed and before it is
// handed to the tree, so the tree is unchanged when it is raised.
class EDeviceAlreadyExistsException : public Exception {
public:
    explicit EDeviceAlreadyExistsException(const std::string& techNumber)
        : Exception(Format(_RSDeviceAlreadyExists(), techNumber)) {}
};

class TAddKivDeviceForm : public QDialog {
public:
    // The tree frame is held by reference and has to outlive the dialog. The widgets are children
    // of the form, so Qt destroys them with it.
    explicit TAddKivDeviceForm(TDevicesTreeFrame& treeFrame)
        : QDialog(ActingWindow()), FDevicesTreeFrame(treeFrame) {
        setObjectName("AddKivDeviceForm");
        setWindowTitle(QString::fromUtf8("Добавление новых удалённных приборов Varno Scopia"));
        CommunicationTerminalSettingsFrame = new TCommunicationTerminalSettingsFrame(this);
        CommunicationTerminalSettingsFrame->setObjectName("CommunicationTerminalSettingsFrame");
        DevicesTreesComboBox = Named(new QComboBox(this), "DevicesTreesComboBox");
        StringGrid = NewRowPickerTable(*this, "StringGrid",
                                       {QString::fromUtf8("Прибор"), QString::fromUtf8("Технологический номер"),
                                        QString::fromUtf8("Интерфейс связи"), QString::fromUtf8("Примечание")});
        RefreshButton = Named(new QPushButton(QString::fromUtf8("Обновить"), this), "RefreshButton");
        RefreshButton->setToolTip(QString::fromUtf8("Получить список удалённых приборов"));
        AddOneButton = Named(new QPushButton(QString::fromUtf8("Добавить"), this), "AddOneButton");
        AddOneButton->setToolTip(QString::fromUtf8("Добавить выделенный прибор в список"));
        AddAllButton = Named(new QPushButton(QString::fromUtf8("Добавить все"), this), "AddAllButton");
        AddAllButton->setToolTip(QString::fromUtf8("Добавить все приборы в список"));
        OKButton = Named(new QPushButton("OK", this), "OKButton");

        auto* left = new QWidget(this);
        auto* leftLayout = new QVBoxLayout(left);
        leftLayout->setContentsMargins(0, 0, 0, 0);
        leftLayout->addWidget(DevicesTreesComboBox);
        leftLayout->addWidget(StringGrid, 1);
        auto* right = new QWidget(this);
        auto* rightLayout = new QVBoxLayout(right);
        rightLayout->setContentsMargins(0, 0, 0, 0);
        rightLayout->addWidget(RefreshButton);
        rightLayout->addWidget(AddOneButton);
        rightLayout->addWidget(AddAllButton);
        rightLayout->addStretch();
        auto* lists = new QSplitter(Qt::Horizontal, this);
        lists->addWidget(left);
        lists->addWidget(right);
        lists->setStretchFactor(0, 1);
        auto* splitter = new QSplitter(Qt::Vertical, this);
        splitter->addWidget(CommunicationTerminalSettingsFrame);
        splitter->addWidget(lists);
        splitter->setStretchFactor(1, 1);
        LayOutAboveOK(*this, *splitter, *OKButton);
        resize(640, 640);
        setMinimumSize(600, 260);
        // Enter in a host field refreshes through the frame's own call; no button takes it too.
        for (QPushButton* button : {RefreshButton, AddOneButton, AddAllButton, OKButton}) button->setAutoDefault(false);

        // OK only closes the window. Devices are added at the moment their button is clicked, so
        // there is nothing left to apply here and closing does not take them back.
        connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
        OnClickGuarded(RefreshButton, this, [this] { RefreshButtonClick(); });
        OnClickGuarded(AddOneButton, this, [this] { AddOneButtonClick(); });
        OnClickGuarded(AddAllButton, this, [this] { AddAllButtonClick(); });
        // A double click is the same as the add button. The handler is wrapped in Guarded because
        // adding can throw, and an exception must not leave a Qt slot.
        connect(StringGrid, &QTableWidget::cellDoubleClicked, this, [this] {
            if (SelectedRow() >= 0) Guarded(this, [this] { AddOneButtonClick(); });
        });
        connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this] { DevicesTreesComboBoxChange(); });
        TranslateWidgets(*this, "TAddKivDeviceForm");
    }

    void Execute() {
        TCommunicationTerminalSettingsFrame& frame = *CommunicationTerminalSettingsFrame;
        frame.AssignCommunicationTerminalSettingsFrameHelper(&FDevicesTreeFrame);
        // These two classes are the ones RefreshButtonClick can query and NewRemoteDevice can give
        // a number to. Another kind offered here would need a branch in both.
        frame.AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{
            &TCommunicationTerminalKivEthernet::Class(), &TCommunicationTerminalKivMQTT::Class()});
        frame.AdjustForMultiple();
        HookHostEntered();
        // Switching the kind shows the list last fetched for it.
        frame.OnCommunicationTerminalChanged = [this](const TCommunicationTerminalClass*) {
            // Repeated on each change so that settings frames which exist only now get the
            // procedure too. Frames that had it simply receive an equal one.
            HookHostEntered();
            FillDevicesTrees();
        };
        // Nothing has been fetched at this point, so the combo box and the grid start empty until
        // the first refresh.
        FillDevicesTrees();
        TDialogIdleHandler idle(this, [this] { RemoteDevicesIdle(); });
        ExecuteCentred(*this);
    }

    TCommunicationTerminalSettingsFrame* CommunicationTerminalSettingsFrame;
    QComboBox* DevicesTreesComboBox;
    QTableWidget* StringGrid;
    QPushButton* RefreshButton;
    QPushButton* AddOneButton;
    QPushButton* AddAllButton;
    QPushButton* OKButton;

private:
    // The returned pointer is the key of FRemoteDevices, so lists are told apart by the identity
    // of the class object, not by its name.
    const TCommunicationTerminalClass* SelectedClass() const {
        return CommunicationTerminalSettingsFrame->SelectedCommunicationTerminalClass();
    }

    // Starts from an empty pointer and lets the frame fill it from its current fields. It is
    // called again for each device, because NewRemoteDevice writes that device's number into the
    // terminal.
    std::shared_ptr<TCommunicationTerminal> NewTerminal() const {
        std::shared_ptr<TCommunicationTerminal> terminal;
        CommunicationTerminalSettingsFrame->SetSettings(terminal);
        return terminal;
    }

    // Enter in a frame's host field refreshes the list, as the button does.
    void HookHostEntered() {
        // The procedure captures the form. The frames that store it are found among the form's own
        // descendants, so they do not outlive what it points to.
        const auto refresh = [this] { Guarded(this, [this] { RefreshButtonClick(); }); };
        for (auto* tcp : CommunicationTerminalSettingsFrame->findChildren<TCommunicationTerminalKivEthernetSettingsFrame*>())
            tcp->FHostEnteredProcedure = refresh;
        for (auto* mqtt : CommunicationTerminalSettingsFrame->findChildren<TCommunicationTerminalKivMQTTSettingsFrame*>())
            mqtt->FHostEnteredProcedure = refresh;
    }

    // Fetches the list with the settings now in the frame. The kind is read once at the start, so
    // the result is stored under the kind it was asked for. The early returns leave the list
    // fetched before in place.
    void RefreshButtonClick() {
        const TCommunicationTerminalClass* kind = SelectedClass();
        const std::shared_ptr<TCommunicationTerminal> terminal = NewTerminal();
        TRemoteDevices result;
        if (auto tcp = std::dynamic_pointer_cast<TCommunicationTerminalKivEthernet>(terminal)) {
            // The request waits for the remote side behind a window the user can cancel.
            std::string data;
            if (!RequestDevicesList(this, _RSRetrievingRemoteDevices(), *tcp, _RSCouldNotRetrieveDevicesList,
                                    DevicesListData, data))
                return;
            result = ReadRemoteDevicesList(data);
        } else if (auto mqtt = std::dynamic_pointer_cast<TCommunicationTerminalKivMQTT>(terminal)) {
            // The task holds its own copies of these shared pointers and of the terminal, so they
            // stay valid even if it runs on after this method has returned.
            auto texts = std::make_shared<std::vector<std::string>>();
            auto cancelled = std::make_shared<std::atomic<bool>>(false);
            // A Cancel while collecting still offers the devices received so far.
            if (!RunBehindProgress(
                    this, mqtt->Host, _RSRetrievingRemoteDevices(),
                    [mqtt, texts, cancelled](const std::atomic<bool>& cancelling) {
                        *texts = CollectRemoteDevicesPublications(*mqtt, cancelling);
                        *cancelled = cancelling.load();
                    },
                    CCollectedKeepMs))
                return;
            result = ReadRemoteDevicesPublications(*texts);
            // A cancelled list says so with what it holds, as the serial search does.
            if (*cancelled) {
                // Copied, not moved as at the end of the method, because the message below still
                // needs the size. The list is shown first, so the user sees the partial result
                // behind the message. With 3 devices received the text ends in that count; with
                // none the shorter text without a count is used.
                FRemoteDevices[kind] = result;
                FillDevicesTrees();
                UserInteraction().ShowMessage(
                    result.empty() ? Format(_RSMQTTListCancelled(), mqtt->Host, int(mqtt->Port))
                                   : Format(_RSMQTTListCancelledFound(), mqtt->Host, int(mqtt->Port), int(result.size())));
                return;
            }
        } else {
            // No terminal, or one of another kind: the stored lists and the grid stay as they are.
            return;
        }
        FRemoteDevices[kind] = std::move(result);
        FillDevicesTrees();
    }

    // Null means that nothing was fetched for this kind yet, which differs from a fetched but
    // empty list. Both callers show nothing in either case.
    const TRemoteDevices* SelectedList() const {
        const auto it = FRemoteDevices.find(SelectedClass());
        return it == FRemoteDevices.end() ? nullptr : &it->second;
    }

    // Clearing the box and adding its first item would each fire a change and rebuild the grid
    // from a half-filled box. Signals are therefore blocked and the change handler is called once
    // by hand at the end. The choice goes back to the first tree after each fill.
    void FillDevicesTrees() {
        DevicesTreesComboBox->blockSignals(true);
        DevicesTreesComboBox->clear();
        if (const TRemoteDevices* list = SelectedList())
            for (const TRemoteDevicesTree& tree : RemoteDevicesTrees(*list))
                DevicesTreesComboBox->addItem(QStr(tree.Caption), QVariant::fromValue<uint>(tree.ID));
        if (DevicesTreesComboBox->count() > 0) DevicesTreesComboBox->setCurrentIndex(0);
        DevicesTreesComboBox->blockSignals(false);
        DevicesTreesComboBoxChange();
    }

    // Keeps FRows and the grid in step: row r of the grid is FRows[r], which the other methods
    // rely on. If the list holds devices of trees 1, 2, 1 and tree 1 is chosen, the first and
    // third device become rows 0 and 1. With no list or no chosen tree both end up empty.
    void DevicesTreesComboBoxChange() {
        FRows.clear();
        StringGrid->clearContents();
        StringGrid->setRowCount(0);
        const TRemoteDevices* list = SelectedList();
        if (list && DevicesTreesComboBox->currentIndex() >= 0) {
            const uint32_t id = DevicesTreesComboBox->currentData().toUInt();
            for (const TRemoteDevice& device : *list)
                if (device.DeviceTreeID == id) FRows.push_back(device);
        }
        // The row count has to be set before the cells, since setItem ignores rows outside the
        // table. The table takes ownership of the items.
        StringGrid->setRowCount(int(FRows.size()));
        for (int r = 0; r < int(FRows.size()); ++r) {
            const TRemoteDevice& d = FRows[size_t(r)];
            int c = 0;
            // The order matches the headers given in the constructor. MarkUsedNumbers depends on
            // the number standing in column 1.
            for (const std::string* text : {&d.Name, &d.TechNumber, &d.CommunicationTerminal, &d.Note})
                StringGrid->setItem(r, c++, new QTableWidgetItem(QStr(*text)));
        }
        MarkUsedNumbers();
    }

    // A number some device of the program already has is drawn in dark goldenrod.
    void MarkUsedNumbers() {
        for (int r = 0; r < StringGrid->rowCount(); ++r)
            if (QTableWidgetItem* item = StringGrid->item(r, 1)) {
                const bool used = FindDeviceByTechNumber(FRows[size_t(r)].TechNumber) != nullptr;
                // Only a row whose state has changed is touched. This runs on each idle pass, and
                // setting the brush every time would cause needless change signals and repaints.
                // An empty brush brings back the default text colour.
                if (used != (item->foreground().color() == CExistingColor))
                    item->setForeground(used ? QBrush(CExistingColor) : QBrush());
            }
    }

    // Gives -1 when no whole row is selected; callers test for that before indexing FRows.
    int SelectedRow() const {
        const auto rows = StringGrid->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }

    // The state is derived anew from the rows and the program's devices, not tracked through
    // events, so it also follows devices added or removed elsewhere. Adding all is possible as
    // soon as one row has an unused number: with 5 rows of which 4 are used it stays enabled.
    void RemoteDevicesIdle() {
        DevicesTreesComboBox->setEnabled(DevicesTreesComboBox->count() > 0);
        const int row = SelectedRow();
        AddOneButton->setEnabled(row >= 0 && row < int(FRows.size()) &&
                                 !FindDeviceByTechNumber(FRows[size_t(row)].TechNumber));
        AddAllButton->setEnabled(std::any_of(FRows.begin(), FRows.end(), [](const TRemoteDevice& d) {
            return !FindDeviceByTechNumber(d.TechNumber);
        }));
        MarkUsedNumbers();
    }

    // Builds a device from a list row and the connection settings now in the frame. The number
    // goes into both the terminal and the device. Only one of the two casts can match, and the
    // frame has to yield a terminal, since it is dereferenced further down.
    std::unique_ptr<TDevice> NewRemoteDevice(const TRemoteDevice& row) const {
        std::unique_ptr<TDevice> device = TDevice::Create<TDeviceKivRemote>();
        device->Name = row.Name;
        std::shared_ptr<TCommunicationTerminal> terminal = NewTerminal();
        if (auto* tcp = dynamic_cast<TCommunicationTerminalKivEthernet*>(terminal.get())) tcp->TechNumber = row.TechNumber;
        if (auto* mqtt = dynamic_cast<TCommunicationTerminalKivMQTT*>(terminal.get())) mqtt->TechNumber = row.TechNumber;
        device->CommunicationTerminal = terminal;
        // Called once the terminal is in place, so that the device reacts to the new one. The poll
        // period is set after it and is not left to what this call may choose.
        device->OnCommunicationTerminalChanged();
        device->TechNumber = row.TechNumber;
        // The larger of the device's own minimum for this interface and the floor: a minimum of
        // 3000 gives 10000, a minimum of 15000 stays 15000.
        device->PollPeriod = std::max<int64_t>(device->MinimalPollPeriod(terminal->ClassType().ClassName),
                                               CRemotePollPeriodFloor);
        device->WriteStatistic = true;
        return device;
    }

    void AddOneButtonClick() {
        const int row = SelectedRow();
        if (row < 0 || row >= int(FRows.size())) return;
        std::unique_ptr<TDevice> device = NewRemoteDevice(FRows[size_t(row)]);
        // When the settings are not confirmed the device is dropped with its unique_ptr and
        // nothing has been added.
        if (!ShowDeviceCommonSettings(*device, false)) return;
        // Checked after the settings dialog and on the device itself, not on the row, so it covers
        // the number the device has at that point. It must also come before the move below, which
        // leaves the pointer empty.
        if (FindAttachedDeviceByTechNumber(FDevicesTreeFrame, device->TechNumber))
            throw EDeviceAlreadyExistsException(device->TechNumber);
        AddDeviceToDevicesTree(std::move(device), &FDevicesTreeFrame);
        MarkUsedNumbers();
    }

    // Numbers any device of the program has are skipped: technical numbers stay unique.
    void AddAllButtonClick() {
        // The loop runs over a copy, so a change of FRows while devices are being added cannot
        // invalidate the iteration.
        for (const TRemoteDevice& row : std::vector<TRemoteDevice>(FRows)) {
            // Looked up anew on each pass, not once beforehand, so devices added by earlier passes
            // count too. Unlike the single add, a used number is skipped silently and no settings
            // dialog is shown.
            if (FindDeviceByTechNumber(row.TechNumber)) continue;
            AddDeviceToDevicesTree(NewRemoteDevice(row), &FDevicesTreeFrame);
            MarkUsedNumbers();
        }
    }

    TDevicesTreeFrame& FDevicesTreeFrame;
    // The last list fetched for each terminal class. It lives as long as the dialog, so opening
    // the wizard again starts without lists.
    std::map<const TCommunicationTerminalClass*, TRemoteDevices> FRemoteDevices;
    // Copies of the devices of the chosen tree, in grid order. Being copies, they do not depend on
    // the stored list, which a refresh replaces.
    std::vector<TRemoteDevice> FRows;
};

// --- one remote device -------------------------------------------------------------------------

class TSelectRemoteDeviceForm : public QDialog {
public:
    // Sets up a flat list under a combo box of remote windows. OK starts disabled and follows the
    // selection once Execute runs.
    TSelectRemoteDeviceForm() : QDialog(ActingWindow()) {
        setObjectName("SelectRemoteDeviceForm");
        setWindowTitle(QStr(_RSRemoteDevices()));
        DevicesTreesComboBox = Named(new QComboBox(this), "DevicesTreesComboBox");
        TreeView = Named(new QTreeWidget(this), "TreeView");
        TreeView->setHeaderHidden(true);
        TreeView->setRootIsDecorated(false);
        QHBoxLayout* buttons = NewOKCancelRow(*this, OKButton, CancelButton);
        OKButton->setDefault(true);
        OKButton->setEnabled(false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(DevicesTreesComboBox);
        layout->addWidget(TreeView, 1);
        layout->addLayout(buttons);
        resize(430, 350);
        setMinimumSize(430, 350);
        connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
        connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
        connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this] { DevicesTreesComboBoxChange(); });
        // The selection is tested because this path bypasses the OK button and its enabled state.
        connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this] {
            if (!TreeView->selectedItems().isEmpty()) accept();
        });
        TranslateWidgets(*this, "TSelectRemoteDeviceForm");
    }

    // Puts the devices of all windows into the tree at once, hidden and tagged with their window's
    // index; the combo box then decides which are visible. Windows with 2 and 1 devices give the
    // tags 0, 0, 1, and index 0 shows the first two. Nodes from an earlier call are not removed,
    // so it is meant to run once per form.
    void FillRemoteDevicesTree(const std::string& json) {
        DevicesTreesComboBox->blockSignals(true);
        DevicesTreesComboBox->clear();
        const std::vector<TRemoteDevicesWindow> windows = ReadRemoteDevicesWindows(json);
        for (int w = 0; w < int(windows.size()); ++w) {
            DevicesTreesComboBox->addItem(QStr(windows[size_t(w)].Caption));
            for (const TRemoteDevice& device : windows[size_t(w)].Devices) {
                auto* node = new QTreeWidgetItem(TreeView);
                node->setText(0, QStr(Format("%s {%s}", device.Name, device.TechNumber)));
                node->setIcon(0, DevicesTreeIcon(DevicesTreeImages::Device));
                node->setData(0, Qt::UserRole, w);
                node->setHidden(true);
                // The raw name and number are kept by node, so they need not be parsed back out of
                // the "name {number}" caption, which would be ambiguous for names containing
                // braces.
                FDevicesData[node] = {device.Name, device.TechNumber};
            }
        }
        if (DevicesTreesComboBox->count() > 0) DevicesTreesComboBox->setCurrentIndex(0);
        DevicesTreesComboBox->blockSignals(false);
        DevicesTreesComboBoxChange();
    }

    // Writes the two results only when it returns true. On a cancel or an empty selection they are
    // left untouched, which is why SelectRemoteDevice clears them first.
    bool Execute(std::string& name, std::string& techNumber) {
        TDialogIdleHandler idle(this, [this] { OKButton->setEnabled(!TreeView->selectedItems().isEmpty()); });
        if (!ExecuteCentred(*this)) return false;
        const auto selected = TreeView->selectedItems();
        const auto it = selected.isEmpty() ? FDevicesData.end() : FDevicesData.find(selected.first());
        if (it == FDevicesData.end()) return false;
        name = it->second.first;
        techNumber = it->second.second;
        return true;
    }

private:
    // Relies on the combo index being equal to the window index stored in the nodes.
    void DevicesTreesComboBoxChange() {
        const int current = DevicesTreesComboBox->currentIndex();
        for (int i = 0; i < TreeView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = TreeView->topLevelItem(i);
            const bool shown = node->data(0, Qt::UserRole).toInt() == current;
            node->setHidden(!shown);
            // A hidden node that stayed selected would keep OK enabled and could be returned as
            // the choice without being visible.
            if (!shown) node->setSelected(false);
        }
    }

    QComboBox* DevicesTreesComboBox;
    QTreeWidget* TreeView;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    // The keys are nodes owned by TreeView; the map only points at them.
    std::map<QTreeWidgetItem*, std::pair<std::string, std::string>> FDevicesData;
};

}  // namespace

// May be called repeatedly: the strings are registered once, while the hook is merely set again to
// the same function.
void RegisterAddKivDeviceForm() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterRemoteDevicesStrings();
        RegisterDeviceAdditionStrings();
        RegisterServiceSettingsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceAlreadyExists, "Device with technological number %s already exists!"},
            {&_RSRemoteDevices, "Remote computer devices"},
            {&_RSRetrievingRemoteDevices, "Retrieving the remote devices list..."},
            {&_RSMQTTListCancelledFound, "The device list of the MQTT broker %s:%d was cancelled; devices received: %d."},
        });
        // Each key joins the form name passed to TranslateWidgets, the object name of the widget
        // and the property: TAddKivDeviceForm, RefreshButton, Text. Renaming an object in a
        // constructor therefore means renaming its key here. The picker's caption has no key
        // because it comes from a resource string.
        RegisterEnglishUIStrings({
            {"TAddKivDeviceFormAddKivDeviceFormCaption", "New remote Varno Scopia devices wizard"},
            {"TAddKivDeviceFormRefreshButtonText", "Update"},
            {"TAddKivDeviceFormRefreshButtonHint", "Update remote device list from the server"},
            {"TAddKivDeviceFormAddOneButtonText", "Add one"},
            {"TAddKivDeviceFormAddOneButtonHint", "Add selected device"},
            {"TAddKivDeviceFormAddAllButtonText", "Add all"},
            {"TAddKivDeviceFormAddAllButtonHint", "Add all devices"},
            {"TSelectRemoteDeviceFormCancelButtonText", "Cancel"},
        });
    });
    // Through this hook the wizard can be opened by code that does not include this unit.
    DevicesTreeRunners().ShowAddKivDeviceForm = ShowAddKivDeviceForm;
}

void ShowAddKivDeviceForm(TDevicesTreeFrame& treeFrame) {
    TAddKivDeviceForm form(treeFrame);
    // The grid's headers in the current language.
    if (TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English)
        form.StringGrid->setHorizontalHeaderLabels({"Device", "Technological number", "Communication terminal", "Notes"});
    // The columns share the width equally: the window opens wide enough for the longest header.
    const QFontMetrics metrics(form.StringGrid->horizontalHeader()->font());
    int widest = 0;
    for (int i = 0; i < form.StringGrid->columnCount(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(form.StringGrid->horizontalHeaderItem(i)->text()));
    // Allows 32 pixels of padding per column and 60 for the rest of the window. A widest header of
    // 150 with 4 columns gives 182 * 4 + 60 = 788, more than the initial 640, so the window grows.
    // One of 100 gives 588 and the width stays. The headers must already be in their final
    // language when they are measured.
    const int width = (widest + 32) * form.StringGrid->columnCount() + 60;
    if (form.width() < width) form.resize(width, form.height());
    form.Execute();
}

bool SelectRemoteDevice(const std::string& json, std::string& name, std::string& techNumber) {
    // Cleared before anything else, so the caller finds both empty whichever way the choice fails.
    name.clear();
    techNumber.clear();
    TSelectRemoteDeviceForm form;
    form.FillRemoteDevicesTree(json);
    return form.Execute(name, techNumber);
}

}  // namespace varno
