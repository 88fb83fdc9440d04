/*
 * Builds scripted answers for grid selection dialogs, saves pictures of widgets and looks up text
 * colours. ChooseGridRow only prepares an answer; the cells are read and the row is chosen later,
 * when the script meets the dialog, so the pointers handed to it must still be valid then.
 */
#include "tests/settings/gui/SettingsGuiTestSupport.h"

#include <QDir>
#include <QPixmap>

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"

namespace varno::test {

TDialogScript::TAnswer ChooseGridRow(int row, std::vector<std::vector<std::string>>* rows, std::string* caption) {
    return [row, rows, caption](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        EXPECT_NE(grid, nullptr) << "not a grid selection: " << StdStr(dialog.objectName());
        // EXPECT_NE does not stop the function, so the missing grid is handled here and the dialog
        // is still ended.
        if (!grid) return int(QDialog::Rejected);
        if (caption) *caption = StdStr(dialog.windowTitle());
        if (rows) {
            rows->clear();
            for (int r = 0; r < grid->rowCount(); ++r) {
                std::vector<std::string> cells;
                for (int c = 0; c < grid->columnCount(); ++c)
                    cells.push_back(grid->item(r, c) ? StdStr(grid->item(r, c)->text()) : std::string());
                rows->push_back(cells);
            }
        }
        // Any row outside the grid cancels, but only after the title and cells were copied.
        if (row < 0 || row >= grid->rowCount()) {
            dialog.reject();
            return int(QDialog::Rejected);
        }
        grid->selectRow(row);
        dialog.accept();
        return int(QDialog::Accepted);
    };
}

void SaveScreenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(QStringLiteral(VARNO_SCREENSHOTS));
    widget.grab().save(QString::fromStdString(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png"));
}

uint32_t ControlTextColor(QWidget& root, const char* name) {
    QWidget* control = root.findChild<QWidget*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control ? TextColor(control) : 0;
}

}  // namespace varno::test
