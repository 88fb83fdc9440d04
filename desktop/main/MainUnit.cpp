/*
 * Runs the desktop program's main window from start-up to teardown, with its tabs, detached
 * windows, menus and status bar. The constructor builds the widgets, FormCreate then creates the
 * model and services and restores the layout, and the first show event leads to the login. A frame
 * is shown in a tab or in a container window, and AttachFrame and DeattachFrame move its one
 * widget between them. User commands pass through Guard, while the idle pass refreshes the status
 * pictures and follows the background service. FormDestroy waits for the workers before it frees
 * what they use.
 */
#include "desktop/main/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QShortcut>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSizeGrip>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "acquisition/BackupUnit.h"
#include "acquisition/SchedulerUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/AboutFormUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/main/LoginFormUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

TMainForm* MainForm = nullptr;

namespace {

// The menu bar follows the desktop's keyboard habits: Alt alone moves into it, whatever the
// widget style says.
class TMenuBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Gives each top-level menu of the bar an accelerator: the first letter of its title that no
// menu before it took, so that Alt+letter opens it in either language. Run after every
// translation, which sets the plain titles again.
void AddMenuAccelerators(QMenuBar& bar) {
    QSet<QChar> taken;
    for (QAction* item : bar.actions()) {
        if (!item->menu()) continue;
        QString title = item->text();
        // The marker of an earlier run goes first; otherwise a repeated call would leave two
        // markers in one title.
        title.remove(QRegularExpression("&(?!&)"));
        int at = -1;
        // Letters are compared in lower case, so "Kiv+" takes k and a later title starting with K
        // moves on to its next free letter. The Latin K of "Kiv+" and the Cyrillic К of
        // "Конфигурация" are different characters, so both menus keep their first letter.
        for (int i = 0; i < title.size() && at < 0; ++i)
            if (title[i].isLetter() && !taken.contains(title[i].toLower())) at = i;
        if (at < 0) continue;
        taken.insert(title[at].toLower());
        title.insert(at, '&');
        item->setText(title);
    }
}


// Pictures of the main window's list that the status bar and the tabs use.
namespace Images {
// These numbers are arguments for MainImage and have to match the order of its pictures. Callers
// pass -1 where an item has no picture of its own.
inline constexpr int DevicesTree = 0, Kiv = 1, Deattach = 2, Attach = 3, Terminate = 4, Save = 5, Chart = 6,
                     Table = 7, Help = 8, Email = 11, SMS = 12, Sound = 13, Journal = 14, Monitor = 15,
                     WebServer = 16, WebServerActive = 17, Autoreports = 18, DatabaseTimer = 21, NetworkDevice = 22,
                     NetworkDeviceActive = 23, Play = 25, Stop = 26, Telegram = 27, Viber = 28, OPC = 32, Tabs = 37,
                     Summary = 38, KivNetwork = 39, KivNetworkAction = 40;
}

constexpr int CHistoryLimit = 100;
const char* const CCounterProperty = "Tag";

QString TabText(const TAttachableFrame* frame) { return QStr(frame->Caption() + "  "); }

// The number of running tasks is kept on the label itself as a dynamic property. A label without
// the property reads as 0.
int Counter(QLabel* image) { return image->property(CCounterProperty).toInt(); }
void SetCounter(QLabel* image, int value) { image->setProperty(CCounterProperty, value); }

// A size from the layout file, cut to what the screens can show (a huge value would ask for a
// window buffer of gigabytes).
int BoundedExtent(int value, int current, int screenExtent) {
    // Zero and negative values keep the current size. On a screen 1080 high a stored 100000
    // becomes 4320, while 800 passes unchanged; the inner max keeps the limit positive if the
    // screen reports 0.
    if (value <= 0) return current;
    return std::min(value, std::max(screenExtent, 1) * 4);
}

}  // namespace

void RegisterMainUnitStrings() {
    // Both the window's constructor and OpenDocumentFile come here, in either order and possibly
    // many times, so the texts are added under a once flag.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogsStrings();
        RegisterAboutFormStrings();
        RegisterMainCommandsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAlienBackupInfo,
             "The configuration and databases were restored from a backup created on another computer (or a "
             "different OS version on that computer). Devices using COM ports (including virtual ones) require "
             "configuration revision. Autostart for devices was disabled."},
            {&_RSWebServerActive, "The web server is accepting connections on port %d"},
            {&_RSTCPServerActive, "TCP server is accepting connections on port %d"},
            {&_RSVarnoPassiveJSONUDPServerActive, "UDP server is accepting data from devices on port %d"},
            {&_RSServiceStateChanging, "The Varno Scopia service state is changing..."},
            {&_RSDaemonRunning,
             "The Varno Scopia daemon is running. Some program capabilities may be limited: it is not recommended "
             "to run real-time instrument polling if these instruments are already being polled by the daemon. You "
             "can download and view statistics without restrictions, as well as configure instruments and change "
             "the program configuration. To apply configuration changes, you must restart the daemon."},
            {&_RSDaemonNotRunnig, "The Varno Scopia daemon has stopped. You can use the program normally."},
            {&_RSDeviceCommunicationThreadFatalException, "A critical error occured in the device poll rounites: \"%s\"!"},
            {&_RSClosePrompt, "Terminate the program?"},
            {&_RSDocumentFileNotFound, "File \"%s\" not found!"},
            {&_RSNoApplicationForFile, "No application was found to open the file \"%s\"!"},
            {&_RSNewForm, "New form"},
            {&_RSEnterFormCaption, "Enter new form caption"},
            {&_RSRenamingForm, "Renaming form"},
            {&_RSTabsOrder, "Tab order"},
            {&_RSCloseTab, "Close tab"},
        });
        // The keys join "TMainForm", a widget's or action's object name and Text or Hint:
        // KivMenuItem gives TMainFormKivMenuItemText. FormCreate translates the window under that
        // prefix, so renaming an object means renaming its key here too.
        RegisterEnglishUIStrings({
            {"TMainFormKivMenuItemText", "Kiv+"},
            {"TMainFormNewFormMenuItemText", "New form"},
            {"TMainFormNewDevicesTreeFormMenuItemText", "Device tree"},
            {"TMainFormNewChartStatisticFormMenuItemText", "Chart"},
            {"TMainFormNewGridStatisticFormMenuItemText", "Grid"},
            {"TMainFormNewSummaryStatisticFormMenuItemText", "Summary"},
            {"TMainFormNewMonitoringFormMenuItemText", "Monitoring"},
            {"TMainFormNewJournalFormMenuItemText", "Event journal"},
            {"TMainFormSaveConfigurationMenuItemText", "Save configuration"},
            {"TMainFormCloseMenuItemText", "Exit"},
            {"TMainFormViewMenuItemText", "View"},
            {"TMainFormFullScreenModeMenuItemText", "Fullscreen mode"},
            {"TMainFormDeattachAllMenuItemText", "Detach all forms from the main window"},
            {"TMainFormAttachAllMenuItemText", "Attach all form to the main window"},
            {"TMainFormTabsOrderMenuItemText", "Tabs order"},
            {"TMainFormRestrictFormsMenuItemText", "Restrict moving and resizing windows"},
            {"TMainFormHelpMenuItemText", "Help"},
            {"TMainFormManualMenuItemText", "User manual"},
            {"TMainFormAboutMenuItemText", "About Kiv"},
            {"TMainFormRenameFormMenuItemText", "Rename form/window"},
            {"TMainFormMoveLeftMenuItemText", "Move tab left"},
            {"TMainFormMoveRightMenuItemText", "Move tab right"},
            {"TMainFormDeattachFromMainFormMenuItemText", "Detach from the main window"},
            {"TMainFormSaveFormMenuItemText", "Save form configuration"},
            {"TMainFormDeleteFormMenuItemText", "Delete form"},
            {"TMainFormOPCServerImageHint", "OPC server is active"},
            {"TMainFormAutoreportActiveImageHint", "An automatic report is generating"},
            {"TMainFormAutobackupActiveImageHint", "Automatic backup of configuration and databases is in process"},
            {"TMainFormSoundImageHint", "Sound notification is in process..."},
            {"TMainFormEmailImageHint", "Email notification is in process..."},
            {"TMainFormSMSImageHint", "SMS notification is in process..."},
            {"TMainFormTelegramImageHint", "Telegram notification is in process..."},
            {"TMainFormViberImageHint", "Viber notification is in process..."},
            {"TMainFormJournalWarningImageHint", "The event journal contains new warning messages"},
            {"TMainFormJournalErrorImageHint", "The event journal contains new error messages"},
        });
    });
}

// --- tabs ------------------------------------------------------------------------------------

TTabItem::TTabItem(TAttachableFrame* frame, QWidget* parent) : QWidget(parent), FFrame(frame) {
    setObjectName("TabItem");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TAttachableFrameWidget* widget = AttachableFrameWidget(*frame);
    // Adding the widget to the layout makes it a child of this tab, taking it from wherever it
    // was. The show after it is needed because ReleaseFrame hides a widget explicitly, and Qt
    // keeps such a widget hidden under a new parent.
    layout->addWidget(widget);
    widget->show();
}

// Qt deletes a widget's children with it. Releasing first keeps the frame's widget alive, as it
// may be on its way to another tab or window.
TTabItem::~TTabItem() { ReleaseFrame(); }

void TTabItem::ReleaseFrame() {
    if (!FFrame) return;
    // The parent test leaves the widget alone if another container has already taken it. After
    // release it has no Qt owner until a container adopts it or FreeAttachableFrameWidget frees
    // it. A second call finds FFrame null and does nothing.
    if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(FFrame); widget && widget->parent() == this) {
        layout()->removeWidget(widget);
        widget->hide();
        widget->setParent(nullptr);
    }
    FFrame = nullptr;
}

// --- construction ----------------------------------------------------------------------------

TMainForm::TMainForm() {
    RegisterMainUnitStrings();
    RegisterDevicesTreeFrameWidget();
    setObjectName("MainForm");
    setWindowTitle(QStr(_RSCaption()));
    resize(1024, 700);
    CreateControls();
}

TMainForm::~TMainForm() {
    FormDestroy();
    if (MainForm == this) MainForm = nullptr;
    // The idle and exception handlers capture this window, so they must go with it. The test
    // leaves them in place if the application already points to another main window.
    if (TApplication::Instance().MainForm == this) {
        TApplication::Instance().MainForm = nullptr;
        TApplication::Instance().OnIdle = nullptr;
        TApplication::Instance().OnException = nullptr;
    }
}

