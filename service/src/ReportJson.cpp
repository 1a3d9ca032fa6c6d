/*
 * Renders the report figures as a JSON object, writing text into an ostringstream in a fixed key
 * order: period, events, funnel, engine status counts, six label-count arrays, cancels and days.
 * Every string goes through Quoted, numbers are written as they are, and a missing lost share
 * becomes null.
 */
#include "Report.h"

#include <cstdio>
#include <sstream>

namespace {

// Escapes quote, backslash and control characters as JSON needs; other bytes, UTF-8 sequences
// included, pass through unchanged.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;   // never "</script>" in a page that embeds it
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void WriteCounts(std::ostringstream& out, const char* name, const char* labelName, const std::vector<LabelCount>& rows)
{
    // Each array is written with a leading comma, because it always follows engine_failed or an
    // earlier array.
    out << ",\n  " << Quoted(name) << ": [";
    for (size_t i = 0; i < rows.size(); ++i)
        out << (i ? ", " : "") << "{" << Quoted(labelName) << ": " << Quoted(rows[i].label) << ", \"count\": " << rows[i].count << "}";
    out << "]";
}

}  // namespace

std::string RenderReportJson(const ReportFigures& report)
{
    std::ostringstream out;
    out << "{\n  \"period\": {\"from\": " << Quoted(FormatDay(report.period.firstDay))
        << ", \"to\": " << Quoted(FormatDay(report.period.lastDay)) << "},\n  \"events\": " << report.events
        << ",\n  \"funnel\": [";
    for (size_t i = 0; i < report.funnel.size(); ++i) {
        const FunnelStep& step = report.funnel[i];
        out << (i ? ",\n    " : "\n    ") << "{\"step\": " << Quoted(step.label) << ", \"counts\": " << Quoted(step.counted)
            << ", \"count\": " << step.count << ", \"lost_share\": ";
        if (step.lostShare) {
            char share[32];
            // Shares keep four decimals as a fraction, so 0.25 appears as 0.2500, whereas the HTML
            // and text show it as a percent.
            std::snprintf(share, sizeof share, "%.4f", *step.lostShare);
            out << share;
        } else {
            out << "null";
        }
        out << "}";
    }
    out << "],\n  \"engine_status_unknown\": " << report.engineStatusUnknown << ",\n  \"engine_failed\": "
        << report.engineFailed;
    WriteCounts(out, "failure_texts", "text", report.failureTexts);
    WriteCounts(out, "windows", "description", report.windows);
    WriteCounts(out, "memory", "band", report.memoryBands);
    WriteCounts(out, "prerequisites_installed", "prerequisite", report.prerequisitesInstalled);
    WriteCounts(out, "prerequisite_failures", "text", report.prerequisiteFailures);
    WriteCounts(out, "restarts", "answer", report.restarts);
    // days has one object per day of the period, zero days included, in date order.
    out << ",\n  \"cancels\": " << report.cancels << ",\n  \"days\": [";
    for (size_t i = 0; i < report.days.size(); ++i) {
        const DayFigures& day = report.days[i];
        out << (i ? ", " : "") << "{\"date\": " << Quoted(FormatDay(day.day)) << ", \"runs_started\": " << day.runsStarted
            << ", \"succeeded\": " << day.succeeded << "}";
    }
    out << "]\n}\n";
    return out.str();
}
