// The web server's PDF builds: a few at once, on the requests' own threads, and a few more
// waiting their turn; past those a request is refused at once, so that PDFs never take the
// threads every other request needs. The memory the builds took goes back to the system once
// none runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSPDFBuildsBusy, "Сейчас строится слишком много документов PDF. Повторите через %d с.");
void RegisterWebPDFBuildsStrings();

class TWebPDFBuilds {
public:
    // The seconds a refused request is told to wait.
    static constexpr int CRetryAfterSeconds = 5;

    // Running: the builds at once; by default a quarter of the cores, 2 to 4.
    explicit TWebPDFBuilds(size_t running = DefaultRunning());
    TWebPDFBuilds(const TWebPDFBuilds&) = delete;
    TWebPDFBuilds& operator=(const TWebPDFBuilds&) = delete;

    static size_t DefaultRunning();
    size_t MaxRunning() const { return FMaxRunning; }

    // A place among the requests that build or wait, held until the answer is made; null when
    // Places are taken.
    std::shared_ptr<void> Reserve(size_t places);
    // Runs Build once fewer than MaxRunning others run. The caller holds a place.
    std::string Run(const std::function<std::string()>& build);

    size_t Running() const;
    size_t Reserved() const;

private:
    const size_t FMaxRunning;
    mutable std::mutex FLock;
    std::condition_variable FTurn;
    size_t FRunning = 0;
    size_t FReserved = 0;
};

}  // namespace varno
