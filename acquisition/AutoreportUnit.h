// The automatic report a view window owns: whether it runs, its schedules, where its files go
// (mail, folder) and its section of the view's settings file. Each kind of view derives its own
// report with its format flags and fills in the run. The scheduler finds the reports of the open
// windows through the lister the views fill in at start-up.
#pragma once

#include <string>
#include <vector>

#include "model/ScheduleUnit.h"
#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"

namespace varno {

class TAttachableFrame;

class TAutoreport {
public:
    explicit TAutoreport(TAttachableFrame* frame = nullptr) : FAttachableFrame(frame) {}
    virtual ~TAutoreport() = default;
    TAutoreport(const TAutoreport&) = delete;
    TAutoreport& operator=(const TAutoreport&) = delete;

    // The view whose content is reported (not owned).
    TAttachableFrame* AttachableFrame() const { return FAttachableFrame; }

    bool Active = false;
    TScheduleList Schedules;
    bool SendViaEmail = false;
    std::vector<TGUID> EmailRecipients;
    bool SaveToFolder = false;
    std::string SaveFolder;

    // Reports the period from Schedule's Upcoming minus its Seconds up to Upcoming. A view
    // kind without a report of its own raises.
    virtual void Execute(const TSchedule& schedule);
    // The mail's addresses and body come with the report run (views/AutoreportRunUnit.h), which
    // names the window and the journal.

    // The base keys; the kinds add their format flags after them.
    virtual void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const;
    // Current values are the defaults; the schedule and recipient lists start anew.
    virtual void LoadAutoreport(const TCustomIniFile& ini, const std::string& section);

private:
    TAttachableFrame* FAttachableFrame;
};

// The report of a table view (grid, journal): text, CSV and PDF files, flags after the base keys.
class TAutoreportTable : public TAutoreport {
public:
    using TAutoreport::TAutoreport;

    bool SaveAsTXT = false;
    bool SaveAsCSV = false;
    bool SaveAsPDF = false;

    void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const override;
    void LoadAutoreport(const TCustomIniFile& ini, const std::string& section) override;
};

// The reports of the open view windows, in window order.
using TAutoreportsLister = std::vector<TAutoreport*> (*)();
void SetAutoreportsLister(TAutoreportsLister lister);
// What the lister gives; nothing without one.
std::vector<TAutoreport*> OpenAutoreports();

}  // namespace varno
