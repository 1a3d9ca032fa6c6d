// The report's period: whole UTC days, the first and last included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Period {
    int64_t firstDay = 0;   // days since 1970-01-01
    int64_t lastDay = 0;

    int64_t FromSeconds() const { return firstDay * 86400; }
    int64_t ToSeconds() const { return (lastDay + 1) * 86400; }   // exclusive
    int64_t DayCount() const { return lastDay - firstDay + 1; }
};

constexpr int kDefaultPeriodDays = 30;
constexpr int kMaxPeriodDays = 3660;

int64_t DayOf(int64_t secondsSince1970);
std::string FormatDay(int64_t day);   // YYYY-MM-DD
std::optional<int64_t> ParseDay(const std::string& text);

// from and to as given (YYYY-MM-DD, either may be empty); the default is the last 30 days up
// to today. nullopt with reason for a date that is not one, or a period backwards or too long.
std::optional<Period> ChoosePeriod(const std::string& from, const std::string& to, int64_t today, std::string& reason);
