// The main window's backup and restore commands and the update check with its installer
// download, against real archives and an HTTPS peer on loopback.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTextBrowser>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/MainBackupUnit.h"
#include "desktop/main/MainUpdateUnit.h"
#include "desktop/main/WebBrowserFormUnit.h"
#include "desktop/settings/ServiceSettingsFormsUnit.h"
#include "model/DevicesUnit.h"
#include "shell/UpdateUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/sim/HTTPSCapture.h"
#include "tests/sim/SMTPPeers.h"
#include "tests/support/ServiceStandIn.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Picks File in an open or save dialog.
TDialogScript::TAnswer Choose(const std::string& file, std::string* proposed = nullptr, QStringList* filters = nullptr) {
    // The answer runs later, when the dialog opens, so proposed and filters must point to
    // variables that outlive it. Both are read before selectFile(), which replaces the name the
    // program had suggested.
    return [file, proposed, filters](QDialog& dialog) {
        auto& fileDialog = static_cast<QFileDialog&>(dialog);
        if (filters) *filters = fileDialog.nameFilters();
        // An open dialog may suggest nothing, and then *proposed keeps its old value. Only the
        // file name is kept, so tests compare "kiv_6.5-0_amd64.deb" without the folder.
        if (proposed && !fileDialog.selectedFiles().isEmpty())
            *proposed = fs::path(StdStr(fileDialog.selectedFiles().first())).filename().string();
        fileDialog.selectFile(QStr(file));
        // accept() can be held up by a question about replacing a file, so the real result is
        // returned instead of a fixed Accepted.
        dialog.accept();
        return dialog.result();
    };
}

// With VARNO_SCREENSHOT_DIR set, the dialog is saved there as Name.png for a look by eye.
void Screenshot(QWidget& widget, const std::string& name) {
    if (const char* folder = std::getenv("VARNO_SCREENSHOT_DIR"))
        widget.grab().save(QStr(std::string(folder) + "/" + name + ".png"));
}

// Maps the full path of each matching file to its bytes, subfolders included. Comparing two maps
// with == therefore shows an added, a removed and a changed file alike. The extension is given
// with its dot, as in ".ini".
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& extension) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            // Binary mode keeps the bytes as they are on disk, so the comparison is exact.
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

// Fixture for the backup tests, and the base of the update fixture below, which takes the message
// waiting from here. Craft() builds archives that the program's own backup would not write, and
// the FScript queue answers the dialogs in the order they open.
class BackupCommandsTest : public TMainFormTest {
protected:
    std::string ConfigFolder() const { return TBackupThread::ConfigFolder(); }
    // Entries as (name, data, link, corrupt); a backup.info of this computer comes first.
    std::string Craft(const std::string& name, const std::string& entries, bool withInfo = true,
                      const std::string& info = TBackupThread::BackupInfoText(1700000000)) {
        // The archive is made in two steps: a JSON list of entries is written next to it, then a
        // Python script turns that list into the .kivzip. The entries text has to be JSON objects
        // already, joined by commas.
        const std::string listing = FFolder.File(name + ".json");
        std::string list = withInfo ? "[{\"name\":\"backup.info\",\"data\":" +
                                          JsonString(info) + "}"
                                    : "[";
        // The comma is needed only after backup.info. Without that entry the list would start with
        // a comma and not be valid JSON.
        if (!entries.empty()) list += (withInfo ? "," : "") + entries;
        list += "]";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the script reads it.
        std::ofstream(listing) << list;
        const std::string out = FFolder.File(name + ".kivzip");
        // "command -p" looks python3 up in the system's default path instead of the caller's PATH.
        // The single quotes keep folders with spaces in one argument, so the paths themselves must
        // hold no single quote.
        const std::string command = "command -p python3 " + std::string(VARNO_BACKUP_ZIP_CRAFT_SCRIPT) + " '" + out +
                                    "' '" + listing + "'";
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // string cannot do.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
    // Escapes what the backup.info text needs: quotes, backslashes and line ends. Other control
    // characters pass through unchanged, so the text must not contain them.
    static std::string JsonString(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            // The comma operator keeps both appends under the one if, so a quote becomes a
            // backslash followed by the quote.
            if (c == '"' || c == '\\') out += '\\', out += c;
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        return out + "\"";
    }
    void TriggerRestore() { FForm->findChild<QAction*>("RestoreMenuItem")->trigger(); }
    // Runs the event loop until count messages have been answered, for at most 30 seconds, since a
    // worker's result can come after trigger() has returned. The count includes earlier messages,
    // so a test with several rounds clears the list between them.
    bool WaitForMessages(size_t count) {
        return PumpUntil([&] { return FScript->Messages.size() >= count; }, std::chrono::seconds(30));
    }
};

TEST_F(BackupCommandsTest, BackupWritesTheArchiveAndSaysSo) {
    StartMainForm();
    // The name is given without an extension on purpose; the archive is looked for as x.kivzip
    // further down.
    FScript->Add(Choose(FFolder.File("x")));
    FScript->Add(Press(QMessageBox::Ok));
    FForm->findChild<QAction*>("BackupMenuItem")->trigger();
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(FScript->Messages.back(), "The backup was created successfully.");
    TBackupThread::TBackupInfo info;
    // Reading the info back shows that a real archive was written, not just that the message
    // appeared.
    ASSERT_TRUE(TBackupThread::ExtractBackupInfo(FFolder.File("x.kivzip"), info));
    EXPECT_GT(info.Timestamp, 0);
    EXPECT_EQ(info.OSVersionString, OSVersionString());
    // The folder of the chosen file becomes the starting folder of the next backup dialog.
    EXPECT_EQ(FForm->BackupInitialDialogDirectory(), FFolder.Path());
    if (auto* menu = FForm->findChild<QMenu*>("ConfigurationMenuItem")) {
        // The ampersand marks the keyboard shortcut in the title and is no part of the visible
        // word.
        EXPECT_EQ(StdStr(menu->title().remove(QChar('&'))), "Configuration");
        // popup() returns at once, unlike exec(), so the menu can be drawn by Pump(), pictured and
        // hidden again.
        menu->popup(FForm->mapToGlobal(QPoint(40, 30)));
        Pump();
        Screenshot(*menu, "configuration_menu");
        menu->hide();
    }
    if (auto* menu = FForm->findChild<QMenu*>("HelpMenuItem")) {
        menu->popup(FForm->mapToGlobal(QPoint(120, 30)));
        Pump();
        Screenshot(*menu, "help_menu");
        menu->hide();
    }
}

// "old" typed where old.kivzip exists: the question comes; No keeps the older backup, Yes
// replaces it with a new one.
TEST_F(BackupCommandsTest, ANameWithoutTheExtensionAsksBeforeReplacingAnOlderBackup) {
    StartMainForm();
    FFolder.WriteFile("old.kivzip", "older backup");
    const std::string question = "The file \"old.kivzip\" already exists.\nDo you want to replace it?";
    // The question opens inside accept(), while this answer is still running. Its own answer is
    // therefore queued just before that call.
    FScript->Add([&](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QStr(FFolder.File("old")));
        FScript->Add(Press(QMessageBox::No));
        dialog.accept();
        // The answer No leaves the dialog open; the user then cancels it.
        EXPECT_NE(dialog.result(), int(QDialog::Accepted));
        dialog.reject();
        return dialog.result();
    });
    FForm->findChild<QAction*>("BackupMenuItem")->trigger();
    // Nothing left in the queue means that both the file dialog and the question were really
    // shown.
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(FScript->Messages, std::vector<std::string>{question});
    // Gives a backup started by mistake the chance to touch the file before its content is
    // compared.
    Pump();
    EXPECT_EQ(FFolder.ReadFile("old.kivzip"), "older backup");

