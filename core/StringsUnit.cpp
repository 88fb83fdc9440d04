/*
 * Text helpers for UTF-8 strings: decoding, case mapping, comparison, trimming, splitting,
 * Windows-1251 conversion, number parsing and formatting, and HTML escaping. The code-point
 * functions rest on DecodeOne, whose rule that a bad byte counts as one character and advances by
 * one keeps lengths, copies and comparisons in step and guarantees progress. Case-insensitive
 * functions go through the fixed tables of UpperChar and LowerChar, so the locale plays no part.
 * Number functions take the decimal separator from the caller, and nothing here keeps state
 * between calls.
 */
#include "core/StringsUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace varno {

// --- UTF-8 ---------------------------------------------------------------------------------

namespace {

// Decodes one code point at Pos; advances Pos. Invalid bytes give U+FFFD and advance by one.
char32_t DecodeOne(std::string_view s, size_t& pos) {
    // The lead byte gives the number of continuation bytes, the first bits of the value and the
    // smallest value allowed for that length. D0 96, for example, gives 0x10, then (0x10 << 6) |
    // 0x16 = U+0416. The caller must ensure pos < s.size().
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // The last continuation byte would be at pos + extra, so a sequence cut off by the end of the
    // text is refused before any byte past it is read.
    if (pos + extra >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // Only the lead byte is consumed, so the byte that broke the sequence is read anew as a
        // possible start: E2 41 42 gives U+FFFD, "A", "B".
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above the Unicode range and surrogates. C0 80, for example,
    // would give 0, below the minimum of 0x80.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += extra + 1;
    return cp;
}

// Steps over one code point as DecodeOne does, without decoding it; false for a byte that is
// no valid sequence. Two-byte sequences (Cyrillic, Greek, accented Latin), most of the text
// here that is not ASCII, are checked at once: from C2 on a lead byte is never overlong.
inline bool SkipOne(std::string_view s, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return true;
    }
    // Lead bytes C0 and C1 are left to DecodeOne, which refuses them as overlong.
    if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < s.size() && (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80) {
        pos += 2;
        return true;
    }
    const size_t before = pos;
    // A real U+FFFD is three bytes long; a replacement for a bad byte advances by one.
    return DecodeOne(s, pos) != 0xFFFD || pos - before == 3;
}

}  // namespace

// The inverse of DecodeOne: each continuation byte takes six bits, so U+0416 becomes 0xC0 | 0x10
// and 0x80 | 0x16, that is D0 96. Whatever cp holds, the bytes added are valid UTF-8.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Surrogates have no UTF-8 form; U+FFFD also takes three bytes, so this branch still fits.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        AppendUtf8(out, 0xFFFD);
    }
}

std::u32string Utf8Decode(std::string_view text) {
    std::u32string out;
    // Each code point uses up at least one byte, so this reservation is enough for any text.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out += DecodeOne(text, pos);
    return out;
}

std::string Utf8Encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size())
        if (!SkipOne(text, pos)) return false;
    return true;
}

// Counts code points, not bytes or screen columns; each bad byte counts as one, just as Utf8Copy
// steps over it.
size_t Utf8Length(std::string_view text) {
    size_t n = 0;
    size_t pos = 0;
    for (; pos < text.size(); ++n) SkipOne(text, pos);
    return n;
}

// start is zero-based and, like count, measured in code points: for "Привет", 1 and 2 give "ри".
// The bytes are cut out of the original, so bad ones survive unchanged; a start past the end gives
// an empty string.
std::string Utf8Copy(std::string_view text, size_t start, size_t count) {
    size_t pos = 0;
    size_t index = 0;
    while (pos < text.size() && index < start) {
        DecodeOne(text, pos);
        ++index;
    }
    const size_t from = pos;
    size_t taken = 0;
    while (pos < text.size() && taken < count) {
        DecodeOne(text, pos);
        ++taken;
    }
    return std::string(text.substr(from, pos - from));
}

