/*
 * Wires the HTTP endpoints onto an httplib server: AddIngest registers the SOAP-style event post
 * and a health check, and AddReport registers the HTML and JSON reports. Ingest lets DecideIngest
 * judge the request, stamps the event with the current time and hands it to the committer, then
 * answers with a fixed SOAP response. Report checks Basic credentials, chooses the period, opens a
 * store for the request and renders the figures. A store failure is logged and answered with 503.
 */
#include "Routes.h"

#include "Ingest.h"
#include "OpenStore.h"
#include "Report.h"

#include <ctime>
#include <iostream>

namespace {

// The same fixed envelope answers every stored event; nothing from the request is echoed.
const char* const kAddEventResponse =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<q1:AddEventResponse xmlns:q1=\"urn:EventsTracker\"/></s:Body></s:Envelope>";

void AnswerText(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    // The connection ends after a refusal (ConnectionServer): say so.
    if (status >= 400) response.set_header("Connection", "close");
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

void AddReportHeaders(httplib::Response& response)
{
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    // No script runs on the page, whatever an event's text holds.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
}

}  // namespace

EventRoutes::EventRoutes(std::string key, const ReportPasswords* passwords, DatabaseUrl database, Committer& committer)
    : m_key(std::move(key)), m_passwords(passwords), m_database(std::move(database)), m_committer(committer)
{
}

void EventRoutes::AddIngest(httplib::Server& server)
{
    // Bodies above kMaxBodyBytes are refused by the server before Ingest runs.
    server.set_payload_max_length(kMaxBodyBytes);
    server.Post("/WebService.php", [this](const httplib::Request& request, httplib::Response& response) {
        Ingest(request, response);
    });
    server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) { AnswerText(response, 200, "ok"); });
}

void EventRoutes::AddReport(httplib::Server& server)
{
    server.Get("/", [this](const httplib::Request& request, httplib::Response& response) { Report(request, response, false); });
    server.Get("/report.json", [this](const httplib::Request& request, httplib::Response& response) {
        Report(request, response, true);
    });
}

void EventRoutes::Ingest(const httplib::Request& request, httplib::Response& response)
{
    IngestDecision decision = DecideIngest(request.body, request.get_header_value("SOAPAction"), m_key);
    // A nonzero status from DecideIngest is a refusal, sent with its reason; the event is then not
    // stored.
    if (decision.status != 0) return AnswerText(response, decision.status, decision.reason);

    // received is the server clock at arrival, in seconds since 1970, not a time taken from the
    // event.
    StoredEvent event{static_cast<int64_t>(std::time(nullptr)), std::move(decision.event.source),
                      std::move(decision.event.category), std::move(decision.event.data),
                      std::move(decision.event.txnid)};
    // Retry-After tells the sender to try again in 60 seconds.
    if (!m_committer.Commit(std::move(event))) {
        response.set_header("Retry-After", "60");
        return AnswerText(response, 503, "The event could not be stored.");
    }
    response.status = 200;
    response.set_content(kAddEventResponse, "text/xml; charset=utf-8");
}

void EventRoutes::Report(const httplib::Request& request, httplib::Response& response, bool json)
{
    // Headers are set first so they also go out with the 401, 400 and 503 answers.
    AddReportHeaders(response);
    if (!m_passwords->Accepts(request.get_header_value("Authorization"))) {
        response.set_header("WWW-Authenticate", "Basic realm=\"Fetchwright events\", charset=\"UTF-8\"");
        return AnswerText(response, 401, "Sign in to see the report.");
    }
    std::string reason;
    // Today is the current UTC day, which ChoosePeriod uses when a bound is missing.
    const int64_t today = DayOf(static_cast<int64_t>(std::time(nullptr)));
    const auto period = ChoosePeriod(request.get_param_value("from"), request.get_param_value("to"), today, reason);
    if (!period) return AnswerText(response, 400, reason);
    try {
        // A store is opened for each report request and released when store goes out of scope,
        // after both counts are read.
        const auto store = OpenStore(m_database, false);
        // Both queries cover the half-open range from midnight of the first day up to the midnight
        // after the last day.
        const ReportFigures figures =
            MakeReport(*period, store->CountByCategoryAndData(period->FromSeconds(), period->ToSeconds()),
                       store->CountByDay(period->FromSeconds(), period->ToSeconds()));
        response.status = 200;
        if (json) response.set_content(RenderReportJson(figures), "application/json");
        else response.set_content(RenderReportHtml(figures), "text/html; charset=utf-8");
    } catch (const StoreError& error) {
        std::clog << "cannot read the report: " << error.what() << std::endl;
        AnswerText(response, 503, "The report cannot be read now.");
    }
}
