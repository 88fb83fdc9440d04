// The number and date separators and month names of the current language, as the platform's
// FormatSettings hold them. Numbers in SQL and JSON never use these: they always take ".".
#pragma once

#include <array>
#include <string>

namespace varno {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    // FormatDateTime patterns of the locale's short date and long time ("/" and ":" take the
    // separators above).
    std::string ShortDateFormat = "mm/dd/yyyy";
    std::string LongTimeFormat = "hh:nn:ss AM/PM";
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;
};

TFormatSettings RussianFormatSettings();
TFormatSettings EnglishFormatSettings();

// A copy of the settings in force. Set once at start-up and on a change of language.
TFormatSettings FormatSettings();
char DecimalSeparator();
void SetFormatSettings(const TFormatSettings& settings);
// From the environment's locale (LC_ALL, LC_NUMERIC, LANG): Russian for "ru...", else English.
void InitFormatSettingsFromEnvironment();

}  // namespace varno
