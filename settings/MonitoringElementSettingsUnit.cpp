/*
 * Derives the labels, decimals and step of a scale's limit fields from the parameter's run-time
 * interfaces, and finds a start folder from the environment or the account database.
 */
#include "settings/MonitoringElementSettingsUnit.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/StringsUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

TScaleFieldsLook AdjustScaleFields(const TParameter* parameter, const TScaleFieldsLook& current) {
    TScaleFieldsLook look = current;
    // Labels are rebuilt from the plain texts, so units do not pile up when the current look is
    // passed in again.
    look.MinimumLabel = _RSMinimum();
    look.MaximumLabel = _RSMaximum();
    if (const auto* numeric = dynamic_cast<const INumericParameter*>(parameter)) {
        const std::string units = numeric->GetUnits();
        look.MinimumLabel = Format("%s (%s)", look.MinimumLabel, units);
        look.MaximumLabel = Format("%s (%s)", look.MaximumLabel, units);
    }
    if (dynamic_cast<const IIntegerParameter*>(parameter)) {
        look.Decimals = 0;
        look.Step = 1;
    } else if (const auto* real = dynamic_cast<const IDoubleParameter*>(parameter)) {
        look.Decimals = real->GetDecimal() < 0 ? 0 : real->GetDecimal();
        // Two decimals give 1/100, computed in float and then widened, so the step carries
        // single-precision rounding.
        look.Step = static_cast<double>(1.0f / std::pow(10.0f, static_cast<float>(look.Decimals)));
    }
    return look;
}

std::string InitialBackgroundImageFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, hence the fallback.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    // A zero result with found still null means no such account. The path lies in buffer and is
    // copied into the returned string before that is freed.
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace varno
