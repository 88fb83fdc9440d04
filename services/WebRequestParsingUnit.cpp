/*
 * Turns raw text from web requests into checked values, and builds one response header value. Two
 * styles of failure run through it: the credential, name and origin checks return false, while
 * dates, integers and chunk types raise EConvertError. The date parser walks its text through a
 * shared position that the digit readers advance, so each part starts where the last one ended.
 * The functions keep no state between calls.
 */
#include "services/WebRequestParsingUnit.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "services/WebServerUnit.h"

namespace varno {

namespace WebRequestParsing {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

[[noreturn]] void RaiseNotDateTime(const std::string& text) {
    throw EConvertError(Format("'%s' is not a valid date and time", text));
}

// Exactly Count digits at Pos.
bool ReadDigits(const std::string& text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The position moves only after a full read; on failure it stays put, though value may already
    // hold the leading digits.
    pos += count;
    return true;
}

// One or two digits, as the format settings read "h" and "m" parts.
bool ReadShortNumber(const std::string& text, size_t& pos, int& value) {
    size_t n = 0;
    while (pos + n < text.size() && n < 2 && std::isdigit(static_cast<unsigned char>(text[pos + n]))) ++n;
    // Takes at most two digits: "123" gives 12 and leaves the "3" for the caller's next test to
    // refuse.
    return n > 0 && ReadDigits(text, pos, n, value);
}

}  // namespace

bool ValidUserName(const std::string& name) {
    // The limit counts bytes, not characters. Bytes from 0x80 up pass, so UTF-8 names are
    // accepted, and so is an empty name.
    return name.size() <= CMaxUserNameBytes &&
           std::none_of(name.begin(), name.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

bool MalformedBasicCredentials(const std::string& header) {
    std::string name, password;
    // A missing header or another scheme is not malformed; only text that starts as Basic can be.
    return StartsWithNoCase(header, "Basic ") && (!ParseBasicCredentials(header, name, password) || !ValidUserName(name));
}

bool ParseBasicCredentials(const std::string& header, std::string& name, std::string& password) {
    if (!StartsWithNoCase(header, "Basic ")) return false;
    std::string encoded = Trim(header.substr(6));
    // Base64 comes in groups of four; the upper bound also keeps the size well within the int that
    // the decoder takes.
    if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 16384) return false;
    for (char c : encoded)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()), int(encoded.size()));
    if (n < 0) return false;
    // The decoder counts the padding as bytes.
    size_t length = size_t(n);
    // Each trailing "=" stands for one byte too many: "Zg==" decodes to 3 bytes and is cut to 1,
    // "f".
    for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && length > 0; --i) --length;
    decoded.resize(length);
    const size_t colon = decoded.find(':');
    // Without a colon the whole text becomes the name and the password is empty, which still
    // counts as success.
    name = decoded.substr(0, colon);
    password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
    return true;
}

TDateTime ParsePeriodBound(const std::string& text) {
    TDateTimeParts parts;
    size_t pos = 0;
    // Each bounds test must precede the text[pos++] beside it, which both checks the separator and
    // steps over it.
    if (!ReadDigits(text, pos, 4, parts.Year) || pos >= text.size() || text[pos++] != '-' ||
        !ReadShortNumber(text, pos, parts.Month) || pos >= text.size() || text[pos++] != '-' ||
        !ReadShortNumber(text, pos, parts.Day))
        RaiseNotDateTime(text);
    // The month is checked before DaysInMonth is asked about it.
    if (parts.Year < 1 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 ||
        parts.Day > DaysInMonth(parts.Year, parts.Month))
        RaiseNotDateTime(text);
    parts.Hour = parts.Minute = parts.Second = 0;
    // A date alone is accepted and means midnight; once a separator follows, hours and minutes are
    // required.
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') RaiseNotDateTime(text);
        ++pos;
        if (!ReadShortNumber(text, pos, parts.Hour) || pos >= text.size() || text[pos++] != ':' ||
            !ReadShortNumber(text, pos, parts.Minute))
            RaiseNotDateTime(text);
        if (pos < text.size()) {
            if (text[pos++] != ':' || !ReadShortNumber(text, pos, parts.Second)) RaiseNotDateTime(text);
        }
        if (pos != text.size() || parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59) RaiseNotDateTime(text);
    }
    parts.Millisecond = 0;
    return EncodeDateTime(parts);
}

int32_t ParseInteger(const std::string& text) {
    int32_t value = 0;
    const std::string trimmed = Trim(text);
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    // std::from_chars takes a minus sign but no plus, so a leading plus is skipped here.
    if (first != last && *first == '+') ++first;
    const auto result = std::from_chars(first, last, value);
    // Overflow shows up in ec, while trailing text as in "12x" leaves ptr short of the end.
    if (trimmed.empty() || result.ec != std::errc() || result.ptr != last)
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    return value;
}

int64_t ChunkLengthMs(int32_t chunkType, int32_t chunkValue) {
    static constexpr int64_t CSeconds[] = {1, 60, 3600, 86400, 604800};
    if (chunkType < 0 || chunkType > 4)
        throw EConvertError(Format(_RSInvalidParameterValue(), "chunk-type", std::to_string(chunkType)));
    // Widened before multiplying, so even the largest value in weeks fits. Type 2 with value 3
    // gives 3 x 3600 x 1000 = 10800000; a negative value gives a negative length.
    return int64_t(chunkValue) * CSeconds[chunkType] * 1000;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        const std::string pair = Trim(header.substr(pos, end - pos));
        const size_t equals = pair.find('=');
        // The name must match exactly, case included, and the first match wins. Only the first "="
        // splits the pair, so "b=x=y" yields "x=y".
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
            return pair.substr(equals + 1);
        pos = end + 1;
    }
    return {};
}

std::string ContentDisposition(const std::string& caption, const std::string& extension) {
    std::string name = caption + extension;
    std::string plain;
    std::string encoded;
    // Unsigned bytes keep the hex at two digits for UTF-8 text. "Log 1/2" with ".csv" gives "Log
    // 1_2.csv" as the plain name and "Log%201_2.csv" as the encoded one.
    for (unsigned char c : name) {
        const bool unsafe = c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/';
        plain += unsafe ? '_' : char(c);
        if (unsafe) {
            encoded += '_';
        } else if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += char(c);
        } else {
            encoded += Format("%%%02X", int(c));
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

bool SameOriginRequest(const std::string& fetchSite, const std::string& origin, const std::string& referer,
                       const std::string& host) {
    // "none": typed into the address bar or opened from a bookmark, by the user.
    if (!fetchSite.empty()) return fetchSite == "same-origin" || fetchSite == "none";
    if (host.empty()) return false;
    const std::string own = "http://" + host;
    if (!origin.empty()) return origin == own;
    return referer == own || referer.rfind(own + "/", 0) == 0;
}

}  // namespace WebRequestParsing

}  // namespace varno
