// Texts of the main window's configuration commands: the global services' settings, users, the
// event journal, the recent entries, the received pushed data and the interface language.
#pragma once

#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSLast100Events, "Последние 100 событий");
RESOURCESTRING(_RSLast100Warnings, "Последние 100 предупреждений");
RESOURCESTRING(_RSLast100Errors, "Последние 100 ошибок");
RESOURCESTRING(_RSReceivedJSONs, "Принятые данные");

// Each shown in the language it is written in, which is the one just chosen.
inline constexpr const char* RSRussianLanguage = "Русский язык будет использоваться в программе после её перезапуска";
inline constexpr const char* RSEnglishLanguage = "The English language will be used in the program after its restart";

void RegisterMainConfigurationStrings();

}  // namespace varno