// Text already as long as width or longer comes back whole; nothing is cut off.
std::string Utf8PadRight(std::string_view text, size_t width, char32_t fill) {
    std::string out(text);
    for (size_t n = Utf8Length(text); n < width; ++n) AppendUtf8(out, fill);
    return out;
}

std::string Utf8PadLeft(std::string_view text, size_t width, char32_t fill) {
    std::string out;
    for (size_t n = Utf8Length(text); n < width; ++n) AppendUtf8(out, fill);
    out += text;
    return out;
}

// --- Case ----------------------------------------------------------------------------------

char32_t UpperChar(char32_t c) {
    // Characters outside the listed ranges come back unchanged. Each mapping keeps the length of
    // the UTF-8 form, one byte to one and two to two, which PosText relies on.
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    // U+00F7 is the division sign, which has no case although it lies among the letters.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;                 // Latin-1
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {                                          // Latin Extended-A
        // In most of this block capitals are even and the small letter follows; in these two
        // ranges capitals are odd, so U+013A goes to U+0139.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
        // These have no capital inside the block and would break the parity rule.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    // U+03C2, the final sigma, is left alone: 32 below it there is no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;               // Greek
    if (c >= 0x430 && c <= 0x44F) return c - 32;                             // Cyrillic
    // These small letters lie 80 above their capitals: U+0451 goes to U+0401.
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c % 2 == 1) ? c - 1 : c;
    // Here capitals are odd again, unlike in the Cyrillic pairs above.
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? c - 1 : c;
    return c;
}

char32_t LowerChar(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // Must come before the block below, where parity would turn U+0178 into U+0179.
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    return c;
}

namespace {
template <typename F>
void MapCaseTo(std::string_view text, F map, std::string& out) {
    // The buffer is emptied before text is read, so text must not point into out. Clearing keeps
    // the capacity, and since mapping keeps the length, a reused buffer seldom has to grow.
    out.clear();
    out.reserve(text.size());
    size_t pos = 0;
    const size_t size = text.size();
    while (pos < size) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out += static_cast<char>(map(b));
            ++pos;
            continue;
        }
        // Two-byte letters (Latin-1, Greek, Cyrillic) without the general decoder: filters
        // upper-case every message of a period.
        if (b >= 0xC2 && b <= 0xDF && pos + 1 < size && (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
            AppendUtf8(out, map((char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F)));
            pos += 2;
            continue;
        }
        const size_t before = pos;
        const char32_t c = DecodeOne(text, pos);
        // An advance of one tells a bad byte from a real U+FFFD, which takes three bytes and goes
        // through the mapping.
        if (c == 0xFFFD && pos - before == 1) {
            out += text[before];  // keep bytes that are not UTF-8 as they are
        } else {
            AppendUtf8(out, map(c));
        }
    }
}
}  // namespace

std::string UpperCase(std::string_view text) {
    std::string out;
    MapCaseTo(text, UpperChar, out);
    return out;
}
std::string LowerCase(std::string_view text) {
    std::string out;
    MapCaseTo(text, LowerChar, out);
    return out;
}
// Saves an allocation per call when many texts are converted: the caller owns buffer, and the
// returned reference is that same buffer, valid until its next change.
const std::string& UpperCaseTo(std::string_view text, std::string& buffer) {
    MapCaseTo(text, UpperChar, buffer);
    return buffer;
}

// Orders by lower-cased code point, not by any language's alphabet: "ё" (U+0451) comes after "я"
// (U+044F). When one text is the beginning of the other, the shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
    size_t pa = 0;
    size_t pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const char32_t ca = LowerChar(DecodeOne(a, pa));
        const char32_t cb = LowerChar(DecodeOne(b, pb));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (pa < a.size()) return 1;
    if (pb < b.size()) return -1;
    return 0;
}

bool SameText(std::string_view a, std::string_view b) {
    // Equal bytes need no decoding; texts of different length or case go on to the full
    // comparison.
    if (a.size() == b.size() && a == b) return true;
    return CompareText(a, b) == 0;
}