void TMainForm::CreateControls() {
    CreateMenus();
    FMainLayout = new QWidget(this);
    FMainLayout->setObjectName("MainLayout");
    auto* layout = new QVBoxLayout(FMainLayout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FServiceDaemonLabel = new QLabel(FMainLayout);
    FServiceDaemonLabel->setObjectName("ServiceDaemonLabel");
    FServiceDaemonLabel->setAlignment(Qt::AlignCenter);
    FServiceDaemonLabel->setWordWrap(true);
    FServiceDaemonLabel->setContentsMargins(8, 4, 8, 4);
    FServiceDaemonLayout = new QWidget(FMainLayout);
    FServiceDaemonLayout->setObjectName("ServiceDaemonLayout");
    auto* serviceRow = new QHBoxLayout(FServiceDaemonLayout);
    serviceRow->setContentsMargins(0, 0, 0, 4);
    FStartServiceDaemonSpeedButton = new QToolButton(FServiceDaemonLayout);
    FStartServiceDaemonSpeedButton->setObjectName("StartServiceDaemonSpeedButton");
    FStartServiceDaemonSpeedButton->setIcon(MainImage(Images::Play));
    FStartServiceDaemonSpeedButton->setFixedSize(22, 22);
    FStopServiceDaemonSpeedButton = new QToolButton(FServiceDaemonLayout);
    FStopServiceDaemonSpeedButton->setObjectName("StopServiceDaemonSpeedButton");
    FStopServiceDaemonSpeedButton->setIcon(MainImage(Images::Stop));
    FStopServiceDaemonSpeedButton->setFixedSize(22, 22);
    connect(FStartServiceDaemonSpeedButton, &QToolButton::clicked, this,
            [this] { Guard([this] { StartServiceDaemonSpeedButtonClick(); }); });
    connect(FStopServiceDaemonSpeedButton, &QToolButton::clicked, this,
            [this] { Guard([this] { StopServiceDaemonSpeedButtonClick(); }); });
    serviceRow->addWidget(FStartServiceDaemonSpeedButton);
    serviceRow->addWidget(FStopServiceDaemonSpeedButton);
    serviceRow->addStretch();

    FTabControl = new QTabWidget(FMainLayout);
    FTabControl->setObjectName("TabControl");
    FTabControl->setTabsClosable(true);
    FTabControl->setUsesScrollButtons(true);
    FTabControl->setDocumentMode(true);
    FTabControl->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    FTabControl->tabBar()->installEventFilter(this);
    connect(FTabControl, &QTabWidget::currentChanged, this, [this] { Guard([this] { TabControlChange(); }); });
    connect(FTabControl, &QTabWidget::tabCloseRequested, this, [this](int index) {
        // Deletion is queued rather than done here, because the tab bar is still in the middle of
        // its own signal and would return into a tab that is gone.
        QueueDeleteForm(qobject_cast<TTabItem*>(FTabControl->widget(index)));
    });
    connect(FTabControl->tabBar(), &QTabBar::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int index = FTabControl->tabBar()->tabAt(pos);
        if (index < 0) return;
        // The popup's commands take no argument: they act on the tab remembered here. It has to be
        // set before the menu is prepared and shown.
        FPopupComponent = qobject_cast<TTabItem*>(FTabControl->widget(index));
        Guard([this] { AttachableFramePopupMenuPopup(); });
        FAttachableFramePopupMenu->popup(FTabControl->tabBar()->mapToGlobal(pos));
    });

    CreateStatusBar();
    layout->addWidget(FServiceDaemonLabel);
    layout->addWidget(FServiceDaemonLayout);
    layout->addWidget(FTabControl, 1);
    layout->addWidget(FStatusBar);
    setCentralWidget(FMainLayout);
    // The service bar starts hidden; ApplicationIdle shows it when the service turns out to be
    // enabled.
    FServiceDaemonLabel->hide();
    FServiceDaemonLayout->hide();

    FSchedulerTimer = new QTimer(this);
    // Due tasks are looked for once a second. The timer is only set up here and started by
    // FormCreate after the services exist, while the test for GScheduler covers a scheduler that
    // is not there.
    FSchedulerTimer->setInterval(1000);
    connect(FSchedulerTimer, &QTimer::timeout, this, [this] {
        Guard([] {
            if (GScheduler) GScheduler->RunDueTasks();
        });
    });
}

QAction* TMainForm::AddMenuAction(QMenu* menu, const char* name, const char* text, int image,
                                  std::function<void()> handler, QAction* before) {
    // The window, not the menu, owns the action, and the lookups by object name search from the
    // window. A null text gives an empty title, an empty handler gives an item that does nothing,
    // and a null before makes insertAction append.
    auto* item = new QAction(MainImage(image), QString::fromUtf8(text), this);
    item->setObjectName(name);
    if (handler) connect(item, &QAction::triggered, this, [this, handler] { Guard(handler); });
    menu->insertAction(before, item);
    return item;
}

QMenu* TMainForm::NewMenu(QWidget* parent, const char* name, const QString& text) {
    auto* item = new QMenu(text, parent);
    item->setObjectName(name);
    // A QMenu and the action that opens it are two objects. The suffix gives them different names,
    // so a lookup by the plain name yields the menu and does not mix the two.
    item->menuAction()->setObjectName(QString(name) + "Action");
    return item;
}

QMenu* TMainForm::ConfigurationMenu() {
    if (auto* configuration = findChild<QMenu*>("ConfigurationMenuItem")) return configuration;
    QMenu* configuration = NewMenu(this, "ConfigurationMenuItem", QString::fromUtf8("Конфигурация"));
    // Placed before the View menu, so FViewMenuItem must already exist. Later calls find the menu
    // by its object name and return the same one.
    menuBar()->insertMenu(FViewMenuItem->menuAction(), configuration);
    return configuration;
}

void TMainForm::CreateMenus() {
    QMenuBar* mainMenu = menuBar();
    mainMenu->setObjectName("MainMenu");
    auto* style = new TMenuBarStyle();
    // QWidget::setStyle does not take ownership, so the style is made a child of the bar and goes
    // when the bar does.
    style->setParent(mainMenu);
    mainMenu->setStyle(style);
    // F10 opens the first menu, as in other desktop programs.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName("MainMenuShortcut");
    connect(f10, &QShortcut::activated, mainMenu, [mainMenu] {
        // Hidden and disabled menus are passed over, so F10 lands on the first one that can be
        // opened; while DisableUI is in force it does nothing.
        for (QAction* item : mainMenu->actions())
            if (item->isVisible() && item->isEnabled() && item->menu()) {
                mainMenu->setActiveAction(item);
                return;
            }
    });
    FKivMenuItem = NewMenu(this, "KivMenuItem", "Kiv+");
    mainMenu->addMenu(FKivMenuItem);
    FNewFormMenuItem = NewMenu(FKivMenuItem, "NewFormMenuItem", "Новое окно");
    FKivMenuItem->addMenu(FNewFormMenuItem);
    AddMenuAction(FNewFormMenuItem, "NewDevicesTreeFormMenuItem", "Окно списка устройств", Images::DevicesTree,
                  [this] { NewFormMenuItemClick(TNewForm::DevicesTree); });
    AddMenuAction(FNewFormMenuItem, "NewChartStatisticFormMenuItem", "Окно просмотра статистики в графическом виде",
                  Images::Chart, [this] { NewFormMenuItemClick(TNewForm::ChartStatistic); });
    AddMenuAction(FNewFormMenuItem, "NewGridStatisticFormMenuItem", "Окно просмотра статистики в табличном виде",
                  Images::Table, [this] { NewFormMenuItemClick(TNewForm::GridStatistic); });
    AddMenuAction(FNewFormMenuItem, "NewSummaryStatisticFormMenuItem", "Окно просмотра сводки статистики",
                  Images::Summary, [this] { NewFormMenuItemClick(TNewForm::SummaryStatistic); });
    AddMenuAction(FNewFormMenuItem, "NewMonitoringFormMenuItem", "Окно мониторинга", Images::Monitor,
                  [this] { NewFormMenuItemClick(TNewForm::Monitoring); });
    AddMenuAction(FNewFormMenuItem, "NewJournalFormMenuItem", "Окно журнала событий", Images::Journal,
                  [this] { NewFormMenuItemClick(TNewForm::Journal); });
    FKivMenuItem->addSeparator();
    AddMenuAction(FKivMenuItem, "SaveConfigurationMenuItem", "Сохранить конфигурацию", Images::Save,
                  [this] { SaveConfigurationMenuItemClick(); });
    FKivMenuItem->addSeparator();
    AddMenuAction(FKivMenuItem, "CloseMenuItem", "Выйти из программы", Images::Terminate,
                  [this] { CloseMenuItemClick(); });

    FViewMenuItem = NewMenu(this, "ViewMenuItem", "Вид");
    mainMenu->addMenu(FViewMenuItem);
    FFullScreenModeMenuItem = AddMenuAction(FViewMenuItem, "FullScreenModeMenuItem", "Полноэкранный режим", -1,
                                            [this] { FullScreenModeMenuItemClick(); });
    FFullScreenModeMenuItem->setCheckable(true);
    FViewMenuItem->addSeparator();
    AddMenuAction(FViewMenuItem, "DeattachAllMenuItem", "Отсоединить все окна", Images::Deattach,
                  [this] { DeattachAllMenuItemClick(); });
    AddMenuAction(FViewMenuItem, "AttachAllMenuItem", "Присоединить все окна", Images::Attach,
                  [this] { AttachAllMenuItemClick(); });
    FViewMenuItem->addSeparator();
    AddMenuAction(FViewMenuItem, "TabsOrderMenuItem", "Порядок вкладок", Images::Tabs,
                  [this] { TabsOrderMenuItemClick(); });
    FViewMenuItem->addSeparator();
    FRestrictFormsMenuItem = AddMenuAction(FViewMenuItem, "RestrictFormsMenuItem",
                                           "Запретить перемещение и изменение размера окон", -1, [this] {
                                               FRestrictFormsMenuItem->setChecked(!FRestrictFormsMenuItem->isChecked());
                                               SaveMainForm();
                                           });
    FRestrictFormsMenuItem->setVisible(false);
    // Marks where the fixed part of the View menu ends. What follows it are the frames' items, and
    // FindViewMenuItem starts its search after it, so a new fixed item has to go before this one
    // or become the new mark.
    FLastFixedViewItem = FRestrictFormsMenuItem;

    FHelpMenuItem = NewMenu(this, "HelpMenuItem", "Помощь");
    mainMenu->addMenu(FHelpMenuItem);
    AddMenuAction(FHelpMenuItem, "ManualMenuItem", "Руководство пользователя", Images::Help,
                  [this] { ManualMenuItemClick(); });
    AddMenuAction(FHelpMenuItem, "AboutMenuItem", "О программе", Images::Kiv, [this] { AboutMenuItemClick(); });
    // Comes after the View menu was made, because ConfigurationMenu inserts itself in front of it.
    // On screen the order is Kiv+, Configuration, View, Help, although Configuration is built
    // last.
    CreateConfigurationMenuItems();
    CreateBackupMenuItems();
    FUpdateCommands = std::make_unique<TUpdateCommands>(*this, *FHelpMenuItem, *this);

    FAttachableFramePopupMenu = new QMenu(this);
    FAttachableFramePopupMenu->setObjectName("AttachableFramePopupMenu");
    QMenu* popup = FAttachableFramePopupMenu;
    AddMenuAction(popup, "RenameFormMenuItem", "Переименовать окно/вкладку", -1, [this] { RenameFormMenuItemClick(); });
    popup->addSeparator();
    AddMenuAction(popup, "MoveLeftMenuItem", "Переместить вкладку влево", -1, [this] { MoveLeftMenuItemClick(); });
    AddMenuAction(popup, "MoveRightMenuItem", "Переместить вкладку вправо", -1, [this] { MoveRightMenuItemClick(); });
    AddMenuAction(popup, "DeattachFromMainFormMenuItem", "Отсоединить от главного окна", Images::Deattach,
                  [this] { DeattachFromMainFormMenuItemClick(); });
    popup->addSeparator();
    AddMenuAction(popup, "SaveFormMenuItem", "Сохранить настройки окна", Images::Save,
                  [this] { SaveFormMenuItemClick(); });
    popup->addSeparator();
    AddMenuAction(popup, "DeleteFormMenuItem", "Удалить окно", Images::Terminate,
                  [this] { DeleteFormMenuItemClick(); });
}

