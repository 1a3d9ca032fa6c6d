#include "Report.h"

#include <gtest/gtest.h>

namespace {

const Period kPeriod{*ParseDay("2024-05-01"), *ParseDay("2024-05-03")};

ReportFigures Sample()
{
    const std::vector<CategoryDataCount> counts = {
        {"Installer started", "", 120},
        {"Restarting as administrator", "", 20},   // each starts again elevated
        {"Certificate installation succeeded", "", 70},
        {"Certificate installation failed", "", 10},
        {"ClickOnce Installation Started", "", 60},
        {"Application files downloaded", "", 45},
        {"ClickOnce installer executed", "Status: success", 40},
        {"ClickOnce installer executed", "Status: unknown", 3},
        {"ClickOnce installer executed", "Status: error code: 7", 2},
        {"Exception", "Can not download files", 5},
        {"Exception", "<script>alert(1)</script>", 9},
        {"Windows Version", "Windows 7 x64 (4 cores) Service Pack 1.0", 50},
        {"Windows Version", "Windows 10 x64 (8 cores)", 30},
        {"Memory Amount", "3071 M", 4},
        {"Memory Amount", "512 M", 1},
        {"Memory Amount", "16384 M", 2},
        {"Memory Amount", "lots", 1},
        {"Prerequisite installation succeeded", ".NET Framework 4 Client Profile", 6},
        {"Prerequisite installation failed", "A fatal error occurred during installation.", 2},
        {"Restart is required", "", 4},
        {"User cancelled reboot", "", 3},
        {"Reboot initiated", "", 1},
        {"User clicked Cancel", "", 8},
    };
    const std::vector<DayCount> days = {
        {kPeriod.firstDay, "Installer started", "", 50},
        {kPeriod.firstDay, "Restarting as administrator", "", 10},
        {kPeriod.firstDay, "ClickOnce installer executed", "Status: success", 15},
        {kPeriod.firstDay, "ClickOnce installer executed", "Status: unknown", 1},
        {kPeriod.lastDay, "Installer started", "", 70},
        {kPeriod.lastDay + 1, "Installer started", "", 999},   // outside the period
    };
    return MakeReport(kPeriod, counts, days);
}

TEST(Report, FunnelCountsEachStepFromItsEventsWithTheShareLost)
{
    const ReportFigures report = Sample();
    ASSERT_EQ(report.funnel.size(), 5u);
    const int64_t expected[] = {100, 80, 60, 45, 40};
    const double lost[] = {0, 0.20, 0.25, 0.25, 5.0 / 45};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report.funnel[i].count, expected[i]) << report.funnel[i].label;
        if (i == 0) EXPECT_FALSE(report.funnel[i].lostShare);
        else EXPECT_NEAR(*report.funnel[i].lostShare, lost[i], 1e-9) << report.funnel[i].label;
    }
    EXPECT_EQ(report.funnel[0].label, "Runs started");
    EXPECT_EQ(report.engineStatusUnknown, 3);
    EXPECT_EQ(report.engineFailed, 2);
    EXPECT_EQ(report.cancels, 8);
}

TEST(Report, RankedListsBandsRestartsAndDays)
{
    const ReportFigures report = Sample();
    ASSERT_EQ(report.failureTexts.size(), 2u);
    EXPECT_EQ(report.failureTexts[0].label, "<script>alert(1)</script>");
    EXPECT_EQ(report.failureTexts[0].count, 9);
    EXPECT_EQ(report.windows[0].count, 50);
    ASSERT_EQ(report.memoryBands.size(), 4u);
    EXPECT_EQ(report.memoryBands[0].label, "512 MiB to 1 GiB");
    EXPECT_EQ(report.memoryBands[1].label, "2 to 4 GiB");
    EXPECT_EQ(report.memoryBands[2].label, "16 GiB or more");
    EXPECT_EQ(report.memoryBands[3].label, "not a number");
    EXPECT_EQ(report.prerequisitesInstalled[0].count, 6);
    EXPECT_EQ(report.prerequisiteFailures[0].label, "A fatal error occurred during installation.");
    EXPECT_EQ(report.restarts[0].count, 4);   // requested
    EXPECT_EQ(report.restarts[3].count, 3);   // not now
    ASSERT_EQ(report.days.size(), 3u);
    EXPECT_EQ(report.days[0].runsStarted, 40);
    EXPECT_EQ(report.days[0].succeeded, 15);
    EXPECT_EQ(report.days[1].runsStarted, 0);
    EXPECT_EQ(report.days[2].runsStarted, 70);
    EXPECT_EQ(report.events, 120 + 20 + 70 + 10 + 60 + 45 + 40 + 3 + 2 + 5 + 9 + 50 + 30 + 4 + 1 + 2 + 1 + 6 + 2 + 4 + 3 + 1 + 8);
}

TEST(Report, EmptyPeriodHasNoSharesAndNoDivisionByZero)
{
    const ReportFigures report = MakeReport(kPeriod, {}, {});
    for (const FunnelStep& step : report.funnel) {
        EXPECT_EQ(step.count, 0);
        EXPECT_FALSE(step.lostShare);
    }
    EXPECT_NE(RenderReportHtml(report).find("<svg id=\"funnel\""), std::string::npos);
}

TEST(Report, RenderingsEscapeEventTexts)
{
    const ReportFigures report = Sample();
    const std::string html = RenderReportHtml(report);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    const std::string json = RenderReportJson(report);
    EXPECT_NE(json.find("\"text\": \"\\u003cscript>alert(1)\\u003c/script>\", \"count\": 9"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"step\": \"Runs started\""), std::string::npos);
    EXPECT_NE(RenderReportText(report).find("2. Past the system check: 80 (lost since the step before: 20.0%)"), std::string::npos);
}

}  // namespace
