/*
 * Turns the store's counts into the report's figures. MakeReport makes one pass over the
 * (category, data, count) rows, summing a total per category and, for five categories, a total per
 * data text. The funnel, restart and cancel figures are then read from the per-category totals,
 * and the per-data maps become ranked or band-ordered tables. A second pass spreads the per-day
 * rows over a vector with one entry for each day of the period. MemoryBand and FormatShare are
 * helpers that the renderers share.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// These must equal the stored category and data texts exactly, case included; a different spelling
// simply counts as zero.
const char* const kStarted = "Installer started";
const char* const kRestartingAsAdministrator = "Restarting as administrator";
const char* const kEngineExecuted = "ClickOnce installer executed";
const char* const kSuccess = "Status: success";
const char* const kUnknown = "Status: unknown";

struct BandLimit {
    long long belowMiB;
    const char* label;
};
// Bands in ascending order: MemoryBand returns the first band whose belowMiB exceeds the amount,
// and -1 marks the open last band that takes everything left.
const BandLimit kBands[] = {{512, "under 512 MiB"}, {1024, "512 MiB to 1 GiB"}, {2048, "1 to 2 GiB"},
                            {4096, "2 to 4 GiB"},   {8192, "4 to 8 GiB"},       {16384, "8 to 16 GiB"},
                            {-1, "16 GiB or more"}};
const char* const kUnreadableBand = "not a number";

std::vector<LabelCount> Ranked(const std::map<std::string, int64_t>& counts)
{
    std::vector<LabelCount> ranked;
    for (const auto& [label, count] : counts) ranked.push_back({label, count});
    // The stable sort keeps the map's alphabetical order among equal counts, so ties always list
    // the same way; only the top kMaxRankedRows are kept.
    std::stable_sort(ranked.begin(), ranked.end(), [](const LabelCount& a, const LabelCount& b) { return a.count > b.count; });
    if (ranked.size() > kMaxRankedRows) ranked.resize(kMaxRankedRows);
    return ranked;
}

}  // namespace

std::string MemoryBand(const std::string& amount)
{
    // At most 12 leading digits are taken, so stoll cannot overflow. The rest must be exactly "
    // M": "2048 M" gives 2048, while "2048 MB", " M" or 13 digits give the unreadable band.
    size_t digits = 0;
    while (digits < amount.size() && digits < 12 && amount[digits] >= '0' && amount[digits] <= '9') ++digits;
    if (digits == 0 || amount.compare(digits, std::string::npos, " M") != 0) return kUnreadableBand;
    const long long mib = std::stoll(amount.substr(0, digits));
    // 2048 is not below 2048, so "2048 M" falls in "2 to 4 GiB". The -1 band always returns, so
    // the final return is never reached with this table.
    for (const BandLimit& band : kBands)
        if (band.belowMiB < 0 || mib < band.belowMiB) return band.label;
    return kUnreadableBand;
}

ReportFigures MakeReport(const Period& period, const std::vector<CategoryDataCount>& counts,
                         const std::vector<DayCount>& dayCounts)
{
    ReportFigures report;
    report.period = period;
    std::map<std::string, int64_t> byCategory, failures, windows, memory, installed, prerequisiteFailures;
    int64_t engineSucceeded = 0;
    for (const CategoryDataCount& row : counts) {
        report.events += row.count;
        byCategory[row.category] += row.count;
        // Memory rows are merged by band here, so "2048 M" and "3000 M" add to the same band.
        if (row.category == "Exception") failures[row.data] += row.count;
        else if (row.category == "Windows Version") windows[row.data] += row.count;
        else if (row.category == "Memory Amount") memory[MemoryBand(row.data)] += row.count;
        else if (row.category == "Prerequisite installation succeeded") installed[row.data] += row.count;
        else if (row.category == "Prerequisite installation failed") prerequisiteFailures[row.data] += row.count;
        else if (row.category == kEngineExecuted) {
            // Any data other than the success or unknown status counts as an engine failure.
            if (row.data == kSuccess) engineSucceeded += row.count;
            else if (row.data == kUnknown) report.engineStatusUnknown += row.count;
            else report.engineFailed += row.count;
        }
    }
    // A category with no events in the period counts as zero.
    const auto count = [&](const char* category) {
        const auto found = byCategory.find(category);
        return found == byCategory.end() ? int64_t{0} : found->second;
    };

    // Runs started subtracts restart events from started events, so it goes negative if restarts
    // outnumber starts in the period.
    const struct {
        const char* label;
        const char* counted;
        int64_t count;
    } steps[] = {
        {"Runs started", "\"Installer started\" less \"Restarting as administrator\"",
         count(kStarted) - count(kRestartingAsAdministrator)},
        {"Past the system check", "\"Certificate installation succeeded\" plus \"Certificate installation failed\"",
         count("Certificate installation succeeded") + count("Certificate installation failed")},
        {"Prerequisites settled", "\"ClickOnce Installation Started\"", count("ClickOnce Installation Started")},
        {"Files mirrored", "\"Application files downloaded\"", count("Application files downloaded")},
        {"Engine succeeded", "\"ClickOnce installer executed\" with \"Status: success\"", engineSucceeded},
    };
    for (const auto& step : steps) {
        FunnelStep funnelStep{step.label, step.counted, step.count, std::nullopt};
        // lostShare is the fraction lost from the previous step: 200 then 150 gives 0.25. It stays
        // nullopt for the first step and after a zero or negative count; a rise gives a negative
        // share.
        if (!report.funnel.empty() && report.funnel.back().count > 0) {
            const double before = static_cast<double>(report.funnel.back().count);
            funnelStep.lostShare = (before - static_cast<double>(step.count)) / before;
        }
        report.funnel.push_back(funnelStep);
    }

    report.failureTexts = Ranked(failures);
    report.windows = Ranked(windows);
    // Memory bands follow kBands order rather than count, with unreadable values last; only bands
    // that occurred are listed.
    for (const BandLimit& band : kBands)
        if (memory.count(band.label)) report.memoryBands.push_back({band.label, memory[band.label]});
    if (memory.count(kUnreadableBand)) report.memoryBands.push_back({kUnreadableBand, memory[kUnreadableBand]});
    report.prerequisitesInstalled = Ranked(installed);
    report.prerequisiteFailures = Ranked(prerequisiteFailures);
    // Restart rows are fixed and always present, even at zero, unlike the ranked tables.
    report.restarts = {{"Restart requested", count("Restart is required")},
                       {"Restart now: restarted", count("Reboot initiated")},
                       {"Restart now: restart failed", count("Reboot initiation failed")},
                       {"Not now", count("User cancelled reboot")}};
    report.cancels = count("User clicked Cancel");

    // One zeroed entry per day, so days without events still appear and day d sits at index d -
    // firstDay.
    for (int64_t day = period.firstDay; day <= period.lastDay; ++day) report.days.push_back({day, 0, 0});
    for (const DayCount& row : dayCounts) {
        // Rows outside the period are skipped so the index stays inside days.
        if (row.day < period.firstDay || row.day > period.lastDay) continue;
        DayFigures& figures = report.days[static_cast<size_t>(row.day - period.firstDay)];
        if (row.category == kStarted) figures.runsStarted += row.count;
        else if (row.category == kRestartingAsAdministrator) figures.runsStarted -= row.count;
        else if (row.category == kEngineExecuted && row.data == kSuccess) figures.succeeded += row.count;
    }
    return report;
}

std::string FormatShare(const std::optional<double>& share)
{
    if (!share) return "-";
    char text[32];
    // 0.125 prints as "12.5%"; snprintf truncates rather than writing past text.
    std::snprintf(text, sizeof text, "%.1f%%", *share * 100.0);
    return text;
}
