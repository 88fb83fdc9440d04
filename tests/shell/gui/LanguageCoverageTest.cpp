// Every window and dialog of the desktop program in one language: the main window with its menus,
// every dialog its menu items open, every view with its tool bar, menus and the dialogs of its
// buttons, and the device list's dialogs. A text a person reads in the other language fails the
// test; only data (the names of devices, channels and parameters, the views' captions) may be in
// any language.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

bool HasCyrillic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0xD0 || lead == 0xD1) return true;  // U+0400..U+047F
    }
    return false;
}

// Latin words a Russian text keeps as they are: names of products, protocols and formats.
const std::set<std::string> CLatinTerms = {
    "Kiv", "Varno", "Scopia", "VarnoScopia", "Telegram", "Viber", "Modbus", "Wi", "Fi", "Chat", "Bot", "Token",
    "KivDaemon", "VarnoScopiaL", "Varnik", "Ethernet", "Passive", "JSON", "Linux", "Debian", "ppm"};

// A word of three or more Latin letters that is neither an abbreviation nor a kept name.
bool HasEnglishWord(const std::string& text) {
    std::string word;
    auto check = [&] {
        const bool upper = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        const bool found = word.size() >= 3 && !upper && !CLatinTerms.count(word);
        word.clear();
        return found;
    };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += c;
            continue;
        }
        if (check()) return true;
    }
    return check();
}

class LanguageCoverage {
public:
    explicit LanguageCoverage(bool english) : FEnglish(english) {}

    // Names that come from the configuration and the test's own captions.
    void AllowData(const std::string& text) {
        if (!text.empty()) FData.push_back(text);
    }
    void AllowConfiguration() {
        // The language menu names each language in its own.
        AllowData("Русский");
        AllowData("English");
        if (!GDevices) return;
        for (const auto& device : *GDevices) {
            AllowData(device->Name);
            for (const auto& channel : device->Channels) AllowData(channel->Name);
            for (TParameter* parameter : device->Parameters()) {
                AllowData(parameter->Name);
                AllowData(parameter->GetShortName());
                AllowData(parameter->GetFullName());
                AllowData(parameter->Symbol);
            }
        }
        // Longest first, so that a name holding a shorter one goes whole.
        std::sort(FData.begin(), FData.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    }

    void Check(const QString& text, const std::string& where) {
        std::string value = StdStr(text);
        if (Qt::mightBeRichText(text)) {
            QTextDocument document;
            document.setHtml(text);
            value = StdStr(document.toPlainText());
        }
        for (const std::string& data : FData)
            for (size_t at; (at = value.find(data)) != std::string::npos;) value.erase(at, data.size());
        const bool wrong = FEnglish ? HasCyrillic(value) : !HasCyrillic(value) && HasEnglishWord(value);
        // Each wrong text once, however many tabs show the same menu.
        const std::string key = where.substr(where.find('/') == std::string::npos ? 0 : where.find('/')) + StdStr(text);
        if (wrong && FFound.insert(key).second) ADD_FAILURE() << where << ": \"" << StdStr(text) << "\"";
        ++FChecked;
    }

    void CheckMenu(QMenu& menu, const std::string& where) {
        Check(menu.title(), where);
        for (QAction* action : menu.actions()) {
            if (action->isSeparator() || !action->isVisible()) continue;
            const std::string at = where + "/" + StdStr(action->objectName());
            Check(action->text(), at);
            if (action->toolTip() != action->text() && QString(action->text()).remove('&') != action->toolTip())
                Check(action->toolTip(), at + " hint");
            if (action->menu()) CheckMenu(*action->menu(), at);
        }
    }

    // Every text of the window a person can see in it, the pages of its tabs included.
    void CheckWindow(QWidget& window, const std::string& name) {
        Check(window.windowTitle(), name + " title");
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!Shown(widget, &window)) continue;
            const std::string where = name + "/" + StdStr(widget->objectName()) + "(" + widget->metaObject()->className() + ")";
            if (!widget->toolTip().isEmpty()) Check(widget->toolTip(), where + " hint");
            if (auto* label = qobject_cast<QLabel*>(widget)) Check(label->text(), where);
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) Check(button->text(), where);
            if (auto* group = qobject_cast<QGroupBox*>(widget)) Check(group->title(), where);
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) Check(edit->placeholderText(), where + " placeholder");
            if (auto* tabs = qobject_cast<QTabWidget*>(widget))
                for (int i = 0; i < tabs->count(); ++i) Check(tabs->tabText(i), where + " tab");
            // A file dialog lists the machine's folders and files: data.
            const bool files = qobject_cast<QFileDialog*>(&window) != nullptr;
            if (auto* combo = qobject_cast<QComboBox*>(widget); combo && !files)
                for (int i = 0; i < combo->count(); ++i) Check(combo->itemText(i), where + " item");
            if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
                QAbstractItemModel* model = view->model();
                for (int c = 0; c < model->columnCount(); ++c)
                    Check(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), where + " header");
                if (!files) CheckItems(*model, {}, where, 0);
            }
            if (auto* bar = qobject_cast<QMenuBar*>(widget))
                for (QAction* action : bar->actions())
                    if (action->menu()) CheckMenu(*action->menu(), where);
        }
        // Menus are windows of their own: all that the window owns, shown or not yet.
        for (QMenu* menu : window.findChildren<QMenu*>()) CheckMenu(*menu, name + "/" + StdStr(menu->objectName()));
    }

    size_t Checked() const { return FChecked; }

