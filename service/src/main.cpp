// fetchwright-events: receives the installer's events, keeps them, and shows where
// installations fail. See kUsage (CommandLine.cpp) and the README's section for the maker.
#include "CommandLine.h"
#include "Committer.h"
#include "ConnectionServer.h"
#include "OpenStore.h"
#include "Report.h"
#include "Routes.h"
#include "Secrets.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

namespace {

// One descriptor per connection: take what the system allows.
void RaiseDescriptorLimit()
{
    // Raises the soft open-file limit to the hard one; a failure is ignored and the old limit
    // stays.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int PrintReport(const Options& options)
{
    std::string reason;
    // The period comes from the given bounds and today's day; when none can be chosen, the reason
    // is printed and the exit code is 2.
    const auto period = ChoosePeriod(options.from, options.to, DayOf(std::time(nullptr)), reason);
    if (!period) {
        std::cerr << "fetchwright-events: " << reason << "\n";
        return 2;
    }
    // create is false here, unlike in Serve.
    const auto store = OpenStore(*ParseDatabaseUrl(options.database), false);
    std::cout << RenderReportText(MakeReport(*period, store->CountByCategoryAndData(period->FromSeconds(), period->ToSeconds()),
                                             store->CountByDay(period->FromSeconds(), period->ToSeconds())));
    return 0;
}

int HashPassword(const Options& options)
{
    std::string password;
    // Only the first line of standard input is the password; a trailing CR from a CRLF line is
    // dropped.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::cerr << "fetchwright-events: give the password on standard input\n";
        return 2;
    }
    std::cout << ReportPasswords::MakeLine(options.loginName, password) << "\n";
    return 0;
}

std::string Describe(const ListenAddress& address, int port)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

// The key signs every event: a file others may read gives it away.
void WarnIfReadableByOthers(const std::string& path)
{
    struct stat status{};
    // 077 covers the group and other permission bits; a failed stat gives no warning.
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0)
        std::clog << "warning: " << path << " may be read by other users (chmod 600 it)" << std::endl;
}

int Serve(const Options& options)
{
    // Both secret files are read before any socket is opened, so a bad file stops start-up with
    // its own error.
    const std::string key = ReadKeyFile(options.keyFile);
    WarnIfReadableByOthers(options.keyFile);
    std::unique_ptr<ReportPasswords> passwords;
    if (!options.passwordsFile.empty())
        passwords = std::make_unique<ReportPasswords>(ReportPasswords::Load(options.passwordsFile));
    const DatabaseUrl database = *ParseDatabaseUrl(options.database);

    // Signals are taken by the main thread alone, through sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread starts: new threads inherit this mask, so SIGTERM and SIGINT stay
    // pending until sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    RaiseDescriptorLimit();

    auto store = OpenStore(database, true);
    // The schema exists before the committer can write its first batch.
    store->CreateSchema();
    Committer committer(std::move(store), options.retentionDays);
    EventRoutes routes(key, passwords.get(), database, committer);

    ConnectionLimits limits;
    limits.maxConnections = options.maxConnections;
    ConnectionServer events(limits);
    routes.AddIngest(events);
    // The events listener also serves the report only when passwords are loaded and it listens on
    // loopback; otherwise the report needs its own listener.
    const bool reportWithEvents = passwords && options.listen.IsLoopback();
    if (reportWithEvents) routes.AddReport(events);
    events.Bind(options.listen.host, options.listen.port);

    std::unique_ptr<ConnectionServer> plainReport;
    std::unique_ptr<httplib::SSLServer> tlsReport;
    int reportPort = 0;
    if (options.reportListen && !options.tlsCertificate.empty()) {
        tlsReport = std::make_unique<httplib::SSLServer>(options.tlsCertificate.c_str(), options.tlsKey.c_str());
        if (!tlsReport->is_valid()) throw std::runtime_error("cannot use the TLS certificate and key");
        tlsReport->set_read_timeout(5, 0);
        tlsReport->set_keep_alive_timeout(5);
        routes.AddReport(*tlsReport);
        const ListenAddress& address = *options.reportListen;
        // Port 0 lets the system choose, and bind_to_any_port returns the port taken. For a named
        // port, a failed bind becomes -1, so both kinds of failure reach the check below.
        reportPort = address.port == 0 ? tlsReport->bind_to_any_port(address.host)
                                       : (tlsReport->bind_to_port(address.host, address.port) ? address.port : -1);
        if (reportPort <= 0) throw std::runtime_error("cannot listen on " + Describe(address, address.port));
    } else if (options.reportListen) {
        plainReport = std::make_unique<ConnectionServer>(limits);
        routes.AddReport(*plainReport);
        plainReport->Bind(options.reportListen->host, options.reportListen->port);
        // BoundPort gives the real port, also when 0 let the system choose.
        reportPort = plainReport->BoundPort();
    }

    std::cout << "database " << RedactedDatabaseUrl(options.database) << std::endl;
    std::cout << "listening on " << Describe(options.listen, events.BoundPort()) << std::endl;
    if (reportWithEvents) std::cout << "report on " << Describe(options.listen, events.BoundPort()) << std::endl;
    if (options.reportListen)
        std::cout << "report on " << (tlsReport ? "https://" : "") << Describe(*options.reportListen, reportPort) << std::endl;
    if (!passwords) std::cout << "no --passwords-file: the report is not served" << std::endl;
    else if (!reportWithEvents && !options.reportListen)
        std::cout << "the report is served only on a loopback address or over TLS: add --report-listen" << std::endl;
    // Printed last, after every bind has succeeded, so anything reading the output knows the ports
    // are open.
    std::cout << "ready" << std::endl;

    std::thread eventThread([&] { events.ServeConnections(); });
    std::thread reportThread([&] {
        if (plainReport) plainReport->ServeConnections();
        // This thread runs whichever report server exists and ends at once when there is none.
        if (tlsReport) tlsReport->listen_after_bind();
    });
    int signal = 0;
    // Blocks until SIGTERM or SIGINT. The servers are then stopped and both threads joined before
    // routes and the committer go out of scope.
    sigwait(&stopSignals, &signal);
    std::cout << "stopping" << std::endl;
    events.StopServing();
    if (plainReport) plainReport->StopServing();
    if (tlsReport) tlsReport->stop();
    eventThread.join();
    reportThread.join();
    return 0;   // the committer stores what is waiting as it goes
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto options = ParseCommandLine(argc, argv, error);
    if (!options) {
        std::cerr << "fetchwright-events: " << error << "\n" << kUsage;
        return 2;
    }
    try {
        switch (options->command) {
        case Options::Command::Help: std::cout << kUsage; return 0;
        // Exit codes: 0 on success, 2 for a bad command line or missing input, 1 for any
        // exception.
        case Options::Command::Report: return PrintReport(*options);
        case Options::Command::HashPassword: return HashPassword(*options);
        case Options::Command::Serve: return Serve(*options);
        }
    } catch (const std::exception& error) {
        std::cerr << "fetchwright-events: " << error.what() << "\n";
        return 1;
    }
    // Reached only when command holds none of the four values handled above.
    return 1;
}
