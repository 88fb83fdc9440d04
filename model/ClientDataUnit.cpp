/*
 * Turns a packet's raw readings into the short texts the lists show, looks up its registered
 * device class and orders packets by time or address. A measures text is a chain of items from one
 * helper, each item ending in ", ", and the last separator is cut off once the chain is complete.
 * A packet type with more values extends the text of its base instead of building its own from
 * scratch.
 */
#include "model/ClientDataUnit.h"

#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

namespace {

// One value item; nothing for a value not measured.
void AppendItem(std::string& text, float value, const char* format, const char* symbol, const std::string& units) {
    // Infinity of either sign drops the item entirely, while NaN still shows the quantity with
    // dashes in place of the number.
    if (std::isinf(value)) return;
    if (std::isnan(value)) {
        text += Format("--- [%s, %s], ", symbol, units);
        return;
    }
    std::string item = Format(format, double(value), symbol, units);
    // The number comes first; only its separator follows the language.
    const size_t space = item.find(' ');
    const char separator = DecimalSeparator();
    // Stopping at the first space keeps dots in the symbol and units untouched: with a comma as
    // separator, "21.5 [T" becomes "21,5 [T".
    for (size_t i = 0; i < space && i < item.size(); ++i)
        if (item[i] == '.') item[i] = separator;
    text += item;
}

void DropTrailingSeparator(std::string& text) {
    // An item always ends in two separator characters; a text shorter than that, such as an empty
    // one, is simply emptied.
    text.erase(text.size() >= 2 ? text.size() - 2 : 0);
}

}  // namespace

void RegisterClientDataStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUnknownCommonName, "Unknown device"},
            {&_RSDAFO3M4CommonName, "DAFO-3 M 4"},
            {&_RSDAFO3M41CommonName, "DAFO-3 M4-1"},
            {&_RSZEB2CommonName, "ZEB-2"},
        });
    });
}

TDeviceClass TClientData::DeviceClass() const {
    const char* name = DeviceClassName();
    // A packet type that names no class ends here, before the null pointer could reach the
    // comparison. A class that is found stays owned by GDeviceClasses.
    if (!name) return nullptr;
    for (const auto& cls : GDeviceClasses)
        if (cls->ClassName == name) return cls.get();
    return nullptr;
}

std::string TClientData::FormatDateTime() const {
    // Rounds to the nearest second, so 1499 ms gives 1 s and 1500 ms gives 2 s. Time and date both
    // come from the rounded value, so a packet rounded past midnight shows 00:00:00 with the new
    // day.
    const int64_t seconds = int64_t(std::llround(double(Timestamp) / 1000.0));
    const TDateTimeParts local = UnixMsToLocal(seconds * 1000);
    std::string text = ::varno::FormatDateTime("hh:nn:ss", local);
    const TDateTimeParts today = UnixMsToLocal(NowUnixMs());
    // Only the part of the date that differs is added. If today is 15 May, a packet of 14 May gets
    // "(14)", one of 30 April "(30.04)" and one of last year the full date.
    if (local.Year == today.Year && local.Month == today.Month) {
        if (local.Day != today.Day) text = Format("%s (%.2d)", text, local.Day);
    } else if (local.Year == today.Year) {
        text = Format("%s (%.2d.%.2d)", text, local.Day, local.Month);
    } else {
        text = Format("%s (%s)", text, ::varno::FormatDateTime("dd/mm/yyyy", local));
    }
    return text;
}

std::string TClientData::FormatBattery() const { return Format("%u %s", Battery, _RSUnitsPercent()); }

std::string TClientData::FormatSignal() const { return Format("%d %s", Signal, _RSUnitsDBM()); }

std::string TBUV4LClientData::FormatMeasures() const {
    std::string text;
    AppendItem(text, Temperature, "%.1f [%s, %s], ", "T", _RSUnitsCelsius());
    AppendItem(text, Humidity, "%.0f [%s, %s], ", "H", _RSUnitsPercent());
    AppendItem(text, Pressure, "%.0f [%s, %s], ", "P", _RSUnitsMMHg());
    DropTrailingSeparator(text);
    return text;
}

std::string TBUV4LV3ClientDataZEB2::FormatMeasures() const {
    // The climate text comes back without its trailing separator, so one is put back before the
    // gases; when no gas was measured, the final trim removes exactly this one.
    std::string text = TBUV4LClientData::FormatMeasures() + ", ";
    AppendItem(text, CH4, "%.2f [%s, %s], ", "CH₄", _RSUnitsPercent());
    AppendItem(text, O2, "%.1f [%s, %s], ", "O₂", _RSUnitsPercent());
    AppendItem(text, CO2, "%.0f [%s, %s], ", "CO₂", _RSUnitsPPM());
    AppendItem(text, CO, "%.1f [%s, %s], ", "CO", _RSUnitsMGM3());
    AppendItem(text, NH3, "%.1f [%s, %s], ", "NH₃", _RSUnitsMGM3());
    AppendItem(text, H2S, "%.1f [%s, %s], ", "H₂S", _RSUnitsMGM3());
    AppendItem(text, NO2, "%.1f [%s, %s], ", "NO₂", _RSUnitsMGM3());
    AppendItem(text, SO2, "%.1f [%s, %s], ", "SO₂", _RSUnitsMGM3());
    DropTrailingSeparator(text);
    return text;
}

int CompareClientDataTimestamp(const TClientData& a, const TClientData& b) {
    // Compared rather than subtracted, because a difference of two 64-bit times may not fit the
    // int result.
    return a.Timestamp < b.Timestamp ? -1 : (a.Timestamp > b.Timestamp ? 1 : 0);
}

int CompareClientDataAddress(const TClientData& a, const TClientData& b) {
    return a.Address < b.Address ? -1 : (a.Address > b.Address ? 1 : 0);
}

}  // namespace varno
