/*
 * Turns the raw target of a request line into a decoded path and a multimap of decoded query
 * pairs. ParseWebTarget picks the form of the target and cuts it at the first '?'; the path goes
 * straight to DecodeWebUrl, the rest through ParseWebQuery, which decodes names and values one by
 * one. Cutting comes before decoding throughout, so an escaped delimiter stays data. Nothing is
 * kept between calls, and params is added to, not cleared.
 */
#include "services/WebUrlUnit.h"

#include <set>

#include "services/WebMessageUnit.h"

namespace varno {

namespace {

// On failure value may hold a partial number, so callers use it only after true.
bool HexDigits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

// Four hex digits reach at most 0xFFFF, so three bytes suffice: 0xE9 gives C3 A9.
void AppendUtf8(int code, std::string& out) {
    if (code < 0x80) {
        out += char(code & 0x7F);
    } else if (code < 0x800) {
        out += char(0xC0 | ((code >> 6) & 0x1F));
        out += char(0x80 | (code & 0x3F));
    } else if (code >= 0xD800 && code < 0xE000) {
        // A lone surrogate stands for nothing.
    } else if (code < 0x10000) {
        out += char(0xE0 | ((code >> 12) & 0xF));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string DecodeWebUrl(std::string_view text, bool plusAsSpace) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int value = 0;
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 'u' && HexDigits(text, i + 2, 4, value)) {
                AppendUtf8(value, result);
                // The loop's own ++i passes the sixth character of %uXXXX.
                i += 5;
            } else if (text[i + 1] != 'u' && HexDigits(text, i + 1, 2, value)) {
                // A raw byte, not a code point: UTF-8 text arrives as several escapes, %C3%A9 for
                // one letter.
                result += char(value);
                i += 2;
            } else {
                // A malformed escape keeps its '%', and the characters after it are read as usual.
                result += text[i];
            }
        } else if (plusAsSpace && text[i] == '+') {
            result += ' ';
        } else {
            result += text[i];
        }
    }
    return result;
}

void ParseWebQuery(std::string_view text, std::multimap<std::string, std::string>& params) {
    std::set<std::string_view> seen;
    ForEachWebItem(text, '&', [&](std::string_view pair) {
        // Compared before decoding, so a=1 and a=%31 are both kept.
        if (!seen.insert(pair).second) return;
        std::string_view key;
        std::string_view value;
        ForEachWebItem(pair, '=', [&](std::string_view part) { (key.empty() ? key : value) = part; });
        if (!key.empty()) params.emplace(DecodeWebUrl(key, true), DecodeWebUrl(value, true));
    });
}

bool ParseWebTarget(std::string_view method, std::string_view target, std::string& path,
                    std::multimap<std::string, std::string>& params) {
    if (target == "*") {
        path = "*";
        return method == "OPTIONS";
    }
    const size_t scheme = target.find("://");
    if (scheme != std::string_view::npos &&
        (SameWebToken(target.substr(0, scheme), "http") || SameWebToken(target.substr(0, scheme), "https"))) {
        const std::string_view rest = target.substr(scheme + 3);
        const size_t at = rest.find_first_of("/?");
        if (at == 0) return false;
        target = at == std::string_view::npos ? std::string_view("/") : rest.substr(at);
        if (target.front() == '?') {
            path = "/";
            ParseWebQuery(target.substr(1), params);
            return true;
        }
    }
    if (target.empty() || target.front() != '/') return false;
    const size_t question = target.find('?');
    // Without a '?' substr takes the whole target; '+' stays literal in a path.
    path = DecodeWebUrl(target.substr(0, question), false);
    if (question != std::string_view::npos) ParseWebQuery(target.substr(question + 1), params);
    return true;
}

}  // namespace varno
