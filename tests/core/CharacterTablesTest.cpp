#include <gtest/gtest.h>

#include "core/CharacterTablesUnit.h"

using namespace varno;

TEST(CharacterTables, Sizes) {
    EXPECT_EQ(GNormalizationVector.size(), 81u);
    EXPECT_EQ(GTransliterateVector.size(), 66u);
}

TEST(CharacterTables, Normalization) {
    EXPECT_EQ(NormalizeText("H₂O"), "H2O");
    EXPECT_EQ(NormalizeText("x²"), "x2");
    EXPECT_EQ(NormalizeText("ᴬᴮ ᵃᵇ ₐₓ ⁰¹"), "AB ab ax 01");
    // No entries for the modifier capitals C, F, Q, S, X, Y, Z or the small q.
    EXPECT_EQ(NormalizeText("ꟲꟳꟴ𐞥"), "ꟲꟳꟴ𐞥");
}

TEST(CharacterTables, Transliteration) {
    EXPECT_EQ(TransliterateText("Съезд"), "Sezd");
    EXPECT_EQ(TransliterateText("Щука"), "Schuka");
    EXPECT_EQ(TransliterateText("ёж"), "ezh");
    EXPECT_EQ(TransliterateText("ЁЖ"), "EZh");
    EXPECT_EQ(TransliterateText("Цех №5, Юг"), "Tseh №5, Yug");
}
