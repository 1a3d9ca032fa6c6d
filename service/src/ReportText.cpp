/*
 * Renders a short plain-text summary: the funnel with lost shares, the engine status, cancel and
 * total counts, and the failure texts when there are any; the other tables are left out.
 */
#include "Report.h"

#include <sstream>

std::string RenderReportText(const ReportFigures& report)
{
    std::ostringstream out;
    out << "Funnel from " << FormatDay(report.period.firstDay) << " to " << FormatDay(report.period.lastDay)
        << " (events counted; the installer sends no installation id)\n";
    for (size_t i = 0; i < report.funnel.size(); ++i) {
        const FunnelStep& step = report.funnel[i];
        out << "  " << i + 1 << ". " << step.label << ": " << step.count;
        // The first step has no lost share to show.
        if (i > 0) out << " (lost since the step before: " << FormatShare(step.lostShare) << ")";
        out << "\n";
    }
    out << "  Engine status unknown: " << report.engineStatusUnknown << ", engine failed: " << report.engineFailed
        << ", cancels: " << report.cancels << ", events in all: " << report.events << "\n";
    if (!report.failureTexts.empty()) {
        out << "Failure texts:\n";
        for (const LabelCount& failure : report.failureTexts) out << "  " << failure.count << "  " << failure.label << "\n";
    }
    return out.str();
}
