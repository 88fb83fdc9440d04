// SD cards of the maker's instruments among the mounted drives (labelled with the instrument's
// eight-digit technological number), raw reads from a card or block device, and the texts of the
// SD-card import dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSCouldNotReadDrive, "Не удалось прочитать данные с диска (%d)!");
RESOURCESTRING(_RSInvalidSDCard, "Невозможно определить принадлежность данных на выбранном диске!");
RESOURCESTRING(_RSUseCurrentStatisticFile,
               "Загрузить статистику с момента последнего подключения SD-карты?\nНажмите \"Нет\" для выбра файла с "
               "данными за иной временной период.");
RESOURCESTRING(_RSSelectStatisticFile, "Выберите файл со статистикой");
RESOURCESTRING(_RSNoStatisticFilesFound, "На выбранном диске не обнаружено ни одного файла со статистикой!");
RESOURCESTRING(_RSStatisticOwnerDeviceNotFound,
               "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор "
               "отсутствует в данном окне списка приборов!");
RESOURCESTRING(_RSInvalidStatisticOwnerDevice,
               "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор не имеет "
               "функции записи статистики на SD-карту!");
RESOURCESTRING(_RSSelectDrive, "Выберите диск с данными прибора");
RESOURCESTRING(_RSDrive, "Диск");
RESOURCESTRING(_RSLabel, "Метка");
RESOURCESTRING(_RSDataFile, "Файл данных");
RESOURCESTRING(_RSSDCard, "SD-карта");
RESOURCESTRING(_RSEnterSDCardPath, "Укажите путь к SD-карте");

// English texts of this unit; safe to call more than once.
void RegisterRemovableDriveStrings();

// (mount point, label)
using TRemovableDrive = std::pair<std::string, std::string>;

// Every mounted drive that has a label, whatever the label (the callers judge it), in the order
// of the label links; below Root as GetRemovableDrives(Root) looks.
std::vector<TRemovableDrive> ListRemovableDrives();
std::vector<TRemovableDrive> ListRemovableDrives(const std::string& root);
// Mounted drives whose label is exactly eight digits, in the order of the label links; looked
// up below the root set with SetRemovableDrivesRoot (the system's root unless set).
std::vector<TRemovableDrive> GetRemovableDrives();
// Tests point the lookup of GetRemovableDrives() at a folder of their own; empty restores "/".
void SetRemovableDrivesRoot(const std::string& root);
// The same with "/proc/mounts" and "/dev/disk/by-label" looked up below Root (tests); the
// device paths compared with the mount table stay as the system writes them.
std::vector<TRemovableDrive> GetRemovableDrives(const std::string& root);

// Read-only, no controlling terminal, non-blocking, data-synchronised; -1 on failure.
int OpenDriveFile(const std::string& path);
// Reads Size bytes at Offset into Buffer; false when positioning or reading fails (errno tells
// why). A short read counts as success.
bool ReadDriveBlock(int descriptor, int64_t offset, size_t size, void* buffer);
void CloseDriveFile(int& descriptor);
bool ReadDriveData(const std::string& path, int64_t offset, size_t size, void* buffer);

}  // namespace varno