    // Clearing makes the wait for two messages count this round alone: the question and then the
    // success message.
    FScript->Messages.clear();
    FScript->Add(Choose(FFolder.File("old")));
    FScript->Add(Press(QMessageBox::Yes));
    FScript->Add(Press(QMessageBox::Ok));
    FForm->findChild<QAction*>("BackupMenuItem")->trigger();
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_EQ(FScript->Messages, (std::vector<std::string>{question, "The backup was created successfully."}));
    TBackupThread::TBackupInfo info;
    EXPECT_TRUE(TBackupThread::ExtractBackupInfo(FFolder.File("old.kivzip"), info));
    // The archive must land under the full name, with no second file under the name as typed.
    EXPECT_FALSE(FileExists(FFolder.File("old")));
}

TEST_F(BackupCommandsTest, TheBackupScheduleItemEditsAndSavesTheAutomaticBackups) {
    StartMainForm();
    auto* item = FForm->findChild<QAction*>("BackupScheduleMenuItem");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(StdStr(item->text()), "Backup schedule");
    auto* configuration = FForm->findChild<QMenu*>("ConfigurationMenuItem");
    ASSERT_NE(configuration, nullptr);
    EXPECT_TRUE(configuration->actions().contains(item));
    // Cancel writes nothing.
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    item->trigger();
    // The settings file does not exist before the first save, so its absence proves that Cancel
    // wrote nothing.
    EXPECT_FALSE(FileExists(TAutobackup::AutobackupConfigFile()));
    const std::string folder = FFolder.File("backups");
    fs::create_directories(folder);
    std::string title;
    // The folder is copied into the answer, while title is held by reference because it is checked
    // after the dialog has closed.
    FScript->Add([folder, &title](QDialog& dialog) {
        title = StdStr(dialog.windowTitle());
        dialog.findChild<QCheckBox*>("ActiveCheckBox")->setChecked(true);
        qobject_cast<TAutobackupSettingsForm*>(&dialog)->SetFolder(folder);
        dialog.findChild<QSpinBox*>("CountSpinBox")->setValue(5);
        // Showing the dialog and running the event loop lets it be laid out and painted for the
        // picture.
        dialog.show();
        Pump();
        Screenshot(dialog, "backup_schedule");
        dialog.accept();
        return int(QDialog::Accepted);
    });
    item->trigger();
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(title, "Automatic backup settings");
    // The file is read from disk, so the check covers the saving and not only the values held in
    // the dialog.
    const std::string ini = FFolder.ReadFile("varnoscopia/autobackup.ini");
    EXPECT_NE(ini.find("Active=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SaveFolder=" + folder), std::string::npos) << ini;
    EXPECT_NE(ini.find("Count=5"), std::string::npos) << ini;
    EXPECT_TRUE(WaitForJournalText("Automatic backup settings changed"));
}