private:
    static bool Shown(QWidget* widget, QWidget* root) {
        for (QWidget* w = widget; w && w != root; w = w->parentWidget()) {
            if (w->isWindow()) return false;
            // A stack shows one page at a time: every page can be brought up.
            if (w->isHidden() && !qobject_cast<QStackedWidget*>(w->parentWidget())) return false;
        }
        return true;
    }
    void CheckItems(QAbstractItemModel& model, const QModelIndex& parent, const std::string& where, int depth) {
        const int rows = std::min(model.rowCount(parent), 200);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < model.columnCount(parent); ++c) {
                const QModelIndex index = model.index(r, c, parent);
                Check(model.data(index, Qt::DisplayRole).toString(), where + " cell");
                Check(model.data(index, Qt::ToolTipRole).toString(), where + " cell hint");
                if (depth < 4 && c == 0) CheckItems(model, index, where, depth + 1);
            }
    }

    bool FEnglish;
    std::vector<std::string> FData;
    std::set<std::string> FFound;
    size_t FChecked = 0;
};

class LanguageCoverageTest : public TMainFormTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        if (!GetParam()) FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        // The demonstration configuration: a device with channels and parameters to show.
        const std::filesystem::path demo = std::filesystem::path(VARNO_DEMO_FOLDER) / "devices";
        for (const auto& file : std::filesystem::directory_iterator(demo)) {
            const std::string name = file.path().filename().string();
            FFolder.WriteFile("varnoscopia/devices/" + name, ReadWholeFile(file.path().string()));
        }
    }
    void TearDown() override {
        SetModalHook({});
        TMainFormTest::TearDown();
        TLanguageManager::GetInstance().SetEnglishLanguage();
    }
    static std::string ReadWholeFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every modal dialog is read, then closed unanswered; the dialogs it opens in turn as well.
    void InspectDialogs(LanguageCoverage& coverage, const std::string& source) {
        SetModalHook([&coverage, source, this](QDialog& dialog) {
            Pump();
            ++FDialogs;
            const std::string name = source + " > " + StdStr(dialog.objectName());
            coverage.CheckWindow(dialog, name);
            SaveShellScreenshot(dialog, std::string(GetParam() ? "english-" : "russian-") +
                                            StdStr(dialog.objectName()).substr(0, 40) + "-" + std::to_string(FDialogs));
            dialog.reject();
            return int(QDialog::Rejected);
        });
    }
    void ClosePopups() {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        Pump();
    }
    // Triggers each visible, enabled leaf item of the menu (but not those that leave the program or
    // change the language), reading every dialog it opens.
    void TriggerMenu(LanguageCoverage& coverage, QMenu& menu, const std::string& where) {
        for (QAction* action : menu.actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
            const std::string name = StdStr(action->objectName());
            if (action->menu()) {
                TriggerMenu(coverage, *action->menu(), where + "/" + name);
                continue;
            }
            if (name.find("Language") != std::string::npos || name == "CloseMenuItem" ||
                name == "FullScreenModeMenuItem" || name.find("Update") != std::string::npos)
                continue;
            InspectDialogs(coverage, where + "/" + name);
            action->trigger();
            Pump();
            ClosePopups();
        }
    }
    // The device list's menus on each kind of node: every item, each with the node freshly chosen.
    void TriggerTreeMenus(LanguageCoverage& coverage, TDevicesTreeFrameWidget& tree) {
        TDevice* device = GDevices->begin()->get();
        const std::vector<const IGUIDAble*> objects{nullptr, device, device->Channels[0].get(), device->Parameters()[0]};
        for (const IGUIDAble* object : objects) {
            auto open = [&]() -> QMenu* {
                QTreeWidgetItem* item = object ? tree.ItemOf(object) : tree.AllDevicesItem();
                if (!item) return nullptr;
                tree.NodeMouseDown(item, {}, QPoint(10, 10));
                QMenu* menu = QApplication::activePopupWidget() ? qobject_cast<QMenu*>(QApplication::activePopupWidget())
                                                                : nullptr;
                if (menu) coverage.CheckMenu(*menu, "DevicesTree/" + StdStr(menu->objectName()));
                ClosePopups();
                return menu;
            };
            QMenu* menu = open();
            if (!menu) continue;
            std::vector<QAction*> leaves;
            std::function<void(QMenu&)> collect = [&](QMenu& m) {
                for (QAction* a : m.actions())
                    if (a->menu()) collect(*a->menu());
                    else if (!a->isSeparator()) leaves.push_back(a);
            };
            collect(*menu);
            for (QAction* action : leaves) {
                open();
                if (!action->isVisible() || !action->isEnabled()) continue;
                const std::string name = StdStr(action->objectName());
                if (name.find("StartPoll") != std::string::npos || name.find("StopPoll") != std::string::npos) continue;
                InspectDialogs(coverage, "DevicesTree/" + StdStr(menu->objectName()) + "/" + name);
                action->trigger();
                Pump();
                ClosePopups();
            }
        }
    }
    size_t FDialogs = 0;
};