bool StartsText(std::string_view prefix, std::string_view text) {
    const size_t n = Utf8Length(prefix);
    // The first n code points of text are compared, so no character is split. A text shorter than
    // the prefix gives a shorter copy and fails; an empty prefix matches everything.
    return SameText(prefix, Utf8Copy(text, 0, n));
}

bool EndsText(std::string_view suffix, std::string_view text) {
    const size_t n = Utf8Length(suffix);
    const size_t total = Utf8Length(text);
    // Without this check total - n would wrap around to a huge start.
    if (n > total) return false;
    return SameText(suffix, Utf8Copy(text, total - n, n));
}

size_t PosText(std::string_view needle, std::string_view text) {
    const std::string n = LowerCase(needle);
    const std::string t = LowerCase(text);
    // The result is a byte offset, not a character index, or npos when nothing is found.
    // Lower-casing keeps byte lengths, so the offset also holds in the original text. An empty
    // needle is found at 0.
    return t.find(n);
}

// --- Trimming and splitting ----------------------------------------------------------------

std::string TrimLeft(std::string_view text) {
    // Everything up to and including the blank is cut, control characters too; the bytes of
    // non-ASCII characters are 0x80 or more and stay.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
    size_t n = text.size();
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
    return std::string(text.substr(0, n));
}

// Measures bracket depth without parsing: with a limit of 2, "[[1]]" passes and "[[[1]]]" does
// not. It does not check that brackets pair up or that the text is valid JSON.
bool JSONNestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // Brackets inside strings do not count, and the character after a backslash is skipped
            // so that \" does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return true;
}

std::string CleanControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A run of control characters becomes one blank, so "a\r\n\tb" gives "a b"; ordinary
        // blanks around a run are kept. Bytes from 0x80 on pass through, which leaves UTF-8
        // sequences whole.
        if (byte < 0x20 || byte == 0x7F) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return Trim(out);
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::vector<std::string> SplitString(std::string_view text, char delimiter) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t p = text.find(delimiter, start);
        // The rest after the last delimiter is added even when empty: "a;;b;" gives "a", "", "b",
        // "", and an empty text gives one empty item.
        if (p == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match at the same place forever.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t p = text.find(from, start);
        if (p == std::string_view::npos) break;
        out.append(text.substr(start, p - start));
        out.append(to);
        // The search goes on behind the match and does not look at inserted text: replacing "aa"
        // by "a" in "aaa" gives "aa".
        start = p + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.append(separator);
        out.append(items[i]);
    }
    return out;
}

// --- Windows-1251 --------------------------------------------------------------------------

namespace {
// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. Zero marks an unused byte.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457};
}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes per character is an estimate that fits Cyrillic; a few signs need three, and the
    // string then grows.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b >= 0xC0) {
            AppendUtf8(out, 0x410 + (b - 0xC0));
        } else {
            const char16_t cp = kCp1251High[b - 0x80];
            AppendUtf8(out, cp ? cp : 0xFFFD);
        }
    }
    return out;
}

// Characters that Windows-1251 lacks become replacement, one for each code point; a bad byte
// decodes to U+FFFD and so becomes replacement too.
std::string Utf8ToCp1251(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = DecodeOne(text, pos);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0x410 && c <= 0x44F) {
            // Letters U+0410..U+044F follow the code page's order, so an offset will do: U+0416
            // gives 0xC0 + 6 = 0xC6. Other characters need the table search.
            out += static_cast<char>(0xC0 + (c - 0x410));
        } else {
            char found = replacement;
            for (int i = 0; i < 64; ++i) {
                if (kCp1251High[i] != 0 && kCp1251High[i] == c) {
                    found = static_cast<char>(0x80 + i);
                    break;
                }
            }
            out += found;
        }
    }
    return out;
}

// --- Numbers -------------------------------------------------------------------------------

