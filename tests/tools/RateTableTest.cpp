// The --rate table of plenvar-tap: its two layouts and its width.

#include "RateTable.h"

#include <gtest/gtest.h>

namespace {

// Object k, counting from 1, is named CSCk and gets 10·k as its count with 1044 bytes for each
// record, so CSC1 is the quietest object and the last one the busiest.
std::vector<tap::ObjectCount> Objects(size_t count) {
    std::vector<tap::ObjectCount> objects;
    for (size_t i = 0; i < count; ++i) {
        objects.push_back({"CSC" + std::to_string(i + 1), "CscAcqEnt", 10 * (i + 1), 1044 * 10 * (i + 1), 100});
    }
    return objects;
}

TEST(RateTableTest, FewObjectsGetARowEachAndManyARowPerTypeWithTheBusiest) {
    const auto few = tap::FormatRateTable(Objects(tap::kObjectRowsAtMost), 2.0, 12.0);
    ASSERT_EQ(few.size(), tap::kObjectRowsAtMost + 2);
    EXPECT_EQ(few[1].substr(0, 4), "CSC1");
    EXPECT_NE(few[1].find(" 5.0 "), std::string::npos) << few[1];  // 10 records in 2 s
    EXPECT_EQ(few.back().substr(0, 5), "total");
    EXPECT_NE(few.back().find("12 s"), std::string::npos) << few.back();

    // 31 objects switch the table to one row per type. The total is 10·(1+…+30) = 4650 records
    // plus 3 events, 4653 in 1 s, shown as 4653.0.
    auto many = Objects(30);
    many.push_back({"Events", "EventAcqEnt", 3, 3 * 184, 3});
    const auto table = tap::FormatRateTable(many, 1.0, 5.0);
    ASSERT_EQ(table.size(), 5u);  // heading, two types, busiest, total
    EXPECT_EQ(table[1].substr(0, 10), "30 objects");
    EXPECT_NE(table[2].find("1 object "), std::string::npos) << table[2];
    EXPECT_EQ(table[3].substr(0, 24), "top: CSC30 300.0/s CSC29") << table[3];
    // 10 + 20 + ... + 300 records and the three events.
    EXPECT_NE(table[4].find("4653.0"), std::string::npos) << table[4];
}

// 60-character names, a long type name, counts of half of UINT64_MAX and 0.001 s of elapsed time
// produce the widest values; the 3-object and the 40-object layouts must both stay within
// kTableWidth.
TEST(RateTableTest, NoLineIsWiderThanATerminal) {
    auto objects = Objects(40);
    for (auto& object : objects) {
        object.name = std::string(60, 'N') + object.name;
        object.type = "AVeryLongTypeNameIndeed";
        object.total = UINT64_MAX / 2;
    }
    for (size_t count : {size_t{3}, size_t{40}}) {
        const std::vector<tap::ObjectCount> shown(objects.begin(), objects.begin() + count);
        for (const auto& line : tap::FormatRateTable(shown, 0.001, 1e6)) {
            EXPECT_LE(line.size(), tap::kTableWidth) << line;
        }
    }
}

}  // namespace
