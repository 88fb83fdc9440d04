// The device list window on the desktop under the offscreen platform: what the tree shows, the
// menus and their rules, the commands with their rights, files and journal entries, the copy,
// cut and paste keys, the SD-card command and the recalculation.
#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QInputDialog>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <QToolButton>
#include <QTreeWidget>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/RemovableDriveUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

namespace Img = DevicesTreeImages;

// A device whose structure may be fixed by its class, and which may serve others as data source.
class TTreeTestDevice : public TServedDevice {
public:
    // A plain flag, so a test can lock the structure after the helper has built the device with
    // its channels.
    bool Fixed = false;
    bool IsFixed() const override { return Fixed; }
};

class TSourceTestDevice : public TTreeTestDevice, public IDataSource {
public:
    // The deletion test needs the interface and the GUID, not data, so the source reports no
    // clients' data and no devices on air.
    int32_t ClientDataCount(int32_t) override { return 0; }
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t) override { return {}; }
    bool PeekClientData(int32_t, std::shared_ptr<const TClientData>&) override { return false; }
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>&) override { return false; }
};

class DevicesTreeWidgetTest : public TMainFormTest {
protected:
    // The runners, which decide what the menus offer, are emptied before the main form builds its
    // window. The list window used by the tests is the first one the form opens, and its widget is
    // looked up once and kept.
    void SetUp() override {
        TMainFormTest::SetUp();
        // The window's rules with only the dialogs each test installs.
        DevicesTreeRunners() = {};
        // This setting gives the Russian texts that the tests compare with. It has to be on disk
        // before the main form starts.
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        FWidget = WidgetOf(FWindow);
        ASSERT_NE(FWidget, nullptr);
    }
    // The runners, the program's clipboard and the drive root are shared by the whole process.
    // Runners installed by the tests may capture local variables by reference, so they are dropped
    // before the form is shut down and before another test could call them.
    void TearDown() override {
        DevicesTreeRunners() = {};
        GClipboard() = {};
        TMainFormTest::TearDown();
        SetRemovableDrivesRoot("");
    }
    // Gives null when the frame's widget is not a device list, so callers that may meet that case
    // check the result.
    static TDevicesTreeFrameWidget* WidgetOf(TDevicesTreeFrame* frame) {
        return dynamic_cast<TDevicesTreeFrameWidget*>(AttachableFrameWidget(*frame));
    }

    // Builds a device with the given number of channels, one parameter in each, and hands it to
    // the global list. The channels exist before the file is saved and the database is
    // initialised, so both cover them. With a null window the device belongs to no tree until the
    // caller attaches it.
    template <typename T = TTreeTestDevice>
    T* AddDevice(const std::string& name, const std::string& techNumber, int channels,
                 TDevicesTreeFrame* window, const std::string& guid = {}) {
        auto created = TDevice::Create<T>();
        T* device = created.get();
        // The GUID is set before saving because the configuration file is named after it. Tests
        // pass one when they must find the device again after it has been freed.
        if (!guid.empty()) device->GUID = StringToGUID(guid);
        device->Name = name;
        device->TechNumber = techNumber;
        for (int i = 0; i < channels; ++i) {
            // The names count from 1: three channels give "Канал 1" to "Канал 3". The test that
            // adds a channel relies on this when it expects the proposal "Канал 4".
            TChannel* channel = device->AddChannel(Format("Канал %d", i + 1));
            device->AddDouble(channel, Format("Температура %d", i + 1), 1)->Symbol = "T";
        }
        GDevices->Append(std::move(created));
        TDevice::SaveDevice(*device);
        device->InitializeDatabase();
        if (window) {
            // Attaching adds the node, and saving the tree writes the window's own file. The move
            // and delete tests look for the "Device0" section there.
            window->Attach(device);
            window->SaveDevicesTree();
        }
        return device;
    }

    // Opens the object's menu as a right click does and returns it.
    QMenu* Popup(TDevicesTreeFrameWidget* widget, const IGUIDAble* object, Qt::KeyboardModifiers keys = {}) {
        QTreeWidgetItem* item = object ? widget->ItemOf(object) : widget->AllDevicesItem();
        EXPECT_NE(item, nullptr);
        // The press both updates the items for this node and opens the menu. The menu is closed
        // straight away, and the state of its actions stays readable afterwards.
        widget->NodeMouseDown(item, keys, QPoint(10, 10));
        // The object's dynamic type picks the menu: a device, then a channel, and anything else
        // counts as a parameter. A null object stands for the root node.
        QMenu* menu = object ? (dynamic_cast<const TDevice*>(object)    ? widget->DevicePopupMenu()
                                : dynamic_cast<const TChannel*>(object) ? widget->ChannelPopupMenu()
                                                                        : widget->ParameterPopupMenu())
                             : widget->AllDevicesPopupMenu();
        menu->close();
        return menu;
    }
    // Reads the action's own flag, as the last opened menu left it. After changing a device or a
    // runner, the menu must be opened again before asking.
    bool Shown(const char* item) const { return FWidget->Item(item)->isVisible(); }
    bool Enabled(const char* item) const { return FWidget->Item(item)->isEnabled(); }