namespace {
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
    // Accepts leading blanks, one sign, then decimal digits or hexadecimal ones after "$" or "0x":
    // "-$10" gives -16. value is written only on success.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a prefix with no digits after it is no number.
    if (i >= text.size()) return false;
    uint64_t magnitude = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // The magnitude is read without a sign, so a second sign fails. The whole rest must be digits,
    // which also refuses trailing blanks; a value beyond 64 bits fails through ec.
    auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || ptr != last) return false;
    if constexpr (std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        // The negative side reaches one further: for 32 bits 2147483648 is allowed after "-" but
        // not without it. Hexadecimal texts meet the same limit, so "$FFFFFFFF" does not fit an
        // int32_t.
        const U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
        if (magnitude > limit) return false;
        // Subtracting one before the change of sign and one after it keeps the smallest value
        // within range: 2^63 becomes -(2^63 - 1) - 1.
        value = negative ? static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
        if (negative && magnitude == 0) value = 0;
    } else {
        if (negative) return false;
        if (magnitude > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(magnitude);
    }
    return true;
}
}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) { return ParseInteger(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, value); }
bool TryStrToUInt64(std::string_view text, uint64_t& value) {
    // Unsigned texts are decimal only, as written by WriteUInt64.
    const std::string t = Trim(text);
    if (t.empty() || t[0] == '-') return false;
    size_t start = t[0] == '+' ? 1 : 0;
    // Unlike ParseInteger, this trims both ends, so trailing blanks are allowed here.
    if (start >= t.size()) return false;
    auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + t.size(), value, 10);
    return ec == std::errc() && ptr == t.data() + t.size();
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
    int32_t v;
    return TryStrToInt(text, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view text, int64_t def) {
    int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    // Only the given separator is a decimal point; a "." under "," is as foreign as any letter.
    if (decimalSeparator != '.') {
        // With "," as separator "1,5" gives 1.5 and "1.5" is refused; the swap is needed because
        // from_chars knows only the point.
        if (t.find('.') != std::string::npos) return false;
        std::replace(t.begin(), t.end(), decimalSeparator, '.');
    }
    size_t start = 0;
    // from_chars does not take a leading plus, so it is stepped over.
    if (t[0] == '+') start = 1;
    if (start >= t.size()) return false;
    // No infinities, no NaN, no hexadecimal floats.
    for (size_t i = start; i < t.size(); ++i) {
        const char c = t[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v, std::chars_format::general);
    // Requires the whole text to be used up and the result to be in range; value stays untouched
    // otherwise.
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string FloatToStr(double value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. Some values
    // therefore do not read back exactly, unlike those from FloatToStrInvariant.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, ptr);
    // Exponent as the platform writes it: "E", sign only when negative, no leading zeros.
    const size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        // to_chars writes at least two exponent digits and a sign: "1e+20" becomes "1E20" and
        // "1e-05" becomes "1E-5".
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    if (decimalSeparator != '.') std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

std::string FloatToStrInvariant(double value) {
    char buf[64];
    // Without a precision to_chars gives the shortest text that reads back as the same double,
    // with a point whatever the user's settings.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ptr);
}

std::string FloatToStrF(double value, int decimals, char decimalSeparator) {
    // Out-of-range counts are brought to 0 or 20 instead of failing.
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    std::string s = fmt::format("{:.{}f}", value, decimals);
    // With two decimals -0.004 is formatted as "-0.00" and loses its sign, while "-0.01" holds
    // another digit and keeps it. The test looks for the point, so it must run before the
    // separator is replaced.
    if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("0.", 1) == std::string::npos))
        s.erase(0, 1);  // no "-0,0" for values that round to zero
    if (decimalSeparator != '.') std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

std::string HTMLEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // DecodeOne moves pos past the whole character, so this branch must not step again.
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Bytes that are no UTF-8 become U+FFFD, so a page stays well-formed text.
            AppendUtf8(out, DecodeOne(text, pos));
            continue;
        }
        ++pos;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // HTML text cannot hold a zero character, so it becomes U+FFFD, written here as its
            // three bytes.
            case '\0': out += "\xEF\xBF\xBD"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace varno