TEST_P(LanguageCoverageTest, EveryWindowAndDialogSpeaksOneLanguage) {
    const bool english = GetParam();
    StartMainForm();
    ASSERT_EQ(TLanguageManager::GetInstance().Language(),
              english ? TLanguageManager::TLanguage::English : TLanguageManager::TLanguage::Russian);
    LanguageCoverage coverage(english);
    coverage.AllowConfiguration();
    ASSERT_GT(GDevices->size(), 0u);

    // One view of each kind, with Latin captions that are data of their own.
    for (auto [kind, caption] : {std::pair{TMainForm::TNewForm::ChartStatistic, "Trend"},
                                 std::pair{TMainForm::TNewForm::GridStatistic, "Table"},
                                 std::pair{TMainForm::TNewForm::SummaryStatistic, "Digest"},
                                 std::pair{TMainForm::TNewForm::Journal, "Events"},
                                 std::pair{TMainForm::TNewForm::Monitoring, "Panel"}}) {
        coverage.AllowData(caption);
        ASSERT_NE(NewForm(kind, caption), nullptr) << caption;
    }
    FScript.reset();
    Pump();
    coverage.CheckWindow(*FForm, "MainForm");
    SaveShellScreenshot(*FForm, english ? "english-main" : "russian-main");

    // Every item of the main menu, and every dialog it opens.
    for (QAction* top : FForm->menuBar()->actions())
        if (top->menu()) TriggerMenu(coverage, *top->menu(), StdStr(top->menu()->objectName()));

    // Every view's tool buttons, with the menus and dialogs they open.
    for (TTabItem* tab : FForm->TabItems()) {
        FForm->TabControl()->setCurrentWidget(tab);
        Pump();
        auto* view = tab->findChild<TAttachableFrameWidget*>();
        ASSERT_NE(view, nullptr);
        const std::string name = tab->TagObject()->Caption();
        coverage.CheckWindow(*FForm, "MainForm[" + name + "]");
        SaveShellScreenshot(*FForm, (english ? "english-view-" : "russian-view-") + name);
        for (QToolButton* button : view->findChildren<QToolButton*>()) {
            if (!button->isVisibleTo(view) || !button->isEnabled() || button->isCheckable()) continue;
            InspectDialogs(coverage, name + "/" + StdStr(button->objectName()));
            button->click();
            Pump();
            for (QWidget* popup = QApplication::activePopupWidget(); popup; popup = nullptr)
                if (auto* menu = qobject_cast<QMenu*>(popup)) coverage.CheckMenu(*menu, name + "/popup");
            ClosePopups();
        }
    }
    // The device list's menus and their dialogs.
    for (TTabItem* tab : FForm->TabItems())
        if (auto* tree = tab->findChild<TDevicesTreeFrameWidget*>()) {
            FForm->TabControl()->setCurrentWidget(tab);
            Pump();
            TriggerTreeMenus(coverage, *tree);
        }
    EXPECT_GT(FDialogs, 10u);
    EXPECT_GT(coverage.Checked(), 500u);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageCoverageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "English" : "Russian"; });

}  // namespace
}  // namespace varno::test
