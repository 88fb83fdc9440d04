// A model whose archive parse is one function named with its class, on an archive base that asks
// its model for the parse.
#pragma once

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

template <TArchiveParser Parse, typename TBase>
class TArchiveParserOf : public TBase {
protected:
    TArchiveParser ArchiveParser() const override { return Parse; }
};

}  // namespace varno
