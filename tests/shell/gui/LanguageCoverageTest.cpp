// Every window and dialog of the desktop program in one language: the main window with its menus,
// every dialog its menu items open, every view with its tool bar, menus and the dialogs of its
// buttons, and the device list's dialogs. A text a person reads in the other language fails the
// test; only data (the names of devices, channels and parameters, the views' captions) may be in
// any language.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QRegularExpression>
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
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "settings/DeviceSearchRowsUnit.h"
#include "settings/SerialPortsUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "desktop/views/SummaryStatisticFrameWidgetUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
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

// Every text a person reads in a window shows whole at the size the window opens with: labels,
// buttons, group and tab titles, column headers and the window's title in a window manager's bar.
// The sizes are measured with the window's own fonts, so nothing here waits for anything.
class WholeTexts {
public:
    // Room a window manager's bar takes beside the title: the icon and the three buttons.
    static constexpr int CTitleBarFrame = 100;

    // The window and each page of its tabs, brought up in turn (Pages false: as it is).
    void CheckWindow(QWidget& window, const std::string& name, bool pages = true) {
        QFont bold = window.font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + CTitleBarFrame;
        if (window.width() < title)
            Cut(name + " title", window.windowTitle(), window.width(), title);
        CheckShown(window, name);
        if (!pages) return;
        std::set<QTabWidget*> seen;
        CheckPages(window, name, seen);
    }

    size_t Checked() const { return FChecked; }

private:
    static int TextWidth(const QFontMetrics& metrics, const QString& text) {
        return metrics.size(Qt::TextShowMnemonic, text).width();
    }

    void Cut(const std::string& where, const QString& text, int has, int needs) {
        if (FFound.insert(where + StdStr(text)).second)
            ADD_FAILURE() << where << ": \"" << StdStr(text) << "\" needs " << needs << " px, has " << has;
    }

