/*
 * Prepares and clears up each view widget test and queues the answers to the dialogs it will open.
 * Setup creates the application before anything else; teardown frees the widgets first, while the
 * data under them still exists, and puts the saved dialog runners back before the base fixture
 * cleans up. SaveAs and ExpectMessage only add a handler to the script, so a test calls them
 * before the action that opens the dialog.
 */
#include "tests/views/gui/ViewWidgetTestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>

#include "desktop/kit/AttachableFrameWidgetUnit.h"

namespace varno::test {

void TViewWidgetFixture::SetUp() {
    GuiApplication();
    TGridFixture::SetUp();
    FScript = std::make_unique<TDialogScript>();
    FSavedRunners = ViewDialogRunners();
}

void TViewWidgetFixture::TearDown() {
    FreeAllAttachableFrameWidgets();
    if (FScript) EXPECT_EQ(FScript->Pending(), 0u) << "dialogs expected but not shown";
    FScript.reset();
    ViewDialogRunners() = FSavedRunners;
    TGridFixture::TearDown();
}

void TViewWidgetFixture::SaveAs(const std::string& file) {
    // The text is captured by value because the handler runs after SaveAs has returned.
    FScript->Add([file](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        EXPECT_NE(files, nullptr) << "not a file dialog";
        if (!files) return int(QDialog::Rejected);
        files->selectFile(QStr(file));
        // QFileDialog makes accept protected, so it is called through QDialog; being virtual, it
        // still runs the file dialog's own version.
        static_cast<QDialog*>(files)->accept();
        return int(QDialog::Accepted);
    });
}

void TViewWidgetFixture::ExpectMessage(const std::string& text) {
    FScript->Add([text](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (!box) return int(QDialog::Rejected);
        EXPECT_EQ(StdStr(box->text()), text);
        box->accept();
        return int(QDialog::Accepted);
    });
}

void TViewWidgetFixture::Grab(QWidget& widget, const std::string& name) {
    QDir().mkpath(VARNO_SCREENSHOTS);
    widget.grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png"));
}

QAction* MenuItem(QWidget& owner, const char* name) {
    QAction* item = owner.findChild<QAction*>(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
}

}  // namespace varno::test
