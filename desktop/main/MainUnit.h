// The desktop program's main window: the start-up sequence that builds every global object, the
// tabs and detached windows with the layout file mainform.ini, the View menu, the status bar
// fed by the journal and by the services' activity, the window commands, and the shutdown.
#pragma once

#include <QMainWindow>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/LanguageManagerUnit.h"
#include "desktop/main/MainUpdateUnit.h"
#include "shell/MainCommandsUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolButton;
class QVariantAnimation;
class QTimer;

namespace varno {

class IGUIDAble;
class TAttachableFrame;
class TBackupThread;
class TContainerForm;
class TThread;
enum class TUserPermission : int32_t;

RESOURCESTRING(_RSAlienBackupInfo,
               "Конфигурация и базы данных были восстановлены из резервной копии, созданной на другом компьютере "
               "(или другой версии ОС этого компьютера). Приборы, использующие COM-порты (в том числе виртуальные), "
               "требуют настройки. Автозапуск приборов был отключён.");
RESOURCESTRING(_RSCaption, "Varno Scopia");
RESOURCESTRING(_RSWebServerActive, "Веб-сервер принимает соединения на порту %d");
RESOURCESTRING(_RSTCPServerActive, "TCP-сервер принимает соединения на порту %d");
RESOURCESTRING(_RSVarnoPassiveJSONUDPServerActive, "UDP-сервер принимает данные от приборов на порту %d");
RESOURCESTRING(_RSServiceStateChanging, "Состояние службы Varno Scopia изменяется...");
RESOURCESTRING(_RSDaemonRunning,
               "Демон Varno Scopia запущен. Некоторые возможности программы могут быть ограничены: не "
               "рекомендуется запускать опрос приборов в реальном времени, если эти приборы уже опрашиваются "
               "демоном. Вы можете без ограничений загружать и просматривать статистику, а также производить "
               "настройку приборов и изменение конфигурации программы. Для применения изменений в конфигурации "
               "необходимо перезапустить демона.");
RESOURCESTRING(_RSDaemonNotRunnig, "Демон Varno Scopia остановлен. Вы можете работать с программой в обычном режиме.");
RESOURCESTRING(_RSDeviceCommunicationThreadFatalException, "Критическая ошибка в системе опроса приборов: \"%s\"!");
RESOURCESTRING(_RSClosePrompt, "Завершить работу программы?");
RESOURCESTRING(_RSNewForm, "Новое окно");
RESOURCESTRING(_RSEnterFormCaption, "Введите заголовок окна");
RESOURCESTRING(_RSRenamingForm, "Переименование окна");
RESOURCESTRING(_RSTabsOrder, "Порядок вкладок");
RESOURCESTRING(_RSCloseTab, "Закрыть вкладку");
RESOURCESTRING(_RSDocumentFileNotFound, "Файл \"%s\" не найден!");
RESOURCESTRING(_RSNoApplicationForFile, "Не найдено приложение для открытия файла \"%s\"!");

void RegisterMainUnitStrings();
// Asks the desktop to open File with its default application (the user manual, the change
// log); raises, with a message for the user, when the file is missing or nothing opens it.
void OpenDocumentFile(const std::string& file);

// A tab of the main window: the page that holds one attachable window's widget.
class TTabItem : public QWidget {
    Q_OBJECT
public:
    TTabItem(TAttachableFrame* frame, QWidget* parent);
    ~TTabItem() override;
    TAttachableFrame* TagObject() const { return FFrame; }
    // Leaves the page empty (the frame's widget lives on).
    void ReleaseFrame();

private:
    TAttachableFrame* FFrame;
};

class TMainForm : public QMainWindow, public IUpdateCommandsHost {
    Q_OBJECT
public:
    // Pictures whose use counters the messaging clients drive.
    using TNotificationPicture = TMessagingClient;

    TMainForm();
    ~TMainForm() override;

    // Runs the start-up sequence; the constructor has built the window's controls.
    void FormCreate();

