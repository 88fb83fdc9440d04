// UTF-8 text helpers: code-point counting and slicing, case mapping for Latin and Cyrillic,
// case-insensitive comparison, trimming, Windows-1251 conversion, number texts and Format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

namespace varno {

// --- UTF-8 ---------------------------------------------------------------------------------
// Invalid sequences decode as U+FFFD, one per offending byte, so decoding never fails.
std::u32string Utf8Decode(std::string_view text);
std::string Utf8Encode(std::u32string_view text);
void AppendUtf8(std::string& out, char32_t ch);
bool IsValidUtf8(std::string_view text);

// Number of code points.
size_t Utf8Length(std::string_view text);
// Count code points from the code point Start (0-based); clipped to the text.
std::string Utf8Copy(std::string_view text, size_t start, size_t count = std::string::npos);
// First Count code points.
inline std::string Utf8Left(std::string_view text, size_t count) { return Utf8Copy(text, 0, count); }
// Pads with spaces to Width code points (longer texts are returned unchanged).
std::string Utf8PadRight(std::string_view text, size_t width, char32_t fill = U' ');
std::string Utf8PadLeft(std::string_view text, size_t width, char32_t fill = U' ');

// --- Case ----------------------------------------------------------------------------------
char32_t UpperChar(char32_t ch);
char32_t LowerChar(char32_t ch);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// UpperCase into Buffer, whose memory is reused from call to call.
const std::string& UpperCaseTo(std::string_view text, std::string& buffer);
// Compares without regard to letter case (Latin, Latin-1, Greek and Cyrillic letters).
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);
bool EndsText(std::string_view suffix, std::string_view text);
// Position of Needle in Text without regard to case, or npos.
size_t PosText(std::string_view needle, std::string_view text);

// Comparator for maps keyed without regard to case.
struct TTextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareText(a, b) < 0; }
};

// --- Trimming and splitting ----------------------------------------------------------------
// Removes spaces and control characters (bytes up to 0x20) as the platform's Trim does.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::vector<std::string> SplitString(std::string_view text, char delimiter);
// True when the nesting of brackets and braces in JSON text, counted outside strings, stays
// within Limit; checked before parsing, so that a peer cannot make a parser recurse without end.
bool JSONNestingWithin(std::string_view text, int limit);
// A text that came from outside, fit for a name: every run of control characters (below 0x20, and
// DEL) becomes one space, and the ends are trimmed.
std::string CleanControlCharacters(std::string_view text);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string JoinStrings(const std::vector<std::string>& items, std::string_view separator);

// --- HTML ----------------------------------------------------------------------------------
// The one escaping of text put into HTML: "&", "<", ">" and '"' become entities, so names and
// notes that came from instruments or peers cannot open tags or leave an attribute; bytes that
// are no UTF-8, and NUL, become U+FFFD.
std::string HTMLEncode(std::string_view text);

// --- Windows-1251 --------------------------------------------------------------------------
std::string Cp1251ToUtf8(std::string_view bytes);
// Characters that Windows-1251 cannot hold become Replacement.
std::string Utf8ToCp1251(std::string_view text, char replacement = '?');

// --- Numbers -------------------------------------------------------------------------------
// Decimal text with an optional sign; "$FF" and "0xFF" are hexadecimal. Leading blanks are
// skipped; anything else that is not part of the number makes the conversion fail.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToUInt64(std::string_view text, uint64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t def);
int64_t StrToInt64Def(std::string_view text, int64_t def);
// A number with DecimalSeparator as its separator; no thousands separators, no inf/nan.
bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator = '.');
// The platform's general float text: up to 15 significant digits, exponent as "E20".
std::string FloatToStr(double value, char decimalSeparator = '.');
// Shortest text that reads back as the same double, always with "." (SQL, JSON).
std::string FloatToStrInvariant(double value);
// Fixed number of decimals with the given separator.
std::string FloatToStrF(double value, int decimals, char decimalSeparator = '.');

// --- Format --------------------------------------------------------------------------------
// printf-style formatting for the programs' "%s %d %.*f" texts.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
    return fmt::sprintf(format, args...);
}

}  // namespace varno