TEST_F(BackupCommandsTest, RestoreWhileTheServiceRunsIsRefusedBeforeAnyDialog) {
    StartMainForm();
    TServiceStandIn service(FFolder.File("kivd.pid"));
    // Without this condition the restore would go on to its file dialog, and the one queued answer
    // would meet the wrong window.
    ASSERT_TRUE(IsDaemonRunning());
    FScript->Add(Press(QMessageBox::Ok));
    TriggerRestore();
    // The size is checked with no waiting, because the refusal is shown before trigger() returns.
    // Only a message answer was queued, so a file dialog would have had none of its own.
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Messages[0],
              "Restoring the configuration and databases from a backup cannot be done while the daemon is running!");
    std::remove(FFolder.File("kivd.pid").c_str());
}

TEST_F(BackupCommandsTest, ArchivesThatAreNotBackupsOrLeaveTheFoldersAreRefusedBeforeThePrompt) {
    StartMainForm();
    // The process id keeps the name apart from that of another run, as the target lies in the
    // shared /tmp folder.
    const std::string outside = "s04-restore-" + std::to_string(::getpid());
    FFolder.WriteFile("text.kivzip", "not an archive\n");
    struct TCase {
        std::string Archive;
        std::string Message;
    };
    // The first two cases are no backups at all: plain text, and an archive without backup.info.
    // The others have a valid backup.info but a bad entry: a path climbing out of the folder, an
    // absolute path, a symbolic link under a harmless name, and one name used twice.
    const std::vector<TCase> cases = {
        {FFolder.File("text.kivzip"), "The selected file is not an Varno Scopia backup file!"},
        {Craft("noinfo", "{\"name\":\"a.ini\",\"data\":\"[A]\"}", false),
         "The selected file is not an Varno Scopia backup file!"},
        {Craft("climb", "{\"name\":\"../../../../tmp/" + outside + "\",\"data\":\"x\"}"),
         "Invalid file name in the backup archive: \"../../../../tmp/" + outside + "\"!"},
        {Craft("absolute", "{\"name\":\"/tmp/" + outside + "\",\"data\":\"x\"}"),
         "Invalid file name in the backup archive: \"/tmp/" + outside + "\"!"},
        {Craft("link", "{\"name\":\"devices.ini\",\"data\":\"/etc/passwd\",\"link\":true}"),
         "Invalid file name in the backup archive: \"devices.ini\"!"},
        {Craft("twice", "{\"name\":\"a.ini\",\"data\":\"1\"},{\"name\":\"a.ini\",\"data\":\"2\"}"),
         "Invalid file name in the backup archive: \"a.ini\"!"},
    };
    const auto before = Snapshot(ConfigFolder(), ".ini");
    for (const TCase& c : cases) {
        FScript->Messages.clear();
        FScript->Add(Choose(c.Archive));
        FScript->Add(Press(QMessageBox::Ok));
        TriggerRestore();
        // Exactly one message means that the refusal came instead of the restore prompt, not after
        // it.
        ASSERT_EQ(FScript->Messages.size(), 1u) << c.Archive;
        EXPECT_EQ(FScript->Messages[0], c.Message) << c.Archive;
        EXPECT_FALSE(fs::exists("/tmp/" + outside));
    }
    // One comparison after the loop covers all the cases, since a change made by any of them would
    // still show here.
    EXPECT_EQ(Snapshot(ConfigFolder(), ".ini"), before);
    EXPECT_EQ(FForm->TabItems().size(), 1u);
}

TEST_F(BackupCommandsTest, TheOriginIsToldAndNoAtThePromptChangesNothing) {
    StartMainForm();
    const std::string own = TBackupThread::BackupInfoText(1700000000);
    std::string otherComputer = own;
    // "OSVersionString=" has 16 characters, so find() + 16 is the start of the value. Length 0
    // inserts "Other " there without removing anything.
    otherComputer.replace(otherComputer.find("OSVersionString=") + 16, 0, "Other ");
    std::string otherPlatform = otherComputer;
    // "Platform=" has 9 characters, and the one after it is replaced by 0. This text is built on
    // otherComputer, so both values differ, yet only the operating system notice is expected: it
    // takes the place of the other one.
    otherPlatform.replace(otherPlatform.find("Platform=") + 9, 1, "0");
    struct TCase {
        std::string Info;
        std::vector<std::string> Messages;
    };
    const std::string prompt = "You are about to restore your configuration and databases from the backup from ";
    // The last message of a case is the prompt, and those before it are notices about the origin.
    // They are compared as beginnings, because the prompt goes on after "from".
    const std::vector<TCase> cases = {
        {own, {prompt}},
        {otherComputer, {"The selected backup file was created on another computer.", prompt}},
        {otherPlatform, {"The selected backup file was created on a different operating system.", prompt}},
    };
    const auto before = Snapshot(ConfigFolder(), ".ini");
    int n = 0;
    for (const TCase& c : cases) {
        const std::string archive = Craft("origin" + std::to_string(++n), "{\"name\":\"devices.ini\",\"data\":\"[X]\"}",
                                          true, c.Info);
        FScript->Messages.clear();
        FScript->Add(Choose(archive));
        // Starting at 1 queues one OK per notice and leaves out the prompt, which gets No. The
        // backup of this computer has one message and so no OK; the other two have two messages
        // and one OK.
        for (size_t k = 1; k < c.Messages.size(); ++k) FScript->Add(Press(QMessageBox::Ok));
        FScript->Add(Press(QMessageBox::No));
        TriggerRestore();
        ASSERT_EQ(FScript->Messages.size(), c.Messages.size());
        for (size_t k = 0; k < c.Messages.size(); ++k)
            EXPECT_TRUE(StartsText(c.Messages[k], FScript->Messages[k])) << FScript->Messages[k];
    }
    // Answering No must leave the configuration as it was, whichever notice came first.
    EXPECT_EQ(Snapshot(ConfigFolder(), ".ini"), before);
    EXPECT_EQ(FForm->TabItems().size(), 1u);
    EXPECT_TRUE(FForm->isVisible());
}

