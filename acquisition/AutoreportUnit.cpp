#include "acquisition/AutoreportUnit.h"

#include "core/ExceptionsUnit.h"

namespace varno {

void TAutoreport::Execute(const TSchedule&) { throw Exception("Abstract Error"); }

}  // namespace varno
