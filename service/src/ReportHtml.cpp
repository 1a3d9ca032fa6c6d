/*
 * Renders the report figures as one self-contained HTML page, with inline CSS and two inline SVG
 * charts, built into a single ostringstream. RenderReportHtml writes the head, a date form and a
 * JSON link, then calls WriteFunnel, WriteDays and WriteTable for each section in page order.
 * Event-derived text passes through Escaped, while headings and labels that are literals in this
 * file are written as they are. No script is emitted.
 */
#include "Report.h"

#include <algorithm>
#include <sstream>

namespace {

// Replaces the five characters that are special in HTML text and in quoted attributes, so event
// text shows as text in either place.
std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Styles are inline only; the Content-Security-Policy set in Routes allows inline style and
// nothing else.
const char* const kStyle =
    "body{font:15px/1.4 system-ui,sans-serif;margin:2em auto;max-width:60em;color:#222;padding:0 1em}"
    "h1{font-size:1.6em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ddd}"
    ".note{color:#555}table{border-collapse:collapse;width:100%}td,th{padding:.25em .5em;text-align:left;"
    "border-bottom:1px solid #eee;vertical-align:top}td.n,th.n{text-align:right;white-space:nowrap;width:6em}"
    "svg text{font:13px system-ui,sans-serif;fill:#222}svg text.lost{fill:#a33}svg text.axis{fill:#666}"
    "svg text.started{fill:#3b7dd8}svg text.succeeded{fill:#2a9d4a}";

void WriteFunnel(std::ostringstream& out, const ReportFigures& report)
{
    constexpr int kRow = 46, kLabelWidth = 230, kBarWidth = 420;
    // most starts at 1 so the width division never divides by zero, even when every count is zero.
    int64_t most = 1;
    for (const FunnelStep& step : report.funnel) most = std::max(most, step.count);
    // Each step takes a 46-pixel row, so five steps give a chart 234 pixels high.
    const int height = static_cast<int>(report.funnel.size()) * kRow + 4;
    out << "<svg id=\"funnel\" role=\"img\" aria-labelledby=\"funnel-title\" width=\"760\" height=\"" << height
        << "\" viewBox=\"0 0 760 " << height << "\"><title id=\"funnel-title\">Funnel: events per step</title>";
    for (size_t i = 0; i < report.funnel.size(); ++i) {
        const FunnelStep& step = report.funnel[i];
        const int y = static_cast<int>(i) * kRow;
        // Width scales with count against the largest step: 150 of 200 gives 420*150/200 = 315
        // pixels. A positive count is never narrower than 2 pixels, and a zero or negative count
        // draws no bar.
        const int width = step.count > 0 ? std::max(2, static_cast<int>(kBarWidth * step.count / most)) : 0;
        // Bars are centred in the bar column, which gives the chart its funnel shape.
        const int x = kLabelWidth + (kBarWidth - width) / 2;
        out << "<g class=\"step\"><text x=\"0\" y=\"" << y + 18 << "\">" << i + 1 << ". " << Escaped(step.label) << "</text>";
        // The first step has no step before it, so it gets no lost line.
        if (i > 0)
            out << "<text class=\"lost\" x=\"0\" y=\"" << y + 36 << "\">lost since the step before: "
                << FormatShare(step.lostShare) << "</text>";
        out << "<rect x=\"" << x << "\" y=\"" << y + 4 << "\" width=\"" << width << "\" height=\"34\" fill=\"#3b7dd8\"/>"
            << "<text class=\"count\" x=\"" << kLabelWidth + kBarWidth + 10 << "\" y=\"" << y + 26 << "\">" << step.count
            << "</text></g>";
    }
    // The table below the chart names which event categories each step counts.
    out << "</svg>\n<table><tr><th>Step</th><th>Counts</th></tr>";
    for (const FunnelStep& step : report.funnel)
        out << "<tr><td>" << Escaped(step.label) << "</td><td>" << Escaped(step.counted) << "</td></tr>";
    out << "</table>\n";
}

void WriteDays(std::ostringstream& out, const ReportFigures& report)
{
    constexpr int kWidth = 720, kHeight = 180, kLeft = 40, kTop = 10;
    int64_t most = 1;
    // The vertical scale fits the larger of both series; with most starting at 1, an all-zero
    // period draws flat on the base line.
    for (const DayFigures& day : report.days) most = std::max({most, day.runsStarted, day.succeeded});
    const size_t n = report.days.size();
    const auto point = [&](size_t i, int64_t value) {
        // Days are spread evenly from kLeft to kWidth: with 31 days, day 15 lands at 40 +
        // 15*680/30 = 380. A single day sits at kLeft.
        const int x = kLeft + (n > 1 ? static_cast<int>(i * (kWidth - kLeft) / (n - 1)) : 0);
        // SVG y grows downward, so 0 maps to the base line at 190 and most maps to 10; a negative
        // runsStarted is drawn as 0.
        const int y = kTop + kHeight - static_cast<int>(kHeight * std::max<int64_t>(value, 0) / most);
        return std::to_string(x) + "," + std::to_string(y);
    };
    std::string started, succeeded;
    for (size_t i = 0; i < n; ++i) {
        started += point(i, report.days[i].runsStarted) + " ";
        succeeded += point(i, report.days[i].succeeded) + " ";
    }
    out << "<svg id=\"days\" role=\"img\" aria-labelledby=\"days-title\" width=\"760\" height=\"" << kHeight + 60
        << "\"><title id=\"days-title\">Runs started and succeeded per day</title>"
        << "<text class=\"axis\" x=\"0\" y=\"" << kTop + 10 << "\">" << most << "</text>"
        << "<text class=\"axis\" x=\"0\" y=\"" << kTop + kHeight << "\">0</text>"
        << "<line x1=\"" << kLeft << "\" y1=\"" << kTop + kHeight << "\" x2=\"" << kWidth << "\" y2=\"" << kTop + kHeight
        << "\" stroke=\"#999\"/>"
        << "<polyline fill=\"none\" stroke=\"#3b7dd8\" stroke-width=\"5\" points=\"" << started << "\"/>"
        << "<polyline fill=\"none\" stroke=\"#2a9d4a\" stroke-width=\"2\" points=\"" << succeeded << "\"/>"
        << "<text class=\"axis\" x=\"" << kLeft << "\" y=\"" << kTop + kHeight + 20 << "\">"
        << FormatDay(report.period.firstDay) << "</text><text class=\"axis\" x=\"" << kWidth << "\" y=\""
        << kTop + kHeight + 20 << "\" text-anchor=\"end\">" << FormatDay(report.period.lastDay) << "</text>"
        << "<text class=\"started\" x=\"" << kLeft << "\" y=\"" << kTop + kHeight + 42 << "\">runs started</text>"
        << "<text class=\"succeeded\" x=\"" << kLeft + 120 << "\" y=\"" << kTop + kHeight + 42 << "\">engine succeeded</text>"
        << "</svg>\n";
}

void WriteTable(std::ostringstream& out, const char* id, const char* heading, const char* labelHeading,
                const std::vector<LabelCount>& rows)
{
    out << "<h2>" << heading << "</h2>\n";
    // An empty section keeps its heading and says so, instead of showing an empty table.
    if (rows.empty()) {
        out << "<p class=\"note\">None in this period.</p>\n";
        return;
    }
    // The id attributes let each table be located by name in the page.
    out << "<table id=\"" << id << "\"><tr><th>" << labelHeading << "</th><th class=\"n\">Events</th></tr>";
    for (const LabelCount& row : rows)
        out << "<tr><td>" << Escaped(row.label) << "</td><td class=\"n\">" << row.count << "</td></tr>";
    out << "</table>\n";
}

}  // namespace