TEST_F(BackupCommandsTest, ABadDatabaseEntryChangesNoFile) {
    StartMainForm();
    // The good devices.ini comes before the damaged database. A restore that replaced files while
    // still reading the archive would already have changed it when the error turned up.
    const std::string archive =
        Craft("crc", "{\"name\":\"devices.ini\",\"data\":\"[Devices]\"},"
                     "{\"name\":\"databases/journal.db\",\"data\":\"CORRUPTED-DATABASE-PAYLOAD\",\"corrupt\":true}");
    const auto before = Snapshot(ConfigFolder(), ".ini");
    FScript->Add(Choose(archive));
    FScript->Add(Press(QMessageBox::Yes));
    // This OK is for the failure message, which comes after the prompt has been answered with Yes.
    FScript->Add(Press(QMessageBox::Ok));
    TriggerRestore();
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_TRUE(StartsText("The restore was not done", FScript->Messages[1])) << FScript->Messages[1];
    EXPECT_EQ(Snapshot(ConfigFolder(), ".ini"), before);
    // No name with ".restore-" may be left in the folders after a failed restore.
    for (const auto& entry : fs::recursive_directory_iterator(ConfigFolder()))
        EXPECT_EQ(entry.path().string().find(".restore-"), std::string::npos) << entry.path();
}