QLabel* TMainForm::AddStatusImage(const char* name, int imageIndex, const char* hint) {
    auto* image = new QLabel(FStatusBar);
    image->setObjectName(name);
    image->setFixedSize(22, 22);
    image->setAlignment(Qt::AlignCenter);
    SetImage(image, imageIndex);
    if (hint) image->setToolTip(QString::fromUtf8(hint));
    // The counter starts at 0, which ServerTaskStart reads as idle.
    SetCounter(image, 0);
    // The window's eventFilter sees double clicks on the picture and passes them to
    // StatusBarDblClick. It recognises these labels by their parent, so they must stay direct
    // children of FStatusBar.
    image->installEventFilter(this);
    FStatusBar->layout()->addWidget(image);
    return image;
}

void TMainForm::SetImage(QLabel* image, int imageIndex) { image->setPixmap(MainImage(imageIndex).pixmap(16, 16)); }

void TMainForm::CreateStatusBar() {
    FStatusBar = new QWidget(FMainLayout);
    FStatusBar->setObjectName("StatusBar");
    FStatusBar->setFixedHeight(22);
    auto* row = new QHBoxLayout(FStatusBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    AddStatusImage("WebServerImage", Images::WebServer, nullptr);
    AddStatusImage("TCPServerImage", Images::KivNetwork, nullptr);
    AddStatusImage("VarnoPassiveJSONUDPServerImage", Images::NetworkDevice, nullptr);
    AddStatusImage("OPCServerImage", Images::OPC, "OPC-сервер активен");
    AddStatusImage("AutoreportActiveImage", Images::Autoreports, "Формируется автоматический отчёт");
    AddStatusImage("AutobackupActiveImage", Images::DatabaseTimer,
                   "Выполняется автоматическое резервное копирование конфигурации и баз данных");
    AddStatusImage("SoundImage", Images::Sound, "Идёт воспроизведение звукового сигнала...");
    AddStatusImage("EmailImage", Images::Email, "Идёт отправка электронной почты...");
    AddStatusImage("SMSImage", Images::SMS, "Идёт отправка СМС-сообщения...");
    AddStatusImage("TelegramImage", Images::Telegram, "Идёт отправка Telegram-сообщения...");
    AddStatusImage("ViberImage", Images::Viber, "Идёт отправка Viber-сообщения...");
    QLabel* warning =
        AddStatusImage("JournalWarningImage", -1, "В журнале событий присутствуют непросмотренные предупреждения");
    // Replaces the picture requested with -1 above by the desktop style's own warning sign.
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    QLabel* error =
        AddStatusImage("JournalErrorImage", -1, "В журнале событий присутствуют непросмотренные критические ошибки");
    error->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
    FLastEventLabel = new QLabel(FStatusBar);
    FLastEventLabel->setObjectName("LastEventLabel");
    FLastEventLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FLastEventLabel->setContentsMargins(0, 0, 32, 0);
    FLastEventLabel->setWordWrap(false);
    // With the Ignored policy a long journal text does not push the window wider: the label takes
    // the room the pictures leave and the text is cut.
    FLastEventLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FLastEventLabel->installEventFilter(this);
    row->addWidget(FLastEventLabel, 1);
    row->addWidget(new QSizeGrip(FStatusBar), 0, Qt::AlignBottom | Qt::AlignRight);
    // The new entry flashes yellow-green and fades to black.
    FLastEventLabelColorAnimation = new QVariantAnimation(this);
    FLastEventLabelColorAnimation->setObjectName("LastEventLabelColorAnimation");
    FLastEventLabelColorAnimation->setStartValue(QColor(0x9a, 0xcd, 0x32));
    FLastEventLabelColorAnimation->setEndValue(QColor(Qt::black));
    FLastEventLabelColorAnimation->setDuration(1000);
    // The colour is applied through the label's palette on each animation step, so the label ends
    // up with the end value, black, and stays so until JournalEntryAdded restarts the run.
    connect(FLastEventLabelColorAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        QPalette palette = FLastEventLabel->palette();
        palette.setColor(QPalette::WindowText, value.value<QColor>());
        FLastEventLabel->setPalette(palette);
    });
}

// Gives null for an unknown name, and the callers use the result unchecked, so names passed here
// must match those in CreateStatusBar.
QLabel* TMainForm::StatusImage(const char* name) const { return FStatusBar->findChild<QLabel*>(name); }

// Commands report refusals and failures by throwing, and Qt does not support exceptions that leave
// a slot. Handlers connected to Qt signals should therefore run their work through this call.
void TMainForm::Guard(const std::function<void()>& body) { Guarded(this, body); }

// --- start-up --------------------------------------------------------------------------------

void TMainForm::FormCreate() {
    // 1.
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint);
    TApplication& application = TApplication::Instance();
    application.MainForm = this;
    application.OnException = [this](QObject* sender, const std::exception_ptr& error) {
        ApplicationException(sender, error);
    };
    application.OnIdle = [this](bool& done) { ApplicationIdle(done); };
    MainForm = this;
    // 2.
    try {
        // 3.
        FTabItemHistory.clear();
        // 4.
        FLastEventLabel->setText({});
        // These pictures stand for something in progress or unread, so they start hidden and
        // appear when a hook or the idle pass has a reason to show them.
        for (const char* name : {"JournalWarningImage", "JournalErrorImage", "AutobackupActiveImage",
                                 "AutoreportActiveImage", "OPCServerImage", "SoundImage", "EmailImage", "SMSImage",
                                 "TelegramImage", "ViberImage"})
            StatusImage(name)->hide();
        // 5.
        ChooseLanguage();
        // 6.
        SetServiceDaemonTexts();
        FServiceDaemonLabel->hide();
        FServiceDaemonLayout->hide();
        findChild<QAction*>("OPCServerMenuItem")->setVisible(false);
        // 7. - 11.
        if (const std::string error = DataFoldersAccessError(); !error.empty()) AbortStartup(error);
        if (const std::string error = TakeSingleInstanceLock(); !error.empty()) AbortStartup(error);
        bool alien = false;
        const bool restored = CheckRestoredBackup(alien);
        // This is the starting point for FollowDaemon. Without it, a service that was already
        // running would look like one that had just started on the first idle pass.
        FDaemonSeenRunning = IsDaemonRunning();
        // Two different questions are answered here. With an own configuration and a running
        // service, nothing autostarts now, but FAutostartAllowed stays true and the devices may
        // start when the service goes away. After a backup from another computer both forbid it,
        // and a later take-over passes that on too.
        FAutostartAllowed = !alien;
        const bool noAutostart = alien || FDaemonSeenRunning;
        FBackupInitialDialogDirectory = HomeFolder();
        // 12.
        if (GVarnoPassiveJSONUDPServer) {
            QLabel* image = StatusImage("VarnoPassiveJSONUDPServerImage");
            GVarnoPassiveJSONUDPServer->OnTaskStart = [this, image](TVarnoPassiveJSONUDPServer*) {
                ServerTaskStart(image, Images::NetworkDeviceActive);
            };
            GVarnoPassiveJSONUDPServer->OnTaskEnd = [this, image](TVarnoPassiveJSONUDPServer*) {
                ServerTaskEnd(image, Images::NetworkDevice);
            };
            UpdateUDPServerImageHint();
        }
        // 13. - 23.
        FLastEntries.Clear();
        TDesktopHooks hooks;
        hooks.NotificationInProcess = [this](TMessagingClient client) { return NotificationInProcessCallback(client); };
        hooks.DeviceCommunicationThreadTerminated = [this](TThread& sender) { DeviceCommunicationThreadTerminated(sender); };
        hooks.CreateJournal = [this] { CreateJournal(); };
        // Each device thread keeps a copy; one that ends while the window goes or after it finds
        // no window to tell.
        hooks.DeviceThreadTerminated = [window = QPointer<TMainForm>(this)](TThread& sender) {
            if (window && !window->Closing()) window->AnonymousThreadTerminated(sender);
        };
        hooks.AutobackupStart = [this](TThread&) { StatusImage("AutobackupActiveImage")->show(); };
        hooks.AutobackupEnd = [this](TThread&) { StatusImage("AutobackupActiveImage")->hide(); };
        QLabel* webImage = StatusImage("WebServerImage");
        hooks.WebServerTaskStart = [this, webImage] { ServerTaskStart(webImage, Images::WebServerActive); };
        hooks.WebServerTaskEnd = [this, webImage] { ServerTaskEnd(webImage, Images::WebServer); };
        QLabel* tcpImage = StatusImage("TCPServerImage");
        hooks.TCPServerTaskStart = [this, tcpImage] { ServerTaskStart(tcpImage, Images::KivNetworkAction); };
        hooks.TCPServerTaskEnd = [this, tcpImage] { ServerTaskEnd(tcpImage, Images::KivNetwork); };
        std::vector<std::string> portFailures;
        // The callback fills a local of this block, so it is good for calls made while the objects
        // and services are being created below. The messages are kept rather than shown, because
        // nothing may come up before the login; FormShow reports them later.
        hooks.ServerNotListening = [&portFailures](const std::string& message) { portFailures.push_back(message); };
        CreateDesktopObjects(hooks, !noAutostart);
        // 24.
        if (restored && alien && !DevicesWithSerialTerminals().empty())
            TThread::Queue([] { MessageDlg(_RSAlienBackupInfo(), TMsgDlgType::Warning, QMessageBox::Ok, QMessageBox::Ok); });
        // 25. - 30. The chart, summary and mimic-panel views' restores join there as they are built.
        CreateDesktopServices(hooks);
        FStartupPortFailures = std::move(portFailures);
        FSchedulerTimer->start();
        UpdateWebServerImageHint();
        UpdateTCPServerImageHint();
        // 31. - 36.
        LoadMainForm();
        // The order matters from here on. The saved layout has placed the frames it knows;
        // orphaned devices then get a list, a default list is made if there is still none, the
        // frames are hooked, and those left without a place get tabs. A frame created later has to
        // be hooked by its creator, as NewFormMenuItemClick does.
        CollectOrphanedDevices();
        if (DevicesTreeFrames().empty()) CreateDefaultDevicesTreeFrame();
        HookAttachableFrames();
        AttachUnplacedFrames();
        PlaceContainerForms();
        // 37. - 38.
        UpdateCaption();
        TranslateWidgets(*this, "TMainForm");
        for (int i = 0; i < FTabControl->count(); ++i) SetTabCloseHint(i);
    } catch (...) {
        ApplicationException(this, std::current_exception());
    }
    // Stands outside the try block, so the menus get their letters after an aborted start-up as
    // well, and after the translation, which would wipe them.
    AddMenuAccelerators(*menuBar());
}