    // Opens the database on a separate read-only connection, so it sees what was really written to
    // the file. In the rows of table_info the second column, index 1, holds the name. If the file
    // cannot be opened, the list is empty, and the handle is closed in that case too.
    std::vector<std::string> ColumnsOf(const TDevice& device) {
        std::vector<std::string> columns;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(device.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA table_info(STATISTIC)", -1, &statement, nullptr);
            while (statement && sqlite3_step(statement) == SQLITE_ROW)
                columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return columns;
    }
    // Texts of the journal entries handed to the main window so far.
    int JournalCount(const std::string& text) {
        // Entries reach the main window through the event loop, so pending events are processed
        // before counting. Only an entry with exactly this text counts.
        Pump();
        int count = 0;
        for (const TJournalEntry& entry : FForm->LastEvents()) count += entry.Text == text;
        return count;
    }
    // A logged user with only the rights given, who may see every window.
    TUser* LogIn(std::initializer_list<TUserPermission> rights) {
        // The pointer returned stays good when more users are added, because the list holds them
        // by unique_ptr. Tests that need the restriction lifted clear the list again, and commands
        // then run without a user's rights being asked.
        auto user = std::make_unique<TUser>();
        user->Name = "Оператор";
        user->AllObjects = true;
        user->Logged = true;
        for (TUserPermission right : rights) user->Permissions.set(size_t(right));
        GUsers->push_back(std::move(user));
        return GUsers->back().get();
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrameWidget* FWidget = nullptr;
};

TEST_F(DevicesTreeWidgetTest, TheWindowShowsItsToolBarAndGlowsWhileEmpty) {
    const char* hints[][2] = {
        {"StartExchangeSpeedButton", "Запустить опрос всех активных приборов"},
        {"StopExchangeSpeedButton", "Остановить опрос всех приборов"},
        {"UnfoldTreeSpeedButton", "Развернуть дерево приборов"},
        {"FoldTreeSpeedButton", "Свернуть дерево приборов"},
        {"AddDeviceSpeedButton", "Добавить новый прибор в список"},
        {"AddKivRemoteDevicesSpeedButton", "Добавить удалённые приборы Varno Scopia в список"},
        {"CopyPasteElementSpeedButton", "Копирование и вставка приборов"}};
    for (const auto& [name, hint] : hints) {
        QToolButton* button = FWidget->SpeedButton(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(StdStr(button->toolTip()), hint);
    }
    EXPECT_EQ(StdStr(FWidget->AllDevicesItem()->text(0)), "Все приборы");
    // The glow belongs to the empty list and must stop as soon as the first device is attached,
    // which is checked further down.
    EXPECT_TRUE(FWidget->Glowing());
    // Without its wizard the add button stays away.
    EXPECT_FALSE(FWidget->SpeedButton("AddDeviceSpeedButton")->isVisibleTo(FWidget));
    // An installed runner is enough to bring the button back. It returns no device and is not
    // called in this test.
    DevicesTreeRunners().ShowAddDeviceForm = [](ICommunicationTerminalSettingsFrameHelper&) {
        return std::unique_ptr<TDevice>();
    };
    AddDevice("Котёл", "00012345", 1, FWindow);
    EXPECT_FALSE(FWidget->Glowing());
    // The button follows the runner during event processing, so it is checked after a pump.
    // isVisibleTo asks whether it would show with the list widget, whether or not that widget is
    // on screen.
    Pump();
    EXPECT_TRUE(FWidget->SpeedButton("AddDeviceSpeedButton")->isVisibleTo(FWidget));
}

TEST_F(DevicesTreeWidgetTest, PollingStatesShowAsTheirLights) {
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow);
    // The cast relies on the helper having made the channel's parameter with AddDouble.
    auto* parameter = static_cast<TMeasuredDoubleParameter*>(device->Channels[0]->Parameters[0].get());
    EXPECT_EQ(ImageIndexOf(FWidget->ItemOf(device)), Img::Device);

    // Being polled without an exchange in progress gives the black light. The same device without
    // polling has just shown its plain device picture.
    device->Polled = true;
    FWindow->Update(device);
    EXPECT_EQ(ImageIndexOf(FWidget->ItemOf(device)), Img::BlackLight);

    device->PollInProcess = true;
    FWindow->Update(device);
    EXPECT_EQ(ImageIndexOf(FWidget->ItemOf(device)), Img::YellowLight);
    EXPECT_EQ(StdStr(FWidget->ItemOf(device)->text(0)), "Котёл");

    device->PollInProcess = false;
    // An error shows once a poll has taken place: the light turns red and the error text is added
    // to the name in braces.
    device->Poll(NowUnixMs());
    device->Error = true;
    device->ErrorString = "Ошибка связи!";
    FWindow->Update(device);
    EXPECT_EQ(ImageIndexOf(FWidget->ItemOf(device)), Img::RedLight);
    EXPECT_EQ(StdStr(FWidget->ItemOf(device)->text(0)), "Котёл {Ошибка связи!}");

    device->DropErrors();
    // The value lies above the limit of 25 with the direction up, so both thresholds are exceeded.
    // The value is set first because Proceed works on the parameter's current value.
    parameter->Value = 93.4;
    // Medium is added before High, so the red flag shows that the more significant threshold
    // decides the picture.
    for (auto significance : {TThresholdSignificance::Medium, TThresholdSignificance::High}) {
        auto threshold = parameter->CreateThreshold();
        auto* numeric = dynamic_cast<TDoubleThreshold*>(threshold.get());
        numeric->Direction = TThresholdDirection::Up;
        numeric->Value = 25;
        numeric->Significance = significance;
        numeric->Proceed();
        parameter->Thresholds.push_back(std::move(threshold));
    }
    FWindow->Update(device);
    EXPECT_EQ(ImageIndexOf(FWidget->ItemOf(parameter)), Img::RedFlag);
    EXPECT_EQ(StdStr(FWidget->ItemOf(parameter)->text(0)), parameter->ValueAndShortName());
    EXPECT_EQ(FWidget->RunningAnimation(parameter), "UpdateFontColorAnimation");
    // The thresholds picture sits at the right of the parameter's line.
    QWidget* images = FWidget->TreeView()->itemWidget(FWidget->ItemOf(parameter), 1);
    ASSERT_NE(images, nullptr);
    EXPECT_NE(images->findChild<QLabel*>("ActiveThresholdsImage"), nullptr);

    FWidget->resize(420, 300);
    // The parameter's line must be unfolded and laid out before the picture is taken, or it would
    // not appear in it.
    FWindow->AllDevicesNode().ExpandAll();
    FWindow->Update(device);
    const QImage grab = FWidget->RenderToImage();
    // QImage refuses to save an empty image, so a successful save also shows that something was
    // rendered.
    EXPECT_TRUE(grab.save(QStr(FFolder.File("devices-tree.png"))));
    // The picture a person looks at, when asked for.
    if (const char* folder = std::getenv("VARNO_SCREENSHOTS"))
        grab.save(QStr(JoinPath(folder, "devices-tree.png")));
}

struct TMenuCase {
    const char* Name;
    bool Polled;
    bool Fixed;
    int Channels;
    Qt::KeyboardModifiers Keys;
    // The two lists name only the items that matter for the case. Items left out are not checked,
    // which keeps a case valid when a menu gains an item.
    std::vector<std::pair<const char*, bool>> Visible;
    std::vector<std::pair<const char*, bool>> Enabled;
    // Picks the first channel's menu in place of the device's. It comes last with a default, so
    // device cases can leave it out.
    bool OnChannel = false;
};

TEST_F(DevicesTreeWidgetTest, MenusFollowTheDeviceState) {
    const TMenuCase cases[] = {
        {"polled device",
         true,
         false,
         1,
         {},
         {{"DeviceStartPollMenuItem", false},
          {"DeviceStopPollMenuItem", true},
          {"DeviceInformationMenuItem", false}},
         {{"DeviceActiveMenuItem", false},
          {"DeviceSettingsMenuItem", false},
          {"DeleteDeviceMenuItem", false}}},
        {"stopped device",
         false,
         false,
         1,
         {},
         {{"DeviceStartPollMenuItem", true}, {"DeviceStopPollMenuItem", false}, {"AddChannelMenuItem", true}},
         {{"DeviceActiveMenuItem", true}, {"DeleteDeviceMenuItem", true}}},
        {"ctrl right click", false, false, 1, Qt::ControlModifier, {{"DeviceInformationMenuItem", true}}, {}},
        {"fixed device", false, true, 1, {}, {{"AddChannelMenuItem", false}}, {}},
        {"fixed one channel", false, true, 1, {}, {{"ChannelActiveMenuItem", false}}, {}, true},
        {"fixed two channels", false, true, 2, {}, {{"ChannelActiveMenuItem", true}}, {}, true},
        {"channel ctrl",
         false,
         false,
         1,
         Qt::ControlModifier,
         {{"ChannelInformationMenuItem", true}},
         {},
         true},
        {"channel of polled device", true, false, 1, {}, {}, {{"RenameChannelMenuItem", false}}, true},
    };
    int n = 0;
    for (const TMenuCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new device per case keeps the cases apart. The number is padded to eight digits, so
        // the first one gets "00000001".
        auto* device = AddDevice(Format("Прибор %d", ++n), Format("%.8d", n), c.Channels, FWindow);
        // Both flags are set after the device has been built, saved and attached. The menu reads
        // them when it opens, so no tree update is needed in between.
        device->Fixed = c.Fixed;
        device->Polled = c.Polled;
        // The cast gives both branches of the conditional the same pointer type. Without it a
        // channel pointer and a device pointer have no common type to choose.
        Popup(FWidget, c.OnChannel ? static_cast<IGUIDAble*>(device->Channels[0].get()) : device, c.Keys);
        for (const auto& [item, visible] : c.Visible) EXPECT_EQ(Shown(item), visible) << item;
        for (const auto& [item, enabled] : c.Enabled) EXPECT_EQ(Enabled(item), enabled) << item;
    }
}

TEST_F(DevicesTreeWidgetTest, ARightClickSelectsTheNodeAndCtrlAddsInformation) {
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow);
    QTreeWidget* tree = FWidget->TreeView();
    QTreeWidgetItem* item = FWidget->ItemOf(device);
    const QPoint at = tree->visualItemRect(item).center();
    // The press goes through the viewport, whose coordinates visualItemRect uses, and so takes the
    // same way as a real click, unlike Popup, which calls the handler itself.
    QTest::mousePress(tree->viewport(), Qt::RightButton, Qt::ControlModifier, at);
    EXPECT_EQ(tree->currentItem(), item);
    EXPECT_TRUE(FWidget->DevicePopupMenu()->isVisible());
    EXPECT_TRUE(Shown("DeviceInformationMenuItem"));
    FWidget->DevicePopupMenu()->close();
    // The same node is opened again without Ctrl. The information item must disappear, so its
    // visibility is worked out at each opening and does not stick.
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
    EXPECT_FALSE(Shown("DeviceInformationMenuItem"));
    FWidget->DevicePopupMenu()->close();

    // A press on a status picture is a press on the tree at that place.
    auto* parameter = device->Channels[0]->Parameters[0].get();
    auto threshold = parameter->CreateThreshold();
    parameter->Thresholds.push_back(std::move(threshold));
    // The parameter's line has to be unfolded and updated before it can carry the status picture
    // that is looked up below.
    FWindow->FindNode(device)->ExpandAll();
    FWindow->Update(device);
    Pump();
    QWidget* images = tree->itemWidget(FWidget->ItemOf(parameter), 1);
    ASSERT_NE(images, nullptr);
    auto* picture = images->findChild<QLabel*>("ActiveThresholdsImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(StdStr(picture->toolTip()), "Есть активные пороговые значения");
    // The position is relative to the picture, not to the tree. The selection and the menu checked
    // next show that the press was carried over to the parameter's line behind it.
    QTest::mousePress(picture, Qt::RightButton, {}, picture->rect().center());
    EXPECT_EQ(tree->currentItem(), FWidget->ItemOf(parameter));
    EXPECT_TRUE(FWidget->ParameterPopupMenu()->isVisible());
    FWidget->ParameterPopupMenu()->close();
}

TEST_F(DevicesTreeWidgetTest, ItemsWhoseDialogIsMissingStayHidden) {
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow);
    Popup(FWidget, device);
    EXPECT_FALSE(Shown("CommonSettingsMenuItem"));
    // The main window offers the temporary grid and chart of the device, one of each.
    EXPECT_TRUE(Shown("ViewDeviceGridStatisticMenuItem"));
    EXPECT_TRUE(Shown("ViewDeviceChartStatisticMenuItem"));
    FWidget->ViewDeviceGridStatisticMenuItemClick();
    // The count includes the device list's own tab: one before, two with the grid, three with the
    // chart. The second chart click adds nothing, because the device's existing chart is used
    // again.
    EXPECT_EQ(TabCaptions().size(), 2u);
    FWidget->ViewDeviceChartStatisticMenuItemClick();
    EXPECT_EQ(TabCaptions().size(), 3u);
    FWidget->ViewDeviceChartStatisticMenuItemClick();
    EXPECT_EQ(TabCaptions().size(), 3u);
    // The item appears because a dialog is installed, whatever that dialog returns. The menu is
    // opened again, since the earlier check left the item hidden.
    DevicesTreeRunners().ShowDeviceCommonSettings = [](TDevice&, bool) { return false; };
    Popup(FWidget, device);
    EXPECT_TRUE(Shown("CommonSettingsMenuItem"));
    Popup(FWidget, nullptr);
    EXPECT_FALSE(Shown("AddDeviceMenuItem"));
    EXPECT_TRUE(Shown("ReadStatisticFromSDCardMenuItem"));
}

// No OPC client here: an OPC device's item offers no OPC settings, even with their dialog at hand.
TEST_F(DevicesTreeWidgetTest, TheOPCSettingsItemStaysHidden) {
    RegisterDeviceOPCClasses();
    int opened = 0;
    // The comma expression counts the call and then reports that nothing was accepted. The counter
    // must still be 0 at the end.
    DevicesTreeRunners().ShowParameterOPCSettings = [&opened](TMeasuredParameter&) { return ++opened, false; };
    DevicesTreeRunners().ShowParameterReadSettings = [](TMeasuredParameter&) { return false; };
    auto created = TDevice::Create<TDeviceOPC>();
    TDevice* device = created.get();
    device->Name = "SCADA";
    device->TechNumber = "00000077";
    // The device is put together by hand because the helper makes double parameters of another
    // kind. It is appended and attached, but this test does not save it to a file.
    device->Channels.push_back(std::make_unique<TChannel>(device));
    TChannel* channel = device->Channels.back().get();
    channel->Name = "Котельная";
    auto item = std::make_unique<TOPCDoubleParameter>(channel);
    item->Name = "T1";
    item->ItemID = "Plant.Boiler.T1";
    TParameter* parameter = item.get();
    channel->Parameters.push_back(std::move(item));
    GDevices->Append(std::move(created));
    FWindow->Attach(device);
    Popup(FWidget, parameter);
    EXPECT_FALSE(Shown("OPCSettingsMenuItem"));
    EXPECT_FALSE(Shown("ReadSettingsMenuItem"));
    // Triggering the hidden action must not reach the dialog either, which the counter shows.
    FWidget->Item("OPCSettingsMenuItem")->trigger();
    EXPECT_EQ(opened, 0);
}

TEST_F(DevicesTreeWidgetTest, DeletingADeviceRemovesItsFilesAndJournalsIt) {
    // The GUID is fixed because the device is gone after the command. The test then looks it up by
    // the text and not through the pointer.
    auto* device = AddDevice("Котёл", "00012345", 2, FWindow, "{00012345-0000-4000-8000-000000000001}");
    // Both paths are copied while the device still exists, and the assertions that follow make
    // sure there are files to remove.
    const std::string config = device->ConfigFile();
    const std::string database = device->DatabaseFile();
    ASSERT_TRUE(FileExists(config));
    ASSERT_TRUE(FileExists(database));
    FWidget->SetPopupComponent(FWidget->ItemOf(device));
    FScript->Add([](QDialog& dialog) {
        // Ticking the boxes asks for the stored files to be removed too, which the test checks
        // right after the command.
        for (auto* box : dialog.findChildren<QCheckBox*>()) box->setChecked(true);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    FWidget->DeleteDeviceMenuItemClick();
    EXPECT_FALSE(FileExists(config));
    EXPECT_FALSE(FileExists(database));
    EXPECT_EQ(FindDeviceByGUID(StringToGUID("{00012345-0000-4000-8000-000000000001}")), nullptr);
    // A new ini object reads the file from disk, so this proves the window's tree was saved
    // without the device and not merely redrawn.
    TMemIniFile tree(FWindow->ConfigFile());
    EXPECT_FALSE(tree.SectionExists("Device0"));
    EXPECT_EQ(FWidget->AllDevicesItem()->childCount(), 0);
    EXPECT_TRUE(WaitForJournalText("Удалён прибор \"Котёл\" {00012345}"));
}

TEST_F(DevicesTreeWidgetTest, ADataSourceAsksTwiceAndDecliningKeepsIt) {
    auto* source = AddDevice<TSourceTestDevice>("Источник", "00000001", 1, FWindow);
    auto* client = AddDevice("Клиент", "00000002", 1, FWindow);
    auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
    // The client's terminal names the source by GUID. This link is what brings up the second
    // question.
    terminal->DataSource = source->GUID;
    client->CommunicationTerminal = terminal;
    FWidget->SetPopupComponent(FWidget->ItemOf(source));
    FScript->Add([](QDialog& dialog) {
        for (auto* box : dialog.findChildren<QCheckBox*>()) box->setChecked(true);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    // The answers are used in the order they were added: first the deletion dialog is accepted,
    // then the question about the data source is declined.
    FScript->Add(Press(QMessageBox::No));
    FWidget->DeleteDeviceMenuItemClick();
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(FScript->Messages.back(), _RSDeviceIsDataSource());
    // The first dialog had been accepted with its boxes ticked, yet declining the second must
    // leave the device in the list and its file on disk.
    EXPECT_EQ(FindDeviceByGUID(source->GUID), source);
    EXPECT_TRUE(FileExists(source->ConfigFile()));
}

TEST_F(DevicesTreeWidgetTest, AddingAChannelProposesTheNextNumberAndAddsItsColumn) {
    auto* device = AddDevice("Котёл", "00012345", 3, FWindow);
    FWidget->SetPopupComponent(FWidget->ItemOf(device));
    std::string proposed;
    // The callback receives the text the prompt proposed before it is replaced by the answer. With
    // three channels the proposal is number 4.
    FScript->Add(Input("Обратка", [&](const std::string& text) { proposed = text; }));
    FWidget->AddChannelMenuItemClick();
    EXPECT_EQ(proposed, "Канал 4");
    ASSERT_EQ(device->Channels.size(), 4u);
    const TChannel* added = device->Channels.back().get();
    EXPECT_EQ(added->Name, "Обратка");
    const auto columns = ColumnsOf(*device);
    // A channel has a column of its own for comments. The table was created for three channels, so
    // the command has to extend it.
    EXPECT_NE(std::find(columns.begin(), columns.end(), added->CommentFieldName()), columns.end());
    ASSERT_NE(FWidget->ItemOf(added), nullptr);
    EXPECT_TRUE(FWidget->ItemOf(device)->isExpanded());
    // The file is read without any explicit save in the test, so the command itself must have
    // written the new channel.
    EXPECT_NE(FFolder.ReadFile("varnoscopia/devices/" + device->GUID.ToString() + ".ini").find("Обратка"),
              std::string::npos);

    // Any text, also an empty one, is a channel's name.
    FWidget->SetPopupComponent(FWidget->ItemOf(added));
    FScript->Add(Input(""));
    FWidget->RenameChannelMenuItemClick();
    EXPECT_EQ(device->Channels.back()->Name, "");
}

TEST_F(DevicesTreeWidgetTest, CutInOneWindowAndPasteInAnotherMovesTheDevice) {
    FWindow->SetCaption("A");
    FWindow->OnRename();
    // The second list is owned by the application's frames, then hooked to the main form and
    // attached as a tab. Only after that is its widget asked for.
    auto* b = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
    b->SetCaption("B");
    b->OnRename();
    FForm->HookAttachableFrame(b);
    FForm->AttachFrame(b, true);
    TDevicesTreeFrameWidget* widgetB = WidgetOf(b);
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow, "{00012345-0000-4000-8000-000000000002}");

    FWidget->TreeView()->setCurrentItem(FWidget->ItemOf(device));
    // These calls go straight to the key handler, so focus and active window play no part. The
    // fixture for pressed keys below covers that way.
    FWidget->TreeViewKeyDown(Qt::Key_X, Qt::ControlModifier);
    // A cut removes nothing yet. The node stays in its window and is marked by an animation until
    // the paste is confirmed.
    EXPECT_EQ(FWidget->RunningAnimation(device), "CutFontColorAnimation");
    FScript->Add(Press(QMessageBox::Yes));
    widgetB->TreeView()->setCurrentItem(widgetB->AllDevicesItem());
    widgetB->TreeViewKeyDown(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FScript->Messages.back(), "Переместить прибор \"Котёл\" в другое окно списка устройств \"B\"?");
    EXPECT_EQ(FWindow->FindNode(device), nullptr);
    EXPECT_NE(b->FindNode(device), nullptr);
    EXPECT_NE(widgetB->ItemOf(device), nullptr);
    // Both windows' files are read afresh: the section has left the first and appeared in the
    // second, so the move survives a restart.
    EXPECT_FALSE(TMemIniFile(FWindow->ConfigFile()).SectionExists("Device0"));
    EXPECT_EQ(TMemIniFile(b->ConfigFile()).ReadString("Device0", "GUID", ""), device->GUID.ToString());
    EXPECT_TRUE(WaitForJournalText("Прибор \"Котёл\" {00012345} перенесён из окна \"A\" в окно \"B\""));
    // The entry has already arrived when it is counted, so a count of 1 rules out a second entry
    // for the same move.
    EXPECT_EQ(JournalCount("Прибор \"Котёл\" {00012345} перенесён из окна \"A\" в окно \"B\""), 1);
}

// The copy, cut and paste keys pressed as a user presses them, on the tree inside its window:
// each press runs its command once, whether the window is a tab or a detached window.
class DevicesTreeKeysTest : public DevicesTreeWidgetTest {
protected:
    // Two windows stand as tabs, A with both devices and B empty. The order of the devices
    // matters: the boiler is the first line below the root, which the arrow key test relies on.
    void SetUp() override {
        DevicesTreeWidgetTest::SetUp();
        FWindow->SetCaption("A");
        FWindow->OnRename();
        FOther = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
        FOther->SetCaption("B");
        FOther->OnRename();
        FForm->HookAttachableFrame(FOther);
        FForm->AttachFrame(FOther, true);
        FOtherWidget = WidgetOf(FOther);
        FBoiler = AddDevice("Котёл", "00012345", 1, FWindow);
        FHeater = AddDevice("Бойлер", "00012346", 1, FWindow);
    }
    void Detach(TAttachableFrame* frame) {
        // The menu command acts on the tab chosen as the popup component, so the tab is set first,
        // as a right click on it would do.
        FForm->SetPopupComponent(FForm->FindTabItemOfFrame(frame));
        FForm->DeattachFromMainFormMenuItemClick();
        // A failed ASSERT leaves only this helper. The test itself goes on, so callers that need
        // the window look it up again.
        ASSERT_NE(FForm->FindContainerFormOfFrame(frame), nullptr);
        Pump();
    }
    // Selects the object's node (the root for nullptr) and presses Ctrl with Key on the tree.
    static void PressKey(TDevicesTreeFrameWidget* widget, const IGUIDAble* object, Qt::Key key) {
        QTreeWidgetItem* item = object ? widget->ItemOf(object) : widget->AllDevicesItem();
        ASSERT_NE(item, nullptr);
        // The command works on the current node, so the selection has to come before the key: for
        // a copy it is the source, for a paste the target.
        widget->TreeView()->setCurrentItem(item);
        widget->TreeView()->setFocus();
        QTest::keyClick(widget->TreeView(), key, Qt::ControlModifier);
    }
    // The same key held down: what the keyboard repeats after the first press.
    static void Repeat(TDevicesTreeFrameWidget* widget, Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            // The last argument marks the event as an automatic repeat, which is how a held key
            // differs from several separate presses.
            QKeyEvent repeated(QEvent::KeyPress, key, Qt::ControlModifier, QString(), true);
            QCoreApplication::sendEvent(widget->TreeView(), &repeated);
        }
    }
    // The text is taken from the channel after it has been added, since its path is known only
    // from its place in the device.
    static std::string ChannelAdded(const TChannel* channel) {
        return "Добавлен новый канал \"" + channel->FullPath() + channel->Name + "\"";
    }

    TDevicesTreeFrame* FOther = nullptr;
    TDevicesTreeFrameWidget* FOtherWidget = nullptr;
    TTreeTestDevice* FBoiler = nullptr;
    TTreeTestDevice* FHeater = nullptr;
};

TEST_F(DevicesTreeKeysTest, EachKeyRunsItsCommandOnceInATabAndInADetachedWindow) {
    // The rounds build on each other: the first leaves the boiler in window B, so the second takes
    // it from there back to A.
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached windows" : "tabs");
        if (detached) {
            Detach(FWindow);
            Detach(FOther);
        }
        // Counts are taken at the start of the round because the heater keeps the channel it
        // gained in the previous one and the list of messages goes on growing.
        const size_t channels = FHeater->Channels.size();
        const size_t messages = FScript->Messages.size();
        // The boiler's window, A in the first round, B after its move.
        TDevicesTreeFrameWidget* from = detached ? FOtherWidget : FWidget;
        TDevicesTreeFrameWidget* to = detached ? FWidget : FOtherWidget;
        TDevicesTreeFrame* target = detached ? FWindow : FOther;

        // One paste of a channel: one question, one channel, one journal entry.
        PressKey(from, FBoiler->Channels[0].get(), Qt::Key_C);
        // The command shows its effect in the program's own clipboard, which is checked before the
        // paste so that a failed copy is not mistaken for a failed paste.
        EXPECT_EQ(GClipboard().Class, TClipboardClass::Channel);
        const std::string name = detached ? "Копия в окне" : "Копия во вкладке";
        FScript->Add(Input(name));
        // The heater stays in window A in both rounds. In the first round source and target share
        // a window, in the second the channel comes from the other one.
        PressKey(FWidget, FHeater, Qt::Key_V);
        EXPECT_EQ(FScript->Pending(), 0u);
        ASSERT_EQ(FHeater->Channels.size(), channels + 1);
        EXPECT_EQ(FHeater->Channels.back()->Name, name);
        const std::string added = ChannelAdded(FHeater->Channels.back().get());
        EXPECT_TRUE(WaitForJournalText(added));
        EXPECT_EQ(JournalCount(added), 1);

        // Cut in one window, paste in the other: one question, one move, one entry.
        PressKey(from, FBoiler, Qt::Key_X);
        EXPECT_EQ(GClipboard().Action, TShortcutAction::Cut);
        // The answer is waiting before the key is pressed, because the question opens while the
        // key press is still being handled.
        FScript->Add(Press(QMessageBox::Yes));
        PressKey(to, nullptr, Qt::Key_V);
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_NE(target->FindNode(FBoiler), nullptr);
        const std::string moved = detached ? "Прибор \"Котёл\" {00012345} перенесён из окна \"B\" в окно \"A\""
                                           : "Прибор \"Котёл\" {00012345} перенесён из окна \"A\" в окно \"B\"";
        EXPECT_TRUE(WaitForJournalText(moved));
        EXPECT_EQ(JournalCount(moved), 1);
        // Only the question about the move adds a message. The name prompt for the channel was
        // answered earlier in the round and does not count here.
        EXPECT_EQ(FScript->Messages.size(), messages + 1);

        // A user without the right: one error box, nothing changed.
        LogIn({});
        FScript->Add(Press(QMessageBox::Ok));
        PressKey(to, nullptr, Qt::Key_V);
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_EQ(FScript->Messages.size(), messages + 2);
        EXPECT_NE(FScript->Messages.back().find("отсутствует в списке прав текущего пользователя"), std::string::npos) << FScript->Messages.back();
        // Still the one entry of the allowed move: the refused paste leaves no trace in the
        // journal.
        EXPECT_EQ(JournalCount(moved), 1);
        // Without this the user who has no rights would stay logged in, and the second round would
        // be refused.
        GUsers->clear();
    }
}

TEST_F(DevicesTreeKeysTest, CopyLeavesTheSystemClipboardAlone) {
    QGuiApplication::clipboard()->setText("чужой текст");
    // The null for the root must come last and the parameter just before it, because the final
    // check expects the parameter to be what the root's copy left in place. The list type is
    // spelled out since the elements are pointers of different classes.
    for (const IGUIDAble* object : std::initializer_list<const IGUIDAble*>{
             FBoiler, FBoiler->Channels[0].get(), FBoiler->Channels[0]->Parameters[0].get(), nullptr}) {
        PressKey(FWidget, object, Qt::Key_C);
        EXPECT_EQ(StdStr(QGuiApplication::clipboard()->text()), "чужой текст");
    }
    // The program's own clipboard still holds the parameter: the root stores nothing.
    EXPECT_EQ(GClipboard().GUID, FBoiler->Channels[0]->Parameters[0]->GUID());
}

TEST_F(DevicesTreeKeysTest, AHeldKeyPastesOnce) {
    PressKey(FWidget, FBoiler->Channels[0].get(), Qt::Key_C);
    FScript->Add(Input("Копия"));
    PressKey(FWidget, FHeater, Qt::Key_V);
    // Five repeats follow the real press. One prompt was queued and one channel may be added: the
    // heater goes from one channel to two.
    Repeat(FWidget, Qt::Key_V, 5);
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(FHeater->Channels.size(), 2u);

    PressKey(FWidget, FBoiler, Qt::Key_X);
    FScript->Add(Press(QMessageBox::Yes));
    PressKey(FOtherWidget, nullptr, Qt::Key_V);
    // The repeats arrive when the device has already moved. They must bring up no further question
    // and no further journal entry.
    Repeat(FOtherWidget, Qt::Key_V, 5);
    EXPECT_EQ(FScript->Pending(), 0u);
    const std::string moved = "Прибор \"Котёл\" {00012345} перенесён из окна \"A\" в окно \"B\"";
    EXPECT_TRUE(WaitForJournalText(moved));
    EXPECT_EQ(JournalCount(moved), 1);
}

// Nodes deleted between the copy and the paste: the target's node goes (the tree selects its
// neighbour, which gets the paste after one question), or the copied channel's device goes (the
// paste does nothing, says nothing).
TEST_F(DevicesTreeKeysTest, PastingAfterADeletionAsksAtMostOnce) {
    // Deletes through the command, as a user would, so the tree itself chooses the next selection.
    const auto deleteDevice = [&](TDevice* device) {
        FWidget->TreeView()->setCurrentItem(FWidget->ItemOf(device));
        FWidget->SetPopupComponent(FWidget->ItemOf(device));
        FScript->Add([](QDialog& dialog) {
            for (auto* box : dialog.findChildren<QCheckBox*>()) box->setChecked(true);
            dialog.accept();
            return int(QDialog::Accepted);
        });
        // The GUID is copied first, because the device is freed by the command and the check after
        // it can no longer use the pointer.
        const TGUID guid = device->GUID;
        FWidget->DeleteDeviceMenuItemClick();
        ASSERT_EQ(FindDeviceByGUID(guid), nullptr);
    };
    PressKey(FWidget, FBoiler->Channels[0].get(), Qt::Key_C);
    deleteDevice(FHeater);
    // The pointer would dangle from here on, so it is cleared.
    FHeater = nullptr;
    // Both the question and the paste below depend on this neighbour being selected, so the test
    // stops here if the tree chose another node.
    ASSERT_EQ(FWidget->TreeView()->currentItem(), FWidget->ItemOf(FBoiler));
    FScript->Add(Input("Копия"));
    // Pressed directly and not through PressKey, which would select a node itself and hide where
    // the tree had moved the selection.
    QTest::keyClick(FWidget->TreeView(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FScript->Pending(), 0u);
    // The boiler receives a copy of its own channel, which makes two.
    EXPECT_EQ(FBoiler->Channels.size(), 2u);

    auto* spare = AddDevice("Запасной", "00012347", 1, FWindow);
    PressKey(FWidget, spare->Channels[0].get(), Qt::Key_C);
    // The clipboard holds the channel by its GUID, and nothing answers to that GUID once the
    // device is gone.
    deleteDevice(spare);
    const size_t messages = FScript->Messages.size();
    PressKey(FWidget, FBoiler, Qt::Key_V);
    // No answer is queued for this paste, so any question or error box would show up as an extra
    // message.
    EXPECT_EQ(FScript->Messages.size(), messages);
    EXPECT_EQ(FBoiler->Channels.size(), 2u);
}

// Cut in a detached window that is then closed (its window becomes a tab again): the paste still
// moves the device once, naming the window it came from.
TEST_F(DevicesTreeKeysTest, ACutDeviceWhoseWindowWasClosedMovesOnce) {
    Detach(FWindow);
    PressKey(FWidget, FBoiler, Qt::Key_X);
    // The window is looked up before it is closed, since afterwards the frame has no container, as
    // the check below confirms.
    TContainerForm* window = FForm->FindContainerFormOfFrame(FWindow);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->close());
    Pump();
    EXPECT_EQ(FForm->FindContainerFormOfFrame(FWindow), nullptr);
    FScript->Add(Press(QMessageBox::Yes));
    PressKey(FOtherWidget, nullptr, Qt::Key_V);
    EXPECT_EQ(FScript->Pending(), 0u);
    // The frame outlives the window it was shown in, so the list can still be asked about the
    // device that was cut there.
    EXPECT_EQ(FWindow->FindNode(FBoiler), nullptr);
    EXPECT_NE(FOther->FindNode(FBoiler), nullptr);
    const std::string moved = "Прибор \"Котёл\" {00012345} перенесён из окна \"A\" в окно \"B\"";
    EXPECT_TRUE(WaitForJournalText(moved));
    EXPECT_EQ(JournalCount(moved), 1);
}

// A detached device list hands the keyboard to its tree: the arrows move through the devices
// at once.
TEST_F(DevicesTreeKeysTest, ADetachedDeviceListGivesItsTreeTheKeyboard) {
    Detach(FWindow);
    TContainerForm* window = FForm->FindContainerFormOfFrame(FWindow);
    ASSERT_NE(window, nullptr);
    FWidget->TreeView()->setCurrentItem(FWidget->AllDevicesItem());
    // The main window is activated first, so that the next activation is a real change of window.
    // That change is the moment at which the detached window hands the keyboard to its tree.
    FForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FForm));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), FWidget->TreeView());
    // The key goes to the window, not to the tree, so it arrives there only if the focus is right.
    // One step down from the root is the first device.
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(FWidget->TreeView()->currentItem(), FWidget->ItemOf(FBoiler));
}

