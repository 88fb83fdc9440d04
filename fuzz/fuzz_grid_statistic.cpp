// LoadGridStatistic on arbitrary INI text, with two parameters and a calculated-view class that
// the text may name: loading either raises a conversion error for the window's GUID or loads
// what is valid; saving what was loaded must work again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExceptionsUnit.h"
#include "fuzz/FuzzStatisticViewSetup.h"
#include "views/GridStatisticFrameUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    static const std::string file = fuzzsetup::SetupStatisticView("grid", &RegisterGridStatisticFrameStrings);
    fuzzsetup::WriteInput(file, data, size);
    TGridStatisticFrame grid(true);
    try {
        grid.LoadGridStatistic(file);
    } catch (const EConvertError&) {
        return 0;
    }
    (void)grid.AttachedParameters();
    std::string txt;
    grid.SaveGridTXT(txt, nullptr);
    grid.SaveGridStatistic();
    return 0;
}
