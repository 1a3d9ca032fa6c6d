// The service's answers: the installer's events in, the report out.
#pragma once

#include "Committer.h"
#include "DatabaseUrl.h"
#include "Secrets.h"

#include <httplib.h>

#include <string>

class EventRoutes {
public:
    EventRoutes(std::string key, const ReportPasswords* passwords, DatabaseUrl database, Committer& committer);

    // POST /WebService.php, and GET /healthz for a load balancer.
    void AddIngest(httplib::Server& server);
    // GET / and GET /report.json, behind HTTP Basic login.
    void AddReport(httplib::Server& server);

private:
    void Ingest(const httplib::Request& request, httplib::Response& response);
    void Report(const httplib::Request& request, httplib::Response& response, bool json);

    std::string m_key;
    const ReportPasswords* m_passwords;
    DatabaseUrl m_database;
    Committer& m_committer;
};