    void CheckPages(QWidget& window, const std::string& name, std::set<QTabWidget*>& seen) {
        for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
            if (!tabs->isVisible() || !seen.insert(tabs).second) continue;
            const int current = tabs->currentIndex();
            for (int i = 0; i < tabs->count(); ++i) {
                if (i == current) continue;
                tabs->setCurrentIndex(i);
                Pump();
                CheckShown(window, name + "[" + StdStr(tabs->tabText(i)) + "]");
                CheckPages(window, name, seen);
            }
            tabs->setCurrentIndex(current);
            Pump();
        }
    }

    void CheckShown(QWidget& window, const std::string& name) {
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->window() != &window) continue;
            const std::string where = name + "/" + StdStr(widget->objectName()) + "(" + widget->metaObject()->className() + ")";
            if (auto* label = qobject_cast<QLabel*>(widget)) CheckLabel(*label, where);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget)) CheckButton(*button, where);
            else if (auto* group = qobject_cast<QGroupBox*>(widget)) CheckGroup(*group, where);
            else if (auto* bar = qobject_cast<QTabBar*>(widget)) CheckTabs(*bar, where, &window);
            else if (auto* header = qobject_cast<QHeaderView*>(widget)) CheckHeader(*header, where);
        }
    }

    void CheckLabel(QLabel& label, const std::string& where) {
        if (label.text().isEmpty()) return;
        ++FChecked;
        if (label.wordWrap()) {
            const int height = label.heightForWidth(label.width());
            if (label.height() < height) Cut(where + " height", label.text(), label.height(), height);
            return;
        }
        const QSize needs = label.minimumSizeHint();
        if (label.width() < needs.width()) Cut(where, label.text(), label.width(), needs.width());
        if (label.height() < needs.height()) Cut(where + " height", label.text(), label.height(), needs.height());
    }

    void CheckButton(QAbstractButton& button, const std::string& where) {
        if (button.text().isEmpty()) return;
        ++FChecked;
        int needs = 0;
        if (auto* push = qobject_cast<QPushButton*>(&button)) {
            // The style's own room around the text, without its least width for short captions.
            QStyle* style = push->style();
            needs = TextWidth(push->fontMetrics(), push->text()) + style->pixelMetric(QStyle::PM_ButtonMargin) +
                    2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
            if (!push->icon().isNull()) needs += push->iconSize().width() + 4;
            if (push->menu()) needs += style->pixelMetric(QStyle::PM_MenuButtonIndicator);
        } else if (qobject_cast<QCheckBox*>(&button) || qobject_cast<QRadioButton*>(&button)) {
            // The hint holds 4 px of margin beside the text.
            needs = button.sizeHint().width() - 4;
        } else if (auto* tool = qobject_cast<QToolButton*>(&button)) {
            if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
            needs = tool->sizeHint().width() - 4;
        } else {
            return;
        }
        if (button.width() < needs) Cut(where, button.text(), button.width(), needs);
    }

    void CheckGroup(QGroupBox& group, const std::string& where) {
        if (group.title().isEmpty()) return;
        ++FChecked;
        int needs = TextWidth(group.fontMetrics(), group.title()) + 16;
        if (group.isCheckable()) needs += group.style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
        if (group.width() < needs) Cut(where, group.title(), group.width(), needs);
    }

    // Each tab holds its whole text; in a dialog every tab shows without scrolling as well. The main
    // window scrolls its tabs: how many windows it has is up to the user.
    void CheckTabs(QTabBar& bar, const std::string& where, QWidget* window) {
        const bool scrolls = window == TApplication::Instance().MainForm;
        const int space = bar.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar);
        for (int i = 0; i < bar.count(); ++i) {
            if (!bar.isTabVisible(i) || bar.tabText(i).isEmpty()) continue;
            ++FChecked;
            int needs = TextWidth(bar.fontMetrics(), bar.tabText(i)) + space;
            if (!bar.tabIcon(i).isNull()) needs += bar.iconSize().width() + 4;
            for (auto side : {QTabBar::LeftSide, QTabBar::RightSide})
                if (QWidget* button = bar.tabButton(i, side)) needs += button->width();
            const QRect rect = bar.tabRect(i);
            if (rect.width() < needs) Cut(where + " tab", bar.tabText(i), rect.width(), needs);
            if (!scrolls && rect.right() >= bar.width())
                Cut(where + " tab beyond the bar", bar.tabText(i), bar.width(), rect.right() + 1);
        }
    }

    // Each column's title within its column; a title that wraps, within the header's height.
    void CheckHeader(QHeaderView& header, const std::string& where) {
        if (header.orientation() != Qt::Horizontal || !header.model()) return;
        const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
        const QFontMetrics metrics(header.font());
        for (int section = 0; section < header.count(); ++section) {
            if (header.isSectionHidden(section) || header.sectionSize(section) == 0) continue;
            const QString text = header.model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            ++FChecked;
            int width = header.sectionSize(section) - 2 * margin;
            if (header.isSortIndicatorShown() && header.sortIndicatorSection() == section)
                width -= header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header) + margin;
            const QVariant aligned = header.model()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole);
            const Qt::Alignment alignment =
                aligned.isValid() ? Qt::Alignment(aligned.toInt()) : header.defaultAlignment();
            const std::string at = where + " column " + std::to_string(section);
            if (alignment & Qt::TextWordWrap) {
                int widest = 0;
                for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                    widest = std::max(widest, metrics.horizontalAdvance(word));
                if (width < widest) Cut(at, text, width, widest);
                const int height =
                    metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), int(alignment), text).height();
                if (header.height() - margin < height) Cut(at + " height", text, header.height() - margin, height);
            } else {
                const QSize needs = metrics.size(0, text);
                if (width < needs.width()) Cut(at, text, width, needs.width());
                if (header.height() < needs.height()) Cut(at + " height", text, header.height(), needs.height());
            }
        }
    }

    std::set<std::string> FFound;
    size_t FChecked = 0;
};

