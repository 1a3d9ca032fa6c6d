// cpp-httplib's request handling behind our own connection loop. httplib's thread pool gives a
// connection a worker for as long as the client keeps it open and times out each read on its
// own, so a client that sends a byte now and then (slowloris) holds a worker indefinitely, and
// 64 keep-alive clients need 64 workers. Here every connection has its own thread (up to a
// limit), each request must arrive whole within a deadline from its first byte, an idle
// connection is closed after a while, and an error answer closes the connection after the
// rest of the request has been read away, so that the client sees the answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

struct ConnectionLimits {
    int maxConnections = 1024;
    std::chrono::milliseconds requestDeadline{10000};   // from a request's first byte to its end
    std::chrono::milliseconds idleTimeout{15000};       // between requests on one connection
    std::chrono::milliseconds writeTimeout{10000};      // for each write of an answer
    int maxRequestsPerConnection = 100000;
};

class ConnectionServer : public httplib::Server {
public:
    explicit ConnectionServer(ConnectionLimits limits = {});
    ~ConnectionServer() override;

    // Binds host:port (port 0: any free port); throws std::runtime_error when it cannot.
    void Bind(const std::string& host, int port);
    int BoundPort() const { return m_port; }
    // Accepts and serves until StopServing; returns once every connection has ended.
    void ServeConnections();
    // From any thread: stops accepting, ends every connection's wait for its next request.
    void StopServing();

private:
    void ServeConnection(int fd);
    static void* ConnectionThread(void* context);

    ConnectionLimits m_limits;
    int m_listener = -1;
    int m_wake = -1;   // eventfd that ends the accept loop
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_allClosed;
    std::set<int> m_connections;
};
