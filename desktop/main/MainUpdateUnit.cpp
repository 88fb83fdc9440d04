// The main window's change-log and update commands: the version check, the change log of a
// newer version and the verified installer download.
#include "desktop/main/MainUpdateUnit.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/WebBrowserFormUnit.h"
#include "shell/UpdateUnit.h"

namespace varno {

// Safe to call from both threads that use it: the constructor and DownloadUpdate call it in the
// main thread, the update check in its worker. A second caller waits in call_once until the first
// has finished, so no caller goes on with half of the texts registered.
void RegisterMainUpdateStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Texts with %s or %.0f go through Format, so a translation must keep the same
        // placeholders in the same order, and a literal percent sign stays doubled.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAppUpdate, "Application update"},
            {&_RSConnectingToServer, "Connecting to the update server and determining if a new version is available..."},
            {&_RSCannotGetVersionIni, "Failed to retrieve information about the current version of the program: %s!"},
            {&_RSAppVersionIsActual, "Current application version is up to date"},
            {&_RSNewVersionFound, "A new version is available"},
            {&_RSDownloadInstaller, "Download the installer"},
            {&_RSPacketManager, "Packet manager"},
            {&_RSCannotDetermineInstaller, "Unable to determine update installer file name!"},
            {&_RSIntallerLocalName, "New version installer file"},
            {&_RSInstallerFiles, "Installer files"},
            {&_RSDownloadingUpdate, "Downloading the installer..."},
            {&_RSDownloadingUpdatePercentage, "Downloading the installer (%.0f %%)..."},
            {&_RSDownloadError, "Installer download error: %s!"},
            {&_RSSavingInstaller, "Saving the installer..."},
            {&_RSInstallerDownloadedAndSaved,
             "The installer for the new version of the program has been successfully downloaded and saved to the "
             "specified path. To install the new version, close the program, run the installer, and follow its "
             "instructions."},
        });
        // Each key joins the form's class name, the item's object name and the property:
        // "TMainForm" + "ChangeLogMenuItem" + "Text". Renaming an item in the constructor means
        // renaming its key here.
        RegisterEnglishUIStrings({
            {"TMainFormChangeLogMenuItemText", "Changelog"},
            {"TMainFormCheckForUpdatesMenuItemText", "Check for updates"},
        });
    });
}

namespace {

// Waits for the downloader in 100 ms steps; false when the user cancelled (the downloader is
// then stopped).
bool WaitForDownloader(THTTPDownloaderThread& downloader, const TWorkerProgress& progress) {
    // True only means that the thread has ended, not that it succeeded, so both callers test
    // FatalException next.
    while (!downloader.Finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (progress.Cancelled()) {
            // WaitFor has to follow Terminate: the caller destroys what the thread works with as
            // soon as this returns, including the descriptor that the installer is written to.
            downloader.Terminate();
            downloader.WaitFor();
            return false;
        }
    }
    return true;
}

std::string CurrentLanguage() { return TLanguageManager::GetInstance().LanguageString(); }

// Shows a message of a worker in the main thread, unless the main window is going.
void WorkerMessage(const IUpdateCommandsHost& host, const std::string& text) {
    // Capturing by reference works because Synchronize returns only after the lambda has run.
    // Closing is asked inside the lambda, since the window may start to close while the call waits
    // for the main thread.
    TThread::Synchronize([&host, &text] {
        if (!host.Closing()) MessageDlg(text, TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
    });
}

}  // namespace

std::string DownloadsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? HomeFolder() : folder.toStdString();
}

TUpdateCommands::TUpdateCommands(QWidget& window, QMenu& helpMenu, IUpdateCommandsHost& host)
    : FWindow(window), FHost(host) {
    RegisterMainUpdateStrings();
    // The About item must exist by now. With a null pointer insertAction appends instead, and the
    // commands would land at the end of the menu.
    QAction* before = window.findChild<QAction*>("AboutMenuItem");
    const auto add = [this, &helpMenu, before](const char* name, const char* text,
                                                void (TUpdateCommands::*handler)()) {
        auto* item = new QAction(QString::fromUtf8(text), &FWindow);
        item->setObjectName(name);
        // FWindow as the context ends the connection with the window, but the lambda also holds
        // this, so the object must live as long as the items can be triggered. Guarded stands
        // between the handler and Qt because handlers such as the change log's may throw, and an
        // exception must not leave a slot.
        QObject::connect(item, &QAction::triggered, &FWindow,
                         [this, handler] { Guarded(&FWindow, [this, handler] { (this->*handler)(); }); });
        helpMenu.insertAction(before, item);
    };
    // Both items go in before the same action, so the order of these calls is the order in the
    // menu: change log, update check, About.
    add("ChangeLogMenuItem", "Список изменений", &TUpdateCommands::ChangeLogMenuItemClick);
    add("CheckForUpdatesMenuItem", "Проверить обновления", &TUpdateCommands::CheckForUpdatesMenuItemClick);
}

