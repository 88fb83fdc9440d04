// The main window's backup, backup-schedule and restore commands.
#include "desktop/main/MainBackupUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>
#include <mutex>
#include <set>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/SchedulerUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/main/MainServiceSettingsUnit.h"
#include "desktop/main/MainUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"

namespace varno {

namespace fs = std::filesystem;

// Texts fetched through a resource function are registered by that function's address, menu texts
// by a string key. The once_flag makes repeated calls harmless.
void RegisterMainBackupStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSBackupCaption, "Backup"},
            {&_RSBackupMarquee, "Creating backup..."},
            {&_RSKivZipFilesFilter, "Backup files|*.kivzip"},
            {&_RSBackupSuccessful, "The backup was created successfully."},
            {&_RSCannotRestoreWhileDaemonIsRunning,
             "Restoring the configuration and databases from a backup cannot be done while the daemon is running!"},
            {&_RSFileIsNotKivBackup, "The selected file is not an Varno Scopia backup file!"},
            {&_RSBackupOtherComputer,
             "The selected backup file was created on another computer. If you use COM ports to communicate with "
             "your devices, you will need to configure them after restoring and restarting the program."},
            {&_RSBackupOtherPlatform,
             "The selected backup file was created on a different operating system. If you use COM ports to "
             "communicate with devices, you will need to configure them after restoring and restarting the "
             "program."},
            {&_RSRestoreBackupPrompt,
             "You are about to restore your configuration and databases from the backup from %s. The restore "
             "process may take some time. Polling of devices will stop, and the program windows will be closed. "
             "Continue?"},
            {&_RSRestoreSuccessful,
             "The configuration and databases have been successfully restored from the backup. Please restart the "
             "program."},
            {&_RSRestoreFailed,
             "The restore was not done, the configuration and database files are unchanged: %s. Please restart the "
             "program."},
            {&_RSRestoreIncomplete,
             "The restore failed (%s) and these files could not be put back as they were: %s. Please restart the "
             "program."},
            {&_RSAutobackupSettings, "Automatic backup"},
        });
        RegisterEnglishUIStrings({
            {"TMainFormBackupMenuItemText", "Create backup of configuration and databases"},
            {"TMainFormRestoreMenuItemText", "Restore configuration and databases from backup file"},
            {"TMainFormBackupScheduleMenuItemText", "Backup schedule"},
            {"TMainFormConfigurationMenuItemText", "Configuration"},
        });
    });
}

namespace {

// Drops the trailing slash, so "/home/u/" becomes "/home/u". The size test keeps a lone "/" from
// turning into an empty string.
std::string FolderOf(const std::string& file) {
    std::string folder = ExtractFilePath(file);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Files of Folder that the restore did not write, and stale database logs beside them, go: the
// folder then holds what the archive held and nothing of the old configuration.
void RemoveFilesNotRestored(const std::string& folder, const std::vector<TRestoredBackupEntry>& restored) {
    // Both sides of the comparison are normalised as text, so "conf/./a.ini" and "conf/a.ini"
    // count as the same file. Without this a file just restored could be taken for a leftover and
    // deleted.
    std::set<fs::path> keep;
    for (const auto& entry : restored) keep.insert(fs::path(entry.Target).lexically_normal());
    std::error_code error;
    // Paths are collected first and removed after the walk, so the iterator never runs over a
    // directory that is changing under it.
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Real directories are skipped, so emptied ones remain. A symbolic link to a directory is
        // treated like a file: the link itself may go, while what it points to is left alone.
        if (it->is_directory(error) && !it->is_symlink(error)) continue;
        if (!keep.count(it->path().lexically_normal())) doomed.push_back(it->path());
    }
    // The error_code overload does not throw, so a file that cannot be deleted is passed over and
    // the rest are still tried.
    for (const auto& path : doomed) fs::remove(path, error);
}

}  // namespace