void TMainForm::EndBeforeExit() {
    // Tears down workers, views and model ahead of the window itself. The destructor calls
    // FormDestroy again, which then returns at once.
    if (MainForm) MainForm->FormDestroy();
}

bool TMainForm::CheckRestoredBackup(bool& alien) { return TakeRestoredBackupMark(alien); }

void TMainForm::ShowFatalStartupError(const std::string& message) {
    for (const char* name :
         {"JournalMenuItem", "UsersMenuItem", "ServiceDaemonMenuItem", "SMTPMenuItem", "GSMMenuItem", "TelegramMenuItem",
          "ViberMenuItem", "MQTTMenuItem", "WebServerMenuItem", "TCPServerMenuItem", "SaveConfigurationMenuItem",
          "BackupMenuItem", "RestoreMenuItem", "BackupScheduleMenuItem", "NewDevicesTreeFormMenuItem",
          "NewChartStatisticFormMenuItem", "NewGridStatisticFormMenuItem", "NewSummaryStatisticFormMenuItem",
          "NewMonitoringFormMenuItem", "NewJournalFormMenuItem", "DeattachAllMenuItem", "AttachAllMenuItem"}) {
        // A name in the list may belong to an action or to a submenu, so both lookups are tried
        // and whichever finds nothing is skipped.
        if (auto* item = findChild<QAction*>(name)) item->setEnabled(false);
        if (auto* menu = findChild<QMenu*>(name)) menu->setEnabled(false);
    }
    FServiceDaemonLayout->setEnabled(false);
    // The hidden tab control doubles as the mark of an aborted start-up: FormShow skips the login
    // and FollowDaemon stays out of the service's way when they see it. Hiding it for another
    // reason would switch both off.
    FTabControl->hide();
    if (message.empty()) return;
    if (!FFatalErrorLabel) {
        FFatalErrorLabel = new QLabel(FMainLayout);
        FFatalErrorLabel->setObjectName("FatalErrorLabel");
        FFatalErrorLabel->setAlignment(Qt::AlignCenter);
        FFatalErrorLabel->setWordWrap(true);
        FFatalErrorLabel->setContentsMargins(16, 16, 16, 16);
        FFatalErrorLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = FFatalErrorLabel->font();
        font.setBold(true);
        FFatalErrorLabel->setFont(font);
        // Position 2 follows the service label at 0 and the service row at 1, so the message takes
        // the room of the hidden tab control. The label is created once, and a later call replaces
        // its text.
        static_cast<QVBoxLayout*>(FMainLayout->layout())->insertWidget(2, FFatalErrorLabel, 1);
    }
    FFatalErrorLabel->setText(QStr(message));
}

void TMainForm::AbortStartup(const std::string& message) {
    // The window stays open with the message in place of its tabs. The throw then carries the same
    // text to FormCreate's catch, which shows it in a dialog, so this function does not return to
    // its caller.
    ShowFatalStartupError(message);
    throw Exception(message);
}

void TMainForm::CreateJournal() {
    GJournal = std::make_unique<TJournal>();
    // Both callbacks are set before InitializeJournal, so that an entry or a thread end it brings
    // about already finds the window.
    GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { JournalEntryAdded(entry); });
    GJournal->OnTerminate = [this](TThread& sender) { JournalThreadTerminated(sender); };
    GJournal->InitializeJournal();
}

void TMainForm::CollectOrphanedDevices() {
    TDevicesTreeFrame* orphanage = AdoptOrphanedDevices();
    if (!orphanage) return;
    // Saving the layout after this records the new tab, so that the next start puts the list back
    // in its place.
    AttachFrame(orphanage, true);
    SaveMainForm();
}

void TMainForm::CreateDefaultDevicesTreeFrame() {
    auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
    frame->SetCaption(Format("%s #1", _RSDevicesTree()));
    AttachFrame(frame, true);
    // The layout file stores no more than the frame's GUID, so the frame must be saved as well:
    // LoadMainForm skips a GUID for which no frame exists.
    frame->SaveDevicesTree();
    SaveMainForm();
}

void TMainForm::UpdateCaption() {
    std::string caption = _RSCaption();
    if (const TUser* user = CurrentUser()) caption += Format(" :: %s", user->Name);
    setWindowTitle(QStr(caption));
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    // Qt sends a show event again whenever the window is shown anew. The flag is set before
    // FormShow because the login may run its own event loop and bring such an event while it is
    // still open.
    FShown = true;
    Guard([this] { FormShow(); });
    // The first paint queues one tab-change pass.
    if (!FInitialTabControlChange) {
        FInitialTabControlChange = true;
        // The queued call may come after the window has gone; the guarded pointer is then null and
        // nothing happens.
        QPointer<TMainForm> self(this);
        TThread::Queue([self] {
            if (self) self->Guard([&] { self->TabControlChange(); });
        });
    }
}

void TMainForm::FormShow() {
    // After an aborted start-up there is nothing to log in to.
    if (FTabControl->isHidden()) return;
    // Nothing of the configuration is on the screen before the login: the main window appears
    // when its show event has returned, and its detached windows after it, in front of it.
    const auto showDetached = qScopeGuard([this] {
        QTimer::singleShot(0, this, [this] {
            // The ports another program holds are told over the main window, before the
            // detached windows come in front of it.
            if (!FStartupPortFailures.empty()) {
                // The list is emptied before the dialog opens, so these messages are told once.
                const std::vector<std::string> failures = std::move(FStartupPortFailures);
                FStartupPortFailures.clear();
                MessageDlg(JoinLines(failures), TMsgDlgType::Error, QMessageBox::Ok, QMessageBox::Ok);
            }
            for (TContainerForm* form : ScreenForms()) form->ShowInFront();
        });
    });
    LoginAtFirstShow();
    UpdateCaption();
}

// --- layout ----------------------------------------------------------------------------------

std::vector<TContainerForm*> TMainForm::ScreenForms() const { return TContainerForm::ContainerForms(); }

std::vector<TAttachableFrame*> TMainForm::AttachableFrames() { return TAttachableFrame::Frames(); }

std::vector<TTabItem*> TMainForm::TabItems() const {
    std::vector<TTabItem*> tabs;
    // The vector follows the order on the screen and is a copy, so callers may remove tabs while
    // they walk it. The cast gives null for a page that is not a TTabItem; AttachFrame is what
    // adds pages here, and it adds TTabItem.
    for (int i = 0; i < FTabControl->count(); ++i) tabs.push_back(qobject_cast<TTabItem*>(FTabControl->widget(i)));
    return tabs;
}

TTabItem* TMainForm::FindTabItemOfFrame(const TAttachableFrame* frame) const {
    for (TTabItem* tab : TabItems())
        if (tab && tab->TagObject() == frame) return tab;
    return nullptr;
}

TContainerForm* TMainForm::FindContainerFormByGUID(const TGUID& guid) const {
    // A container window that is closing holds no frame any more, so the frame is tested before
    // its GUID is compared.
    for (TContainerForm* form : ScreenForms())
        if (form->GetAttachableFrame() && form->GetAttachableFrame()->GUID() == guid) return form;
    return nullptr;
}

TContainerForm* TMainForm::FindContainerFormOfFrame(const TAttachableFrame* frame) const {
    return FindContainerFormByGUID(frame->GUID());
}

TAttachableFrame* TMainForm::FindFrameByGUID(const TGUID& guid) {
    for (TAttachableFrame* frame : AttachableFrames())
        if (frame->GUID() == guid) return frame;
    return nullptr;
}

TAttachableFrame* TMainForm::FindFrameByCaption(const std::string& caption) {
    // Captions can be edited freely by the rename command, so two frames may share one; the first
    // match is returned.
    for (TAttachableFrame* frame : AttachableFrames())
        if (frame->Caption() == caption) return frame;
    return nullptr;
}

TAttachableFrame* TMainForm::FindNonPersistentJournalFrame() const {
    for (TAttachableFrame* frame : AttachableFrames())
        if (!frame->Persistent() && dynamic_cast<TJournalFrame*>(frame)) return frame;
    return nullptr;
}

bool TMainForm::FindAndActivateNonPersistentJournalFrame() {
    TAttachableFrame* frame = FindNonPersistentJournalFrame();
    if (!frame) return false;
    ShowFrame(frame);
    return true;
}

void TMainForm::ShowFrame(TAttachableFrame* frame) {
    // A frame is looked for in the tabs and then among the detached windows. One that is in
    // neither place is left alone without an error.
    if (TTabItem* tab = FindTabItemOfFrame(frame)) {
        ActivateTab(tab);
    } else if (TContainerForm* form = FindContainerFormOfFrame(frame)) {
        form->ShowInFront();
    }
}

void TMainForm::ActivateTab(TTabItem* tab) {
    if (!tab) return;
    // QTabWidget keeps the current tab in view.
    FTabControl->setCurrentWidget(tab);
}

void TMainForm::SetTabCloseHint(int index) {
    // Some widget styles put the close button on the left side. The lookup then gives null and the
    // tab goes without the hint.
    if (QWidget* cross = FTabControl->tabBar()->tabButton(index, QTabBar::RightSide)) {
        cross->setObjectName("CrossImage");
        cross->setToolTip(QStr(_RSCloseTab()));
    }
}

