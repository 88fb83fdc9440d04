/*
 * Turns errno into an EFileError, and the exception being handled into text.
 */
#include "core/ExceptionsUnit.h"

#include <cerrno>
#include <cstring>

namespace varno {

void RaiseLastOSError(const std::string& action, const std::string& path) {
    const std::string reason = std::strerror(errno);
    throw EFileError(action + " \"" + path + "\": " + reason, path, reason);
}

std::string CurrentExceptionText() {
    try {
        // Rethrows to learn the type; with no exception being handled, this would end the program
        // through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace varno
