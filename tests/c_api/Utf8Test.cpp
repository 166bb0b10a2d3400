// The UTF-8 conversions of the C interface, for the width of wchar_t that
// this platform has.

#include "Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WellFormedTextRoundTrips) {
    const char* const cases[] = {
        "",
        "CSC1",
        "\xC3\x89lectrode",        // two bytes, in the server's one-byte range
        "\xE2\x82\xAC 5",          // three bytes
        "\xF0\x9F\x98\x80 face",   // four bytes: a surrogate pair where wchar_t has two
        "\xF4\x8F\xBF\xBF",        // U+10FFFF, the last character
        "\xEF\xBF\xBD",            // U+FFFD itself
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::wstring wide;
        ASSERT_TRUE(Plenvar::Utf8ToWide(text, wide));
        EXPECT_EQ(Plenvar::WideToUtf8(wide), text);
        char buffer[64];
        ASSERT_LE(wide.size() * Plenvar::kMaxUtf8PerWide, sizeof buffer);
        EXPECT_EQ(std::string(buffer, Plenvar::WideToUtf8(wide, buffer)), text);
    }
    std::wstring wide;
    ASSERT_TRUE(Plenvar::Utf8ToWide("\xC3\x89" "a", wide));
    EXPECT_EQ(wide, L"\u00C9a");
}

TEST(Utf8, MalformedTextIsRefusedAndLeavesTheOutputAlone) {
    const char* const cases[] = {
        "\x80",              // continuation byte first
        "a\xC3",             // cut off
        "\xE2\x82",          // cut off
        "\xC3\x41",          // continuation missing
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/'
        "\xF0\x80\x80\xAF",  // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        std::wstring wide = L"kept";
        EXPECT_FALSE(Plenvar::Utf8ToWide(text, wide));
        EXPECT_EQ(wide, L"kept");
    }
}

TEST(Utf8, WideUnitsThatAreNoCharacterBecomeTheReplacement) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(Plenvar::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"), replacement + "x");
    EXPECT_EQ(Plenvar::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))), replacement);
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(Plenvar::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), replacement);
    }
}

}  // namespace
