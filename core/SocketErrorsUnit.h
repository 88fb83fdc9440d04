// Why a port could not be opened, in the program's language: the reasons a user meets in words of
// the program's own, the system's text for the rest.
#pragma once

#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSSocketAddressInUse, "порт занят другой программой");
RESOURCESTRING(_RSSocketAccessDenied, "нет прав на открытие этого порта");
RESOURCESTRING(_RSSocketAddressNotAvailable, "адрес недоступен на этом компьютере");
RESOURCESTRING(_RSSocketSystemError, "системная ошибка %d (%s)");

// The reason for the system error number Error (errno).
std::string SocketErrorText(int error);

// Registers the English texts above; safe to call more than once.
void RegisterSocketErrorStrings();

}  // namespace varno