// Brings a frame into a tab from any state: with no place yet, in a detached window, or already in
// a tab, in which case its text and menu item are refreshed. The tab becomes the current one even
// if activate is false, so LoadMainForm selects the first tab again when it is done. A null frame
// gives null.
TTabItem* TMainForm::AttachFrame(TAttachableFrame* frame, bool activate) {
    if (!frame) return nullptr;
    TTabItem* tab = FindTabItemOfFrame(frame);
    if (!tab) {
        // A frame leaving a detached window takes its widget along.
        if (TContainerForm* form = FindContainerFormOfFrame(frame)) form->ExtractAttachableFrame();
        tab = new TTabItem(frame, FTabControl);
        // Adding the first page makes it current and would run TabControlChange while the tab is
        // still without its close hint. Signals resume at the end of this block.
        const QSignalBlocker blocker(FTabControl);
        const int index = FTabControl->addTab(tab, MainImage(frame->GetFrameIconImageIndex()), TabText(frame));
        SetTabCloseHint(index);
    }
    FTabControl->setTabText(FTabControl->indexOf(tab), TabText(frame));
    AddOrUpdateViewMenuItem(frame);
    // QTabWidget keeps the current tab in view, so activation and scrolling are one step.
    (void)activate;
    ActivateTab(tab);
    return tab;
}

TContainerForm* TMainForm::DeattachFrame(TAttachableFrame* frame, bool show) {
    if (!frame) return nullptr;
    TContainerForm* form = FindContainerFormByGUID(frame->GUID());
    if (!form) {
        // The frame leaves its tab (the caller frees the tab).
        if (TTabItem* tab = FindTabItemOfFrame(frame)) tab->ReleaseFrame();
        // The window's close button does not delete the frame: the callback sends it to
        // CloseContainerForm, which puts it back into a tab.
        form = new TContainerForm(this, frame, [this](TContainerForm* sender) { CloseContainerForm(sender); });
    }
    form->setWindowTitle(QStr(frame->Caption()));
    AddOrUpdateViewMenuItem(frame);
    if (show) form->ShowInFront();
    return form;
}

void TMainForm::CloseContainerForm(TContainerForm* form) {
    TAttachableFrame* frame = form->GetAttachableFrame();
    if (frame) {
        // Both checks throw before the frame is touched, so a user without the right leaves it in
        // its window.
        AssertPermission(TUserPermission::upAttachDeattachWindows);
        AssertObjectAccessible(frame->GUID(), frame->Caption());
        // The frame is taken out of the closing window first, so that its widget does not go down
        // with that window.
        TTabItem* tab = AttachFrame(form->ExtractAttachableFrame(), true);
        ActivateTab(tab);
    }
    ReorderViewMenu();
    // The closing window still exists but holds no frame, so the layout leaves it out.
    SaveMainForm();
}

void TMainForm::FreeTab(TTabItem* tab) {
    // The history holds plain pointers, so the tab has to leave it before it is deleted. removeTab
    // takes the page out without deleting it, hence the delete at the end.
    RemoveFromHistory(tab);
    tab->ReleaseFrame();
    const int index = FTabControl->indexOf(tab);
    if (index >= 0) FTabControl->removeTab(index);
    delete tab;
}

void TMainForm::DeattachAllMenuItemClick() {
    AssertPermission(TUserPermission::upAttachDeattachWindows);
    // Works on a copy, since FreeTab takes pages out of the control during the loop.
    const std::vector<TTabItem*> tabs = TabItems();
    std::vector<TContainerForm*> opened;
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
        TTabItem* tab = *it;
        TAttachableFrame* frame = tab->TagObject();
        // Read as: go on if the frame is non-persistent or the user may access it. Other tabs stay
        // where they are.
        if (!frame || !(!frame->Persistent() || IsObjectAccessible(frame->GUID()))) continue;
        opened.push_back(DeattachFrame(frame, false));
        FreeTab(tab);
    }
    // Each opens centred on the main window: spread out before they are seen.
    TContainerForm::Cascade(opened);
    // Every detached window comes forward, those detached before this command first: a window
    // hidden behind the main window would read as not detached.
    for (TContainerForm* form : ScreenForms())
        if (form->GetAttachableFrame() && std::find(opened.begin(), opened.end(), form) == opened.end())
            form->ShowInFront();
    // The windows opened by this command are raised last, so they end up in front of those that
    // were detached before.
    for (TContainerForm* form : opened) form->ShowInFront();
    ReorderViewMenu();
    SaveMainForm();
}

void TMainForm::AttachAllMenuItemClick() {
    AssertPermission(TUserPermission::upAttachDeattachWindows);
    const std::vector<TContainerForm*> forms = ScreenForms();
    for (TContainerForm* form : forms) {
        TAttachableFrame* frame = form->GetAttachableFrame();
        // A container window without a frame has nothing to give back and is closed.
        if (!frame) {
            form->close();
            continue;
        }
        if (!frame->Persistent() || IsObjectAccessible(frame->GUID())) {
            AttachFrame(frame, false);
            // AttachFrame has already taken the frame out, so deleting the window leaves the frame
            // and its widget intact. Frames the user may not access stay in their windows.
            delete form;
        }
    }
    ReorderViewMenu();
    SaveMainForm();
}

void TMainForm::FullScreenModeMenuItemClick() {
    const bool fullScreen = !isFullScreen();
    if (fullScreen) showFullScreen();
    else showNormal();
    FFullScreenModeMenuItem->setChecked(fullScreen);
    SaveMainForm();
}

void TMainForm::AddOrUpdateViewMenuItem(TAttachableFrame* frame) {
    QAction* item = FindViewMenuItem(frame);
    if (!item) {
        item = new QAction(MainImage(frame->GetFrameIconImageIndex()), {}, FViewMenuItem);
        // The frame's address, kept as a number, links the menu item to its frame. Nothing clears
        // it when a frame is freed, so RemoveViewMenuItem has to be called before that.
        item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(frame)));
        connect(item, &QAction::triggered, this, [this, item] { Guard([&] { ViewMenuItemClick(item); }); });
        FViewMenuItem->addAction(item);
    }
    item->setText(QStr(frame->Caption()));
    item->setVisible(true);
}

QAction* TMainForm::FindViewMenuItem(const TAttachableFrame* frame) const {
    bool fixed = true;
    for (QAction* item : FViewMenuItem->actions()) {
        // Items are skipped up to and including FLastFixedViewItem. With the fixed items ending in
        // RestrictFormsMenuItem and followed by the frames A and B, the flag drops at that item
        // and A is the first one compared.
        if (fixed) {
            fixed = item != FLastFixedViewItem;
            continue;
        }
        if (item->data().value<quintptr>() == reinterpret_cast<quintptr>(frame)) return item;
    }
    return nullptr;
}

void TMainForm::RemoveViewMenuItem(const TAttachableFrame* frame) {
    if (QAction* item = FindViewMenuItem(frame)) {
        // The item stays in the menu, hidden and with 0 for a frame. A new frame that happens to
        // get the freed address therefore cannot match it and receives an item of its own.
        item->setVisible(false);
        item->setData(QVariant::fromValue<quintptr>(0));
    }
}

void TMainForm::ReorderViewMenu() {
    // Moving the items to the end one by one in the wanted order sorts them. With items B, A, W,
    // tabs A and B and a window W, the steps give B W A, then W A B, then A B W.
    const auto moveToEnd = [this](const TAttachableFrame* frame) {
        if (QAction* item = FindViewMenuItem(frame)) {
            FViewMenuItem->removeAction(item);
            FViewMenuItem->addAction(item);
        }
    };
    for (TTabItem* tab : TabItems())
        if (tab->TagObject()) moveToEnd(tab->TagObject());
    for (TContainerForm* form : ScreenForms())
        if (form->GetAttachableFrame()) moveToEnd(form->GetAttachableFrame());
}

void TMainForm::ViewMenuItemClick(QAction* item) {
    // A cleared item yields 0, that is a null frame, and the click does nothing.
    auto* frame = reinterpret_cast<TAttachableFrame*>(item->data().value<quintptr>());
    if (frame) ShowFrame(frame);
}

