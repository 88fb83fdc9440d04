/*
 * Turns an errno value into a message in the current language, with wording of its own for common
 * causes and the system's text for the others.
 */
#include "core/SocketErrorsUnit.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

void RegisterSocketErrorStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSocketAddressInUse, "the port is in use by another program"},
            {&_RSSocketAccessDenied, "no permission to open this port"},
            {&_RSSocketAddressNotAvailable, "the address is not available on this computer"},
            {&_RSSocketSystemError, "system error %d (%s)"},
        });
    });
}

std::string SocketErrorText(int error) {
    // Registering here makes the English texts available whatever the start-up order; repeated
    // calls pass straight through the once flag.
    RegisterSocketErrorStrings();
    switch (error) {
    case EADDRINUSE:
        return _RSSocketAddressInUse();
    case EACCES:
    case EPERM:
        return _RSSocketAccessDenied();
    case EADDRNOTAVAIL:
        return _RSSocketAddressNotAvailable();
    default:
        // The number is shown as well, since strerror's wording depends on the system.
        return Format(_RSSocketSystemError(), error, std::string(std::strerror(error)));
    }
}

}  // namespace varno
