/*
 * Limits how many PDF documents are built together, with two counts under one mutex. Reserve
 * counts the admitted requests, building or waiting, and Run the builds under way. A caller takes
 * a place first, then calls Run, which blocks its thread while the limit is reached, and drops the
 * place afterwards.
 */
#include "services/WebPDFBuildsUnit.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace varno {

void RegisterWebPDFBuildsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSPDFBuildsBusy, "Too many PDF documents are being built now. Try again in %d s."},
        });
    });
}

TWebPDFBuilds::TWebPDFBuilds(size_t running) : FMaxRunning(std::max<size_t>(1, running)) {
    RegisterWebPDFBuildsStrings();
}

size_t TWebPDFBuilds::DefaultRunning() {
    // An unknown core count reads as 0 and gives 2; 12 cores give 3.
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
}

std::shared_ptr<void> TWebPDFBuilds::Reserve(size_t places) {
    std::lock_guard lock(FLock);
    if (FReserved >= std::max(places, FMaxRunning)) return nullptr;
    ++FReserved;
    // No object is owned here: the deleter just gives the place back, so this object must outlive
    // the pointer and its copies.
    return std::shared_ptr<void>(this, [](TWebPDFBuilds* builds) {
        std::lock_guard lock(builds->FLock);
        --builds->FReserved;
    });
}

std::string TWebPDFBuilds::Run(const std::function<std::string()>& build) {
    {
        std::unique_lock lock(FLock);
        FTurn.wait(lock, [this] { return FRunning < FMaxRunning; });
        ++FRunning;
    }
    const auto done = [this] {
        bool idle = false;
        {
            std::lock_guard lock(FLock);
            idle = --FRunning == 0;
        }
        FTurn.notify_one();
        // A document of many pages leaves the heaps of several threads full of freed blocks,
        // which glibc keeps unless asked.
        if (idle) ::malloc_trim(0);
    };
    try {
        std::string document = build();
        done();
        return document;
    } catch (...) {
        done();
        throw;
    }
}

size_t TWebPDFBuilds::Running() const {
    std::lock_guard lock(FLock);
    return FRunning;
}

size_t TWebPDFBuilds::Reserved() const {
    std::lock_guard lock(FLock);
    return FReserved;
}

}  // namespace varno