// The object names given here are part of the translation keys registered above: BackupMenuItem is
// found as TMainFormBackupMenuItemText.
void TMainForm::CreateBackupMenuItems() {
    RegisterMainBackupStrings();
    QMenu* configuration = ConfigurationMenu();
    configuration->addSeparator();
    AddMenuAction(configuration, "BackupMenuItem", "Создать резервную копии конфигурации и баз данных", -1,
                  [this] { BackupMenuItemClick(); });
    AddMenuAction(configuration, "RestoreMenuItem", "Восстановить конфигурацию и базы данных из резервной копии", -1,
                  [this] { RestoreMenuItemClick(); });
    AddMenuAction(configuration, "BackupScheduleMenuItem", "Расписание резервного копирования", -1,
                  [this] { BackupScheduleMenuItemClick(); });
}

// Only starts the backup; the work runs in FBackupThread and the outcome is reported by
// BackupThreadTerminated. The right is asserted before any dialog opens.
void TMainForm::BackupMenuItemClick() {
    AssertPermission(TUserPermission::upBackup);
    const std::string file = ExecuteSaveDialog(_RSBackupCaption(), _RSKivZipFilesFilter(), FBackupInitialDialogDirectory,
                                               QFileDialog::Options());
    // An empty name means the dialog was cancelled, and the remembered folder stays as it was.
    if (file.empty()) return;
    FBackupInitialDialogDirectory = FolderOf(file);
    auto progress = UserInteraction().CreateProgress(_RSBackupCaption(), _RSBackupMarquee(), true, 0);
    // The previous thread object is destroyed before the new one is constructed, so two backups
    // never exist side by side in this member.
    FBackupThread.reset();
    FBackupThread = std::make_unique<TBackupThread>(file, CurrentUser(), std::move(progress));
    // Set before Start, so that even a backup that ends at once finds its handler.
    FBackupThread->OnTerminate = [this](TThread& sender) { BackupThreadTerminated(sender); };
    FBackupThread->Start();
}

