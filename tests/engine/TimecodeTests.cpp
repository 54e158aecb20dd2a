/*
 * Checks the timecode functions against fixed values: reading typed text, formatting, rate labels,
 * conversion to seconds, packing into one integer, range checks and stepping forward by frames.
 * Parsing, packing and advancing are compared through toString, so a change to the text format
 * shows up in their tests too. The tests share no state and can run in any order.
 */
#include <engine/Timecode.h>

#include <gtest/gtest.h>

namespace
{
struct ParseCase
{
    const char* text;
    const char* expected;   // nullptr: the text is invalid
};

class TimecodeParse : public testing::TestWithParam<ParseCase> {};

TEST_P (TimecodeParse, ReadsValidTextsAndLeavesTheOutputAloneOtherwise)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.text);
    // A recognisable non-zero time, so that a failed parse which clears or partly fills the output
    // is noticed.
    const orvo::timecode::Time untouched { 1, 2, 3, 4 };
    auto result = untouched;

    const auto ok = orvo::timecode::parse (c.text, result);

    EXPECT_EQ (ok, c.expected != nullptr);
    // The null expected of an invalid text is never used as a string: the conditional then picks
    // the text of the untouched time.
    EXPECT_EQ (orvo::timecode::toString (result), c.expected != nullptr ? c.expected : orvo::timecode::toString (untouched));
}

// Fields fill from the right, so "20:15" is second 20, frame 15, and "7" is frame 7. Separators at
// the ends are skipped, but a text without digits fails. The parser is given no rate, so frames up
// to 29 pass.
INSTANTIATE_TEST_SUITE_P (TimecodeTexts, TimecodeParse, testing::Values (
    ParseCase { "10:20:30:15", "10:20:30:15" },
    ParseCase { "20:15", "00:00:20:15" },
    ParseCase { "7", "00:00:00:07" },
    ParseCase { "1:2:3", "00:01:02:03" },
    ParseCase { "10:00:00;00", "10:00:00:00" },
    ParseCase { "10.00.00.00", "10:00:00:00" },
    ParseCase { "10 00 00 00", "10:00:00:00" },
    ParseCase { ":10:", "00:00:00:10" },
    ParseCase { "1:2:3:4", "01:02:03:04" },
    ParseCase { "23:59:59:29", "23:59:59:29" },
    ParseCase { "24:00:00:00", nullptr },
    ParseCase { "00:60:00:00", nullptr },
    ParseCase { "00:00:60:00", nullptr },
    ParseCase { "00:00:00:30", nullptr },
    ParseCase { "100:00", nullptr },
    ParseCase { "1:2:3:4:5", nullptr },
    ParseCase { "10-00-00-00", nullptr },
    ParseCase { "10:00:00:0a", nullptr },
    ParseCase { "", nullptr },
    ParseCase { " : ", nullptr }));

TEST (TimecodeText, PadsEveryFieldToTwoDigits)
{
    EXPECT_EQ (orvo::timecode::toString ({ 1, 2, 3, 4 }), "01:02:03:04");
    EXPECT_EQ (orvo::timecode::toString ({ 23, 59, 59, 29 }), "23:59:59:29");
}

TEST (TimecodeRate, LabelsAndNominalFramesPerSecond)
{
    EXPECT_STREQ (orvo::timecode::rateLabel (orvo::timecode::fps24), "24 fps");
    EXPECT_STREQ (orvo::timecode::rateLabel (orvo::timecode::fps25), "25 fps");
    EXPECT_STREQ (orvo::timecode::rateLabel (orvo::timecode::fps2997Drop), "29.97 DF");
    EXPECT_STREQ (orvo::timecode::rateLabel (orvo::timecode::fps30), "30 fps");
    // An unknown rate gets the 30 fps label, whereas isValid rejects one.
    EXPECT_STREQ (orvo::timecode::rateLabel (7), "30 fps");

    EXPECT_EQ (orvo::timecode::framesPerSecond (orvo::timecode::fps24), 24);
    EXPECT_EQ (orvo::timecode::framesPerSecond (orvo::timecode::fps25), 25);
    EXPECT_EQ (orvo::timecode::framesPerSecond (orvo::timecode::fps2997Drop), 30);
    EXPECT_EQ (orvo::timecode::framesPerSecond (orvo::timecode::fps30), 30);
}