// Saves the window under a title bar drawn as a window manager draws it (the offscreen platform
// has none): the icon's room on the left, the buttons' on the right and the bold title between,
// cut where that room ends, so that a person sees whether the title shows whole.
void SaveWithTitleBar(QWidget& window, const std::string& name) {
    SaveShellScreenshot(window, name);
    const QString file = QString::fromStdString(std::string(VARNO_SHELL_SCREENSHOTS) + "/" + name + ".png");
    const QImage shot(file);
    constexpr int CBar = 24, CIcon = 24;
    QImage framed(shot.width(), shot.height() + CBar, QImage::Format_RGB32);
    framed.fill(QColor(0x3c, 0x3f, 0x41));
    QPainter painter(&framed);
    painter.drawImage(0, CBar, shot);
    painter.fillRect(QRect(4, 4, 16, 16), QColor(0x9e, 0x9e, 0x9e));
    const int buttons = WholeTexts::CTitleBarFrame - CIcon;
    for (int i = 0; i < 3; ++i)
        painter.fillRect(QRect(framed.width() - buttons + 8 + i * buttons / 3, 4, 16, 16), QColor(0x9e, 0x9e, 0x9e));
    QFont bold = window.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::white);
    painter.setClipRect(QRect(CIcon, 0, framed.width() - CIcon - buttons, CBar));
    painter.drawText(QRect(CIcon, 0, 10000, CBar), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.end();
    EXPECT_TRUE(framed.save(file)) << name;
}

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
            FWhole.CheckWindow(dialog, name);
            SaveWithTitleBar(dialog, std::string(GetParam() ? "english-" : "russian-") +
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
    WholeTexts FWhole;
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
    // The table and the digest show every parameter, so that their headers are seen at the
    // columns' default widths.
    std::vector<TParameter*> parameters;
    for (const auto& device : *GDevices)
        for (TParameter* parameter : device->Parameters()) parameters.push_back(parameter);
    dynamic_cast<TGridStatisticFrame&>(*TMainForm::FindFrameByCaption("Table")).AddParameters(parameters);
    dynamic_cast<TSummaryStatisticFrame&>(*TMainForm::FindFrameByCaption("Digest")).AddParameters(parameters);
    for (auto* grid : FForm->findChildren<TGridStatisticFrameWidget*>()) grid->Refresh();
    for (auto* summary : FForm->findChildren<TSummaryStatisticFrameWidget*>()) summary->Refresh();
    FScript.reset();
    Pump();
    coverage.CheckWindow(*FForm, "MainForm");
    FWhole.CheckWindow(*FForm, "MainForm", false);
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
        FWhole.CheckWindow(*FForm, "MainForm[" + name + "]", false);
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

// The windows no menu item opens by itself: message boxes of each kind with a short text (the
// title sets their width) and progress windows with the longest texts they show.
TEST_P(LanguageCoverageTest, MessageAndProgressWindowsShowTheirTextsWhole) {
    const std::string language = GetParam() ? "english-" : "russian-";
    StartMainForm();
    FScript.reset();
    WholeTexts whole;
    int box = 0;
    SetModalHook([&](QDialog& dialog) {
        Pump();
        const std::string name = language + "message-" + std::to_string(++box);
        whole.CheckWindow(dialog, name);
        SaveWithTitleBar(dialog, name);
        dialog.reject();
        return int(QDialog::Rejected);
    });
    for (TMsgDlgType type : {TMsgDlgType::Information, TMsgDlgType::Warning, TMsgDlgType::Error, TMsgDlgType::Confirmation})
        MessageDlg("OK", type, QMessageBox::Ok, QMessageBox::Ok);
    SetModalHook({});
    EXPECT_EQ(box, 4);

    const TDevice& device = **GDevices->begin();
    struct TCase {
        std::string Name, Caption, Text, Update;
        bool Bar;
    };
    const TCase cases[] = {
        {"recalculation", device.Name, _RSRecalculatingParameters(), "", true},
        {"search", _RSDeviceDiscovery(), _RSWaitingForData(), Format(_RSWaitingForDataEx(), 12), false},
        // The broker's own diagnostics come whole, however long: three lines and more.
        {"broker", KivMQTTSettingsFrameUnit::_RSDevicesOnMQTTBroker(), _RSMQTTInitializingBrokerConnection(),
         _RSMQTTSubscribingForBroadcastTopic() + " " + _RSWaitingForData() + " " + _RSMQTTInitializingBrokerConnection(),
         false},
    };
    for (const TCase& c : cases) {
        auto progress = c.Bar ? std::make_unique<TProgressForm>(FForm, c.Caption, c.Text, 100.0f, true)
                              : std::make_unique<TProgressForm>(FForm, c.Caption, c.Text, true);
        Pump();
        whole.CheckWindow(*progress, "progress " + c.Name);
        SaveWithTitleBar(*progress, language + "progress-" + c.Name);
        if (c.Update.empty()) continue;
        progress->UpdateIndicator(c.Update);
        Pump();
        whole.CheckWindow(*progress, "progress " + c.Name + " updated");
        SaveWithTitleBar(*progress, language + "progress-" + c.Name + "-updated");
    }
    EXPECT_GT(whole.Checked(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageCoverageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "English" : "Russian"; });

}  // namespace
}  // namespace varno::test
