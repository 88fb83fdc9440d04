// Running a view's automatic report: the period a schedule closes, the files' names, rendering
// every format once into memory, mailing them through the e-mail client and writing them into
// the report's folder, each step journaled. The four view kinds run through here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TAutoreport;
class TSchedule;

RESOURCESTRING(_RSAutoreportEmailSubject, "Автоматический отчёт Varno Scopia");
RESOURCESTRING(_RSAutoreportEmailBody, "Автоматический отчёт из программы Varno Scopia для окна \"%s\".");
RESOURCESTRING(_RSCannotCreateAutoreportFolder,
               "Не удалось создать папку для сохранения автоматического отчёта окна \"%s\"!");
RESOURCESTRING(_RSAutoreportDeliveriesBusy,
               "отчёт не отправлен и не сохранён: ещё %d прежних отчёта ждут отправки");

void RegisterAutoreportStrings();

// The longest file name the folder output makes, in bytes (common file systems' limit).
inline constexpr size_t CAutoreportMaxFileName = 255;

// "[caption]_ddmmyyyy-hhnn_ddmmyyyy-hhnn" with NUL, "/" and control characters made "_"; a caption
// too long for the name plus a four-byte extension is cut at a character boundary.
std::string AutoreportBaseName(const std::string& caption, TDateTime start, TDateTime end);

// The addresses of the recipient lists in Report's EmailRecipients, in order, duplicates kept;
// journals a warning for lists that no longer exist or for no list at all.
std::vector<std::string> AutoreportEmailAddresses(const TAutoreport& report);
// The mail's one line naming the view.
std::vector<std::string> AutoreportEmailBody(const TAutoreport& report);

// One format of a report: whether it is chosen, its extension and how the view writes it.
struct TAutoreportFormat {
    bool Enabled = false;
    const char* Extension = "";
    std::function<void(std::string& stream)> Render;
};

// The whole run of Report for the period that Schedule closes: Refresh re-queries the view (it
// decides itself whether the view's auto-update mode leaves it as it is), then every enabled
// format is rendered, mailed and written. Every failure is journaled; none escapes. Inside a
// scheduler pass the mail and the folder are left to the scheduler's delivery thread, which
// journals the end of the run; outside one they are done before the call returns.
void RunAutoreport(const TAutoreport& report, const TSchedule& schedule,
                   const std::function<void(TDateTime start, TDateTime end)>& refresh,
                   const std::vector<TAutoreportFormat>& formats);

}  // namespace varno
