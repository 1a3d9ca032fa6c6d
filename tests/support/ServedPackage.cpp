/*
 * Serves a package from a loopback HTTP server with the user's proxy pointed at it, then runs the
 * prerequisite's own Download.
 */
#include "support/ServedPackage.h"

#include "support/FakePackages.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedInternetProxy.h"

bool DownloadServedPackage(CPrerequisite& prerequisite, const std::string* body)
{
    const std::wstring url = prerequisite.m_strUrl.GetString();
    const std::string place(url.begin() + 7, url.end());   // after "http://"
    const size_t slash = place.find('/');
    LoopbackHttpServer server;
    const ScopedInternetProxy proxy(server.Port());
    LoopbackHttpServer::Response response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = body ? *body : FakePackageBytes(prerequisite.m_strUrl);
    server.Respond(place.substr(0, slash), place.substr(slash), response);
    return prerequisite.Download();
}
