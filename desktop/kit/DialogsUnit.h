// Small modal dialogs the whole desktop program uses (row choice, time, period, time span, two
// numbers, list order, colour, deletion confirmation, text viewer, one item of a list), the open
// and save file dialogs, and the popup-menu helpers. Each routine returns true exactly when the
// dialog ended with OK and writes its in-out arguments only then.
#pragma once

#include <QFileDialog>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "frames/AttachableFrameUnit.h"

class QComboBox;
class QMenu;
class QAction;

namespace varno {

struct TPopupMenu;

RESOURCESTRING(_RSDeletePromptCaption, "Внимание");
// The hint of the eye button beside every password field.
RESOURCESTRING(_RSShowPassword, "Показать пароль");
RESOURCESTRING(_RSDeletePromptForm,
               "Операция удаления необратима и уничтожит окно со всеми настройками и элементами. Если вы "
               "действительно хотите навсегда удалить окно \"%s\", выставьте флаг подтверждения и нажмите кнопку "
               "\"OK\"");
RESOURCESTRING(_RSDeletePromptDevice,
               "Операция удаления необратима и уничтожит прибор, его каналы и параметры со всеми настройками и "
               "данными измерений. Если вы действительно хотите навсегда удалить прибор \"%s\", выставьте флаг "
               "подтверждения и нажмите кнопку \"OK\"");
RESOURCESTRING(_RSDeletePromptChannel,
               "Операция удаления необратима и уничтожит канал и его параметры со всеми настройками и данными "
               "измерений. Если вы действительно хотите навсегда удалить прибор \"%s\", выставьте флаг "
               "подтверждения и нажмите кнопку \"OK\"");
RESOURCESTRING(_RSDeletePromptParameter,
               "Операция удаления необратима и уничтожит параметр со всеми настройками и данными измерений. Если "
               "вы действительно хотите навсегда удалить параметр \"%s\", выставьте флаг подтверждения и нажмите "
               "кнопку \"OK\"");
RESOURCESTRING(_RSDeletePromptMonitoringElement,
               "Операция удаления необратима и уничтожит элемент мониторинга со всеми его настройками. Если вы "
               "действительно хотите навсегда удалить элемент мониторинга, выставьте флаг подтверждения и нажмите "
               "кнопку \"OK\"");
RESOURCESTRING(_RSDeletePromptConfirmation, "Действие подтверждаю");
RESOURCESTRING(_RSWidthHeight, "Размер сохраняемого графика");
RESOURCESTRING(_RSWidth, "Ширина");
RESOURCESTRING(_RSHeight, "Высота");
RESOURCESTRING(_RSYBoundaries, "Границы по оси Y");
RESOURCESTRING(_RSMinBoundary, "Минимум");
RESOURCESTRING(_RSMaxBoundary, "Максимум");
RESOURCESTRING(_RSDateTimePeriod, "Временной период");
// The save dialogs' question before a file is replaced.
RESOURCESTRING(_RSFileAlreadyExists, "Файл \"%s\" уже существует.\nЗаменить его?");

void RegisterDialogsStrings();

bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows, int& index);
bool SelectStringGridRows(const std::string& caption, const std::vector<std::string>& columns,
                          const std::vector<std::vector<std::string>>& rows, std::vector<bool>& checked);
// Times of day in milliseconds since midnight; MinimalTime -1: no minimum.
bool InputTime(const std::string& caption, const std::string& prompt, int64_t minimalTime, int64_t& time);
// Pairs of (object, caption), rewritten in the chosen order on OK.
bool ReorderList(const std::string& caption, std::vector<std::pair<void*, std::string>>& list);
// Filters as "Text files|*.txt|CSV files|*.csv". A save dialog asks before it accepts the name of
// an existing file (unless the options say not to), in the program's language.
std::unique_ptr<QFileDialog> CreateOpenDialog(const std::string& title, const std::string& filter,
                                              const std::string& initialFolder, QFileDialog::Options options = {});
std::unique_ptr<QFileDialog> CreateSaveDialog(const std::string& title, const std::string& filter,
                                              const std::string& initialFolder, QFileDialog::Options options = {});
std::string ExecuteOpenDialog(const std::string& title, const std::string& filter, const std::string& initialFolder,
                              QFileDialog::Options options = {});
// The chosen name with the chosen filter's extension appended unless it ends in exactly that
// extension; the question about an existing file is about that name.
std::string ExecuteSaveDialog(const std::string& title, const std::string& filter, const std::string& initialFolder,
                              QFileDialog::Options options = {});
// The chosen folder, or an empty text when cancelled.
std::string ExecuteSelectDirectoryDialog(const std::string& title, const std::string& initialFolder);
// The default extension of a save dialog: the extension of the pattern of the 1-based filter
// Index ("" when there is none).
std::string SaveDialogExtension(const std::string& filter, int index);
// Colour as 32-bit ARGB.
bool PickColor(const std::string& prompt, uint32_t& color);
// Start and end in Unix ms UTC, shown in local time; returned rounded to the second.
bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start, int64_t& end);
bool ShowDeletePrompt(const std::string& caption, const std::string& prompt, const std::string& confirmation);
bool ConfirmDeletion(const std::string& prompt);
bool ConfirmWindowDeletion(const std::string& name);
bool ConfirmDeviceDeletion(const std::string& name);
bool ConfirmChannelDeletion(const std::string& name);
bool ConfirmParameterDeletion(const std::string& name);
bool ConfirmMonitoringElementDeletion();
void ShowMemo(const std::string& caption, const std::string& text, bool wordWrap);
// Span in milliseconds, shown in the largest whole unit.
bool InputTimeSpan(const std::string& caption, const std::string& prompt, int64_t& span);
bool InputChartExportSize(int32_t& width, int32_t& height);
bool InputYBoundaries(double& minimum, double& maximum, int decimals);
bool SelectComboBoxItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                        int& index);

// The combo-box extension: items carry a tag (an integer) and a data object.
namespace TComboBoxHelper {
void AddItem(QComboBox& comboBox, const std::string& text, void* data = nullptr, intptr_t tag = 0);
void SelectItemByText(QComboBox& comboBox, const std::string& text);
void SelectItemByTag(QComboBox& comboBox, intptr_t tag);
void SelectItemByStringsObject(QComboBox& comboBox, const void* object);
void* GetSelectedData(const QComboBox& comboBox);
}  // namespace TComboBoxHelper

// Menus of our own widgets.
QAction* AddMenuItem(QObject* owner, QMenu& menu, const std::string& text, int imageIndex,
                     std::function<void()> onClick);
void HideRedundantMenuSeparators(QMenu& menu);
int VisibleMenuItemsCount(const QMenu& menu);
// Shows a model's popup menu (kept as data) as a QMenu: runs its OnPopup, then the chosen item.
void FillQMenu(QMenu& menu, TPopupMenu& popupMenu);
void ShowPopupMenu(TPopupMenu& popupMenu, const QPoint& globalPos);

}  // namespace varno