    // Tabs and detached windows.
    TTabItem* AttachFrame(TAttachableFrame* frame, bool activate);
    TContainerForm* DeattachFrame(TAttachableFrame* frame, bool show);
    std::vector<TContainerForm*> ScreenForms() const;
    static std::vector<TAttachableFrame*> AttachableFrames();
    TAttachableFrame* FindNonPersistentJournalFrame() const;
    bool FindAndActivateNonPersistentJournalFrame();
    void SaveMainForm();
    void LoadMainForm();
    static std::string MainFormConfigFile();
    TTabItem* FindTabItemOfFrame(const TAttachableFrame* frame) const;
    TContainerForm* FindContainerFormOfFrame(const TAttachableFrame* frame) const;
    TContainerForm* FindContainerFormByGUID(const TGUID& guid) const;
    static TAttachableFrame* FindFrameByGUID(const TGUID& guid);
    static TAttachableFrame* FindFrameByCaption(const std::string& caption);
    void HookAttachableFrame(TAttachableFrame* frame);
    void HookAttachableFrames();
    void AttachUnplacedFrames();
    void PlaceContainerForms();
    QAction* FindViewMenuItem(const TAttachableFrame* frame) const;
    void ReorderViewMenu();
    const std::vector<TTabItem*>& TabItemHistory() const { return FTabItemHistory; }
    QTabWidget* TabControl() const { return FTabControl; }
    QMenu* ViewMenu() const { return FViewMenuItem; }
    std::vector<TTabItem*> TabItems() const;

    // Commands of the View menu and the tab menu; TabItem is the tab the menu was opened on.
    void DeattachAllMenuItemClick();
    void AttachAllMenuItemClick();
    void FullScreenModeMenuItemClick();
    void TabsOrderMenuItemClick();
    void SetPopupComponent(TTabItem* tabItem) { FPopupComponent = tabItem; }
    void AttachableFramePopupMenuPopup();
    void RenameFormMenuItemClick();
    void MoveLeftMenuItemClick();
    void MoveRightMenuItemClick();
    void DeattachFromMainFormMenuItemClick();
    void SaveFormMenuItemClick();
    void DeleteFormMenuItemClick();
    void CloseMeaninglessFrame(TAttachableFrame* frame);
    // Temporary views opened from a device list on a device, channel or parameter: the open one
    // of that object shown again, else a new one attached to it with the user's settings.
    TAttachableFrame* CreateOrActivateNonPersistentChartStatisticForm(IGUIDAble* object);
    TAttachableFrame* CreateOrActivateNonPersistentGridStatisticForm(IGUIDAble* object);
    TAttachableFrame* CreateOrActivateNonPersistentSummaryStatisticForm(IGUIDAble* object);
    QMenu* AttachableFramePopupMenu() const { return FAttachableFramePopupMenu; }

    // New-window commands: the frame classes by their caption base.
    using TNewForm = TNewFrameKind;
    void NewFormMenuItemClick(TNewForm kind);

    // Status bar and events.
    void ApplicationIdle(bool& done);
    void ApplicationException(QObject* sender, const std::exception_ptr& error);
    void JournalEntryAdded(const TJournalEntry& entry);
    void DeviceCommunicationThreadTerminated(TThread& sender);
    void JournalThreadTerminated(TThread& sender);
    void AnonymousThreadTerminated(TThread& sender);
    // Runs Work on an anonymous thread that uses this window; the window's destruction asks it
    // to end (Closing) and waits for it before anything it uses goes. Its failure is shown
    // unless the window is going.
    void RunWindowWorker(std::function<void()> work, const char* name) override;
    // Set once the window is going: window workers end their waits and ask nothing more.
    bool Closing() const override { return FClosing.load(); }
    void DisableUI();
    void EnableUI();
    // The handler a messaging client calls, from any thread, around each delivery.
    std::function<void(bool)> NotificationInProcessCallback(TNotificationPicture picture);
    // Server activity around each request, in the main thread.
    void ServerTaskStart(QLabel* image, int busyImage);
    void ServerTaskEnd(QLabel* image, int idleImage);
    void UpdateTCPServerImageHint();
    void UpdateUDPServerImageHint();
    void SaveConfigurationMenuItemClick();
    void ManualMenuItemClick();
    void AboutMenuItemClick();
    void CloseMenuItemClick();

