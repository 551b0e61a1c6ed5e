// The time-zone statement of start-up, fed through its seam with the zones of the examples.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "AutoReset.h"
#include "DiagnosticsTestSupport.h"
#include "PromptWindow.h"

using namespace vprompt;

using namespace vtest;

namespace {

// Checks the time-zone statement in both the main log and the debug output against a table of
// zones. For each row, SetUp copies the zone into g_zone, the replacement for TimeZoneSeam::Query
// answers from that copy, and the test body compares what OutputTimeZone wrote with the row's
// text. The copy must be made before OutputTimeZone runs, because the replacement captures nothing
// and can't reach the test's parameter.
struct Zone {
    const char* name;
    DWORD result;  // what GetTimeZoneInformation answers
    // Minutes to add to local time to reach UTC, so zones east of Greenwich are negative: India's
    // -330 reads as UTC+05:30.
    LONG bias;
    LONG standardBias;
    LONG daylightBias;
    const wchar_t* line;  // the statement's text after the token; null: no statement
};

// A case is listed by its name, not by its bytes.
void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.name; }

Zone g_zone = {};

class TimeZoneTest : public LoggerFixture, public ::testing::WithParamInterface<Zone> {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        g_zone = GetParam();
    }

    AutoReset<decltype(TimeZoneSeam::Query)> query_{
        &TimeZoneSeam::Query, [](LPTIME_ZONE_INFORMATION information) -> DWORD {
            *information = {};
            information->Bias = g_zone.bias;
            information->StandardBias = g_zone.standardBias;
            information->DaylightBias = g_zone.daylightBias;
            return g_zone.result;
        }};
};

TEST_P(TimeZoneTest, StatementNamesTheOffsetFromUtc) {
    // Fixes the time and the 2B that both expected prefixes spell out, so whole lines can be
    // compared.
    PinnedStamp stamp(WorkedExampleTime(), 0x2B);
    DebugOutputCapture debug;
    vprompt::Utilities::OutputTimeZone();
    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    const std::vector<std::wstring> output = debug.Take();
    if (GetParam().line == nullptr) {
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(output.empty());
        return;
    }
    // An ASSERT, since lines[0] below would read past the end of an empty vector.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::wstring(L"03/07/2024 9:05:03.0042 [2B]") + GetParam().line, lines[0]);
    ASSERT_EQ(1u, output.size());
    // The debug prefix differs by outcome: 5208 with an 8j3 statement, 5204 with the 8rh error
    // that TextTooLong expects.
    const bool made = std::wstring(GetParam().line).find(L"8j3") != std::wstring::npos;
    EXPECT_EQ(std::wstring(made ? L"Utilities(5208)" : L"Utilities(5204)") +
                  L" : 03/07/2024 9:05:03.0042 Utilities::OutputTimeZone(0)  [2B]" + GetParam().line + L"\r\n",
              output[0]);
}

// The daylight bias counts only under TIME_ZONE_ID_DAYLIGHT: New York's 300 - 60 = 240 gives
// UTC-04:00, while its winter row keeps 300 and gives UTC-05:00. Adding StandardBiasNeverAdded's
// 60 would give 360, or UTC-06:00.
const Zone kZones[] = {
    {"India", TIME_ZONE_ID_STANDARD, -330, 0, 0, L"\"8j3\": Information: Timezone is (UTC+05:30)"},
    {"Nepal", TIME_ZONE_ID_UNKNOWN, -345, 0, 0, L"\"8j3\": Information: Timezone is (UTC+05:45)"},
    {"NewYorkSummer", TIME_ZONE_ID_DAYLIGHT, 300, 0, -60, L"\"8j3\": Information: Timezone is (UTC-04:00)"},
    {"NewYorkWinter", TIME_ZONE_ID_STANDARD, 300, 0, -60, L"\"8j3\": Information: Timezone is (UTC-05:00)"},
    {"StandardBiasNeverAdded", TIME_ZONE_ID_STANDARD, 300, 60, -60, L"\"8j3\": Information: Timezone is (UTC-05:00)"},
    {"Utc", TIME_ZONE_ID_UNKNOWN, 0, 0, 0, L"\"8j3\": Information: Timezone is UTC"},
    {"LondonSummer", TIME_ZONE_ID_DAYLIGHT, 0, 0, -60, L"\"8j3\": Information: Timezone is (UTC+01:00)"},
    {"Newfoundland", TIME_ZONE_ID_STANDARD, 210, 0, -60, L"\"8j3\": Information: Timezone is (UTC-03:30)"},
    {"ChathamSummer", TIME_ZONE_ID_DAYLIGHT, -765, 0, -60, L"\"8j3\": Information: Timezone is (UTC+13:45)"},
    {"UnderAMinute", TIME_ZONE_ID_STANDARD, -1, 0, 0, L"\"8j3\": Information: Timezone is UTC"},
    {"TextTooLong", TIME_ZONE_ID_STANDARD, 100000, 0, 0, L"\"8rh\": Error: Failed to output timezone"},
    {"Invalid", TIME_ZONE_ID_INVALID, -330, 0, 0, nullptr},
};

// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.name); });

}  // namespace
