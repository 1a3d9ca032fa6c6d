// The report's figures, made from the store's counts. The wire carries no installation id, so
// every figure counts events, labelled as such.
#pragma once

#include "EventStore.h"
#include "Period.h"

#include <optional>
#include <string>
#include <vector>

struct LabelCount {
    std::string label;
    int64_t count = 0;
};

struct FunnelStep {
    std::string label;     // "Runs started"
    std::string counted;   // which events it counts
    int64_t count = 0;
    std::optional<double> lostShare;   // of the step before; none for the first or after a zero
};

struct DayFigures {
    int64_t day = 0;
    int64_t runsStarted = 0;
    int64_t succeeded = 0;
};

struct ReportFigures {
    Period period;
    int64_t events = 0;
    std::vector<FunnelStep> funnel;
    int64_t engineStatusUnknown = 0;   // the shell gave no process to wait for
    int64_t engineFailed = 0;          // "Status: error code: N"
    std::vector<LabelCount> failureTexts;          // "Exception", most frequent first
    std::vector<LabelCount> windows;               // "Windows Version"
    std::vector<LabelCount> memoryBands;           // "Memory Amount", in band order
    std::vector<LabelCount> prerequisitesInstalled;
    std::vector<LabelCount> prerequisiteFailures;
    std::vector<LabelCount> restarts;              // requests, then the answers
    int64_t cancels = 0;
    std::vector<DayFigures> days;                  // every day of the period
};

constexpr size_t kMaxRankedRows = 100;

ReportFigures MakeReport(const Period& period, const std::vector<CategoryDataCount>& counts,
                         const std::vector<DayCount>& dayCounts);

// The band of a "Memory Amount" value ("2048 M").
std::string MemoryBand(const std::string& amount);

// "12.5%", or "-" when there is no share.
std::string FormatShare(const std::optional<double>& share);

std::string RenderReportHtml(const ReportFigures& report);
std::string RenderReportJson(const ReportFigures& report);
std::string RenderReportText(const ReportFigures& report);