void TMainForm::TabControlChange() {
    // A device list's tree re-arranges itself when its widget is shown.
    const int current = FTabControl->currentIndex();
    for (int i = 0; i < FTabControl->count(); ++i) {
        // The current tab keeps the full text colour and the others get the same colour at half
        // strength, worked out afresh from the palette on each change.
        QColor color = FTabControl->palette().color(QPalette::WindowText);
        color.setAlphaF(i == current ? 1.0f : 0.5f);
        FTabControl->tabBar()->setTabTextColor(i, color);
    }
    if (auto* tab = qobject_cast<TTabItem*>(FTabControl->currentWidget())) {
        // The newest visit is at the end, and a tab visited twice is listed twice. At 101 entries
        // the oldest is dropped. ActivateAfterRemoval uses the list to return to the tab seen
        // before.
        FTabItemHistory.push_back(tab);
        while (FTabItemHistory.size() > size_t(CHistoryLimit)) FTabItemHistory.erase(FTabItemHistory.begin());
    }
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    if (auto* tab = qobject_cast<TTabItem*>(FTabControl->currentWidget()); tab && tab->TagObject()) {
        if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(tab->TagObject())) {
            widget->FrameKeyDown(event);
            // A key event reaches a widget already accepted, so a frame widget has to ignore the
            // keys it does not use; otherwise the window's own handling is not reached.
            if (event->isAccepted()) return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void TMainForm::HookAttachableFrame(TAttachableFrame* frame) {
    // The callbacks capture this window and let a frame, which knows nothing of it, block the
    // controls or report that a non-persistent view has lost its purpose.
    frame->DisableControlsProcedure = [this] { DisableUI(); };
    frame->EnableControlsProcedure = [this] { EnableUI(); };
    frame->NonPersistentFrameBecameMeaninglessEvent = [this](TAttachableFrame* f) { CloseMeaninglessFrame(f); };
}

void TMainForm::HookAttachableFrames() {
    for (TAttachableFrame* frame : AttachableFrames()) HookAttachableFrame(frame);
}

void TMainForm::AttachUnplacedFrames() {
    for (TAttachableFrame* frame : AttachableFrames())
        if (!FindTabItemOfFrame(frame) && !FindContainerFormOfFrame(frame)) AttachFrame(frame, false);
}

void TMainForm::PlaceContainerForms() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize size = screen->virtualSize();
    const auto place = [&size](QWidget* window) {
        QPoint position = window->pos();
        // Rescues windows saved on a monitor that is no longer there: with 1920 pixels of total
        // width a stored x of 2500 becomes 0, while y is kept if it still fits.
        if (position.x() > size.width()) position.setX(0);
        if (position.y() > size.height()) position.setY(0);
        window->move(position);
    };
    place(this);
    for (TContainerForm* form : ScreenForms()) place(form);
}

std::string TMainForm::MainFormConfigFile() { return JoinPath(TPaths::ConfigFolder(), "mainform.ini"); }

namespace {
int WindowStateValue(const QWidget* window) {
    // Minimised is tested first, so a maximised window that was then minimised is stored as 1. The
    // numbers go into the layout file and have to agree with ApplyWindowState.
    if (window->isMinimized()) return 1;
    if (window->isMaximized()) return 2;
    return 0;
}

void ApplyWindowState(QWidget* window, int state) {
    // Anything but minimised or maximised reads as normal.
    switch (state) {
        case 1:
            window->setWindowState(Qt::WindowMinimized);
            break;
        case 2:
            window->setWindowState(Qt::WindowMaximized);
            break;
        default:
            window->setWindowState(Qt::WindowNoState);
            break;
    }
}

void WriteBounds(TCustomIniFile& ini, const std::string& section, const QWidget* window) {
    // The bounds of the normal window; positions are those of the frame.
    const QRect normal = window->isMinimized() || window->isMaximized() || window->isFullScreen()
                             ? window->normalGeometry()
                             : window->geometry();
    // Qt may have no normal geometry for a window that was not shown in its normal state yet; the
    // current geometry then stands in.
    const QRect bounds = normal.isValid() ? normal : window->geometry();
    // pos() includes the window frame, as move() expects, while the height and width leave it out,
    // as resize() expects. ReadBounds uses that pair, so mixing them would make windows creep at
    // each start.
    ini.WriteInteger(section, "Top", window->pos().y());
    ini.WriteInteger(section, "Left", window->pos().x());
    ini.WriteInteger(section, "Height", bounds.height());
    ini.WriteInteger(section, "Width", bounds.width());
}

void ReadBounds(const TCustomIniFile& ini, const std::string& section, QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->virtualSize() : QSize(4096, 4096);
    // A value missing from the file falls back to what the window has now. Sizes are limited here
    // through BoundedExtent; positions are corrected later by PlaceContainerForms.
    const int top = ini.ReadInteger(section, "Top", window->pos().y());
    const int left = ini.ReadInteger(section, "Left", window->pos().x());
    const int height = BoundedExtent(ini.ReadInteger(section, "Height", window->height()), window->height(),
                                     screenSize.height());
    const int width =
        BoundedExtent(ini.ReadInteger(section, "Width", window->width()), window->width(), screenSize.width());
    window->move(left, top);
    window->resize(width, height);
}
}  // namespace

void TMainForm::SaveMainForm() {
    TMemIniFile ini(MainFormConfigFile());
    // The file is rewritten in full. After going from three tabs to two, an old GUID2 would
    // otherwise remain and be read back, because LoadMainForm counts up until a number is missing.
    ini.Clear();
    WriteBounds(ini, "MainForm", this);
    ini.WriteInteger("MainForm", "WindowState", WindowStateValue(this));
    ini.WriteBool("MainForm", "FullScreen", isFullScreen());
    ini.WriteString("MainForm", "LastUser", FLastUser);
    // The number advances for stored frames alone, so a non-persistent tab between two others
    // leaves no gap: they become GUID0 and GUID1. A gap would end the loop in LoadMainForm early.
    int n = 0;
    for (TTabItem* tab : TabItems())
        if (tab->TagObject() && tab->TagObject()->Persistent())
            ini.WriteGUID("TabItems", Format("GUID%d", n++), tab->TagObject()->GUID());
    n = 0;
    for (TContainerForm* form : ScreenForms()) {
        TAttachableFrame* frame = form->GetAttachableFrame();
        // Frameless windows and temporary views are left out before a section number is used,
        // which keeps the Window sections free of gaps as well.
        if (!frame || !frame->Persistent()) continue;
        const std::string section = Format("Window%d", n++);
        ini.WriteGUID(section, "GUID", frame->GUID());
        ini.WriteInteger(section, "WindowState", WindowStateValue(form));
        WriteBounds(ini, section, form);
    }
    // TMemIniFile works in memory; without this call nothing would reach the disk.
    ini.UpdateFile();
}

void TMainForm::LoadMainForm() {
    TMemIniFile ini(MainFormConfigFile());
    ReadBounds(ini, "MainForm", this);
    if (ini.ValueExists("MainForm", "WindowState")) ApplyWindowState(this, ini.ReadInteger("MainForm", "WindowState", 0));
    const bool fullScreen = ini.ReadBool("MainForm", "FullScreen", isFullScreen());
    // Runs when the two states differ, so the exclusive or flips just the full-screen bit and
    // keeps a maximised state beneath it.
    if (fullScreen != isFullScreen()) setWindowState(windowState() ^ Qt::WindowFullScreen);
    FFullScreenModeMenuItem->setChecked(fullScreen);
    FLastUser = ini.ReadString("MainForm", "LastUser", FLastUser);
    for (int n = 0; ini.ValueExists("TabItems", Format("GUID%d", n)); ++n) {
        const TGUID guid = StringToGUID(ini.ReadString("TabItems", Format("GUID%d", n), ""));
        if (TAttachableFrame* frame = FindFrameByGUID(guid)) AttachFrame(frame, false);
    }
    // AttachFrame makes every tab it adds the current one, so the last would be left in front
    // without this.
    if (FTabControl->count() > 0) FTabControl->setCurrentIndex(0);
    std::vector<TContainerForm*> restored;
    for (int n = 0; ini.SectionExists(Format("Window%d", n)); ++n) {
        const std::string section = Format("Window%d", n);
        const TGUID guid = StringToGUID(ini.ReadString(section, "GUID", ""));
        TAttachableFrame* frame = FindFrameByGUID(guid);
        // A frame that no longer exists is passed over, and the remaining windows are still
        // restored.
        if (!frame) continue;
        // The window is created without being shown; FormShow brings the detached windows up after
        // the login.
        TContainerForm* form = DeattachFrame(frame, false);
        if (TTabItem* tab = FindTabItemOfFrame(frame)) FreeTab(tab);
        ApplyWindowState(form, ini.ValueExists(section, "WindowState") ? ini.ReadInteger(section, "WindowState", 0)
                                                                        : WindowStateValue(form));
        ReadBounds(ini, section, form);
        restored.push_back(form);
    }
    // Windows saved on one spot (or placed there by the defaults) do not hide each other.
    TContainerForm::Cascade(restored);
}

// --- window commands -------------------------------------------------------------------------

void TMainForm::NewFormMenuItemClick(TNewForm kind) {
    // NewFrameRight gives the right that belongs to this kind of window. It is checked before the
    // caption dialog, so a refused user is not asked for a name.
    AssertPermission(NewFrameRight(kind));
    std::string caption = ProposeFrameCaption(NewFrameCaptionBase(kind));
    if (!InputQuery(_RSNewForm(), _RSEnterFormCaption(), caption)) return;
    TAttachableFrame* frame = &CreatePersistentFrame(kind, caption);
    // HookAttachableFrames ran at start-up and covers the frames of that moment, so a new one
    // needs its callbacks set here.
    HookAttachableFrame(frame);
    AttachFrame(frame, true);
    SaveMainForm();
    FrameAdded(*frame);
}

// Opens a temporary view of one object, or brings forward the one already open: a view matches if
// it has type TView, is not persistent and shows the same object. A new view is put into a tab
// before it is attached to the object and its saved settings are loaded.
template <typename TView>
TAttachableFrame* TMainForm::CreateOrActivateNonPersistentView(IGUIDAble* object, const std::string& captionBase,
                                                               void (TView::*load)(const std::string&)) {
    for (TAttachableFrame* frame : AttachableFrames())
        if (auto* view = dynamic_cast<TView*>(frame); view && !view->Persistent() && view->RootObject() == object) {
            ShowFrame(view);
            return view;
        }
    auto* view = TApplicationFrames::GetInstance().Add(std::make_unique<TView>(object));
    view->SetCaption(NonPersistentViewCaption(captionBase, object));
    HookAttachableFrame(view);
    AttachFrame(view, true);
    view->Attach(object);
    const std::string file = view->NonPersistentFrameConfigFile(CurrentUser());
    // The load method comes in as a member pointer, because the view types name theirs
    // differently. An empty file name means there are no settings to read.
    if (!file.empty()) (view->*load)(file);
    // A view opened from the device list shows the stored data at once, as its update button
    // would, rather than an empty table or axis; a device without an open database (never
    // connected) has nothing to show yet, and the view waits for the user's update.
    TDevice* device = dynamic_cast<TDevice*>(object);
    // The object may be a device, a channel or a parameter. The last two are followed to the
    // device that owns them, because it is the device's store that must be open; any other object
    // leaves device null and the view waits.
    if (auto* channel = dynamic_cast<TChannel*>(object)) device = channel->Owner();
    if (auto* parameter = dynamic_cast<TParameter*>(object)) device = parameter->OwnerDevice();
    if (TAttachableFrameWidget* widget =
            device && device->Store().Connected() ? FindAttachableFrameWidget(view) : nullptr)
        if (auto* update = widget->findChild<QToolButton*>("UpdateSpeedButton"); update && update->isEnabled())
            update->click();
    return view;
}

TAttachableFrame* TMainForm::CreateOrActivateNonPersistentChartStatisticForm(IGUIDAble* object) {
    return CreateOrActivateNonPersistentView<TChartStatisticFrame>(object, _RSChartStatistic(),
                                                                   &TChartStatisticFrame::LoadChartStatistic);
}

TAttachableFrame* TMainForm::CreateOrActivateNonPersistentGridStatisticForm(IGUIDAble* object) {
    return CreateOrActivateNonPersistentView<TGridStatisticFrame>(object, _RSGridStatistic(),
                                                                  &TGridStatisticFrame::LoadGridStatistic);
}

TAttachableFrame* TMainForm::CreateOrActivateNonPersistentSummaryStatisticForm(IGUIDAble* object) {
    return CreateOrActivateNonPersistentView<TSummaryStatisticFrame>(object, _RSSummaryStatistic(),
                                                                     &TSummaryStatisticFrame::LoadSummaryStatistic);
}

void TMainForm::AttachableFramePopupMenuPopup() {
    TTabItem* tab = FPopupComponent;
    if (!tab || !tab->TagObject()) return;
    const bool persistent = tab->TagObject()->Persistent();
    findChild<QAction*>("RenameFormMenuItem")->setVisible(persistent);
    findChild<QAction*>("SaveFormMenuItem")->setVisible(persistent);
    const int index = FTabControl->indexOf(tab);
    // At position 0 a tab cannot go left, and at the last it cannot go right; an index of -1
    // disables both.
    findChild<QAction*>("MoveLeftMenuItem")->setEnabled(index > 0);
    findChild<QAction*>("MoveRightMenuItem")->setEnabled(index >= 0 && index < FTabControl->count() - 1);
    // Separators hidden for an earlier tab are shown again first; the call below then judges them
    // by the items visible for this one.
    for (QAction* item : FAttachableFramePopupMenu->actions())
        if (item->isSeparator()) item->setVisible(true);
    HideRedundantMenuSeparators(*FAttachableFramePopupMenu);
}

// Shared opening of the tab commands. Null means no tab is chosen and the caller simply stops; a
// missing right or an inaccessible frame throws. A null right function leaves out the first check
// and keeps the second.
TAttachableFrame* TMainForm::PopupFrame(TUserPermission (*right)(const TAttachableFrame& frame)) {
    TTabItem* tab = FPopupComponent;
    if (!tab || !tab->TagObject()) return nullptr;
    TAttachableFrame* frame = tab->TagObject();
    if (right) AssertPermission(right(*frame));
    AssertObjectAccessible(frame->GUID(), frame->Caption());
    return frame;
}

namespace {

TUserPermission EditRight(const TAttachableFrame& frame) { return frame.GetEditPermission(); }
TUserPermission AttachRight(const TAttachableFrame&) { return TUserPermission::upAttachDeattachWindows; }

}  // namespace

void TMainForm::RenameFormMenuItemClick() {
    TTabItem* tab = FPopupComponent;
    TAttachableFrame* frame = PopupFrame(&EditRight);
    if (!frame) return;
    std::string caption = frame->Caption();
    if (!InputQuery(_RSRenamingForm(), _RSEnterFormCaption(), caption)) return;
    frame->SetCaption(caption);
    FTabControl->setTabText(FTabControl->indexOf(tab), TabText(frame));
    // The frame's caption appears in the tab and in the View menu, and both have to follow the new
    // name.
    if (QAction* item = FindViewMenuItem(frame)) item->setText(QStr(caption));
    FrameRenamed(*frame);
}

void TMainForm::MoveLeftMenuItemClick() {
    TTabItem* tab = FPopupComponent;
    TAttachableFrame* frame = PopupFrame(&AttachRight);
    if (!frame) return;
    const int index = FTabControl->indexOf(tab);
    // QTabWidget follows the moves of its own tab bar, so the page travels with its tab.
    if (index > 0) FTabControl->tabBar()->moveTab(index, index - 1);
    ReorderViewMenu();
    if (frame->Persistent()) SaveMainForm();
}

void TMainForm::MoveRightMenuItemClick() {
    TTabItem* tab = FPopupComponent;
    TAttachableFrame* frame = PopupFrame(&AttachRight);
    if (!frame) return;
    const int index = FTabControl->indexOf(tab);
    if (index >= 0 && index + 1 < FTabControl->count()) FTabControl->tabBar()->moveTab(index, index + 1);
    ReorderViewMenu();
    if (frame->Persistent()) SaveMainForm();
}

void TMainForm::RemoveFromHistory(TTabItem* tab) {
    // Removes every occurrence, as a tab visited several times is listed several times.
    FTabItemHistory.erase(std::remove(FTabItemHistory.begin(), FTabItemHistory.end(), tab), FTabItemHistory.end());
}

void TMainForm::ActivateAfterRemoval(TTabItem* tab) {
    // Must run while the tab is still in the control. With a history of A B A C and C being
    // closed, the list becomes A B A and A is activated. If the tab is not the current one, the
    // selection stays as it is.
    RemoveFromHistory(tab);
    if (FTabControl->currentWidget() != tab) return;
    TTabItem* next = nullptr;
    if (!FTabItemHistory.empty()) {
        next = FTabItemHistory.back();
    } else {
        // With no history left the neighbour on the left is taken, or the one on the right for the
        // first tab. A sole tab has neither, and nothing is activated.
        const int index = FTabControl->indexOf(tab);
        if (index > 0) next = qobject_cast<TTabItem*>(FTabControl->widget(index - 1));
        else if (index + 1 < FTabControl->count()) next = qobject_cast<TTabItem*>(FTabControl->widget(index + 1));
    }
    if (next) ActivateTab(next);
}

void TMainForm::DeattachFromMainFormMenuItemClick() {
    TTabItem* tab = FPopupComponent;
    TAttachableFrame* frame = PopupFrame(&AttachRight);
    if (!frame) return;
    ActivateAfterRemoval(tab);
    DeattachFrame(frame, true);
    // Cleared before the tab is freed, so that the popup commands are not left with a tab that is
    // gone.
    FPopupComponent = nullptr;
    FreeTab(tab);
    ReorderViewMenu();
    if (frame->Persistent()) SaveMainForm();
}

void TMainForm::SaveFormMenuItemClick() {
    if (TAttachableFrame* frame = PopupFrame(nullptr)) frame->SaveAttachableFrameIfPersistent();
}

void TMainForm::DeleteFormMenuItemClick() {
    TTabItem* tab = FPopupComponent;
    if (!tab || !tab->TagObject()) return;
    TAttachableFrame* frame = tab->TagObject();
    const bool persistent = frame->Persistent();
    // A temporary view is closed without a question or a check of rights; a persistent one must be
    // deletable and confirmed. Until the confirmation nothing has changed, so a refusal or a No
    // has no effect.
    if (persistent) {
        AssertFrameDeletable(*frame);
        if (!ConfirmWindowDeletion(frame->Caption())) return;
        FrameDeleted(*frame);
    }
    ActivateAfterRemoval(tab);
    // What refers to the frame goes first: its menu item holds its address and the tab holds its
    // widget. The layout is saved once the tab is out, so it no longer lists the frame, and the
    // widget is freed before the frame it displays.
    RemoveViewMenuItem(frame);
    FPopupComponent = nullptr;
    FreeTab(tab);
    if (persistent) SaveMainForm();
    FreeAttachableFrameWidget(frame);
    TApplicationFrames::GetInstance().Free(frame);
}

void TMainForm::QueueDeleteForm(TTabItem* tab) {
    if (!tab) return;
    QPointer<TMainForm> self(this);
    // Two quick clicks may queue the same tab twice. The first call frees it, and the second then
    // finds a null pointer and stops.
    QPointer<TTabItem> target(tab);
    TThread::Queue([self, target] {
        if (!self || !target) return;
        self->FPopupComponent = target;
        self->Guard([&] { self->DeleteFormMenuItemClick(); });
    });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Double clicks on the pictures and the last-event label come through here. One that
    // StatusBarDblClick does not handle continues to the normal processing.
    if (event->type() == QEvent::MouseButtonDblClick && watched->parent() == FStatusBar && StatusBarDblClick(watched))
        return true;
    if (watched == FTabControl->tabBar() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton) {
            const int index = FTabControl->tabBar()->tabAt(mouse->position().toPoint());
            if (index >= 0) QueueDeleteForm(qobject_cast<TTabItem*>(FTabControl->widget(index)));
            // A middle press on the bar is consumed even beside the tabs.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::TabsOrderMenuItemClick() {
    AssertPermission(TUserPermission::upAttachDeattachWindows);
    // The page pointer travels with each caption, so the tabs can be found again after reordering
    // even if two captions are equal.
    std::vector<std::pair<void*, std::string>> list;
    for (int i = 0; i < FTabControl->count(); ++i)
        list.emplace_back(FTabControl->widget(i), StdStr(FTabControl->tabText(i)));
    if (!ReorderList(_RSTabsOrder(), list)) return;
    for (int target = 0; target < int(list.size()); ++target) {
        // Positions are settled from the left, and later moves take from the right of them. For A
        // B C reordered to C A B, C moves from 2 to 0, after which A and B already stand at 1 and
        // 2. The index is looked up each time because earlier moves shift it.
        const int from = FTabControl->indexOf(static_cast<QWidget*>(list[size_t(target)].first));
        if (from >= 0 && from != target) FTabControl->tabBar()->moveTab(from, target);
    }
    ReorderViewMenu();
    SaveMainForm();
}

void TMainForm::CloseMeaninglessFrame(TAttachableFrame* frame) {
    // Guarded pointers, because the tab or window may be closed by the user before the queued part
    // runs.
    QPointer<TContainerForm> form(FindContainerFormOfFrame(frame));
    QPointer<TTabItem> tab(FindTabItemOfFrame(frame));
    if (tab) ActivateAfterRemoval(tab);
    RemoveViewMenuItem(frame);
    // The view's own call returns before it is freed.
    QPointer<TMainForm> self(this);
    TThread::Queue([self, form, tab, frame] {
        if (!self) return;
        if (tab) self->FreeTab(tab);
        if (form) {
            // The widget is taken out of the window first, so that FreeAttachableFrameWidget below
            // deals with it rather than the window's destructor.
            form->ExtractAttachableFrame();
            delete form.data();
        }
        FreeAttachableFrameWidget(frame);
        TApplicationFrames::GetInstance().Free(frame);
    });
}

// --- status and events -----------------------------------------------------------------------

void TMainForm::ApplicationIdle(bool& done) {
    // The pass counts as finished unless a frame asks for more by setting its own flag to false.
    done = true;
    const bool running = IsDaemonRunning();
    FollowDaemon(running);
    const bool enabled = IdleDaemonEnabled();
    FServiceDaemonLabel->setVisible(enabled);
    FServiceDaemonLayout->setVisible(enabled);
    if (enabled) {
        // The buttons go straight to their final state: passing through disabled would repaint
        // them on every pass, and each repaint would wake the loop for another pass.
        FStartServiceDaemonSpeedButton->setEnabled(!running);
        FStopServiceDaemonSpeedButton->setEnabled(running);
        // The label ends on the running or the stopped text.
        const QString text = QStr(running ? _RSDaemonRunning() : _RSDaemonNotRunnig());
        // Setting an equal text is avoided for the same reason: a repaint would bring on another
        // idle pass.
        if (FServiceDaemonLabel->text() != text) FServiceDaemonLabel->setText(text);
    }
    StatusImage("JournalWarningImage")->setVisible(!FLastEntries.Warnings.empty());
    StatusImage("JournalErrorImage")->setVisible(!FLastEntries.Errors.empty());
    StatusImage("WebServerImage")->setVisible(GWebServer && GWebServer->Active());
    StatusImage("TCPServerImage")->setVisible(GTCPServer && GTCPServer->Active());
    StatusImage("VarnoPassiveJSONUDPServerImage")
        ->setVisible(GVarnoPassiveJSONUDPServer && GVarnoPassiveJSONUDPServer->Active());
    for (TAttachableFrame* frame : AttachableFrames()) {
        // OnIdle is called before the flags are joined, so a frame that wants more time does not
        // keep the later frames from their turn.
        bool frameDone = true;
        frame->OnIdle(frameDone);
        done = done && frameDone;
    }
}

void TMainForm::FollowDaemon(bool running) {
    // An aborted start-up built nothing to hand over.
    if (FTabControl->isHidden() || !GDevices) return;
    // While a start or stop run is under way, that run moves the devices and ports itself. Acting
    // on the changing state here would do the same work twice or against it.
    if (FDaemonHandOvers > 0) return;
    // The worker sets the flag and exchange takes it exactly once. The state the run left is just
    // noted as seen, so it does not trigger a take-over; this keeps the devices stopped after a
    // failed start.
    if (FDaemonHandOverEnded.exchange(false)) {
        FDaemonSeenRunning = running;
        if (GVarnoPassiveJSONUDPServer) GVarnoPassiveJSONUDPServer->FollowDaemon();
        return;
    }
    // Also ends a pending wait: a service that vanished and came back within the settling time
    // leaves no trace, and the next disappearance is timed from its own beginning.
    if (running == FDaemonSeenRunning) {
        FDaemonGoneSince.reset();
        return;
    }
    // Just the disappearance waits. A service that appears is acted on at once, since two programs
    // must not poll the devices together.
    if (!running) {
        // A killed service's main thread is gone before its last thread has closed the ports:
        // it counts as gone once it has stayed so for a while.
        const auto now = std::chrono::steady_clock::now();
        if (!FDaemonGoneSince) FDaemonGoneSince = now;
        // The idle heartbeat brings the next look.
        if (now - *FDaemonGoneSince < CDaemonGoneSettleTime) return;
    }
    FDaemonGoneSince.reset();
    // Noted before the hand-over, so that the following idle passes see no change and do not start
    // it again.
    FDaemonSeenRunning = running;
    if (running)
        StandDownForDaemonStart();
    else
        QueuePortFailures(TakeOverFromDaemon(FAutostartAllowed));
}

void TMainForm::QueuePortFailures(const std::vector<std::string>& failures) {
    if (failures.empty()) return;
    // Queued, because the dialog runs its own event loop and should not open in the middle of an
    // idle pass.
    TThread::Queue([text = JoinLines(failures)] { MessageDlg(text, TMsgDlgType::Error, QMessageBox::Ok, QMessageBox::Ok); });
}

void TMainForm::ApplicationException(QObject*, const std::exception_ptr& error) {
    try {
        // Throwing it again sorts the stored exception by type. EAbort ends quietly, a standard
        // exception shows its text, and anything else gets a fixed message.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        MessageDlg(e.what(), TMsgDlgType::Error, QMessageBox::Ok, QMessageBox::Ok);
    } catch (...) {
        MessageDlg("Unknown exception", TMsgDlgType::Error, QMessageBox::Ok, QMessageBox::Ok);
    }
}

void TMainForm::JournalEntryAdded(const TJournalEntry& entry) {
    FLastEventLabel->setText(QStr(FormatJournalEntryText(entry)));
    // Stopping first makes the flash begin again from its start colour; starting an animation that
    // is already running has no effect.
    FLastEventLabelColorAnimation->stop();
    FLastEventLabelColorAnimation->start();
    FLastEntries.Add(entry);
}

void TMainForm::DeviceCommunicationThreadTerminated(TThread& sender) {
    if (!sender.FatalException()) return;
    // A thread that ended normally was let go above. A fatal end goes into the last-event label
    // and the error list, which makes the error picture appear on the next idle pass, and then
    // into a dialog.
    JournalEntryAdded(TJournalEntry::Create(
        TJournalEntry::TSeverity::Error,
        Format(_RSDeviceCommunicationThreadFatalException(), sender.FatalExceptionMessage())));
    ApplicationException(nullptr, sender.FatalException());
}

void TMainForm::JournalThreadTerminated(TThread& sender) {
    if (!sender.FatalException()) return;
    // The journal's own thread has just died, so the entry is handed straight to the window
    // instead of going through the journal.
    JournalEntryAdded(JournalThreadFatalEntry(sender.FatalExceptionMessage()));
    ApplicationException(nullptr, sender.FatalException());
}

void TMainForm::AnonymousThreadTerminated(TThread& sender) {
    if (sender.FatalException()) ApplicationException(nullptr, sender.FatalException());
}

void TMainForm::RunWindowWorker(std::function<void()> work, const char* name) {
    // Counts the worker until its end handler has run. FormDestroy waits for zero while serving
    // the main thread's queue, so a worker that does not return would hold up the program's exit.
    ++FWindowWorkers;
    TThread::CreateAnonymousThread(std::move(work),
                                   [this](TThread& sender) {
                                       --FWindowWorkers;
                                       // A run ended by the window's own going has no one to tell.
                                       if (!FClosing) AnonymousThreadTerminated(sender);
                                   },
                                   name);
}

void TMainForm::DisableUI() {
    // Detached windows lie outside FMainLayout, so their frame widgets are disabled one by one as
    // well. Calls are not counted: a single EnableUI undoes several of these.
    for (QAction* item : menuBar()->actions()) item->setEnabled(false);
    FMainLayout->setEnabled(false);
    for (TAttachableFrame* frame : AttachableFrames())
        if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(frame)) widget->setEnabled(false);
}

void TMainForm::EnableUI() {
    for (QAction* item : menuBar()->actions()) item->setEnabled(true);
    FMainLayout->setEnabled(true);
    for (TAttachableFrame* frame : AttachableFrames())
        if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(frame)) widget->setEnabled(true);
}