TEST_F(BackupCommandsTest, ARealArchiveReplacesTheConfigurationAndTheProgramCloses) {
    // The device file is written before the main window starts, because the devices are loaded at
    // that point.
    FFolder.WriteFile("varnoscopia/devices/{00000042-0000-4000-8000-000000000042}.ini",
                      "[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Расчёт\n"
                      "TechNumber=00000042\nActive=0\n");
    StartMainForm();
    ASSERT_NE(FindDeviceByTechNumber("00000042"), nullptr);
    const std::string archive = FFolder.File("real.kivzip");
    {
        // The backup runs without the window or its dialogs. The inner block destroys the thread
        // object before the restore begins.
        TBackupThread backup(archive, nullptr, nullptr);
        backup.Start();
        backup.WaitFor();
        // An exception inside the thread does not reach this test by itself, so it is asked for
        // once WaitFor() has returned.
        ASSERT_FALSE(backup.FatalException()) << backup.FatalExceptionMessage();
    }
    // Written after the backup, so the archive does not know this file. Its absence at the end
    // shows that the restore replaces the configuration instead of merging into it.
    FFolder.WriteFile("varnoscopia/old.ini", "[Old]\nKey=1\n");
    bool closed = false;
    // The callback refers to a local variable, which has to stay alive until the window has
    // closed.
    FForm->OnClosed = [&] { closed = true; };
    FScript->Add(Choose(archive));
    // Takes a picture of the prompt and then hands the dialog on to the usual Yes answer.
    FScript->Add([](QDialog& dialog) {
        dialog.show();
        Pump();
        Screenshot(dialog, "restore_prompt");
        return Press(QMessageBox::Yes)(dialog);
    });
    FScript->Add(Press(QMessageBox::Ok));
    TriggerRestore();
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_TRUE(StartsText("You are about to restore your configuration and databases from the backup from ",
                           FScript->Messages[0]));
    EXPECT_EQ(FScript->Messages[1],
              "The configuration and databases have been successfully restored from the backup. Please restart the "
              "program.");
    // The window closes after the final message has been answered, which may need further turns of
    // the event loop.
    EXPECT_TRUE(PumpUntil([&] { return closed; }));
    // The devices went with the restore, and nothing finds them any more.
    EXPECT_EQ(FindDeviceByTechNumber("00000042"), nullptr);
    EXPECT_FALSE(fs::exists(FFolder.File("varnoscopia/old.ini")));
    EXPECT_TRUE(fs::exists(FFolder.File("varnoscopia/backup.info")));
    EXPECT_TRUE(fs::exists(TMainForm::MainFormConfigFile()));
    // The form object is still there after closing, so its latest events can be read. The entry is
    // accepted in English or Russian.
    EXPECT_TRUE(PumpUntil([&] {
        for (const TJournalEntry& entry : FForm->LastEvents())
            if (entry.Text.find("restored") != std::string::npos || entry.Text.find("восстановлены") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(FScript->Pending(), 0u);
}

TEST_F(BackupCommandsTest, TheAutobackupDialogWritesBackOnOkOnly) {
    StartMainForm();
    // The settings object is handed over directly, so this test needs neither the menu item nor
    // the settings file.
    TAutobackup autobackup;
    autobackup.SaveFolder = "/old";
    autobackup.Count = 3;
    FScript->Add([](QDialog& dialog) {
        dialog.show();
        Pump();
        Screenshot(dialog, "autobackup_settings");
        dialog.reject();
        return int(QDialog::Rejected);
    });
    // The answer only rejects, so the function has to return false and leave the caller's object
    // alone.
    EXPECT_FALSE(ShowAutobackupSettings(autobackup));
    EXPECT_EQ(autobackup.SaveFolder, "/old");
    const std::string folder = FFolder.File("backups");
    fs::create_directories(folder);
    FScript->Add([folder](QDialog& dialog) {
        dialog.findChild<QCheckBox*>("ActiveCheckBox")->setChecked(true);
        qobject_cast<TAutobackupSettingsForm*>(&dialog)->SetFolder(folder);
        dialog.findChild<QSpinBox*>("CountSpinBox")->setValue(7);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    // On OK the function returns true, and the caller's object carries the new values back.
    ASSERT_TRUE(ShowAutobackupSettings(autobackup));
    EXPECT_TRUE(autobackup.Active);
    EXPECT_EQ(autobackup.SaveFolder, folder);
    EXPECT_EQ(autobackup.Count, 7);
}

// --- Update check -----------------------------------------------------------------------------

class UpdateCommandsTest : public BackupCommandsTest {
protected:
    void SetUp() override {
        BackupCommandsTest::SetUp();
        fs::create_directories(FFolder.File("markers"));
        // The markers are looked up in the test folder, so the result does not depend on how the
        // host was installed.
        SetPackageMarkerFolder(FFolder.File("markers"));
    }
    void TearDown() override {
        BackupCommandsTest::TearDown();
        // The folder and the size limit are global, so a value left by one test would reach the
        // next one in the same process.
        SetPackageMarkerFolder("/usr/etc/varnoscopia/");
        GMaxInstallerBytes = uint64_t(1024) * 1024 * 1024;
    }
    void Serve(const std::vector<THTTPSReply>& script, bool withCA = true) {
        // The old peer is destroyed before the new one starts, and its recorded requests go with
        // it. Request counts therefore start at zero after this call.
        FCapture.reset();
        const std::string folder = FFolder.File("peer" + std::to_string(++FPeers));
        fs::create_directories(folder);
        FCapture = std::make_unique<THTTPSCapture>(folder, script);
        ASSERT_TRUE(FCapture->Ok());
        // The address changes with the peer, so the file is written anew. Tests call this after
        // the window has started, which works because the settings are read for the check itself.
        // Without CAFile the peer's certificate has nothing to vouch for it.
        FFolder.WriteFile("varnoscopia/update.ini", "[Update]\nBaseURL=" + FCapture->BaseURL() + "\n" +
                                                        (withCA ? "CAFile=" + THTTPSCapture::CertFile() + "\n" : ""));
    }
    // The viewer is accepted once its page has loaded.
    static TDialogScript::TAnswer AcceptViewer(std::string* title = nullptr) {
        // The title and the button text are joined with "|", so a test can compare both in one
        // string.
        return [title](QDialog& dialog) {
            auto& viewer = static_cast<TWebBrowserForm&>(dialog);
            // The browser stays hidden while the page loads, so its appearance is the sign that
            // loading has ended.
            PumpUntil([&] { return !viewer.WebBrowser->isHidden(); });
            if (title) *title = StdStr(viewer.windowTitle()) + "|" + StdStr(viewer.OKButton->text());
            viewer.show();
            Pump();
            Screenshot(viewer, "web_browser_form");
            dialog.accept();
            return int(QDialog::Accepted);
        };
    }
    // Lists whatever lies in the folder, so a partial download under another name shows up too.
    // The folder has to exist, as the iterator throws otherwise.
    std::vector<std::string> DownloadFolderFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(FFolder.File("downloads")))
            files.push_back(entry.path().filename().string());
        return files;
    }
    std::unique_ptr<THTTPSCapture> FCapture;
    // Numbers the peers, so a test that calls Serve() repeatedly gives them separate folders:
    // peer1, peer2 and so on.
    int FPeers = 0;
};

TEST_F(UpdateCommandsTest, TheManualAndTheChangelogSayWhenTheyCannotBeOpened) {
    StartMainForm();
    // The tests write the documents into their own folder and expect this path in the message, so
    // the executable folder is the test folder here.
    const std::string folder = IncludeTrailingPathDelimiter(TPaths::ExecutableFolder());
    for (const auto& [item, file] : {std::pair{"ManualMenuItem", std::string("manual.pdf")},
                                     std::pair{"ChangeLogMenuItem", std::string("changelog_en.html")}}) {
        auto* action = FForm->findChild<QAction*>(item);
        ASSERT_NE(action, nullptr) << item;
        FScript->Add(Press(QMessageBox::Ok));
        action->trigger();
        ASSERT_FALSE(FScript->Messages.empty()) << item;
        // Messages pile up over both items, so the newest one is compared.
        EXPECT_EQ(FScript->Messages.back(), "File \"" + folder + file + "\" not found!");
        // The offscreen platform opens nothing: the second reason.
        FFolder.WriteFile(file, "x");
        FScript->Add(Press(QMessageBox::Ok));
        action->trigger();
        EXPECT_EQ(FScript->Messages.back(), "No application was found to open the file \"" + folder + file + "\"!");
    }
    EXPECT_EQ(FScript->Pending(), 0u);
}

TEST_F(UpdateCommandsTest, VersionDescriptionsGiveTheirAnswers) {
    StartMainForm();
    struct TCase {
        std::string Body;
        std::string Message;
    };
    // Keys are matched without regard to case. A third number that is present but unreadable still
    // gives an answer, while a missing one is an error. Version 6.4.1 counts as up to date here,
    // whereas the tests further down have 6.5.0 offered as new.
    const std::vector<TCase> cases = {
        {"[VersionInfo]\nMajorVersion=6\nMinorVersion=4\nMicroVersion=0\n", "Current application version is up to date"},
        {"[VersionInfo]\nMajorVersion=6\nMinorVersion=4\nMicroVersion=x\n", "Current application version is up to date"},
        {"[VersionInfo]\nmajorversion=6\nMINORVERSION=4\nMicroVersion=1\n", "Current application version is up to date"},
        {"[VersionInfo]\nMajorVersion=6\nMinorVersion=4\n", "Failed to retrieve information from update file!"},
        {"garbage \x01\x02 no ini here", "Failed to retrieve information from update file!"},
    };
    for (const TCase& c : cases) {
        Serve({{200, c.Body}});
        FScript->Messages.clear();
        FScript->Add(Press(QMessageBox::Ok));
        FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
        ASSERT_TRUE(WaitForMessages(1)) << c.Body;
        EXPECT_EQ(FScript->Messages[0], c.Message) << c.Body;
        // A single request shows that the check stopped after the description and did not go on to
        // the change log.
        ASSERT_EQ(FCapture->Requests().size(), 1u);
        EXPECT_EQ(FCapture->Requests()[0].Path, "/software/kiv/en/versioninfo.ini");
    }
}

TEST_F(UpdateCommandsTest, TransportFailuresNameTheirReason) {
    StartMainForm();
    const std::string prefix = "Failed to retrieve information about the current version of the program: ";
    struct TCase {
        std::vector<THTTPSReply> Script;
        bool WithCA;
    };
    // The first description announces 9.0.0, which would be offered if it were believed; without
    // the CA file it must end as a failure. A redirect and a 404 are failures too.
    const std::vector<TCase> cases = {
        {{{200, "[VersionInfo]\nMajorVersion=9\nMinorVersion=0\nMicroVersion=0\n"}}, false},
        {{{302, ""}}, true},
        {{{404, "missing"}}, true},
        {{{200, "", 0, 2 * 1024 * 1024}}, true},
        {{{200, "[VersionInfo]\n", 0, 0, true}}, true},
    };
    for (const TCase& c : cases) {
        Serve(c.Script, c.WithCA);
        FScript->Messages.clear();
        FScript->Add(Press(QMessageBox::Ok));
        FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
        ASSERT_TRUE(WaitForMessages(1));
        EXPECT_TRUE(StartsText(prefix, FScript->Messages[0])) << FScript->Messages[0];
        // A failed certificate check may leave no request at all, so zero is allowed. A second
        // request would mean that the redirect was followed.
        EXPECT_LE(FCapture->Requests().size(), 1u);
    }
}

// Without a network: the library's reason stays, inside a sentence of the program's language.
TEST_F(UpdateCommandsTest, AnUnreachableServerIsToldInTheProgramsLanguage) {
    // Written before the window starts, so the program comes up in Russian.
    FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
    StartMainForm();
    const std::string prefix = "Не удалось получить информацию об актуальной версии программы: ";
    struct TCase {
        std::string BaseURL;
        std::string Start;
        std::string End;
    };
    // The port was free a moment ago and nothing listens on it, so the connection is refused
    // quickly.
    const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const std::vector<TCase> cases = {
        {"https://nohost.invalid", prefix + "не удалось найти сервер по имени (Could not resolve host: nohost.invalid)!",
         ""},
        {"https://" + closed, prefix + "не удалось соединиться с сервером (", closed.substr(closed.find(':') + 1)},
    };
    for (const TCase& c : cases) {
        FFolder.WriteFile("varnoscopia/update.ini", "[Update]\nBaseURL=" + c.BaseURL + "\n");
        FScript->Messages.clear();
        FScript->Add(Press(QMessageBox::Ok));
        FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
        ASSERT_TRUE(WaitForMessages(1)) << c.BaseURL;
        const std::string& message = FScript->Messages[0];
        if (c.End.empty()) {
            EXPECT_EQ(message, c.Start);
        } else {
            // The library's own wording for a refused connection can differ, so only the start,
            // the port and the closing ")!" are checked.
            EXPECT_TRUE(StartsText(c.Start, message)) << message;
            EXPECT_NE(message.find(c.End), std::string::npos) << message;
            EXPECT_EQ(message.substr(message.size() - 2), ")!") << message;
        }
    }
    // The language manager is one object for the whole process, so Russian would otherwise carry
    // over into the next tests.
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(UpdateCommandsTest, ANewerVersionIsDownloadedVerifiedAndSaved) {
    StartMainForm();
    fs::create_directories(FFolder.File("downloads"));
    const std::string installer(1000, 'I');
    struct TCase {
        std::vector<std::string> Markers;
        std::string Name;
        std::string Path;
        std::string Filter;
    };
    // With both markers present the rpm package wins; deb is offered only when its marker stands
    // alone.
    const std::vector<TCase> cases = {
        {{"deb", "rpm"}, "kiv-6.5-0.x86_64.rpm", "/software/kiv/en/setup.rpm", "Installer files (*.rpm)"},
        {{"deb"}, "kiv_6.5-0_amd64.deb", "/software/kiv/en/setup.deb", "Installer files (*.deb)"},
    };
    for (const TCase& c : cases) {
        // Clears the markers of the previous case, or its rpm file would decide the second one as
        // well.
        fs::remove_all(FFolder.File("markers"));
        fs::create_directories(FFolder.File("markers"));
        for (const auto& marker : c.Markers) FFolder.WriteFile("markers/" + marker, "");
        const std::string sha = "SHA256Rpm=" + FileSHA256(FFolder.File("varnoscopia/language.ini")) + "\n";
        // The replies are used up in order: the version description, the change log, the
        // installer. The page carries a script and a picture from another address, and the check
        // still has to get past it.
        Serve({{200, "[VersionInfo]\nMajorVersion=6\nMinorVersion=5\nMicroVersion=0\n"},
               {200, "<html><body><h1>6.5</h1><script>alert(1)</script><img src='https://127.0.0.2/x.png'></body></html>"},
               {200, installer}});
        FScript->Messages.clear();
        std::string title, proposed;
        QStringList filters;
        // The answers follow the order of the windows: the viewer, the save dialog, then the
        // closing message.
        FScript->Add(AcceptViewer(&title));
        FScript->Add(Choose(FFolder.File("downloads/" + c.Name), &proposed, &filters));
        FScript->Add(Press(QMessageBox::Ok));
        FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
        ASSERT_TRUE(WaitForMessages(1));
        EXPECT_EQ(title, "A new version is available|Download the installer");
        EXPECT_EQ(proposed, c.Name);
        // The patterns once, as the filter names them.
        EXPECT_EQ(filters, QStringList{QStr(c.Filter)});
        EXPECT_TRUE(StartsText("The installer for the new version", FScript->Messages[0])) << FScript->Messages[0];
        EXPECT_EQ(FFolder.ReadFile("downloads/" + c.Name), installer);
        // A copy is taken, so the three paths are compared on one fixed list.
        const auto requests = FCapture->Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].Path, "/software/kiv/en/changelog.html");
        EXPECT_EQ(requests[2].Path, c.Path);
        // Only the final name may be there, with no partial file next to it.
        EXPECT_EQ(DownloadFolderFiles(), std::vector<std::string>{c.Name});
        // The next case expects exactly one file in the folder, so this one has to go.
        fs::remove(FFolder.File("downloads/" + c.Name));
    }
}

TEST_F(UpdateCommandsTest, AnInstallerThatFailsItsChecksLeavesNoFile) {
    StartMainForm();
    fs::create_directories(FFolder.File("downloads"));
    FFolder.WriteFile("markers/rpm", "");
    // 64 hexadecimal digits have the right form for a SHA-256 sum, so the case fails on the
    // comparison and not on the format.
    const std::string wrongSum = std::string(64, 'a');
    struct TCase {
        std::string Extra;
        THTTPSReply Installer;
        uint64_t Bound;
    };
    // The limit is 1u << 30, or 1073741824 bytes, where size is not the point. In the third case
    // it is 999 for an installer of 1000 bytes, one byte too many. An empty installer is an error
    // too, even with no checksum given.
    const std::vector<TCase> cases = {
        {"SHA256Rpm=" + wrongSum + "\n", {200, std::string(1000, 'I')}, 1u << 30},
        {"", {200, std::string(1000, 'I'), 0, 0, true}, 1u << 30},
        {"", {200, std::string(1000, 'I')}, 999},
        {"", {200, ""}, 1u << 30},
        // Neither a length nor a checksum: a transfer cut short could not be told from a whole one.
        {"", {200, std::string(1000, 'I'), 0, 0, false, true}, 1u << 30},
    };
    for (const TCase& c : cases) {
        GMaxInstallerBytes = c.Bound;
        Serve({{200, "[VersionInfo]\nMajorVersion=6\nMinorVersion=5\nMicroVersion=0\n" + c.Extra},
               {200, "<p>log</p>"},
               c.Installer});
        FScript->Messages.clear();
        FScript->Add(AcceptViewer());
        FScript->Add(Choose(FFolder.File("downloads/kiv-6.5-0.x86_64.rpm")));
        FScript->Add(Press(QMessageBox::Ok));
        FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
        ASSERT_TRUE(WaitForMessages(1));
        EXPECT_TRUE(StartsText("Installer download error: ", FScript->Messages[0])) << FScript->Messages[0];
        // The file may be removed slightly after the message is shown, so the check waits for the
        // folder to become empty.
        EXPECT_TRUE(PumpUntil([&] { return DownloadFolderFiles().empty(); }));
    }
    // The list was last cleared at the start of the final case, so this is its message, compared
    // here in full.
    EXPECT_EQ(FScript->Messages[0],
              "Installer download error: the server announced neither the installer's length nor its checksum!");
}

// Closing the program while the check waits for a slow server: the check ends first, quietly.
TEST_F(UpdateCommandsTest, ClosingTheWindowDuringACheckEndsTheCheckFirst) {
    StartMainForm();
    Serve({{200, "[VersionInfo]\nMajorVersion=7\nMinorVersion=0\nMicroVersion=0\n", 20}});
    FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
    // Waits for the progress window and for the request to reach the peer, so that the closing
    // falls in the middle of the check.
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TProgressForm*>(widget) && FCapture->Requests().size() == 1) return true;
        return false;
    }));
    const auto closing = std::chrono::steady_clock::now();
    StopMainForm();
    // Ten seconds leave room for a normal shutdown but not for one that waits out the slow reply.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TProgressForm*>(widget), nullptr);
    EXPECT_TRUE(FScript->Messages.empty());
}

