/*
 * Runs each accepted connection on its own detached thread, which reads requests through
 * DeadlineStream and hands each one to httplib's process_request. A connection ends when the
 * client leaves, the connection goes idle, the request limit is reached or an answer has a status
 * of 400 or more. ServeConnections waits on the listening socket and on an eventfd that
 * StopServing writes to. The set of open descriptors, guarded by m_mutex, caps how many
 * connections are open. Each connection thread erases and closes its own descriptor, and the last
 * one wakes the accept loop waiting to return.
 */
#include "ConnectionServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The status of the last answer written on this thread, seen through the server's logger.
thread_local int t_lastStatus = 0;

// Clamps the time left to the range from 0 to 2^30 ms so that it fits poll's int timeout. A
// deadline already passed gives 0, and poll then only checks without waiting.
int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Returns true when poll reports the descriptor ready, which includes hangups and errors because
// revents is not checked; the following recv then sees the end or the error. An interrupted poll
// is retried with the whole timeout again.
bool WaitFor(int fd, short events, int milliseconds)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// A connection's bytes, read through a buffer, with the request's deadline on every read.
class DeadlineStream final : public httplib::Stream {
public:
    // Only a reference to the limits is kept, so they must outlive the stream; the server's own
    // m_limits does.
    DeadlineStream(int fd, const ConnectionLimits& limits) : m_fd(fd), m_limits(limits) {}

    // True once a request's first bytes are here; false after the idle time or at the end.
    bool WaitForRequest()
    {
        // Bytes left over from the previous request, such as a pipelined one, count as a new
        // request at once without waiting.
        if (m_begin < m_end) return true;
        if (!WaitFor(m_fd, POLLIN, static_cast<int>(m_limits.idleTimeout.count()))) return false;
        // Poll has just reported the socket readable, so Fill(0) does not wait; an orderly close
        // gives 0 and ends the connection.
        return Fill(0) > 0;
    }
    // Every read of the request measures against this one deadline, so a client trickling bytes
    // cannot stretch the request beyond requestDeadline.
    void StartDeadline() { m_deadline = Clock::now() + m_limits.requestDeadline; }

    // Buffered bytes make the stream readable at once; otherwise the wait lasts only until the
    // request's deadline.
    bool is_readable() const override { return m_begin < m_end || WaitFor(m_fd, POLLIN, MillisecondsUntil(m_deadline)); }
    bool is_writable() const override { return WaitFor(m_fd, POLLOUT, static_cast<int>(m_limits.writeTimeout.count())); }

    ssize_t read(char* ptr, size_t size) override
    {
        // Refills only when the buffer is empty. Once the deadline has passed, Fill polls with 0
        // and fails unless bytes are already waiting.
        if (m_begin == m_end && Fill(MillisecondsUntil(m_deadline)) <= 0) return -1;
        const size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        return static_cast<ssize_t>(n);
    }

    // Loops until every byte is sent, and each wait for writability gets the full writeTimeout on
    // its own. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override
    {
        size_t written = 0;
        while (written < size) {
            if (!is_writable()) return -1;
            const ssize_t n = ::send(m_fd, ptr + written, size - written, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return -1;
            written += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(written);
    }

    // No address is kept or told: the service stores nothing about its senders.
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip.clear(); port = 0; }
    // The local address is withheld as well.
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip.clear(); port = 0; }
    socket_t socket() const override { return m_fd; }

private:
    // Resets the buffer to what one recv gave. On a timeout, an error or the end, nothing is
    // buffered and the result is -1 or 0.
    ssize_t Fill(int waitMilliseconds)
    {
        if (!WaitFor(m_fd, POLLIN, waitMilliseconds)) return -1;
        ssize_t n;
        do n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        while (n < 0 && errno == EINTR);
        m_begin = 0;
        m_end = n > 0 ? static_cast<size_t>(n) : 0;
        return n;
    }

    int m_fd;
    const ConnectionLimits& m_limits;
    Clock::time_point m_deadline = Clock::now();
    char m_buffer[16384];
    size_t m_begin = 0, m_end = 0;
};