std::function<void(bool)> TMainForm::NotificationInProcessCallback(TNotificationPicture picture) {
    // The enumeration's value is the index, so the names must stay in its order: 0 is sound, 1 is
    // e-mail.
    static const char* const names[] = {"SoundImage", "EmailImage", "SMSImage", "TelegramImage", "ViberImage"};
    QPointer<QLabel> image(StatusImage(names[int(picture)]));
    // Called from delivery threads: the window changes only in the main thread.
    return [image](bool inProcess) {
        TThread::Queue([image, inProcess] {
            if (!image) return;
            // Deliveries can overlap. Two started ones count 1 and 2; when the first ends the
            // count is 1 and the picture stays, and at 0 it disappears. A surplus end report stops
            // at 0 instead of going negative.
            const int counter = std::max(0, Counter(image) + (inProcess ? 1 : -1));
            SetCounter(image, counter);
            image->setVisible(counter > 0);
        });
    };
}

void TMainForm::ServerTaskStart(QLabel* image, int busyImage) {
    // The busy picture is set on the step from 0 to 1 and the idle one on the way back to 0, so
    // overlapping requests do not change it. The label is touched directly, which Qt permits in
    // the main thread alone.
    if (Counter(image) == 0) SetImage(image, busyImage);
    SetCounter(image, Counter(image) + 1);
}

