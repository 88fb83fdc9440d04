#include "acquisition/AutoreportUnit.h"

#include "core/ExceptionsUnit.h"

namespace varno {

void TAutoreport::Execute(const TSchedule&) { throw Exception("Abstract Error"); }

namespace {

TAutoreportsLister AutoreportsLister = nullptr;

}  // namespace

void SetAutoreportsLister(TAutoreportsLister lister) {
    AutoreportsLister = lister;
}

std::vector<TAutoreport*> OpenAutoreports() {
    return AutoreportsLister ? AutoreportsLister() : std::vector<TAutoreport*>{};
}

}  // namespace varno