// Half-closes and reads away what the client still sends (the rest of a body refused before
// it was read) for a short while: closing with unread bytes would reset the connection and
// could destroy the answer before the client reads it.
void FinishGracefully(int fd)
{
    ::shutdown(fd, SHUT_WR);
    // Draining stops after 2 seconds, after 64 MiB, or when the client closes.
    const auto until = Clock::now() + std::chrono::seconds(2);
    char sink[65536];
    size_t drained = 0;
    while (drained < (64u << 20) && WaitFor(fd, POLLIN, MillisecondsUntil(until))) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
}

// Made on the heap by the accept loop and owned by the new thread, which frees it in
// ConnectionThread.
struct ConnectionStart {
    ConnectionServer* server;
    int fd;
};

}  // namespace

// The logger stores each answer's status in the thread_local, so ServeConnection can read the
// status of the answer just written on its own thread.
ConnectionServer::ConnectionServer(ConnectionLimits limits) : m_limits(limits)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) throw std::runtime_error("cannot make an eventfd");
    set_logger([](const httplib::Request&, const httplib::Response& response) { t_lastStatus = response.status; });
    // What the Keep-Alive header of each answer announces.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.idleTimeout).count());
    set_keep_alive_max_count(static_cast<size_t>(m_limits.maxRequestsPerConnection));
}

// Connection sockets are not closed here; each connection thread closes its own.
ConnectionServer::~ConnectionServer()
{
    if (m_listener >= 0) ::close(m_listener);
    ::close(m_wake);
}

// Only the first address that getaddrinfo returns is used; an empty host with AI_PASSIVE binds the
// wildcard address.
void ConnectionServer::Bind(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve the listen address " + host);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + why);
    }
    // The port is read back from the socket, so binding port 0 reports the port the system chose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    m_listener = fd;
}

void ConnectionServer::ServeConnections()
{
    pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
    while (!m_stopping) {
        // A poll error other than EINTR ends the accept loop.
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
        // StopServing's write to the eventfd wakes the poll. The eventfd is never read, so it
        // stays readable afterwards.
        if (m_stopping) break;
        if (!(waits[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: let the others finish before accepting again.
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // A connection over the limit is closed at once without an answer.
            if (static_cast<int>(m_connections.size()) >= m_limits.maxConnections) {
                ::close(fd);
                continue;
            }
            m_connections.insert(fd);
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 1 << 20);
        pthread_t thread;
        auto* start = new ConnectionStart{this, fd};
        // When the thread cannot be started, the descriptor is taken out of the set again so that
        // the final wait does not block on it.
        if (pthread_create(&thread, &attributes, &ConnectionServer::ConnectionThread, start) != 0) {
            delete start;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.erase(fd);
            ::close(fd);
        }
        pthread_attr_destroy(&attributes);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Shutting down the read side makes every connection's pending wait and recv see the end, so
    // its thread finishes its loop.
    for (const int fd : m_connections) ::shutdown(fd, SHUT_RD);
    // Each connection thread erases its descriptor under the same lock, and the last one notifies.
    m_allClosed.wait(lock, [&] { return m_connections.empty(); });
}

void ConnectionServer::StopServing()
{
    // The flag is set before the eventfd write, so the woken accept loop sees it.
    m_stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void* ConnectionServer::ConnectionThread(void* context)
{
    // Takes ownership of the start record, so it is freed however ServeConnection ends.
    const std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(context));
    start->server->ServeConnection(start->fd);
    return nullptr;
}

void ConnectionServer::ServeConnection(int fd)
{
    {
        DeadlineStream stream(fd, m_limits);
        for (int served = 0; !m_stopping && stream.WaitForRequest(); ++served) {
            stream.StartDeadline();
            // Example: with maxRequestsPerConnection 100000, the request at served 99999 is passed
            // as the last one, so its answer closes the connection.
            const bool lastOne = served + 1 >= m_limits.maxRequestsPerConnection;
            bool clientClosed = false;
            // Reset so that a request whose answer never reached the logger reads as status 0, not
            // the previous one.
            t_lastStatus = 0;
            const bool answered = process_request(stream, lastOne, clientClosed, [](httplib::Request&) {});
            // An error answer ends the connection; FinishGracefully then reads away whatever body
            // the error left unread.
            if (!answered || clientClosed || lastOne || t_lastStatus >= 400) break;
        }
    }
    FinishGracefully(fd);
    // Closed under the lock: StopServing never shuts down a number that has been given again.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(fd);
    ::close(fd);
    // Wakes ServeConnections, which waits for the set to be empty.
    if (m_connections.empty()) m_allClosed.notify_all();
}