std::string RenderReportHtml(const ReportFigures& report)
{
    const std::string from = FormatDay(report.period.firstDay), to = FormatDay(report.period.lastDay);
    std::ostringstream out;
    // The form submits from and to back to /, and the JSON link carries the same period, so both
    // views cover the same days.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        << "<title>Lantern Rise installations</title><style>" << kStyle << "</style></head><body>\n"
        << "<h1>Lantern Rise installations</h1>\n"
        << "<form method=\"get\" action=\"/\">From <input type=\"date\" name=\"from\" value=\"" << from
        << "\"> to <input type=\"date\" name=\"to\" value=\"" << to << "\"> <button type=\"submit\">Show</button>"
        << " <a href=\"/report.json?from=" << from << "&amp;to=" << to << "\">JSON</a></form>\n"
        << "<p class=\"note\">Events received from " << from << " to " << to << " (UTC days): " << report.events
        << " in all. The installer sends no installation id, so every figure counts events, not installations.</p>\n"
        << "<h2>Funnel</h2>\n";
    WriteFunnel(out, report);
    // Unknown and failed engine statuses are not funnel steps, so they are stated here, apart from
    // the funnel.
    out << "<p>Shown apart: the engine's status was unknown " << report.engineStatusUnknown
        << " times (the shell gave no process to wait for); the engine failed " << report.engineFailed << " times.</p>\n"
        << "<h2>Runs started and succeeded, day by day</h2>\n";
    WriteDays(out, report);
    WriteTable(out, "failures", "Failure texts", "Text (\"Exception\")", report.failureTexts);
    WriteTable(out, "windows", "Windows", "Description", report.windows);
    WriteTable(out, "memory", "Memory", "Band", report.memoryBands);
    WriteTable(out, "prerequisites", "Prerequisites installed", "Prerequisite", report.prerequisitesInstalled);
    WriteTable(out, "prerequisite-failures", "Prerequisite failure texts", "Text", report.prerequisiteFailures);
    WriteTable(out, "restarts", "Restart requests and their answers", "Event", report.restarts);
    // Cancels are a single count, so they get a paragraph rather than a table.
    out << "<h2>Cancels</h2>\n<p id=\"cancels\">\"User clicked Cancel\": " << report.cancels << "</p>\n</body></html>\n";
    return out.str();
}
