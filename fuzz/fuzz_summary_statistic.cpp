// LoadSummaryStatistic on arbitrary INI text, with two parameters and the calculated-view classes
// that the text may name: loading either raises a conversion error for the window's GUID or loads
// what is valid; summarizing, the text export and saving what was loaded must work again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExceptionsUnit.h"
#include "fuzz/FuzzStatisticViewSetup.h"
#include "views/SummaryStatisticFrameUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    static const std::string file =
        fuzzsetup::SetupStatisticView("summary", &RegisterSummaryStatisticFrameStrings);
    fuzzsetup::WriteInput(file, data, size);
    TSummaryStatisticFrame summary(true);
    try {
        summary.LoadSummaryStatistic(file);
    } catch (const EConvertError&) {
        return 0;
    }
    (void)summary.AttachedActiveParameters();
    (void)summary.TimeChunkText();
    summary.SummarizeMemoryTable();
    summary.ShowSummary();
    std::string txt;
    summary.SaveSummaryTXT(txt, nullptr);
    summary.SaveSummaryStatistic();
    return 0;
}
