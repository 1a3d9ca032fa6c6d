// fetchwright-events' command line.
#pragma once

#include <optional>
#include <string>

struct ListenAddress {
    std::string host;
    int port = 0;
    bool IsLoopback() const;
};

std::optional<ListenAddress> ParseListenAddress(const std::string& text);

struct Options {
    enum class Command { Serve, Report, HashPassword, Help } command = Command::Serve;
    ListenAddress listen{"127.0.0.1", 8080};
    std::optional<ListenAddress> reportListen;
    std::string database = "sqlite://events.db";   // in the working folder
    std::string keyFile;
    std::string passwordsFile;
    std::string tlsCertificate;
    std::string tlsKey;
    int retentionDays = 400;
    int maxConnections = 1024;
    std::string from, to;   // report
    std::string loginName;  // hash-password
};

extern const char* const kUsage;

// nullopt with error for a command line that cannot be followed.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error);
