/*
 * Keeps one set of format settings for the process behind a mutex and hands out copies. The
 * environment's locale fills it at first use, and SetFormatSettings replaces it. The decimal
 * separator is mirrored in an atomic, so frequent number conversions need no lock.
 */
#include "core/FormatSettingsUnit.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace varno {

TFormatSettings RussianFormatSettings() {
    TFormatSettings s;
    s.DecimalSeparator = ',';
    s.DateSeparator = '.';
    s.TimeSeparator = ':';
    // "/" stands for DateSeparator, so the text reads like 31.12.2020.
    s.ShortDateFormat = "dd/mm/yyyy";
    s.LongTimeFormat = "hh:nn:ss";
    s.ShortMonthNames = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};
    s.LongMonthNames = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                        "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
    s.ShortDayNames = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
    s.LongDayNames = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
    return s;
}

TFormatSettings EnglishFormatSettings() {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.DateSeparator = '/';
    s.TimeSeparator = ':';
    s.ShortDateFormat = "mm/dd/yyyy";
    s.LongTimeFormat = "hh:nn:ss AM/PM";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return s;
}

namespace {
TFormatSettings SettingsForEnvironment() {
    // The first variable that is set and not empty decides alone: LC_ALL=en_US with LANG=ru_RU
    // gives English.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return std::string_view(v).substr(0, 2) == "ru" ? RussianFormatSettings() : EnglishFormatSettings();
    }
    return EnglishFormatSettings();
}

std::mutex GFormatLock;
TFormatSettings& Current() {
    static TFormatSettings settings = SettingsForEnvironment();
    return settings;
}
// Zero means the separator has not been read from the settings yet.
std::atomic<char> GDecimalSeparator{0};
}  // namespace

TFormatSettings FormatSettings() {
    std::lock_guard lock(GFormatLock);
    return Current();
}

char DecimalSeparator() {
    // Relaxed order is enough, since the one character is all that is read.
    char c = GDecimalSeparator.load(std::memory_order_relaxed);
    if (c) return c;
    std::lock_guard lock(GFormatLock);
    c = Current().DecimalSeparator;
    GDecimalSeparator.store(c);
    return c;
}

void SetFormatSettings(const TFormatSettings& settings) {
    std::lock_guard lock(GFormatLock);
    Current() = settings;
    // Stored under the same lock as the settings, so a DecimalSeparator call filling the mirror at
    // that moment cannot put the old character back.
    GDecimalSeparator.store(settings.DecimalSeparator);
}

void InitFormatSettingsFromEnvironment() { SetFormatSettings(SettingsForEnvironment()); }

}  // namespace varno