TEST_F(DevicesTreeWidgetTest, PastingAChannelIntoAPolledDeviceIsRefused) {
    auto* source = AddDevice("Котёл", "00012345", 1, FWindow);
    auto* target = AddDevice("Бойлер", "00012346", 1, FWindow);
    // Set after the helper has finished, so the target has a complete structure and only the
    // polling state stands in the way.
    target->Polled = true;
    FWidget->TreeView()->setCurrentItem(FWidget->ItemOf(source->Channels[0].get()));
    FWidget->TreeViewKeyDown(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(GClipboard().Class, TClipboardClass::Channel);
    FWidget->TreeView()->setCurrentItem(FWidget->ItemOf(target));
    FScript->Add(Press(QMessageBox::Ok));
    FWidget->TreeViewKeyDown(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FScript->Messages.back(),
              "Для изменения структуры прибора необходимо остановить обмен данными!");
    // The refusal comes before any name prompt: only the error box was queued, and the target
    // keeps its one channel.
    EXPECT_EQ(target->Channels.size(), 1u);

    // Onto a stopped device the copy keeps the parameters under new GUIDs.
    target->Polled = false;
    FScript->Add(Input("Копия"));
    // Nothing is copied again. The refused paste left the clipboard as it was, and the target is
    // still the current node.
    FWidget->TreeViewKeyDown(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(target->Channels.size(), 2u);
    EXPECT_EQ(target->Channels[1]->Name, "Копия");
    ASSERT_EQ(target->Channels[1]->Parameters.size(), 1u);
    // A copied parameter needs an identity of its own, because objects are found by GUID and two
    // with the same one could not be told apart.
    EXPECT_NE(target->Channels[1]->Parameters[0]->GUID(), source->Channels[0]->Parameters[0]->GUID());
}

TEST_F(DevicesTreeWidgetTest, RefusedCommonSettingsLeaveTheDeviceAsItWas) {
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow);
    // The whole file is kept as text, so the later comparison notices a change to any setting and
    // not just to the name.
    const std::string before = FFolder.ReadFile("varnoscopia/devices/" + device->GUID.ToString() + ".ini");
    LogIn({TUserPermission::upControlDevicesPoll});
    DevicesTreeRunners().ShowDeviceCommonSettings = [](TDevice& d, bool) {
        d.Name = "Чужое имя";
        d.PollPeriod = 5000;
        return true;
    };
    FWidget->SetPopupComponent(FWidget->ItemOf(device));
    FScript->Add(Press(QMessageBox::Ok));
    FWidget->CommonSettingsMenuItemClick();
    EXPECT_EQ(device->Name, "Котёл");
    // Saving everything would carry a leftover change into the file. This makes the comparison
    // below cover the period as well as the name.
    FForm->SaveConfigurationMenuItemClick();
    EXPECT_EQ(FFolder.ReadFile("varnoscopia/devices/" + device->GUID.ToString() + ".ini"), before);
}

TEST_F(DevicesTreeWidgetTest, ACardWhoseLabelIsNotEightDigitsIsRefused) {
    TTempFolder root;
    // The drive lookup reads its system files below a root that can be moved, so a mount table and
    // a label link are laid out in a temporary folder. No real card or privilege is needed.
    root.WriteFile("proc/mounts", "/dev/sdz1 /media/card vfat rw 0 0\n");
    ASSERT_TRUE(ForceDirectories(root.File("dev/disk/by-label")));
    // The link leads from the label's folder back to the device named in the mount table, which
    // ties the label to the mounted path. The label has seven digits, one short of a device
    // number.
    ASSERT_EQ(::symlink("../../sdz1", root.File("dev/disk/by-label/1234567").c_str()), 0);
    SetRemovableDrivesRoot(root.Path());
    AddDevice("Котёл", "00012345", 1, FWindow);
    std::string listed;
    FScript->Add([&](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        // The row is read before it is chosen, because choosing it closes the dialog. Column 0
        // holds the mount path and column 1 the label.
        listed = StdStr(grid->item(0, 0)->text()) + " " + StdStr(grid->item(0, 1)->text());
        grid->selectRow(0);
        // A double click on a row is how the user picks a card, so the signal is emitted in place
        // of pressing a button.
        emit grid->cellDoubleClicked(0, 0);
        return dialog.result();
    });
    FScript->Add(Press(QMessageBox::Ok));
    FWidget->ReadStatisticFromSDCardMenuItemClick();
    EXPECT_EQ(listed, "/media/card 1234567");
    EXPECT_EQ(FScript->Messages.back(), "Невозможно определить принадлежность данных на выбранном диске!");
}

TEST_F(DevicesTreeWidgetTest, AnUnreadableRawCardNamesTheSystemError) {
    // No card is found under this root, so the command falls back to asking for the path of a raw
    // device.
    SetRemovableDrivesRoot(FFolder.Path());
    std::string proposed;
    FScript->Add(Input(FFolder.File("no-such-card"), [&](const std::string& text) { proposed = text; }));
    FScript->Add(Press(QMessageBox::Ok));
    FWidget->ReadStatisticFromSDCardMenuItemClick();
    EXPECT_EQ(proposed, "/dev/?");
    // The 2 is the system's error number for a file that does not exist, which fits the path typed
    // above.
    EXPECT_EQ(FScript->Messages.back(), "Не удалось прочитать данные с диска (2)!");
}

TEST_F(DevicesTreeWidgetTest, InformationShowsTheIdentifiersAndClass) {
    auto* device = AddDevice("Котёл", "00012345", 1, FWindow);
    std::string shown;
    FScript->Add([&](QDialog& dialog) {
        // Both kinds of text widget are searched, so the test does not depend on which one the
        // dialog uses.
        for (auto* edit : dialog.findChildren<QPlainTextEdit*>()) shown = StdStr(edit->toPlainText());
        for (auto* edit : dialog.findChildren<QTextEdit*>()) shown = StdStr(edit->toPlainText());
        dialog.accept();
        return int(QDialog::Accepted);
    });
    FWidget->SetPopupComponent(FWidget->ItemOf(device), Qt::ControlModifier);
    FWidget->DeviceInformationMenuItemClick();
    EXPECT_NE(shown.find("Полный идентификатор прибора: " + device->GUID.ToString()), std::string::npos)
        << shown;
    // The short identifier is the first part of the GUID written as a decimal number.
    EXPECT_NE(shown.find(Format("Краткий идентификатор прибора: %s", std::to_string(device->GUID.D1))),
              std::string::npos);
    EXPECT_NE(shown.find("Класс прибора: TTreeTestDevice"), std::string::npos);
}

// The server finds devices by number through an index: every command that adds, copies, deletes
// or renumbers a device keeps it equal to a plain scan of the list.
TEST_F(DevicesTreeWidgetTest, FindingByNumberFollowsEveryCommandThatChangesDevices) {
    // These are the numbers the test uses from start to end. Checking the whole list after a step
    // also shows that old numbers are no longer found and later ones not yet.
    const std::vector<std::string> numbers = {"00012345", "00000100", "00000200", "00000300", "00000400"};
    // The scan stops at the first device with the number, and the index must give that same
    // pointer, or null when there is none. The step name tells which command broke the agreement.
    auto agrees = [&](const std::string& step) {
        for (const auto& number : numbers) {
            TDevice* scanned = nullptr;
            for (const auto& device : *GDevices)
                if (device->TechNumber == number) {
                    scanned = device.get();
                    break;
                }
            EXPECT_EQ(FindDeviceByTechNumber(number), scanned) << step << " " << number;
        }
    };
    auto* boiler = AddDevice("Котёл", "00012345", 1, FWindow);
    // Makes a device that is not in the global list yet. The command that receives it from the
    // dialog has to add it, and with it the index entry.
    auto made = [](const std::string& name, const std::string& number) {
        auto device = TDevice::Create<TTreeTestDevice>();
        device->Name = name;
        device->TechNumber = number;
        device->PollPeriod = 60000;
        return device;
    };
    DevicesTreeRunners().ShowAddDeviceForm = [&](ICommunicationTerminalSettingsFrameHelper&) {
        return std::unique_ptr<TDevice>(made("Новый", "00000100"));
    };
    FWidget->AddDeviceActionExecute();
    ASSERT_NE(FindDeviceByTechNumber("00000100"), nullptr);
    agrees("add");

    // Pasting a copied device at the root opens this dialog. The result carries its own number, so
    // the original and the copy can both be looked up.
    DevicesTreeRunners().ShowCopyDeviceForm = [&](const TDevice&, ICommunicationTerminalSettingsFrameHelper&) {
        return std::unique_ptr<TDevice>(made("Копия", "00000200"));
    };
    FWidget->TreeView()->setCurrentItem(FWidget->ItemOf(boiler));
    FWidget->TreeViewKeyDown(Qt::Key_C, Qt::ControlModifier);
    FWidget->TreeView()->setCurrentItem(FWidget->AllDevicesItem());
    FWidget->TreeViewKeyDown(Qt::Key_V, Qt::ControlModifier);
    TDevice* copy = FindDeviceByTechNumber("00000200");
    ASSERT_NE(copy, nullptr);
    agrees("copy");

    // Common settings: a refused change goes back, an allowed one is found under its new number.
    DevicesTreeRunners().ShowDeviceCommonSettings = [](TDevice& d, bool) {
        // The number is written straight into the device, past any command, so the index has to
        // cope with a change made by the dialog itself.
        d.TechNumber = "00000300";
        return true;
    };
    LogIn({TUserPermission::upControlDevicesPoll});
    FWidget->SetPopupComponent(FWidget->ItemOf(boiler));
    FScript->Add(Press(QMessageBox::Ok));
    FWidget->CommonSettingsMenuItemClick();
    // The old number is found again after the refusal. The device kept its place in the list, and
    // the index was brought back along with the value.
    EXPECT_EQ(FindDeviceByTechNumber("00012345"), boiler);
    agrees("refused settings");
    // With no user in the list the same change is allowed, so the second run differs from the
    // first in the rights alone.
    GUsers->clear();
    FWidget->SetPopupComponent(FWidget->ItemOf(boiler));
    FWidget->CommonSettingsMenuItemClick();
    EXPECT_EQ(FindDeviceByTechNumber("00000300"), boiler);
    agrees("settings");

    // A terminal that names another number takes it over when the user agrees.
    DevicesTreeRunners().ShowCommunicationTerminalSettings = [](const TDevice&, const std::vector<std::string>&,
                                                            ICommunicationTerminalSettingsFrameHelper&) {
        // The terminal's number differs from the copy's "00000200". This difference leads to the
        // question answered with Yes below.
        auto terminal = std::make_shared<TCommunicationTerminalVarnoUSB>();
        terminal->TechNumber = "00000400";
        return std::shared_ptr<TCommunicationTerminal>(terminal);
    };
    ASSERT_NE(FWidget->ItemOf(copy), nullptr);
    FWidget->SetPopupComponent(FWidget->ItemOf(copy));
    FScript->Add(Press(QMessageBox::Yes));
    FWidget->CommunicationTerminalMenuItemClick();
    EXPECT_EQ(FindDeviceByTechNumber("00000400"), copy);
    agrees("terminal");

    FWidget->SetPopupComponent(FWidget->ItemOf(copy));
    FScript->Add([](QDialog& dialog) {
        for (auto* box : dialog.findChildren<QCheckBox*>()) box->setChecked(true);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    FWidget->DeleteDeviceMenuItemClick();
    // The deleted device must be gone from the index too, or a lookup would return a freed
    // pointer.
    EXPECT_EQ(FindDeviceByTechNumber("00000400"), nullptr);
    agrees("delete");
    EXPECT_EQ(FScript->Pending(), 0u);
}

// A device with T in its first channel and two calculated parameters over it, T * 2 and T * 3,
// with three stored rows of today holding stale results 99 and 98.
class RecalculationWidgetTest : public DevicesTreeWidgetTest {
protected:
    void SetUp() override {
        DevicesTreeWidgetTest::SetUp();
        // No window yet: the device is attached further down, when the calculated parameters
        // exist, so its nodes include them.
        FDevice = AddDevice("Котёл", "00012345", 1, nullptr);
        auto* t = static_cast<TMeasuredDoubleParameter*>(FDevice->Channels[0]->Parameters[0].get());
        TChannel* out = FDevice->AddChannel("Расчёт");
        // X0 stands for the first parameter in the source list, which is T. With the stored 1.5
        // the two formulas give 3.0 and 4.5.
        for (const char* formula : {"X0*2", "X0*3"}) {
            auto parameter = std::make_unique<TCalculatedDoubleParameter>(out, TGUID::Create());
            parameter->Name = formula;
            parameter->Decimal = 1;
            parameter->InitializeParameter({t}, formula);
            FCalculated.push_back(parameter.get());
            out->Parameters.push_back(std::move(parameter));
        }
        // The helper initialised the database when only the first channel existed, so the columns
        // of the new channel and its parameters are added by hand. They must exist before the rows
        // below are inserted.
        out->AddColumn();
        for (auto* parameter : FCalculated) {
            parameter->AddColumns();
            parameter->Prepare();
        }
        FWindow->Attach(FDevice);
        TDateTimeParts today = UnixMsToLocal(NowUnixMs());
        // The hours belong to today in local time, because the command proposes today as its
        // period. Whether they have already passed does not matter.
        for (int hour : {10, 11, 12}) {
            today.Hour = hour;
            today.Minute = today.Second = today.Millisecond = 0;
            FTimes.push_back(LocalToUnixMs(today));
            // Each row is written and committed in a session of its own. The result columns get 99
            // and 98, values neither formula yields, so a recalculated cell is easy to tell from
            // an untouched one.
            TDeviceDownloadSession session(*FDevice);
            ASSERT_TRUE(session.InsertRow({{"InsertDateTime", std::to_string(NowUnixMs())},
                                           {"DataDateTime", std::to_string(FTimes.back())},
                                           {"DataSource", "1"},
                                           {t->MeasureFieldName(), "1.5"},
                                           {FCalculated[0]->MeasureFieldName(), "99"},
                                           {FCalculated[1]->MeasureFieldName(), "98"}}));
            session.Commit();
        }
    }
    std::string Cell(int64_t time, const TParameter* parameter) {
        TSQLiteStatement select(FDevice->Store().FDConnection(),
                                Format("SELECT quote([%s]) FROM STATISTIC WHERE DataDateTime = %d",
                                       parameter->MeasureFieldName(), time));
        return select.Step() ? select.ColumnText(0) : std::string("<none>");
    }
    // Opens the command; the proposed period, today, is taken as it is. OnShown gets the progress
    // window as it shows, while the worker still waits for it.
    void StartRecalculation(std::function<void(TProgressForm*)> onShown) {
        // The watcher is in place before the command runs, or it would miss the moment the
        // progress window appears. The function returns once the recalculation has been started,
        // and the test then pumps events until it ends.
        FWatcher = std::make_unique<TProgressWatcher>(std::move(onShown));
        FWidget->installEventFilter(FWatcher.get());
        FWidget->SetPopupComponent(FWidget->ItemOf(FDevice));
        FScript->Add([](QDialog& dialog) {
            dialog.accept();
            return int(QDialog::Accepted);
        });
        FWidget->RecalculateCalculatedParametersMenuItemClick();
    }
    bool Ended() {
        // Both conditions are needed: the closing message has been answered, and the progress
        // window, a child of the list, is gone.
        return PumpUntil([&] { return FScript->Pending() == 0 && !FWidget->findChild<TProgressForm*>(); });
    }

    class TProgressWatcher : public QObject {
    public:
        explicit TProgressWatcher(std::function<void(TProgressForm*)> onShown)
            : FOnShown(std::move(onShown)) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            // ChildPolished is used and not ChildAdded, because a child is announced as added
            // while still under construction, when its real type cannot be seen yet.
            if (event->type() == QEvent::ChildPolished)
                if (auto* form = qobject_cast<TProgressForm*>(static_cast<QChildEvent*>(event)->child()))
                    if (FOnShown) std::exchange(FOnShown, nullptr)(form);
            // The event is passed on, so the widget works as it does without the watcher.
            return QObject::eventFilter(watched, event);
        }

    private:
        std::function<void(TProgressForm*)> FOnShown;
    };
    std::unique_ptr<TProgressWatcher> FWatcher;
    TTreeTestDevice* FDevice = nullptr;
    std::vector<TCalculatedDoubleParameter*> FCalculated;
    std::vector<int64_t> FTimes;
};

// The user cancels as the first parameter ends: it keeps its new values, the second its old ones.
TEST_F(RecalculationWidgetTest, CancellingKeepsWhatWasDone) {
    std::string caption;
    StartRecalculation([&](TProgressForm* progress) {
        caption = StdStr(progress->windowTitle());
        // Cancel while the worker waits for its last update of the first parameter.
        QObject::connect(progress->ProgressBar, &QProgressBar::valueChanged, progress, [progress](int value) {
            // The bar reaches its maximum when the first parameter's rows are done. Clicking
            // inside the signal cancels before the worker can start on the second one.
            if (value == progress->ProgressBar->maximum()) progress->CancelButton->click();
        });
    });
    FScript->Add(Press(QMessageBox::Ok));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(caption, "Котёл");
    EXPECT_EQ(FScript->Messages.back(),
              "Процесс пересчёта значений вычисляемых параметров прерван пользователем!");
    for (int64_t time : FTimes) {
        // The first parameter has its new result, 1.5 * 2. The second still has the stored 98,
        // which reads back as 98.0.
        EXPECT_EQ(Cell(time, FCalculated[0]), "3.0");
        EXPECT_EQ(Cell(time, FCalculated[1]), "98.0");
    }
}

TEST_F(RecalculationWidgetTest, UncancelledItRewritesEveryParameterAndSaysSo) {
    // An empty callback is allowed: the watcher checks it before calling, and the recalculation
    // runs undisturbed.
    StartRecalculation({});
    FScript->Add(Press(QMessageBox::Ok));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(FScript->Messages.back(), "Пересчёт значений вычисляемых параметров завершён");
    // The second parameter is checked, since it is the one a recalculation stopped early would
    // leave stale: 1.5 * 3 gives 4.5.
    EXPECT_EQ(Cell(FTimes[0], FCalculated[1]), "4.5");
}

// A deletion during the recalculation stops it first: the worker never touches a freed device.
TEST_F(RecalculationWidgetTest, DeletingTheDeviceCancelsItsRecalculationFirst) {
    // Kept apart from the device, which no longer exists when the waiting condition looks for it.
    const TGUID guid = FDevice->GUID;
    bool deleting = false;
    StartRecalculation([&](TProgressForm* progress) {
        QObject::connect(progress->ProgressBar, &QProgressBar::valueChanged, FWidget, [&] {
            // The bar changes many times, but the deletion may be started only once. The exchange
            // sets the flag and returns its old value in one step.
            if (std::exchange(deleting, true)) return;
            // Two answers are queued in the order they will be needed: the deletion dialog first,
            // then the message that the recalculation was interrupted.
            FScript->Add([](QDialog& dialog) {
                for (auto* box : dialog.findChildren<QCheckBox*>()) box->setChecked(true);
                dialog.accept();
                return int(QDialog::Accepted);
            });
            FScript->Add(Press(QMessageBox::Ok));
            // From the event loop, as the user's click would come.
            QTimer::singleShot(0, FWidget, [this] {
                FWidget->SetPopupComponent(FWidget->ItemOf(FDevice));
                FWidget->DeleteDeviceMenuItemClick();
            });
        });
    });
    // The flag comes first because the script may already be empty before the deletion has been
    // set off.
    ASSERT_TRUE(PumpUntil([&] { return deleting && FScript->Pending() == 0 && !FindDeviceByGUID(guid); }));
    EXPECT_EQ(FScript->Messages.back(),
              "Процесс пересчёта значений вычисляемых параметров прерван пользователем!");
    EXPECT_TRUE(Ended());
}


// A polled value's line flashes from green to black in 750 ms, a colour step each frame. The steps
// only repaint the line: each change of the tree's data is an event for the accessibility bridge
// (a screen reader's), so a flash may change it once at most (its end colour), not each step, and
// a poll that changes nothing shown changes no more than it must.
TEST_F(DevicesTreeWidgetTest, AFlashRepaintsItsLineWithoutChangingTheTreesDataEachStep) {
    auto* device = AddDevice("Котёл", "00012345", 2, FWindow);
    std::vector<TParameter*> parameters;
    // One parameter per channel, so two lines flash at the same time and the limits below come to
    // two changes.
    for (const auto& channel : device->Channels) parameters.push_back(channel->Parameters[0].get());
    // The size and the unfolded tree bring both lines inside the picture that the colour search
    // reads.
    FWidget->resize(420, 300);
    FWindow->AllDevicesNode().ExpandAll();
    // Set once before both rounds, so the second update shows the same light and the same texts as
    // the first.
    device->Polled = true;
    const auto flashing = [&] {
        return std::any_of(parameters.begin(), parameters.end(),
                           [&](TParameter* p) { return !FWidget->RunningAnimation(p).empty(); });
    };
    // The green (0, 128, 0) of a flash's start in the line's text, if any of its pixels has it.
    const auto greenIn = [&](TParameter* parameter) {
        const QImage image = FWidget->RenderToImage();
        QTreeWidget* tree = FWidget->TreeView();
        // The item's rectangle is relative to the tree's viewport, while the picture is of the
        // whole list widget, so it is shifted into the widget's coordinates.
        const QRect line = tree->visualItemRect(FWidget->ItemOf(parameter))
                               .translated(tree->viewport()->mapTo(FWidget, QPoint()));
        for (int y = line.top(); y <= line.bottom(); ++y)
            for (int x = line.left(); x <= line.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The limits leave room for smoothed letter edges and for the first steps towards
                // black: (0, 128, 0) passes, (0, 80, 0) no longer does, and neither do black text
                // or a white background.
                if (pixel.green() > 90 && pixel.red() < 60 && pixel.blue() < 60) return true;
            }
        return false;
    };
    QAbstractItemModel* model = FWidget->TreeView()->model();
    // Two rounds are needed because the first may still set a line's end colour. Only the second
    // shows what a flash costs from then on.
    for (int flash = 1; flash <= 2; ++flash) {
        SCOPED_TRACE(flash);
        int polls = 0;
        const auto pollConnection = QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++polls; });
        FWindow->Update(device);
        // The changes made by the update itself are counted apart and end here, so they do not mix
        // with those made during the flash.
        QObject::disconnect(pollConnection);
        // A poll that changes no text and no light changes a flashing line's counter alone.
        if (flash == 2) EXPECT_LE(polls, int(parameters.size()));
        for (TParameter* parameter : parameters)
            EXPECT_EQ(FWidget->RunningAnimation(parameter), "UpdateFontColorAnimation");
        int changes = 0;
        const auto connection = QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
        // The green must be seen before the end is awaited. Without this a flash that never
        // painted anything would pass the count of changes.
        EXPECT_TRUE(PumpUntil([&] { return greenIn(parameters[0]); }));
        EXPECT_TRUE(PumpUntil([&] { return !flashing(); }));
        // The slot refers to a counter local to this round, so it is disconnected before that
        // counter goes out of scope.
        QObject::disconnect(connection);
        // The end colour is set once per line, the first flash; later flashes change nothing.
        EXPECT_LE(changes, flash == 1 ? int(parameters.size()) : 0);
        // No green pixel may remain once the animation has ended, and the item's stored colour
        // must be the black the flash ends with.
        EXPECT_FALSE(greenIn(parameters[0]));
        EXPECT_EQ(FWidget->ItemOf(parameters[0])->foreground(0).color(), QColor(Qt::black));
    }
}

}  // namespace
}  // namespace varno::test
