// fetchwright-events-load: sends real AddEvent requests, as the installer makes them, from
// many concurrent keep-alive clients, and prints how many were acknowledged, at what rate and
// with which answer times (one JSON line). Loopback only: it refuses any other host.
//
//   fetchwright-events-load --port N --key-file FILE [--clients 64] [--seconds 10]
//                           [--acknowledged-file FILE]   (the acknowledged txnids, one a line)
#include "EventBodies.h"
#include "Mac.h"
#include "Secrets.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The events of one successful run, in order (category, data).
const std::pair<const char*, const char*> kRun[] = {
    {"Installer started", ""},
    {"Windows Version", "Windows 7 x64 (4 cores) Service Pack 1.0"},
    {"Memory Amount", "4096 M"},
    {"Certificate installation succeeded", ""},
    {"Checking prerequisite", "Windows Installer 3.1"},
    {"Prerequisite is already installed", "Windows Installer 3.1"},
    {"All prerequisites are already installed", ""},
    {"ClickOnce Installation Started", ""},
    {"Application manifest downloaded", ""},
    {"Application files downloaded", ""},
    {"ClickOnce installer executed", "Status: success"},
    {"Installation succeeded", ""},
    {"Installer exited", ""},
};

// What one client thread records; main merges these only after every thread has ended.
struct ClientResult {
    std::vector<double> latenciesMs;   // of acknowledged requests
    std::vector<std::string> acknowledged;
    long sent = 0;
    std::map<int, long> refused;   // status (0: no answer) -> count
};

// Sends requests back to back on one keep-alive connection until the deadline and fills only its
// own result, so the threads share nothing but the read-only key and deadline.
void RunClient(int index, int port, const std::string& key, const std::string& run, Clock::time_point until,
               ClientResult& result)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);   // headers and body go out in separate writes
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    const httplib::Headers headers = {{"SOAPAction", "\"urn:EventsTrackerAction\""},
                                      {"User-Agent", "Kelvara Events Tracker"}};
    char txnid[32];
    for (unsigned long n = 0; Clock::now() < until; ++n) {
        // Each txnid is the run's eight hex digits, then the client's index byte, then the request
        // counter in ten hex digits, 20 characters in all: client 3's request 26 in run 1A2B3C4D
        // gives 1A2B3C4D03000000001A.
        std::snprintf(txnid, sizeof txnid, "%s%02X%010lX", run.c_str(), index & 0xFF, n);
        // The counter walks the thirteen events of kRun in a cycle, so every client repeats a
        // whole successful run's sequence.
        const auto& [category, data] = kRun[n % (sizeof kRun / sizeof kRun[0])];
        const std::string body = AddEventBody(category, data, txnid, ComputeMac(txnid, key));
        const auto start = Clock::now();
        const auto answer = client.Post("/WebService.php", headers, body, "text/xml; charset=utf-8");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++result.sent;
        // Only status 200 counts as acknowledged, and only then are its answer time and txnid
        // kept.
        if (answer && answer->status == 200) {
            result.latenciesMs.push_back(ms);
            result.acknowledged.emplace_back(txnid);
        } else {
            // Any other status is counted under its number, and a request with no answer at all
            // under 0.
            ++result.refused[answer ? answer->status : 0];
            if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(20));   // service gone: do not spin
        }
    }
}

// Takes the value at position p times the count, clamped to the last index: with 200 values, p
// 0.99 gives index 198. nth_element reorders values in place, which is why they are taken by
// reference. An empty set answers 0.
double Percentile(std::vector<double>& values, double p)
{
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0, clients = 64;
    double seconds = 10;
    std::string keyFile, acknowledgedFile;
    // Options are read as name and value pairs. A last name without a value is ignored, and a
    // repeated name keeps its later value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--port") port = std::stoi(value);
        else if (name == "--clients") clients = std::stoi(value);
        else if (name == "--seconds") seconds = std::stod(value);
        else if (name == "--key-file") keyFile = value;
        else if (name == "--acknowledged-file") acknowledgedFile = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    // Port and key file are required, and the run must last more than zero and at most 600
    // seconds.
    if (port <= 0 || keyFile.empty() || clients < 1 || seconds <= 0 || seconds > 600) {
        std::cerr << "usage: fetchwright-events-load --port N --key-file FILE [--clients 64] [--seconds 10 (at most 600)] "
                     "[--acknowledged-file FILE]\n";
        return 2;
    }
    const std::string key = ReadKeyFile(keyFile);
    char run[16];
    std::snprintf(run, sizeof run, "%08X", static_cast<unsigned>(std::random_device{}()));

    // One result slot per client, sized before any thread starts so that the references handed to
    // the threads stay valid.
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(RunClient, i, port, std::cref(key), std::string(run), until, std::ref(results[static_cast<size_t>(i)]));
    for (auto& thread : threads) thread.join();
    // Elapsed time runs until the last thread has been joined, and it is the divisor for the event
    // rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> latencies;
    long sent = 0, acknowledged = 0;
    std::map<int, long> refused;
    std::ofstream ackedStream;
    // Without --acknowledged-file the stream is never opened, and the txnid writes below have no
    // effect.
    if (!acknowledgedFile.empty()) ackedStream.open(acknowledgedFile);
    // Results are merged only after all threads are joined, so no locking is needed.
    for (const ClientResult& result : results) {
        latencies.insert(latencies.end(), result.latenciesMs.begin(), result.latenciesMs.end());
        sent += result.sent;
        acknowledged += static_cast<long>(result.acknowledged.size());
        for (const auto& [status, count] : result.refused) refused[status] += count;
        for (const std::string& txnid : result.acknowledged) ackedStream << txnid << "\n";
    }
    // Prints one JSON line. p50 and p99 come from Percentile, which reorders latencies. The
    // maximum is taken separately and is 0 when nothing was acknowledged.
    std::printf("{\"clients\": %d, \"seconds\": %.2f, \"sent\": %ld, \"acknowledged\": %ld, \"events_per_second\": %.0f, "
                "\"p50_ms\": %.2f, \"p99_ms\": %.2f, \"max_ms\": %.2f, \"refused\": {",
                clients, elapsed, sent, acknowledged, static_cast<double>(acknowledged) / elapsed,
                Percentile(latencies, 0.50), Percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    bool first = true;
    // Refusals print in ascending status order, as std::map keeps them, for example {"0": 5,
    // "503": 2}.
    for (const auto& [status, count] : refused) {
        std::printf("%s\"%d\": %ld", first ? "" : ", ", status, count);
        first = false;
    }
    std::printf("}}\n");
    return 0;
}