TEST_F(UpdateCommandsTest, CancelMidTransferLeavesNoFileAndNoMessage) {
    StartMainForm();
    fs::create_directories(FFolder.File("downloads"));
    FFolder.WriteFile("markers/deb", "");
    Serve({{200, "[VersionInfo]\nMajorVersion=7\nMinorVersion=0\nMicroVersion=0\n"},
           {200, "<p>log</p>"},
           {200, std::string(100, 'I'), 20}});
    // Only the viewer and the save dialog get answers, because no message may follow a cancelled
    // download.
    FScript->Add(AcceptViewer());
    FScript->Add(Choose(FFolder.File("downloads/kiv_7.0-0_amd64.deb")));
    FForm->UpdateCommands().CheckForUpdatesMenuItemClick();
    TProgressForm* progress = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        // The version check has a progress window as well. The title together with the third
        // request makes sure that the installer transfer is the one being cancelled.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TProgressForm*>(widget))
                if (StdStr(form->windowTitle()) == "Application update" && FCapture->Requests().size() == 3)
                    progress = form;
        return progress != nullptr;
    }));
    Screenshot(*progress, "update_progress");
    progress->CancelButton->click();
    // Once no progress window is left, the folder is checked without further waiting, so the
    // partial file has to be gone by then.
    EXPECT_TRUE(PumpUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TProgressForm*>(widget)) return false;
        return true;
    }));
    EXPECT_TRUE(DownloadFolderFiles().empty());
    EXPECT_TRUE(FScript->Messages.empty());
}

