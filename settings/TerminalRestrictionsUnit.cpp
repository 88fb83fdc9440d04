/*
 * Reads address texts and picks the colour and hint of an edit; for a technological number the
 * conflict test comes before the length test.
 */
#include "settings/TerminalRestrictionsUnit.h"

#include <charconv>

#include "settings/ValueMarksUnit.h"

namespace varno {

bool ParseAddressText(const std::string& text, int32_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // "12a" stops at the letter and fails although value already holds 12, so use value after true
    // only.
    return error == std::errc() && end == last && first != last;
}

bool IsTechNumberComplete(const std::string& text) { return text.size() == CTechNumberLength; }

TValueMark TechNumberMark(const std::string& text, const TRestrictedTexts& used) {
    const bool inUse = used.Contains(text);
    if (inUse) return {CValueMarkInUse, true};
    return {ValueMarkColor(IsTechNumberComplete(text)), false};
}

TValueMark InUseMark(bool inUse) { return {ValueMarkColor(true, inUse), inUse}; }

}  // namespace varno
