/*
 * Checks the text that view code makes of numbers and instants. NumberText rounds to a fixed count
 * of decimals, SignificantText keeps a count of significant digits, and InstantText, DayText and
 * UnixToDate write dates. CalendarOf gives broken-down fields across the whole unsigned 32-bit
 * second range. Most cases run against both LocaleFormat::C() and the German format from test
 * support, which differ in decimal separator and date order. On POSIX builds an Environment guard
 * sets locale variables for one scope, so FromEnvironment's choice per category and its fallback
 * to the C forms can be checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "support/test_support.h"
#include "view/locale_format.h"

namespace velkar {
namespace {

using test::German;

TEST(NumberText, TwoDecimalsRoundedHalfAwayFromTheShortestText)
{
    // These rows show that rounding works on the shortest decimal text of a value and not on its
    // binary value: 1.005 and 2.675, both stored just below the half, still round up. Halves go
    // away from zero, so -1.125 gives -1.13. A result that rounds to zero loses its sign, so
    // -0.004 and -0.0 both give 0.00.
    const struct {
        double Value;
        const char* Text;
    } cases[] = {
        {5, "5.00"},
        {0, "0.00"},
        {-273.15, "-273.15"},
        {0.004, "0.00"},
        {0.005, "0.01"},
        {1.005, "1.01"},  // stored as 1.00499999999999989...
        {2.675, "2.68"},
        {1.125, "1.13"},  // an exact binary half
        {-1.125, "-1.13"},
        {0.995, "1.00"},
        {99.999, "100.00"},
        {-0.004, "0.00"},
        {-0.0, "0.00"},
        {-0.005, "-0.01"},
        {4294967295.0, "4294967295.00"},
        {1234567.891, "1234567.89"},
        {1e-300, "0.00"},
        {0.1 + 0.2, "0.30"},
    };
    for (const auto& c : cases) {
        // Streaming c.Value into the failure message tells the rows of the loop apart.
        EXPECT_EQ(NumberText(c.Value, LocaleFormat::C()), c.Text) << c.Value;
    }
    // The German form changes only the separator; 1234567,89 shows that no thousands grouping is
    // added.
    EXPECT_EQ(NumberText(-273.15, German()), "-273,15");
    EXPECT_EQ(NumberText(1234567.891, German()), "1234567,89");
}

TEST(NumberText, OtherDecimalsAndSignificantDigitsForSpreads)
{
    // The third argument is the count of decimals, and it may be zero: 7.9995 then gives "8" with
    // no separator at all.
    EXPECT_EQ(NumberText(8.0044, LocaleFormat::C(), 3), "8.004");
    EXPECT_EQ(NumberText(7.9995, LocaleFormat::C(), 0), "8");
    // A negative value that rounds to zero at three decimals also loses its sign in the German
    // form.
    EXPECT_EQ(NumberText(-0.0004, German(), 3), "0,000");
    // SignificantText pads with zeros to reach three digits (0.0081 gives 0.00810). It rounds away
    // any digits past the whole part (1234.5 gives 1235), writes 2.5e-7 out in plain decimals, and
    // shows zero as 0.00.
    const struct {
        double Value;
        const char* Text;
    } spreads[] = {
        {0.0081234, "0.00812"}, {0.0081, "0.00810"}, {12.345, "12.3"}, {1234.5, "1235"},
        {0.999, "0.999"},       {0, "0.00"},         {2.5e-7, "0.000000250"},
    };
    for (const auto& c : spreads) {
        EXPECT_EQ(SignificantText(c.Value, 3, LocaleFormat::C()), c.Text) << c.Value;
    }
    EXPECT_EQ(SignificantText(0.0081234, 3, German()), "0,00812");
}

TEST(InstantText, ShortDateAndLongTimeWithMillisecondsWhereThereAreAny)
{
    // InstantText takes milliseconds since the epoch, so 1526135977000 is the second 1526135977.
    EXPECT_EQ(InstantText(1526135977000, LocaleFormat::C()), "2018-05-12 14:39:37");
    EXPECT_EQ(InstantText(1526135977250, German()), "12.05.2018 14:39:37");
    // DayText takes seconds, with a fraction allowed, and writes only the date.
    EXPECT_EQ(DayText(1700002690.5, German()), "14.11.2023");
}

// UnixToDate leaves the time out only at exact midnight. Second 0 gives a bare date, while second
// 1 shows 00:00:01.
TEST(UnixToDate, WholeRangeWithTheTimeLeftOutAtMidnight)
{
    // 4294967295 is the largest uint32 and falls 23295 s (6:28:15) after midnight. Subtracting
    // that gives 4294944000, the bare-date row for the same day.
    const struct {
        std::uint32_t Seconds;
        const char* C;
        const char* German;
    } cases[] = {
        {0, "1970-01-01", "01.01.1970"},
        {1, "1970-01-01 00:00:01", "01.01.1970 00:00:01"},
        {1526135977, "2018-05-12 14:39:37", "12.05.2018 14:39:37"},
        {951782400, "2000-02-29", "29.02.2000"},
        {4107542400u, "2100-03-01", "01.03.2100"},  // 2100 is no leap year
        {4294944000u, "2106-02-07", "07.02.2106"},
        {4294967295u, "2106-02-07 06:28:15", "07.02.2106 06:28:15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnixToDate(c.Seconds, LocaleFormat::C()), c.C) << c.Seconds;
        EXPECT_EQ(UnixToDate(c.Seconds, German()), c.German) << c.Seconds;
    }
}

// Every field, weekday and day of the year included, at the ends of the range
// and around leap days (values from Python's datetime).
TEST(CalendarOf, BoundaryDates)
{
    // Weekday counts from Sunday as 0, so 1970-01-01 gives 4. YearDay counts from 0, so 2000-12-31
    // in a leap year gives 365.
    const struct {
        std::uint32_t Seconds;
        int Year, Month, Day, Hour, Minute, Second, Weekday, YearDay;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
        {978307199, 2000, 12, 31, 23, 59, 59, 0, 365},
        {4107542399u, 2100, 2, 28, 23, 59, 59, 0, 58},
        {4107542400u, 2100, 3, 1, 0, 0, 0, 1, 59},
        {4294967295u, 2106, 2, 7, 6, 28, 15, 0, 37},
    };
    for (const auto& c : cases) {
        // std::tm keeps years since 1900 and months from 0, hence the offsets below. tm_isdst is
        // always expected to be 0.
        const std::tm tm = CalendarOf(c.Seconds);
        EXPECT_EQ(tm.tm_year, c.Year - 1900) << c.Seconds;
        EXPECT_EQ(tm.tm_mon, c.Month - 1) << c.Seconds;
        EXPECT_EQ(tm.tm_mday, c.Day) << c.Seconds;
        EXPECT_EQ(tm.tm_hour, c.Hour) << c.Seconds;
        EXPECT_EQ(tm.tm_min, c.Minute) << c.Seconds;
        EXPECT_EQ(tm.tm_sec, c.Second) << c.Seconds;
        EXPECT_EQ(tm.tm_wday, c.Weekday) << c.Seconds;
        EXPECT_EQ(tm.tm_yday, c.YearDay) << c.Seconds;
        EXPECT_EQ(tm.tm_isdst, 0) << c.Seconds;
    }
}

#ifndef _WIN32  // the POSIX locale calls; elsewhere the C forms
// Sets the variables for one scope and puts the earlier values back.
class Environment {
public:
    // All four variables are saved and unset before the given ones are set. Otherwise an LC_ALL or
    // LANG from the outer environment would still outrank the case under test.
    Environment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"}) {
            const char* old = std::getenv(name);
            // nullopt marks a variable that was unset, so the destructor unsets it rather than
            // setting it to an empty value.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            setenv(name, value, 1);
        }
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            // Restores each saved variable: a saved value is set again, and a variable that had
            // none is unset.
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        }
    }

private:
    // Names are string literals from the constructor's list and stay valid. Values are copied into
    // std::string because setenv and unsetenv may invalidate the pointer that getenv returned.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(LocaleFormat, FromEnvironment)
{
    const std::uint32_t afternoon = 1526135977;
    {
        // With no locale variables at all, the C forms apply: a point separator, half away from
        // zero, and ISO dates.
        Environment env({});
        const LocaleFormat c = LocaleFormat::FromEnvironment();
        EXPECT_EQ(NumberText(8.125, c), "8.13");
        EXPECT_EQ(UnixToDate(afternoon, c), "2018-05-12 14:39:37");
    }
    {
        Environment env({{"LANG", "de_DE.UTF-8"}});
        const LocaleFormat german = LocaleFormat::FromEnvironment();
        // The German locale is detected by its separator, and the case is skipped where the system
        // lacks it.
        if (german.DecimalSeparator != ",") {
            GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
        }
        EXPECT_EQ(UnixToDate(afternoon, german), "12.05.2018 14:39:37");
    }
    {
        // LC_ALL above the categories; each category on its own below it.
        Environment env({{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "C"}, {"LC_TIME", "en_US.UTF-8"}});
        // LC_NUMERIC=C outranks LANG for numbers, and LC_TIME=en_US outranks it for dates.
        const LocaleFormat mixed = LocaleFormat::FromEnvironment();
        EXPECT_EQ(mixed.DecimalSeparator, ".");
        // en_US: a 12-hour clock named in its own words.
        EXPECT_EQ(UnixToDate(afternoon, mixed), "05/12/2018 02:39:37 PM");
        EXPECT_EQ(UnixToDate(4294967295u, mixed), "02/07/2106 06:28:15 AM");
    }
    {
        // LC_ALL outranks LANG, so the separator stays a point.
        Environment env({{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}});
        EXPECT_EQ(LocaleFormat::FromEnvironment().DecimalSeparator, ".");
    }
    {
        // A locale the system cannot load falls back to the C forms for both numbers and dates.
        Environment env({{"LANG", "xx_NOWHERE.UTF-8"}});
        const LocaleFormat unknown = LocaleFormat::FromEnvironment();
        EXPECT_EQ(unknown.DecimalSeparator, ".");
        EXPECT_EQ(UnixToDate(0, unknown), "1970-01-01");
    }
}
#endif

}  // namespace
}  // namespace velkar