TEST_F(UpdateCommandsTest, AnEndlessChangeLogLeavesTheViewerEmptyButUsable) {
    StartMainForm();
    Serve({{200, "<p>", 0, 2 * 1024 * 1024}});
    // A start value other than the empty string tells an empty page apart from an answer that
    // never ran.
    std::string shown = "unset";
    FScript->Add([&](QDialog& dialog) {
        auto& viewer = static_cast<TWebBrowserForm&>(dialog);
        PumpUntil([&] { return !viewer.WebBrowser->isHidden(); });
        shown = StdStr(viewer.WebBrowser->toPlainText());
        dialog.accept();
        return int(QDialog::Accepted);
    });
    // The viewer is opened directly, without a version check before it. It returns true because it
    // can still be accepted although the page stayed empty.
    EXPECT_TRUE(ShowWebBrowser(FCapture->BaseURL() + "/software/kiv/en/changelog.html", "Log", "", ""));
    EXPECT_EQ(shown, "");
}

TEST(UpdateTextsTest, PercentageAndInstallerNames) {
    // No main window is started here, so the texts have to be registered and the language chosen
    // by hand.
    RegisterMainUpdateStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // 500 of 1000 bytes gives 50.0, which is shown without decimals.
    EXPECT_EQ(Format(_RSDownloadingUpdatePercentage(), 500.0 / 1000.0 * 100), "Downloading the installer (50 %)...");
    // The two package kinds have their own naming: underscores and amd64 for deb, hyphens and
    // x86_64 for rpm. Without a known kind there is no name to propose, so the result is empty.
    EXPECT_EQ(InstallerFileName(TPackageKind::Deb, 6, 5, 0), "kiv_6.5-0_amd64.deb");
    EXPECT_EQ(InstallerFileName(TPackageKind::Rpm, 6, 5, 0), "kiv-6.5-0.x86_64.rpm");
    EXPECT_EQ(InstallerFileName(TPackageKind::None, 6, 5, 0), "");
}

}  // namespace
}  // namespace varno::test