    // Backup and restore (MainBackupUnit.cpp).
    void BackupMenuItemClick();
    void BackupScheduleMenuItemClick();
    void RestoreMenuItemClick();
    const std::string& BackupInitialDialogDirectory() const { return FBackupInitialDialogDirectory; }
    TBackupThread* BackupThread() const { return FBackupThread.get(); }
    // Service control (MainDaemonUnit.cpp).
    void ServiceDaemonMenuItemClick();
    void StartServiceDaemonSpeedButtonClick();
    void StopServiceDaemonSpeedButtonClick();
    void ServiceDaemonActivateMenuItemClick();
    void ServiceDaemonDeactivateMenuItemClick();
    // The runs on a worker thread behind a progress window; a failure raises.
    void StartDaemonProcedure();
    // Runs a start or stop of the service on a window worker, the idle pass standing aside.
    void RunDaemonHandOver(std::function<void()> procedure, const char* name);
    void StopDaemonProcedure();
    // Configuration commands (MainConfigurationUnit.cpp).
    // Shows the services' items whose settings dialogs are registered by now.
    void RefreshConfigurationMenuItems();
    void UsersMenuItemClick();
    void JournalMenuItemClick();
    // Sender: LastEventLabel, JournalWarningImage, JournalErrorImage (others do nothing).
    void LastEventDblClick(QObject* sender);
    void VarnoPassiveJSONUDPServerImageDblClick();
    void KivMenuItemClick();
    void RussianLanguageMenuItemClick();
    void EnglishLanguageMenuItemClick();
    void UpdateWebServerImageHint();
    // The change log and the update check of the Help menu.
    TUpdateCommands& UpdateCommands() const { return *FUpdateCommands; }

    const std::deque<TJournalEntry>& LastEvents() const { return FLastEntries.Events; }
    const std::deque<TJournalEntry>& LastWarnings() const { return FLastEntries.Warnings; }
    const std::deque<TJournalEntry>& LastErrors() const { return FLastEntries.Errors; }
    QLabel* StatusImage(const char* name) const;
    QLabel* LastEventLabel() const { return FLastEventLabel; }

    // The start-up page that says why the program cannot run.
    void ShowFatalStartupError(const std::string& message);
    [[noreturn]] void AbortStartup(const std::string& message);
    bool CheckRestoredBackup(bool& alien);
    void CollectOrphanedDevices();
    void CreateDefaultDevicesTreeFrame();
    void CreateJournal();
    void UpdateCaption();
    const std::string& LastUser() const { return FLastUser; }

    // Called once the window has closed (the main block ends the event loop there).
    std::function<void()> OnClosed;
    // The window's own end, run at once, for a program about to end without returning from its
    // event loop; nothing without a main window.
    static void EndBeforeExit();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateStatusBar();
    void CreateBackupMenuItems();
    void CreateConfigurationMenuItems();
    // An item of the window's menus running Handler under Guard (none without it), added to Menu
    // before Before, at its end without it.
    QAction* AddMenuAction(QMenu* menu, const char* name, const char* text, int image, std::function<void()> handler,
                           QAction* before = nullptr);
    // A submenu named Name whose menu item is named Name + "Action".
    QMenu* NewMenu(QWidget* parent, const char* name, const QString& text);
    // The Configuration menu, put before the View menu by whichever part of the window asks first.
    QMenu* ConfigurationMenu();
    QMenu* CreateServiceDaemonMenuItems(QMenu* parent);
    void SetServiceDaemonTexts();
    void OpenDocument(const std::string& file) override;
    // The unit's state for the idle pass, read at most once a second.
    bool IdleDaemonEnabled();
    // The idle pass's turn at the service: stands down or takes over when it has come or gone.
    void FollowDaemon(bool running);
    // The ports that could not be opened, told in one box once the message loop runs.
    void QueuePortFailures(const std::vector<std::string>& failures);
    void LoginAtFirstShow();
    bool StatusBarDblClick(QObject* sender);
    void SwitchLanguage(bool english);
    void BackupThreadTerminated(TThread& sender);
    void TearDownForRestore();
    QLabel* AddStatusImage(const char* name, int imageIndex, const char* hint);
    void FormShow();
    void FormDestroy();
    bool FormCloseQuery();
    void TabControlChange();
    void CloseContainerForm(TContainerForm* form);
    void AddOrUpdateViewMenuItem(TAttachableFrame* frame);
    void RemoveViewMenuItem(const TAttachableFrame* frame);
    void ViewMenuItemClick(QAction* item);
    void RemoveFromHistory(TTabItem* tab);
    // After the active tab leaves: the most recent of the history, else the previous, else the next.
    void ActivateAfterRemoval(TTabItem* tab);
    void FreeTab(TTabItem* tab);
    void ActivateTab(TTabItem* tab);
    void ShowFrame(TAttachableFrame* frame);
    void SetTabCloseHint(int index);
    // The window of the tab the menu was opened on, once the user may act on it: the right Right
    // names for it (none without Right), then the window's own access; nullptr when the tab holds
    // no window.
    TAttachableFrame* PopupFrame(TUserPermission (*right)(const TAttachableFrame& frame));
    void QueueDeleteForm(TTabItem* tab);
    void Guard(const std::function<void()>& body);
    void SetImage(QLabel* image, int imageIndex);
    template <typename TView>
    TAttachableFrame* CreateOrActivateNonPersistentView(IGUIDAble* object, const std::string& captionBase,
                                                        void (TView::*load)(const std::string&));

