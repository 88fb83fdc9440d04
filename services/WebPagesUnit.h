// The web server's HTML pages, written from the windows, views, devices and users they show; the
// server answers with them. The device list page keeps each device's part of the page for as long
// as the device's nodes stay the same, so a server holds one TWebPages for all its requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TUser;
class TDevice;
class TDevicesTreeFrame;
class TTreeNode;
class TChartStatisticFrame;
class TGridStatisticFrame;
class TSummaryStatisticFrame;
class TMonitoringFrame;
class TJournalFrame;

RESOURCESTRING(_RSDevicesTreeFrameNotFound, "Не найдено окно списка устройств прибора!");
RESOURCESTRING(_RSStartOfPeriod, "Начало периода");
RESOURCESTRING(_RSEndOfPeriod, "Конец периода");
RESOURCESTRING(_RSOutputFileFormat, "Формат выходного файла");
RESOURCESTRING(_RSShow, "Показать");
RESOURCESTRING(_RSDownload, "Сохранить");
RESOURCESTRING(_RSCommonJournal, "Общий журнал событий");
RESOURCESTRING(_RSChartAutoUpdateMode, "График находится в режиме автоматического обновления");
RESOURCESTRING(_RSGridAutoUpdateMode, "Таблица находится в режиме автоматического обновления");
RESOURCESTRING(_RSSummaryAutoUpdateMode, "Сводка находится в режиме автоматического обновления");
RESOURCESTRING(_RSStarted, "Запущен");
RESOURCESTRING(_RSGenerated, "Страница сгенерирована");
RESOURCESTRING(_RSLogout, "Выйти");
RESOURCESTRING(_RSOfficialSite, "Главная страница");

// Marks the journal of all events as the shown item of a page's header.
inline const TGUID CCommonJournalGUID{0x00000000, 0x0000, 0x0001, {0, 0, 0, 0, 0, 0, 0, 0}};

// A body in two steps: the call copies what the answer needs from windows, views, devices and
// users (main thread); the builder it returns writes the body on any thread, whatever became of
// them meanwhile.
using TBodyBuilder = std::function<std::string()>;

// What a session last asked for in a device page's download forms.
struct TSessionPeriod {
    std::optional<std::pair<TDateTime, TDateTime>> Range;  // none: today
    std::pair<int32_t, int32_t> Chunk{3, 1};  // chunk type, chunk value
};

// What the device list page shows of a window for a user, copied on the main thread.
struct TDevicesTreeCopy {
    virtual ~TDevicesTreeCopy() = default;
};

class TWebPages {
public:
    TWebPages() = default;
    TWebPages(const TWebPages&) = delete;
    TWebPages& operator=(const TWebPages&) = delete;

    TBodyBuilder IndexPageBuilder(const TUser* user) const;
    TBodyBuilder DevicesTreePageBuilder(const TDevicesTreeFrame& window, const TUser* user) const;
    // The copy the page above is written from (main thread), and the page written from a copy on
    // any thread, as often as wanted; Now: with the times of its header as they are written now
    // (the format settings may have changed) instead of the copy's.
    std::shared_ptr<const TDevicesTreeCopy> TakeDevicesTree(const TDevicesTreeFrame& window, const TUser* user) const;
    static TBodyBuilder DevicesTreePageBuilder(std::shared_ptr<const TDevicesTreeCopy> copy, bool now);
    TBodyBuilder DevicePageBuilder(const TDevice& device, const TGUID& selected, const TUser* user,
                                   const TSessionPeriod& last = {}) const;
    TBodyBuilder ChartPageBuilder(TChartStatisticFrame& view, const TUser* user, TDateTime start, TDateTime end) const;
    TBodyBuilder MonitoringPageBuilder(TMonitoringFrame& view, const TUser* user) const;

    // --- Pages (main thread): UTF-8 after a byte-order mark, each line ended by a line feed.
    // Texts that come from names, captions, hints and users are escaped; the views' HTML lines
    // come escaped from their exports.
    std::string IndexPage(const TUser* user) const;
    std::string DevicesTreePage(const TDevicesTreeFrame& window, const TUser* user) const;
    std::string DevicePage(const TDevice& device, const TGUID& selected, const TUser* user,
                           const TSessionPeriod& last = {}) const;
    std::string ChartPage(TChartStatisticFrame& view, const TUser* user, TDateTime start, TDateTime end) const;
    std::string GridPage(TGridStatisticFrame& view, const TUser* user, TDateTime start, TDateTime end) const;
    std::string SummaryPage(TSummaryStatisticFrame& view, int64_t chunk, const TUser* user, TDateTime start,
                            TDateTime end) const;
    std::string MonitoringPage(TMonitoringFrame& view, const TUser* user) const;
    // Without a view: the journal of all events, on a temporary journal view.
    std::string JournalPage(TJournalFrame* view, const TUser* user, TDateTime start, TDateTime end) const;

    static void WriteHead(std::vector<std::string>& lines);
    static void WriteHeader(std::vector<std::string>& lines, const TGUID& selected, const TUser* user);
    static std::string ImageURL(const std::string& guid, const std::string& list, int index);
    static std::string ImageTag(const std::string& guid, const std::string& list, int index,
                                const std::string& className, const std::string& title);
    static void WriteStatusImages(std::vector<std::string>& lines, const TDevicesTreeFrame& window,
                                  const TTreeNode& node);

private:
    // The device list windows' devices as the pages last copied them, with their parts of the
    // page (main thread).
    struct TDevicesTreeParts;
    mutable std::shared_ptr<TDevicesTreeParts> FTreeParts;
};

}  // namespace varno
