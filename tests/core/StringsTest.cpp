/*
 * Checks the text helpers: UTF-8 slicing and validation, case-insensitive comparison, trimming,
 * Windows-1251 conversion, number parsing and printing, and HTML escaping. The functions take
 * their input and settings, such as the decimal separator, as arguments, so the tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/StringsUnit.h"

using namespace varno;

TEST(Utf8, LengthAndSlicingCountCodePoints) {
    const std::string s = "Щука°C";
    // Six characters in eleven bytes: the four letters and the degree sign take two bytes each.
    EXPECT_EQ(Utf8Length(s), 6u);
    // Positions count from zero, so 1 is the second letter. A start past the end gives an empty
    // text.
    EXPECT_EQ(Utf8Copy(s, 1, 3), "ука");
    EXPECT_EQ(Utf8Copy(s, 4), "°C");
    EXPECT_EQ(Utf8Copy(s, 10, 2), "");
    EXPECT_EQ(Utf8Left(s, 2), "Щу");
    EXPECT_EQ(Utf8PadRight("ёж", 4), "ёж  ");
    EXPECT_EQ(Utf8PadLeft("ёж", 3), " ёж");
    // Padding never shortens a text that is already longer than the width.
    EXPECT_EQ(Utf8PadRight("длинный", 3), "длинный");
}

TEST(Utf8, InvalidBytesNeverOverrun) {
    const std::string bad = std::string("a\xD0", 2);  // truncated two-byte sequence
    EXPECT_EQ(Utf8Length(bad), 2u);
    EXPECT_FALSE(IsValidUtf8(bad));
    // These bytes are a properly encoded U+FFFD, so a validity check cannot simply look for that
    // character after decoding.
    EXPECT_TRUE(IsValidUtf8("Привет \xEF\xBF\xBD"));
    // Each bad byte becomes one replacement character; the overlong pair C0 80 gives two, not one.
    EXPECT_EQ(Utf8Decode("\xFF\xC0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(Utf8Encode(Utf8Decode("Съезд 😀")), "Съезд 😀");
}

TEST(Utf8, LengthAndValidityAgreeWithDecodingForEveryPairOfBytes) {
    // Every lead byte with every next byte, alone, before ASCII and at the text's end.
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int next = 0; next <= 0xFF; ++next)
            for (const char* tail : {"", "a", "\x80\x80"}) {
                const std::string text = std::string{char(lead), char(next)} + tail;
                SCOPED_TRACE(testing::Message() << std::hex << lead << " " << next << " " << std::string(tail).size());
                const std::u32string decoded = Utf8Decode(text);
                EXPECT_EQ(Utf8Length(text), decoded.size());
                // Decoding replaces bad bytes, so only a valid text encodes back to the same
                // bytes. This ties the validity check to the decoder.
                EXPECT_EQ(IsValidUtf8(text), Utf8Encode(decoded) == text);
            }
}

TEST(Case, LatinAndCyrillic) {
    EXPECT_EQ(UpperCase("Ёлка abc ґ ї"), "ЁЛКА ABC Ґ Ї");
    EXPECT_EQ(LowerCase("ЩУКА ABC Ў"), "щука abc ў");
    EXPECT_TRUE(SameText("Температура", "ТЕМПЕРАТУРА"));
    EXPECT_FALSE(SameText("Температура", "Температуры"));
    EXPECT_LT(CompareText("абв", "АБГ"), 0);
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    EXPECT_TRUE(StartsText("ДАФО", "дафо-3"));
    EXPECT_TRUE(EndsText(".INI", "file.ini"));
    // The result is a byte offset: eleven two-byte letters and a blank make 23, not 12.
    EXPECT_EQ(PosText("ВОЗ", "Температура воздуха"), std::string("Температура ").size());
}

TEST(Trim, ControlCharactersAndSpaces) {
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
    EXPECT_EQ(TrimLeft("  x "), "x ");
    EXPECT_EQ(TrimRight("  x \r"), "  x");
    // Two separators in a row give an empty part, so part numbers keep their meaning.
    EXPECT_EQ(SplitString("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(ReplaceAll("a%sb%s", "%s", "x"), "axbx");
}

TEST(Cp1251, RoundTripsRussianAndSymbols) {
    const std::string utf8 = "Ёжик №5 «тест» Ґ";
    const std::string bytes = Utf8ToCp1251(utf8);
    // Each character of this sample has a Windows-1251 code, so there is one byte per code point.
    EXPECT_EQ(bytes.size(), Utf8Length(utf8));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xA8);
    EXPECT_EQ(Cp1251ToUtf8(bytes), utf8);
    // A character the code page lacks becomes a question mark.
    EXPECT_EQ(Utf8ToCp1251("日"), "?");
    // Byte 0x98 is unassigned in the code page and becomes U+FFFD.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(Numbers, IntegerTexts) {
    // 2147483648 is one above the largest 32-bit value and is refused, while -2147483648 just
    // fits. A leading blank is accepted, a trailing one is not.
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {{"42", true, 42},         {" -7", true, -7},   {"$1F", true, 31},       {"0x10", true, 16},
                 {"12a", false, 0},         {"", false, 0},      {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
                 {"7 ", false, 0},          {"+5", true, 5}};
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t big = 0;
    // The digits without the sign exceed INT64_MAX by one, so parsing them as a positive int64_t
    // and negating afterwards would overflow.
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
}

TEST(Numbers, FloatTexts) {
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("3,75", v, ','));
    EXPECT_DOUBLE_EQ(v, 3.75);
    // Only the separator passed in counts, unlike the ini reader's ReadFloat, which takes either
    // one.
    EXPECT_FALSE(TryStrToFloat("3.75", v, ','));
    EXPECT_FALSE(TryStrToFloat("1,234.5", v, '.'));
    EXPECT_TRUE(TryStrToFloat("1E3", v, '.'));
    EXPECT_DOUBLE_EQ(v, 1000);
    EXPECT_EQ(FloatToStr(21.5, ','), "21,5");
    EXPECT_EQ(FloatToStr(0.1), "0.1");
    EXPECT_EQ(FloatToStr(1e20), "1E20");
    EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
    EXPECT_EQ(FloatToStrInvariant(0.1), "0.1");
    EXPECT_EQ(FloatToStrF(25, 1, ','), "25,0");
    // Rounding to one decimal leaves a negative zero, whose minus sign must not be printed.
    EXPECT_EQ(FloatToStrF(-0.01, 1), "0.0");
}

TEST(Format, PrintfStyleTexts) {
    EXPECT_EQ(Format("%s {%s}", "Прибор", "12345678"), "Прибор {12345678}");
    // The star takes the precision, 2, from the arguments before the number.
    EXPECT_EQ(Format("%.*f", 2, 3.14159), "3.14");
    EXPECT_EQ(Format("%d.%d.%d.%s", 6, 4, 1, ""), "6.4.1.");
    EXPECT_EQ(Format("%.2x", 10), "0a");
}

TEST(HTML, EncodeEscapesMarkupAndQuotes) {
    // An ampersand made by the escaping must not be escaped again: < becomes &lt; and not
    // &amp;lt;.
    EXPECT_EQ(HTMLEncode("Цех <1> & \"Склад\""), "Цех &lt;1&gt; &amp; &quot;Склад&quot;");
    // Apostrophes are left as they are.
    EXPECT_EQ(HTMLEncode("<script>alert('x')</script>"), "&lt;script&gt;alert('x')&lt;/script&gt;");
    EXPECT_EQ(HTMLEncode("12,5 °C"), "12,5 °C");
    EXPECT_EQ(HTMLEncode(""), "");
}
