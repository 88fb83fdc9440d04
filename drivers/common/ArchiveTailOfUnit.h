// A model whose archive tail is one constant table (TBase: an archive-tail base), so that the
// class states only the table.
#pragma once

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

template <const TArchiveTail& Tail, typename TBase = TArchiveTailDevice>
class TArchiveTailOf : public TBase {
protected:
    const TArchiveTail& ArchiveTail() const override { return Tail; }
};

}  // namespace varno
