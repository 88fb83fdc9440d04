// The view widgets' tests: the grid views' devices and databases in a portable folder, under
// the desktop's QApplication with scripted dialogs.
#pragma once

#include <QAction>
#include <QMenu>

#include <string>

#include "desktop/views/ViewWidgetsUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/views/ViewsTestSupport.h"

namespace varno::test {

class TViewWidgetFixture : public TGridFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // Answers the next save dialog with File.
    void SaveAs(const std::string& file);
    // Answers the next message box with OK and checks its text.
    void ExpectMessage(const std::string& text);
    // Saves the widget's picture under the build's screenshot folder.
    void Grab(QWidget& widget, const std::string& name);

    std::unique_ptr<TDialogScript> FScript;

private:
    // A test may take the program's dialogs away from the views; the next one gets them back.
    TViewDialogRunners FSavedRunners;
};

// The menu item with that object name; fails the test when there is none.
QAction* MenuItem(QWidget& owner, const char* name);

}  // namespace varno::test