    QWidget* FMainLayout = nullptr;
    QLabel* FServiceDaemonLabel = nullptr;
    QWidget* FServiceDaemonLayout = nullptr;
    QToolButton* FStartServiceDaemonSpeedButton = nullptr;
    QToolButton* FStopServiceDaemonSpeedButton = nullptr;
    QTabWidget* FTabControl = nullptr;
    QWidget* FStatusBar = nullptr;
    QLabel* FLastEventLabel = nullptr;
    QVariantAnimation* FLastEventLabelColorAnimation = nullptr;
    QLabel* FFatalErrorLabel = nullptr;
    QMenu* FKivMenuItem = nullptr;
    QMenu* FNewFormMenuItem = nullptr;
    QMenu* FViewMenuItem = nullptr;
    QMenu* FHelpMenuItem = nullptr;
    QMenu* FServiceDaemonMenuItem = nullptr;
    QAction* FFullScreenModeMenuItem = nullptr;
    QAction* FRestrictFormsMenuItem = nullptr;
    QAction* FLastFixedViewItem = nullptr;
    QMenu* FAttachableFramePopupMenu = nullptr;
    QTimer* FSchedulerTimer = nullptr;

    std::vector<TTabItem*> FTabItemHistory;
    TLastJournalEntries FLastEntries;
    std::string FBackupInitialDialogDirectory;
    std::unique_ptr<TBackupThread> FBackupThread;
    std::unique_ptr<TUpdateCommands> FUpdateCommands;
    // Set by a finished restore: the window closes without asking.
    bool FNoCloseQuery = false;
    std::string FLastUser;
    TTabItem* FPopupComponent = nullptr;
    bool FInitialTabControlChange = false;
    bool FShown = false;
    bool FDestroyed = false;
    std::atomic<bool> FClosing{false};
    // Window workers still running; main thread only.
    int FWindowWorkers = 0;
    bool FDaemonEnabled = true;
    bool FDaemonEnabledRead = false;
    int64_t FDaemonEnabledReadMs = 0;
    // Whether the service ran at the last idle pass: the program stands down while it runs and
    // takes its work back when it is gone, whoever started or stopped it. The window's own start
    // and stop runs hand over themselves; the pass only takes note of where they left it.
    bool FDaemonSeenRunning = false;
    std::atomic<int> FDaemonHandOvers{0};
    std::atomic<bool> FDaemonHandOverEnded{false};
    static constexpr std::chrono::milliseconds CDaemonGoneSettleTime{2000};
    std::optional<std::chrono::steady_clock::time_point> FDaemonGoneSince;
    // A configuration restored from another computer keeps its devices stopped for the run.
    bool FAutostartAllowed = true;
    // The ports the start-up could not open, told once the window is on the screen.
    std::vector<std::string> FStartupPortFailures;
};

// The main window once the start-up has made it.
extern TMainForm* MainForm;

}  // namespace varno