void TMainForm::ServerTaskEnd(QLabel* image, int idleImage) {
    // Held at 0, so that an end without a counted start cannot make the next start look like a
    // second task.
    SetCounter(image, std::max(0, Counter(image) - 1));
    if (Counter(image) == 0) SetImage(image, idleImage);
}

void TMainForm::UpdateTCPServerImageHint() {
    if (GTCPServer) StatusImage("TCPServerImage")->setToolTip(QStr(Format(_RSTCPServerActive(), int(GTCPServer->Port()))));
}

void TMainForm::UpdateUDPServerImageHint() {
    if (GVarnoPassiveJSONUDPServer)
        StatusImage("VarnoPassiveJSONUDPServerImage")
            ->setToolTip(QStr(Format(_RSVarnoPassiveJSONUDPServerActive(), int(GVarnoPassiveJSONUDPServer->DefaultPort()))));
}

void TMainForm::SaveConfigurationMenuItemClick() {
    SaveMainForm();
    SaveConfiguration();
}

void TMainForm::ManualMenuItemClick() {
    const std::string folder =
        TPaths::Portable() ? IncludeTrailingPathDelimiter(TPaths::ExecutableFolder()) : "/usr/share/doc/varnoscopia/";
    OpenDocumentFile(folder + "manual.pdf");
}

void TMainForm::OpenDocument(const std::string& file) { OpenDocumentFile(file); }

void OpenDocumentFile(const std::string& file) {
    // This free function can be called without the main window's constructor having run, and its
    // messages need their texts.
    RegisterMainUnitStrings();
    if (!FileExists(file)) throw Exception(Format(_RSDocumentFileNotFound(), file));
    // A false result means that no application took the file; the missing file was ruled out above
    // to give it a message of its own.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(file))))
        throw Exception(Format(_RSNoApplicationForFile(), file));
}

void TMainForm::AboutMenuItemClick() { ShowAbout(); }

void TMainForm::CloseMenuItemClick() { close(); }

bool TMainForm::FormCloseQuery() {
    if (FNoCloseQuery) return true;
    return MessageDlg(_RSClosePrompt(), TMsgDlgType::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Starts as false, so if the question fails with an exception that Guard deals with, the
    // window stays open.
    bool canClose = false;
    Guard([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    // The detached windows are windows of their own and would remain on the screen after this one
    // has closed.
    for (TContainerForm* form : ScreenForms()) form->hide();
    if (OnClosed) OnClosed();
}

void TMainForm::FormDestroy() {
    // Reached from EndBeforeExit and from the destructor; the teardown must happen once.
    if (FDestroyed) return;
    FDestroyed = true;
    // Stopped before the waiting below, which serves the main thread's queue, so that no scheduled
    // task starts while the rest is being taken down.
    FSchedulerTimer->stop();
    // The window's own workers (service start and stop, update check and download) poll it and
    // free their progress windows, children of this one, through the main thread: they end
    // first, however long that takes, since this window and its children are what they use.
    // Each ends its wait at the flag; a bus or HTTP call under way ends by its own time-out.
    FClosing = true;
    while (FWindowWorkers > 0) TThread::CheckSynchronize(5);
    // The devices' own threads (downloads, imports, synchronisations, recalculations) end
    // before their devices go.
    if (GDevices)
        for (const auto& device : *GDevices) device->CancelBackgroundTasks();
    // A request the user cancelled may still wait on its own thread for its time-out (3 s to
    // connect and 15 s to read by default); what it uses must outlive it.
    WaitForBehindProgressWorkers(20000);
    // This may run inside the destructor, where an escaping exception would end the process.
    try {
        // 1.
        FBackupThread.reset();
        // 2.
        StopDesktopServices();
        // The windows are views of the devices: they go before the devices do.
        FreeAllAttachableFrameWidgets();
        // 3. - 6.
        FreeDesktopObjects();
        // 7.
        FLastEntries.Clear();
        // The views are gone by now, so the pointers to their tabs are dropped too.
        FTabItemHistory.clear();
    } catch (...) {
        // Nothing is left to show it in.
    }
    // Placed after the try block, so the hooks are taken off even when one of the steps above has
    // thrown.
    UnhookDesktopObjects();
}

}  // namespace varno