void TUpdateCommands::ChangeLogMenuItemClick() {
    // If LanguageString gives "en", an installed program opens
    // /usr/share/doc/varnoscopia/changelog_en.html, and a portable one the same file name beside
    // its executable.
    const std::string folder =
        TPaths::Portable() ? IncludeTrailingPathDelimiter(TPaths::ExecutableFolder()) : "/usr/share/doc/varnoscopia/";
    FHost.OpenDocument(folder + "changelog_" + CurrentLanguage() + ".html");
}

void TUpdateCommands::CheckForUpdatesMenuItemClick() {
    FHost.RunWindowWorker([this] { CheckForUpdatesProcedure(); }, "CheckForUpdates");
}

void TUpdateCommands::CheckForUpdatesProcedure() {
    RegisterMainUpdateStrings();
    // Read once, so that the version information and the change log shown later are in the same
    // language even if the setting changes meanwhile.
    const std::string language = CurrentLanguage();
    // WaitForDownloader polls only this object, so the callback is the way a closing window ends
    // the wait.
    TWorkerProgress progress(&FWindow, _RSAppUpdate(), _RSConnectingToServer(),
                             [this] { return FHost.Closing(); });
    TVersionInfo version;
    TUpdateSettings settings;
    {
        try {
            settings = TUpdateSettings::Load();
        } catch (const std::exception& error) {
            throw Exception(Format(_RSCannotGetVersionIni(), std::string(error.what())));
        }
        THTTPDownloaderThread::TOptions options;
        options.CAFile = settings.CAFile;
        THTTPDownloaderThread downloader(settings.BaseURL + Format(CVersionInfoPath, language), nullptr, options);
        if (!WaitForDownloader(downloader, progress)) return;
        // Has to come before ContentStream is read: after a failed request there may be no
        // complete text to parse.
        if (downloader.FatalException())
            throw Exception(Format(_RSCannotGetVersionIni(), downloader.FatalExceptionMessage()));
        version = ParseVersionInfo(downloader.ContentStream());
    }
    // Closed before the message or the browser appears, so that no progress window stays open
    // beside them.
    progress.Close();
    // Only a result of 1 leads on to the change log; an equal version and a server version older
    // than the program are both reported as up to date.
    if (CompareWithProgramVersion(version.Major, version.Minor, version.Micro) != 1) {
        WorkerMessage(FHost, _RSAppVersionIsActual());
        return;
    }
    // Carries an exception from the main thread back to this worker, where it is rethrown after
    // Synchronize and reaches RunWindowWorker's error display.
    std::exception_ptr failure;
    TThread::Synchronize([&] {
        if (FHost.Closing()) return;
        try {
            // A true result means the user chose the download. DownloadUpdate is called inside
            // Synchronize because it opens modal dialogs; it returns once its own worker is
            // started, so this one does not wait for the download.
            if (ShowWebBrowser(settings.BaseURL + Format(CChangeLogPath, language), _RSNewVersionFound(),
                               _RSDownloadInstaller(), ""))
                DownloadUpdate(version.Major, version.Minor, version.Micro, language, version.SHA256Deb,
                               version.SHA256Rpm);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void TUpdateCommands::DownloadUpdate(int32_t major, int32_t minor, int32_t micro, const std::string& language,
                                     const std::string& sha256Deb, const std::string& sha256Rpm) {
    RegisterMainUpdateStrings();
    TPackageKind kind = InstalledPackageKind();
    if (kind == TPackageKind::None) {
        int index = 0;
        // The index follows the order of the list: 0 is DEB, 1 is RPM. Change the list and the two
        // tests below together.
        if (!SelectComboBoxItem(_RSPacketManager(), "", {_RSDEBInstaller(), _RSRPMInstaller()}, index)) return;
        if (index == 0) kind = TPackageKind::Deb;
        else if (index == 1) kind = TPackageKind::Rpm;
    }
    const std::string name = InstallerFileName(kind, major, minor, micro);
    const std::string path = InstallerPath(kind);
    if (name.empty() || path.empty()) throw Exception(_RSCannotDetermineInstaller());
    const std::string extension = kind == TPackageKind::Deb ? ".deb" : ".rpm";
    // For a deb package the filter becomes the translated label followed by " (*.deb)|*.deb".
    auto dialog = CreateSaveDialog(_RSIntallerLocalName(),
                                   Format("%s (*%s)|*%s", _RSInstallerFiles(), extension, extension),
                                   DownloadsFolder(), QFileDialog::Options());
    // The suffix is passed without its dot, "deb" from ".deb", so a typed name "setup" is saved as
    // "setup.deb".
    dialog->setDefaultSuffix(QStr(extension.substr(1)));
    dialog->selectFile(QStr(name));
    if (ExecuteModal(*dialog) != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const std::string target = dialog->selectedFiles().first().toStdString();
    if (target.empty()) return;
    // Empty when the server named no digest for this kind of package.
    const std::string expected = kind == TPackageKind::Deb ? sha256Deb : sha256Rpm;
    const std::string url = TUpdateSettings::Load().BaseURL + Format(path, language);
    const std::string caFile = TUpdateSettings::Load().CAFile;

    // The worker outlives this call, so all it needs is worked out above and captured by value.
    FHost.RunWindowWorker(
        [this, url, caFile, target, expected] {
            TWorkerProgress progress(&FWindow, _RSAppUpdate(), _RSDownloadingUpdate(),
                                     [this] { return FHost.Closing(); });
            // Streamed into a new file beside the target; it takes the target's name only
            // once it has passed every check.
            std::string temporary = target + ".XXXXXX";
            // Replaces the six X in place with a unique ending and creates the file with access
            // for the owner only; 0644 is set after the checks. Lying beside the target keeps both
            // on one file system, which rename needs. O_CLOEXEC keeps the descriptor out of
            // programs started meanwhile.
            const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
            if (fd < 0) throw Exception(Format(_RSDownloadError(), std::string(std::strerror(errno))));
            bool keep = false;
            // Covers every way out: cancelling, an exception and success. File and Keep are
            // references, so the destructor sees the final value of keep. It is declared before
            // the downloader and therefore destroyed after it, when nothing writes to the
            // descriptor any more.
            struct TCleanup {
                int Fd;
                const std::string& File;
                const bool& Keep;
                ~TCleanup() {
                    if (Fd >= 0) ::close(Fd);
                    if (!Keep) ::unlink(File.c_str());
                }
            } cleanup{fd, temporary, keep};
            THTTPDownloaderThread::TOptions options;
            options.CAFile = caFile;
            options.MaxBytes = GMaxInstallerBytes;
            options.TargetDescriptor = fd;
            TWorkerProgress* shown = &progress;
            THTTPDownloaderThread downloader(
                url,
                [shown](int64_t received, int64_t expected) {
                    // Without a known length the first text stays, which also avoids a division by
                    // zero. With 5 of 20 MB received it shows 25 %. This expected is the byte
                    // count and hides the digest of the same name.
                    if (expected > 0)
                        shown->Update(Format(_RSDownloadingUpdatePercentage(), double(received) / double(expected) * 100));
                },
                options);
            if (!WaitForDownloader(downloader, progress)) return;
            if (downloader.FatalException())
                throw Exception(Format(_RSDownloadError(), downloader.FatalExceptionMessage()));
            progress.Update(_RSSavingInstaller());
            try {
                // Flushed before the rename, so that a crash cannot leave the target's name on a
                // file whose data never reached the disk.
                if (::fsync(fd) != 0) throw Exception(std::strerror(errno));
                VerifyInstaller(temporary, downloader.Received(), downloader.ContentLength(), expected);
            } catch (const std::exception& error) {
                throw Exception(Format(_RSDownloadError(), std::string(error.what())));
            }
            ::fchmod(fd, 0644);
            // Replaces an existing target in one step; up to here that file is untouched, whatever
            // failed. If the rename fails, keep is still false and the temporary file is removed.
            if (::rename(temporary.c_str(), target.c_str()) != 0) throw EFileError(target, std::strerror(errno));
            keep = true;
            progress.Close();
            WorkerMessage(FHost, _RSInstallerDownloadedAndSaved());
        },
        "DownloadUpdate");
}

}  // namespace varno
