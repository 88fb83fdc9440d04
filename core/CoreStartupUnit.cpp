#include "core/CoreStartupUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"

namespace varno {

void InitializeCoreUnits() {
    TThread::SetMainThread();
    InitFormatSettingsFromEnvironment();
    TLanguageManager::GetInstance();
    LoadVersionInfo();
    RegisterCommonErrorStrings();
}

}  // namespace varno
