#include "core/CoreStartupUnit.h"

#include <atomic>

#include "core/CommonErrorStringsUnit.h"
#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/SocketErrorsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"

namespace varno {

namespace {
std::atomic<int64_t>& ProgramStart() {
    static std::atomic<int64_t> start{0};
    return start;
}
}  // namespace

int64_t ProgramStartUnixMs() {
    int64_t expected = 0;
    ProgramStart().compare_exchange_strong(expected, NowUnixMs());
    return ProgramStart().load();
}

void InitializeCoreUnits() {
    ProgramStart().store(NowUnixMs());
    TThread::SetMainThread();
    // Texts start in Russian, and the service never switches: dates and numbers take the Russian
    // forms too, whatever locale the process was started with.
    SetFormatSettings(RussianFormatSettings());
    TLanguageManager::GetInstance();
    LoadVersionInfo();
    RegisterCommonErrorStrings();
    RegisterSocketErrorStrings();
}

}  // namespace varno
