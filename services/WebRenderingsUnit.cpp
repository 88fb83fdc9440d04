// The web server's downloads: pictures and exports of the persistent views, and of temporary
// views made on one device, channel or parameter for a device page. The views are used on the
// main thread only, for as long as it takes to copy what a download needs of them: the rows of
// a long period are read, and pictures drawn, on the request's own thread, so that polling,
// which waits for the main thread at every poll, never waits for a download.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "services/WebServerUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/MemoryTableUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

namespace {

constexpr const char* CImageExtensions[] = {".jpg", ".png", ".pdf"};

const char* ImageExtension(int format) { return CImageExtensions[format]; }

void SaveGrid(const TGridStatisticFrame& view, TWebServer::TGridFormat format, const TUser* user, std::string& stream) {
    switch (format) {
        case TWebServer::TGridFormat::gfTXT: view.SaveGridTXT(stream, user); break;
        case TWebServer::TGridFormat::gfCSV: view.SaveGridCSV(stream, user); break;
        case TWebServer::TGridFormat::gfPDF: view.SaveGridPDF(stream, user); break;
    }
}

void SaveSummary(const TSummaryStatisticFrame& view, TWebServer::TSummaryFormat format, const TUser* user,
                 std::string& stream) {
    if (format == TWebServer::TSummaryFormat::sfPDF)
        view.SaveSummaryPDF(stream, user);
    else
        view.SaveSummaryTXT(stream, user);
}

// A non-persistent view of the object owned by the application object while Use runs: it gets
// the kind's caption and the user's own settings file, then is freed whatever happens.
template <typename TView, typename TUse>
auto WithTemporaryView(IGUIDAble* object, const TResourceString& title, const TUser* user,
                       void (TView::*load)(const std::string&), TUse use) {
    auto& frames = TApplicationFrames::GetInstance();
    TView* view = frames.Add(std::make_unique<TView>(object));
    const std::unique_ptr<TView, std::function<void(TView*)>> release(view,
                                                                      [&frames](TView* frame) { frames.Free(frame); });
    view->Attach(object);
    view->SetCaption(NonPersistentViewCaption(title(), object));
    const std::string file = view->NonPersistentFrameConfigFile(user);
    if (!file.empty()) (view->*load)(file);
    return use(*view);
}

template <typename TView>
std::string RenderTemporaryView(IGUIDAble* object, const TResourceString& title, const TUser* user,
                                void (TView::*load)(const std::string&), const std::function<void(TView&, std::string&)>& render) {
    return WithTemporaryView(object, title, user, load, [&](TView& view) {
        std::string stream;
        render(view, stream);
        return stream;
    });
}

// A stream whose reading ends once the server stops.
template <class TStream>
std::unique_ptr<TStream> Stoppable(std::unique_ptr<TStream> stream, const std::atomic<bool>& stop) {
    if (stream) stream->StopWhen(&stop);
    return stream;
}

// A stream made once its rows are read: when it opens, on the request's own thread.
class TReadFirstStream final : public TExportStream {
public:
    explicit TReadFirstStream(std::function<std::unique_ptr<TExportStream>()> make) : FMake(std::move(make)) {}
    void Step(std::string& block, bool& last) override {
        Open();
        FInner->Step(block, last);
    }

protected:
    void OpenRows() override {
        FInner = FMake();
        FInner->Open();
    }
    void Rewind() override {}
    bool NextRow(std::vector<std::string>&) override { return false; }
    std::string Header(bool) const override { return {}; }
    void CloseRows() override {}
    bool WriteExport(const TWrite& write) override { return FInner->Run(write); }

private:
    std::function<std::unique_ptr<TExportStream>()> FMake;
    std::unique_ptr<TExportStream> FInner;
};

// The view that a second trip finds again: it may have gone meanwhile, and with its devices
// their databases. Its absence is what is answered.
void CheckViewStays(const TAttachableFrame& view, const TGUID& guid) {
    const auto& frames = TAttachableFrame::Frames();
    if (std::find(frames.begin(), frames.end(), &view) == frames.end() || view.GUID() != guid)
        throw Exception(Format(_RSObjectWithGUIDNotFound(), guid.ToString()));
}

// A device page's object found again on a second trip.
IGUIDAble* FindObjectAgain(const TGUID& device, const TGUID& guid) {
    TDevice* owner = FindDeviceByGUID(device);
    IGUIDAble* found = owner ? owner->FindObject(guid) : nullptr;
    if (!found) throw Exception(Format(_RSObjectWithGUIDNotFound(), guid.ToString()));
    return found;
}

// Reads rows on the request's own thread and keeps a failure for the trip that answers it; the
// server's stop goes up at once, with no trip.
template <typename TRows, typename TRead>
std::exception_ptr ReadRowsHere(const TRead& read, TRows& rows) {
    try {
        rows = read();
    } catch (const EReadStopped&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The device a device page's object belongs to.
TDevice* DeviceOfObject(IGUIDAble* object) {
    if (auto* device = dynamic_cast<TDevice*>(object)) return device;
    if (auto* channel = dynamic_cast<TChannel*>(object)) return channel->Owner();
    if (auto* parameter = dynamic_cast<TParameter*>(object)) return parameter->OwnerDevice();
    return nullptr;
}

}  // namespace

std::string TWebServer::ChartFile(TChartStatisticFrame& view, TChartFormat format, const TUser* user, TDateTime start,
                                  TDateTime end) {
    return ChartFileBuilder(view, format, user, start, end)();
}

TBodyBuilder TWebServer::ChartFileBuilder(TChartStatisticFrame& view, TChartFormat format, const TUser* user,
                                          TDateTime start, TDateTime end) {
    const std::string extension = ImageExtension(int(format));
    if (view.AutoUpdateMode()) return view.ChartImageMaker(extension);
    // Many rows are read on the request's own thread, which the main thread would otherwise read
    // for every request in turn; a second trip shows them and takes the picture to draw.
    bool here = false;
    std::function<TChartStatisticFrame::TChartRows()> read =
        view.ChartRowsReader(extension, start, end, &here, &FStopping);
    if (here) {
        // Few rows: read here, in the one trip, and the picture cache may answer.
        view.UpdateChartFromWebInterface(user, start, end, read());
        return view.ChartImageMaker(extension);
    }
    return [this, &view, guid = view.GUID(), read = std::move(read), extension, user, start, end] {
        TChartStatisticFrame::TChartRows rows;
        const std::exception_ptr failed = ReadRowsHere(read, rows);
        TBodyBuilder draw;
        HandOff([&] {
            // The view may have gone meanwhile, and with its devices their databases, which a
            // read that began then finds closed: the view's absence is what is answered.
            const auto& frames = TAttachableFrame::Frames();
            if (std::find(frames.begin(), frames.end(), static_cast<TAttachableFrame*>(&view)) == frames.end() ||
                view.GUID() != guid)
                throw Exception(Format(_RSObjectWithGUIDNotFound(), guid.ToString()));
            if (failed) std::rethrow_exception(failed);
            view.UpdateChartFromWebInterface(user, start, end, std::move(rows));
            draw = view.ChartImageMaker(extension);
        });
        return draw();
    };
}

std::string TWebServer::GridFile(TGridStatisticFrame& view, TGridFormat format, const TUser* user, TDateTime start,
                                 TDateTime end) const {
    std::string stream;
    if (!view.AutoUpdateMode()) view.UpdateGridFromWebInterface(start, end);
    SaveGrid(view, format, user, stream);
    return stream;
}

std::string TWebServer::SummaryFile(TSummaryStatisticFrame& view, int64_t chunk, TSummaryFormat format,
                                    const TUser* user, TDateTime start, TDateTime end) const {
    std::string stream;
    if (!view.AutoUpdateMode()) view.UpdateSummaryFromWebInterface(chunk, start, end);
    SaveSummary(view, format, user, stream);
    return stream;
}

std::string TWebServer::MonitoringFile(const TMonitoringFrame& view, TMonitoringFormat format, const TUser*) const {
    std::string stream;
    // The panel always shows the latest values: nothing to update.
    view.SaveMonitoringImage(stream, ImageExtension(int(format)));
    return stream;
}

std::string TWebServer::JournalFile(TJournalFrame& view, TJournalFormat format, const TUser* user, TDateTime start,
                                    TDateTime end) const {
    std::string stream;
    view.UpdateJournalFromWebInterface(start, end);
    switch (format) {
        case TJournalFormat::jfTXT: view.SaveJournalTXT(stream, user); break;
        case TJournalFormat::jfCSV: view.SaveJournalCSV(stream, user); break;
        case TJournalFormat::jfPDF: view.SaveJournalPDF(stream, user); break;
    }
    return stream;
}

std::unique_ptr<TExportStream> TWebServer::GridStream(TGridStatisticFrame& view, TGridFormat format,
                                                      const TUser* user, TDateTime start, TDateTime end) const {
    // A view in automatic update mode exports the rows it holds; a PDF is made whole.
    if (format == TGridFormat::gfPDF || view.AutoUpdateMode()) return nullptr;
    return Stoppable(view.WebExportStream(format == TGridFormat::gfCSV, user, start, end), FStopping);
}

std::unique_ptr<TExportStream> TWebServer::DeviceGridStream(IGUIDAble* object, TGridFormat format,
                                                            const TUser* user, TDateTime start,
                                                            TDateTime end) const {
    if (format == TGridFormat::gfPDF) return nullptr;
    std::unique_ptr<TExportStream> stream;
    RenderTemporaryView<TGridStatisticFrame>(object, _RSGridStatistic, user, &TGridStatisticFrame::LoadGridStatistic,
                                             [&](TGridStatisticFrame& view, std::string&) {
                                                 stream = Stoppable(view.WebExportStream(
                                                                        format == TGridFormat::gfCSV, user, start, end),
                                                                    FStopping);
                                             });
    return stream;
}

std::unique_ptr<TExportStream> TWebServer::JournalStream(TJournalFrame& view, TJournalFormat format, const TUser* user,
                                                         TDateTime start, TDateTime end) const {
    if (format == TJournalFormat::jfPDF) return nullptr;
    return Stoppable(view.WebExportStream(format == TJournalFormat::jfCSV, user, start, end), FStopping);
}

std::unique_ptr<TExportStream> TWebServer::SummaryStream(TSummaryStatisticFrame& view, int64_t chunk,
                                                         TSummaryFormat format, const TUser* user, TDateTime start,
                                                         TDateTime end) {
    if (format == TSummaryFormat::sfPDF) return nullptr;
    // A view in automatic update mode summarizes the rows it holds.
    if (view.AutoUpdateMode()) return view.SummaryTXTStream(user);
    return std::make_unique<TReadFirstStream>(SummaryBuilder<std::unique_ptr<TExportStream>>(
        view, chunk, start, end, [user](TSummaryStatisticFrame& shown) { return shown.SummaryTXTStream(user); }));
}

std::unique_ptr<TExportStream> TWebServer::DeviceSummaryStream(IGUIDAble* object, int64_t chunk,
                                                               TSummaryFormat format, const TUser* user,
                                                               TDateTime start, TDateTime end) {
    if (format == TSummaryFormat::sfPDF) return nullptr;
    // The stream shares the summary's lines: the temporary view may go before it is written.
    return std::make_unique<TReadFirstStream>(DeviceSummaryBuilder<std::unique_ptr<TExportStream>>(
        object, chunk, user, start, end,
        [user](TSummaryStatisticFrame& shown) { return shown.SummaryTXTStream(user); }));
}

template <typename TResult>
std::function<TResult()> TWebServer::SummaryBuilder(TSummaryStatisticFrame& view, int64_t chunk, TDateTime start,
                                                    TDateTime end,
                                                    std::function<TResult(TSummaryStatisticFrame&)> take) {
    return [this, &view, guid = view.GUID(), read = view.SummaryRowsReader(chunk, start, end),
            take = std::move(take)]() -> TResult {
        std::unique_ptr<TMemoryTable> rows;
        const std::exception_ptr failed = ReadRowsHere(read, rows);
        TResult taken;
        HandOff([&] {
            CheckViewStays(view, guid);
            if (failed) std::rethrow_exception(failed);
            view.UpdateSummaryFromWebInterface(std::move(rows));
            taken = take(view);
        });
        return taken;
    };
}

template <typename TResult>
std::function<TResult()> TWebServer::DeviceSummaryBuilder(IGUIDAble* object, int64_t chunk, const TUser* user,
                                                          TDateTime start, TDateTime end,
                                                          std::function<TResult(TSummaryStatisticFrame&)> take) {
    const auto read = WithTemporaryView(object, _RSSummaryStatistic, user, &TSummaryStatisticFrame::LoadSummaryStatistic,
                                        [&](TSummaryStatisticFrame& view) {
                                            return view.SummaryRowsReader(chunk, start, end);
                                        });
    const TDevice* device = DeviceOfObject(object);
    // The rows are read on the request's own thread; a second trip makes the view anew, as the
    // first did, summarizes them there and takes what is answered.
    return [this, read, device = device ? device->GetGUID() : TGUID(), guid = object->GetGUID(), chunk, user, start,
            end, take = std::move(take)]() -> TResult {
        std::unique_ptr<TMemoryTable> rows;
        const std::exception_ptr failed = ReadRowsHere(read, rows);
        TResult taken;
        HandOff([&] {
            IGUIDAble* found = FindObjectAgain(device, guid);
            if (failed) std::rethrow_exception(failed);
            taken = WithTemporaryView(found, _RSSummaryStatistic, user, &TSummaryStatisticFrame::LoadSummaryStatistic,
                                      [&](TSummaryStatisticFrame& view) {
                                          view.SummaryRowsReader(chunk, start, end);
                                          view.UpdateSummaryFromWebInterface(std::move(rows));
                                          return take(view);
                                      });
        });
        return taken;
    };
}

std::string TWebServer::DeviceChartFile(IGUIDAble* object, TChartFormat format, const TUser* user, TDateTime start,
                                        TDateTime end) {
    return DeviceChartFileBuilder(object, format, user, start, end)();
}

TBodyBuilder TWebServer::DeviceChartFileBuilder(IGUIDAble* object, TChartFormat format, const TUser* user,
                                                TDateTime start, TDateTime end) {
    const std::string extension = ImageExtension(int(format));
    std::function<TChartStatisticFrame::TChartRows()> read;
    TBodyBuilder drawn = WithTemporaryView(object, _RSChartStatistic, user, &TChartStatisticFrame::LoadChartStatistic,
                                           [&](TChartStatisticFrame& view) {
                                               bool here = false;
                                               read = view.ChartRowsReader(extension, start, end, &here, &FStopping);
                                               if (!here) return TBodyBuilder();
                                               // Few rows: read here, in the one trip.
                                               view.UpdateChartFromWebInterface(user, start, end, read());
                                               return TBodyBuilder(view.ChartImageMaker(extension));
                                           });
    if (drawn) return drawn;
    // Many rows are read on the request's own thread; a second trip makes the view anew, shows
    // them and takes the picture to draw. The object is found again there: it may have gone.
    const TDevice* device = DeviceOfObject(object);
    return [this, read = std::move(read), device = device ? device->GetGUID() : TGUID(), guid = object->GetGUID(),
            extension, user, start, end] {
        TChartStatisticFrame::TChartRows rows;
        const std::exception_ptr failed = ReadRowsHere(read, rows);
        TBodyBuilder draw;
        HandOff([&] {
            TDevice* owner = FindDeviceByGUID(device);
            IGUIDAble* found = owner ? owner->FindObject(guid) : nullptr;
            if (!found) throw Exception(Format(_RSObjectWithGUIDNotFound(), guid.ToString()));
            if (failed) std::rethrow_exception(failed);
            draw = WithTemporaryView(found, _RSChartStatistic, user, &TChartStatisticFrame::LoadChartStatistic,
                                     [&](TChartStatisticFrame& view) {
                                         view.UpdateChartFromWebInterface(user, start, end, std::move(rows));
                                         return TBodyBuilder(view.ChartImageMaker(extension));
                                     });
        });
        return draw();
    };
}

std::string TWebServer::DeviceGridFile(IGUIDAble* object, TGridFormat format, const TUser* user, TDateTime start,
                                       TDateTime end) const {
    return RenderTemporaryView<TGridStatisticFrame>(object, _RSGridStatistic, user,
                                                    &TGridStatisticFrame::LoadGridStatistic,
                                                    [&](TGridStatisticFrame& view, std::string& stream) {
                                                        view.UpdateGridFromWebInterface(start, end);
                                                        SaveGrid(view, format, user, stream);
                                                    });
}

std::string TWebServer::DeviceSummaryFile(IGUIDAble* object, int64_t chunk, TSummaryFormat format, const TUser* user,
                                          TDateTime start, TDateTime end) const {
    return RenderTemporaryView<TSummaryStatisticFrame>(object, _RSSummaryStatistic, user,
                                                       &TSummaryStatisticFrame::LoadSummaryStatistic,
                                                       [&](TSummaryStatisticFrame& view, std::string& stream) {
                                                           view.UpdateSummaryFromWebInterface(chunk, start, end);
                                                           SaveSummary(view, format, user, stream);
                                                       });
}

namespace {

TBodyBuilder StreamPDFBuilder(std::unique_ptr<TExportStream> stream, const std::atomic<bool>& stop) {
    stream->StopWhen(&stop);
    return [stream = std::shared_ptr<TExportStream>(std::move(stream))] { return stream->PDF(); };
}

}  // namespace

TBodyBuilder TWebServer::GridPDFBuilder(TGridStatisticFrame& view, const TUser* user, TDateTime start,
                                        TDateTime end) const {
    // A view in automatic update mode gives the rows it holds.
    if (view.AutoUpdateMode()) return view.GridPDFMaker(user);
    return StreamPDFBuilder(view.WebExportStream(false, user, start, end), FStopping);
}

TBodyBuilder TWebServer::DeviceGridPDFBuilder(IGUIDAble* object, const TUser* user, TDateTime start,
                                              TDateTime end) const {
    return WithTemporaryView(object, _RSGridStatistic, user, &TGridStatisticFrame::LoadGridStatistic,
                             [&](TGridStatisticFrame& view) {
                                 return StreamPDFBuilder(view.WebExportStream(false, user, start, end), FStopping);
                             });
}

TBodyBuilder TWebServer::SummaryPDFBuilder(TSummaryStatisticFrame& view, int64_t chunk, const TUser* user,
                                           TDateTime start, TDateTime end) {
    if (view.AutoUpdateMode()) return view.SummaryPDFMaker(user);
    auto make = SummaryBuilder<TBodyBuilder>(view, chunk, start, end, [user](TSummaryStatisticFrame& shown) {
        return TBodyBuilder(shown.SummaryPDFMaker(user));
    });
    return [make = std::move(make)] { return make()(); };
}

TBodyBuilder TWebServer::DeviceSummaryPDFBuilder(IGUIDAble* object, int64_t chunk, const TUser* user,
                                                 TDateTime start, TDateTime end) {
    auto make = DeviceSummaryBuilder<TBodyBuilder>(object, chunk, user, start, end, [user](TSummaryStatisticFrame& shown) {
        return TBodyBuilder(shown.SummaryPDFMaker(user));
    });
    return [make = std::move(make)] { return make()(); };
}

TBodyBuilder TWebServer::JournalPDFBuilder(TJournalFrame& view, const TUser* user, TDateTime start,
                                           TDateTime end) const {
    return StreamPDFBuilder(view.WebExportStream(false, user, start, end), FStopping);
}

TBodyBuilder TWebServer::MonitoringFileBuilder(const TMonitoringFrame& view, TMonitoringFormat format) const {
    // The panel always shows the latest values: nothing to update.
    return view.MonitoringImageMaker(ImageExtension(int(format)));
}

}  // namespace varno
