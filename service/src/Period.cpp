/*
 * Converts between seconds, day numbers and YYYY-MM-DD text, and chooses a report period from
 * optional dates.
 */
#include "Period.h"

#include <cstdio>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so the leap day falls at the end of a year. Example: 1970-01-01
    // gives doe 135080 in era 4, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

int64_t DayOf(int64_t secondsSince1970)
{
    // Rounds toward minus infinity. Example: −1 s gives −86400 / 86400 = −1, the day before
    // 1970-01-01, where plain division would give 0.
    return secondsSince1970 >= 0 ? secondsSince1970 / 86400 : (secondsSince1970 - 86399) / 86400;
}

std::string FormatDay(int64_t day)
{
    int64_t y;
    unsigned m, d;
    CivilFromDays(day, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

std::optional<int64_t> ParseDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int64_t y = std::stoll(text.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoul(text.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoul(text.substr(8, 2)));
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const int64_t day = DaysFromCivil(y, m, d);
    // Out-of-range days are carried into the next month. Example: 2023-02-30 formats back as
    // 2023-03-02, which differs from the text, so it is refused.
    if (FormatDay(day) != text) return std::nullopt;   // 2023-02-30 and the like
    return day;
}

std::optional<Period> ChoosePeriod(const std::string& from, const std::string& to, int64_t today, std::string& reason)
{
    Period period;
    if (to.empty()) {
        period.lastDay = today;
    } else if (const auto day = ParseDay(to)) {
        period.lastDay = *day;
    } else {
        reason = "\"to\" is not a date (YYYY-MM-DD).";
        return std::nullopt;
    }
    if (from.empty()) {
        // The default period ends on lastDay and spans kDefaultPeriodDays days, both ends
        // included.
        period.firstDay = period.lastDay - (kDefaultPeriodDays - 1);
    } else if (const auto day = ParseDay(from)) {
        period.firstDay = *day;
    } else {
        reason = "\"from\" is not a date (YYYY-MM-DD).";
        return std::nullopt;
    }
    if (period.firstDay > period.lastDay) {
        reason = "\"from\" comes after \"to\".";
        return std::nullopt;
    }
    if (period.DayCount() > kMaxPeriodDays) {
        reason = "The period is longer than ten years.";
        return std::nullopt;
    }
    return period;
}
