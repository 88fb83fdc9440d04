/*
 * Splits an instrument's identification line into name, number and firmware with regular
 * expressions. The name is what remains once the known tokens are removed; number and firmware are
 * the first match of their pattern. The patterns are compiled together at first use and shared by
 * later calls. Version numbers are read from the firmware token already found, so other dots and
 * digits in the line do not count.
 */
#include "core/DeviceIDUnit.h"

// Must come before the include: it maps the generic pcre2_ names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {

// Owns one compiled pattern. Copying is disabled because two owners would free the same code
// twice.
class TRegex {
public:
    TRegex(const char* pattern, uint32_t options) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                              nullptr);
        if (!FCode) throw Exception(std::string("Invalid regular expression: ") + pattern);
    }
    ~TRegex() { pcre2_code_free(FCode); }
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;

    // The first match, or false. Empty matches are refused.
    bool Match(std::string_view subject, std::string& matched) const {
        // Match data belongs to this call alone, so threads can share the compiled pattern.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(FCode, nullptr), pcre2_match_data_free);
        const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   PCRE2_NOTEMPTY, data.get(), nullptr);
        // Negative covers both "no match" and a matching error; the output text is then left as it
        // was.
        if (rc < 0) return false;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        matched.assign(subject.substr(ov[0], ov[1] - ov[0]));
        return true;
    }

    std::string ReplaceAll(std::string_view subject) const {
        // Removing text never makes it longer, so the subject's length plus the closing zero is
        // normally enough.
        std::string out(subject.size() + 1, '\0');
        PCRE2_SIZE length = out.size();
        int rc = Substitute(subject, out, length);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            // With the overflow option the library has put the needed size, closing zero included,
            // into length.
            out.assign(length, '\0');
            rc = Substitute(subject, out, length);
        }
        // On an error the text comes back unchanged rather than partly cleaned.
        if (rc < 0) return std::string(subject);
        out.resize(length);
        return out;
    }

private:
    int Substitute(std::string_view subject, std::string& out, PCRE2_SIZE& length) const {
        return pcre2_substitute(FCode, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                reinterpret_cast<PCRE2_SPTR>(""), 0, reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                                &length);
    }

    pcre2_code* FCode;
};

struct TIDPatterns {
    TRegex RemoveEAL{"EAL=[0-9a-f]{4}\\s?", PCRE2_CASELESS};
    TRegex RemovePID{"PID=[0-9a-f]{4}\\s?", PCRE2_CASELESS};
    TRegex RemoveVID{"VID=[0-9a-f]{4}\\s?", PCRE2_CASELESS};
    // Takes eight digits, the rest of that word and one white-space character, which has to be
    // there for a match.
    TRegex RemoveTechNumber{"(\\d{8}[^\\s]*)\\s", PCRE2_CASELESS};
    TRegex RemoveFirmware{"[r]\\d[.]\\d{1,3}\\s?", PCRE2_CASELESS};
    TRegex Firmware{"[r]\\d[.]\\d{1,3}\\s?", 0};
    TRegex TechNumber{"\\d{8}\\s?", 0};
    TRegex Major{"[r]\\d+[.]", 0};
    TRegex Minor{"[.]\\d+", 0};
};

// Built on the first call; a pattern that fails to compile throws from here.
const TIDPatterns& Patterns() {
    static const TIDPatterns patterns;
    return patterns;
}

}  // namespace

std::string ExtractDeviceNameFromID(std::string_view id) {
    const TIDPatterns& p = Patterns();
    std::string text(id);
    // Each pass works on the result of the one before. "ABC 12345678 r1.23" becomes "ABC r1.23",
    // then "ABC ", and is trimmed to "ABC".
    for (const TRegex* r : {&p.RemoveEAL, &p.RemovePID, &p.RemoveVID, &p.RemoveTechNumber, &p.RemoveFirmware})
        text = r->ReplaceAll(text);
    return Trim(text);
}

std::string ExtractTechNumberFromID(std::string_view id) {
    std::string m;
    return Patterns().TechNumber.Match(id, m) ? Trim(m) : std::string();
}

std::string ExtractFirmwareFromID(std::string_view id) {
    std::string m;
    return Patterns().Firmware.Match(id, m) ? Trim(m) : std::string();
}

int32_t ExtractFirmwareMajorVersion(std::string_view id) {
    const std::string firmware = ExtractFirmwareFromID(id);
    if (firmware.empty()) return -1;
    std::string m;
    if (!Patterns().Major.Match(firmware, m)) return -1;
    // The match for "r1.23" is "r1."; dropping the first and last characters leaves "1".
    return StrToIntDef(m.substr(1, m.size() - 2), -1);
}

int32_t ExtractFirmwareMinorVersion(std::string_view id) {
    const std::string firmware = ExtractFirmwareFromID(id);
    if (firmware.empty()) return -1;
    std::string m;
    if (!Patterns().Minor.Match(firmware, m)) return -1;
    // The match for "r1.23" is ".23"; without the point it is "23".
    return StrToIntDef(m.substr(1), -1);
}

std::string FormatDeviceIDCaption(std::string_view id) {
    const std::string name = ExtractDeviceNameFromID(id);
    const std::string firmware = ExtractFirmwareFromID(id);
    if (!name.empty() && !firmware.empty()) return Format("%s (%s)", name, firmware);
    // Firmware alone makes no caption: without a name the whole line is returned.
    if (!name.empty()) return name;
    return std::string(id);
}

}  // namespace varno