// Reports how the thread ended. No stored exception means success; otherwise the exception is
// rethrown here just to sort it by type, with a cancel shown as a warning and anything else passed
// to the application's handler.
void TMainForm::BackupThreadTerminated(TThread& sender) {
    // The progress is closed first, so it does not stand beside the message that follows.
    if (auto* backup = dynamic_cast<TBackupThread*>(&sender)) backup->CloseProgress();
    if (!sender.FatalException()) {
        MessageDlg(_RSBackupSuccessful(), TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    try {
        std::rethrow_exception(sender.FatalException());
    } catch (const EAbort& abort) {
        // The user's Cancel is said, not swallowed.
        MessageDlg(abort.what(), TMsgDlgType::Warning, QMessageBox::Ok, QMessageBox::Ok);
    } catch (...) {
        ApplicationException(nullptr, std::current_exception());
    }
}

// The whole command is put together from template arguments: the right, the settings dialog, the
// global object, its save method and the journal writer. Execute runs it for this window.
void TMainForm::BackupScheduleMenuItemClick() {
    TServiceSettingsCommand<TUserPermission::upBackup, &TMainFormRunners::ShowAutobackupSettings, &GAutobackup,
                            &TAutobackup::SaveAutobackup, &JournalAutobackupSettingsChanged>::Execute(*this);
}

// Takes down whatever uses the devices, the configuration or the databases, users before the
// things they use. The order matters: background work first, then windows, then devices, then the
// journal. Nothing here is started again, which is why the restore ends by closing the program and
// its messages ask for a restart.
void TMainForm::TearDownForRestore() {
    FBackupThread.reset();
    // The timer stops before GScheduler is released below.
    FSchedulerTimer->stop();
    if (GWebServer) GWebServer->StopListening();
    GWebServer.reset();
    GScheduler.reset();
    // Polling, the TCP server and the exporter read the devices: they stop before the devices go.
    GTCPServer.reset();
    GMQTTExporter.reset();
    // The devices are told to stop polling while their communication threads still exist; those
    // are released right after.
    if (GDevices)
        for (auto& device : *GDevices) device->StopPolling();
    GDeviceCommunicationThreads.reset();
    // The windows are views of the devices and go before them.
    FTabControl->blockSignals(true);
    // The tab control's signals are blocked around this, so removing pages does not run its
    // handlers while the frames are half gone.
    FreeAllAttachableFrameWidgets();
    TApplicationFrames::GetInstance().Clear();
    FTabItemHistory.clear();
    while (FTabControl->count() > 0) delete FTabControl->widget(0);
    FTabControl->blockSignals(false);
    // The list object itself stays and is only emptied, so code that tests GDevices still finds a
    // list, now without devices.
    if (GDevices) GDevices->Clear();
    // Released so that no journal object is held while files are replaced; RestoreMenuItemClick
    // creates a new one after the extraction.
    GJournal.reset();
}

// Runs in two phases. Until the user answers Yes, the file is only inspected and any refusal
// leaves the program working as before. After that, TearDownForRestore has taken the services and
// windows away, so both success and failure end with a request to restart.
void TMainForm::RestoreMenuItemClick() {
    AssertPermission(TUserPermission::upRestore);
    // Tested before a file is even asked for.
    if (IsDaemonRunning()) throw Exception(_RSCannotRestoreWhileDaemonIsRunning());
    const std::string file = ExecuteOpenDialog(_RSBackupCaption(), _RSKivZipFilesFilter(), FBackupInitialDialogDirectory,
                                               QFileDialog::Options());
    if (file.empty()) return;
    FBackupInitialDialogDirectory = FolderOf(file);
    TBackupThread::TBackupInfo info;
    bool valid = false;
    // An exception while reading the file is treated like a plain "not valid" answer, so both end
    // in the same message below.
    try {
        valid = TBackupThread::ExtractBackupInfo(file, info);
    } catch (const std::exception&) {
    }
    if (!valid) throw Exception(_RSFileIsNotKivBackup());
    const std::string configFolder = TBackupThread::ConfigFolder();
    const std::string dataFolder = TPaths::DataFolder();
    // Every entry is checked before the user is asked anything.
    CheckBackupArchive(file, configFolder, dataFolder);

    if (info.Platform != TPlatform::Linux)
        MessageDlg(_RSBackupOtherPlatform(), TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
    else if (info.OSVersionString != OSVersionString())
        MessageDlg(_RSBackupOtherComputer(), TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
    // The archive's Timestamp is in seconds and the conversion takes milliseconds, hence the
    // factor: 1700000000 becomes 1700000000000. The same factor is used for the journal entry.
    const TFormatSettings settings = FormatSettings();
    const std::string backupTime =
        FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, UnixMsToLocal(info.Timestamp * 1000));
    // No is the default button, so pressing Enter by habit does not start the restore.
    if (MessageDlg(Format(_RSRestoreBackupPrompt(), backupTime), TMsgDlgType::Confirmation,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    // From here each way out must call EnableUI: the outer handler does it for failures, the last
    // line for success.
    DisableUI();
    try {
        TearDownForRestore();
        std::vector<TRestoredBackupEntry> restored;
        try {
            // New files beside the old ones, renamed over them only when every entry is whole.
            restored = ExtractBackupArchive(file, configFolder, dataFolder);
        } catch (const EBackupRestoreIncomplete& error) {
            // Joins the names with commas: "a" and "b" give "a, b". This type is caught before
            // std::exception because here some files were left changed, and the general message
            // would wrongly say that they were not.
            std::string lost;
            for (const auto& name : error.Lost) lost += (lost.empty() ? "" : ", ") + name;
            throw Exception(Format(_RSRestoreIncomplete(), std::string(error.what()), lost));
        } catch (const std::exception& error) {
            throw Exception(Format(_RSRestoreFailed(), std::string(error.what())));
        }
        // Reached only after a complete extraction, since both handlers above throw. Only the
        // configuration folder is cleaned; the data folder is not walked.
        RemoveFilesNotRestored(configFolder, restored);
        // The old journal was released in the teardown, and the entry below needs a live one.
        // Created now, it works on the restored files.
        CreateJournal();
        JournalRestoreSuccess(*GJournal, info.Timestamp * 1000, CurrentUser());
        MessageDlg(_RSRestoreSuccessful(), TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
        // Must be set before close, which would otherwise go through the usual query.
        FNoCloseQuery = true;
        close();
    } catch (...) {
        EnableUI();
        throw;
    }
    EnableUI();
}

}  // namespace varno
