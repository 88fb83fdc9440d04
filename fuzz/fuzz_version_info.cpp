/*
 * Parses arbitrary bytes as version information; a varno::Exception counts as a refusal, any other
 * exception ends the run.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ExceptionsUnit.h"
#include "shell/UpdateUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)varno::ParseVersionInfo(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const varno::Exception&) {
    }
    return 0;
}