TEST (TimecodePosition, CountsFramesAtTheNominalRate)
{
    EXPECT_DOUBLE_EQ (orvo::timecode::positionSeconds ({ 0, 0, 1, 12 }, orvo::timecode::fps25), 1.48);
    // 60 + 2/30: the nominal 30 divides the frames and skipped drop-frame labels are not
    // subtracted; real 29.97 timing would give about 60.06.
    EXPECT_NEAR (orvo::timecode::positionSeconds ({ 0, 1, 0, 2 }, orvo::timecode::fps2997Drop), 60.0667, 0.0001);
    EXPECT_DOUBLE_EQ (orvo::timecode::positionSeconds ({ 10, 20, 30, 12 }, orvo::timecode::fps24), 37230.5);
}

TEST (TimecodePacking, PutsOneFieldIntoEachByte)
{
    const orvo::timecode::Time t { 23, 59, 58, 29 };

    // Hours take the top byte and frames the lowest; 23 << 24 still fits a positive 32-bit
    // integer.
    EXPECT_EQ (orvo::timecode::pack (t), (23 << 24) | (59 << 16) | (58 << 8) | 29);
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::unpack (orvo::timecode::pack (t))), "23:59:58:29");
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::unpack (0x01020304)), "01:02:03:04");
}

TEST (TimecodeRange, IncomingTimesKeepEveryFieldInRangeForTheirRate)
{
    using orvo::timecode::isValid;

    EXPECT_TRUE (isValid ({ 23, 59, 59, 23 }, orvo::timecode::fps24));
    EXPECT_FALSE (isValid ({ 23, 59, 59, 24 }, orvo::timecode::fps24));
    EXPECT_TRUE (isValid ({ 0, 0, 0, 24 }, orvo::timecode::fps25));
    EXPECT_FALSE (isValid ({ 0, 0, 0, 25 }, orvo::timecode::fps25));
    EXPECT_TRUE (isValid ({ 0, 0, 0, 29 }, orvo::timecode::fps2997Drop));
    EXPECT_FALSE (isValid ({ 0, 0, 0, 30 }, orvo::timecode::fps30));
    EXPECT_FALSE (isValid ({ 24, 0, 0, 0 }, orvo::timecode::fps25));
    EXPECT_FALSE (isValid ({ 0, 60, 0, 0 }, orvo::timecode::fps25));
    EXPECT_FALSE (isValid ({ 0, 0, 60, 0 }, orvo::timecode::fps25));
    EXPECT_FALSE (isValid ({ 0, 0, -1, 0 }, orvo::timecode::fps25));
    // Midnight is in range at each rate, so only the rate can make these two fail.
    EXPECT_FALSE (isValid ({ 0, 0, 0, 0 }, 4));
    EXPECT_FALSE (isValid ({ 0, 0, 0, 0 }, -1));
}

TEST (TimecodeAdvance, CarriesIntoSecondsAndWrapsPastMidnight)
{
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::advance ({ 10, 0, 0, 24 }, 1, orvo::timecode::fps25)), "10:00:01:00");
    // The first step carries through seconds, minutes and hours to 01:00:00:00, the second adds
    // frame 1.
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::advance ({ 0, 59, 59, 23 }, 2, orvo::timecode::fps24)), "01:00:00:01");
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::advance ({ 23, 59, 59, 29 }, 1, orvo::timecode::fps30)), "00:00:00:00");
    // Drop-frame keeps labels 00 and 01 in minute 0, so the second step lands on frame 1.
    EXPECT_EQ (orvo::timecode::toString (orvo::timecode::advance ({ 23, 59, 59, 29 }, 2, orvo::timecode::fps2997Drop)), "00:00:00:01");
}
} // namespace
