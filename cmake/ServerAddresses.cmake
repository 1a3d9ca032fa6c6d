# The built-in server addresses, and the key that signs the events sent to one of them. A
# release build sets the maker's real servers here; at run time nothing is configurable. Each download server is a URL, "http://" or "https://" and the
# host (a port may follow); the paths it must serve stay the same whatever the scheme. Plain
# HTTP stays the default, and a host alone (FETCHWRIGHT_DOWNLOAD_HOST, FETCHWRIGHT_MICROSOFT_HOST)
# still means http:// and that host.
#
# Sets FETCHWRIGHT_DOWNLOAD_URL_EFFECTIVE and FETCHWRIGHT_MICROSOFT_URL_EFFECTIVE (no closing
# slash), and FETCHWRIGHT_DOWNLOAD_SERVER_HOST and FETCHWRIGHT_MICROSOFT_SERVER_HOST (the host
# names alone, under which the build lays out the fake packages).

set(FETCHWRIGHT_DOWNLOAD_URL "" CACHE STRING
    "URL of the maker's download server, such as https://download.kelvara.com (empty: http:// and FETCHWRIGHT_DOWNLOAD_HOST)")
set(FETCHWRIGHT_DOWNLOAD_HOST "download.kelvara.example" CACHE STRING
    "Host of the maker's download server over plain HTTP, when FETCHWRIGHT_DOWNLOAD_URL is empty")
set(FETCHWRIGHT_MICROSOFT_URL "" CACHE STRING
    "URL of Microsoft's download server (.NET Framework package; empty: http:// and FETCHWRIGHT_MICROSOFT_HOST)")
set(FETCHWRIGHT_MICROSOFT_HOST "download.microsoft.com" CACHE STRING
    "Host of Microsoft's download server over plain HTTP, when FETCHWRIGHT_MICROSOFT_URL is empty")
set(FETCHWRIGHT_EVENTS_URL "http://events.kelvara.example/WebService.php" CACHE STRING
    "URL of the event-tracking web service (http or https)")

# fetchwright_server_url(<prefix> <setting name>): <prefix>_URL_EFFECTIVE and <prefix>_SERVER_HOST
# from the URL setting, or from http:// and the host setting when the URL is empty.
function(fetchwright_server_url prefix)
  set(url "${FETCHWRIGHT_${prefix}_URL}")
  if(url STREQUAL "")
    set(url "http://${FETCHWRIGHT_${prefix}_HOST}")
  endif()
  string(REGEX REPLACE "/+$" "" url "${url}")
  if(NOT url MATCHES "^https?://([A-Za-z0-9][A-Za-z0-9.-]*)(:[0-9]+)?$")
    message(FATAL_ERROR "FETCHWRIGHT_${prefix}_URL (or _HOST): \"${url}\" is not http:// or https:// followed by "
                        "a host name and, if need be, a port")
  endif()
  set(FETCHWRIGHT_${prefix}_SERVER_HOST ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(FETCHWRIGHT_${prefix}_URL_EFFECTIVE ${url} PARENT_SCOPE)
endfunction()

fetchwright_server_url(DOWNLOAD)
fetchwright_server_url(MICROSOFT)
if(NOT FETCHWRIGHT_EVENTS_URL MATCHES "^https?://[A-Za-z0-9][A-Za-z0-9.-]*(:[0-9]+)?/")
  message(FATAL_ERROR "FETCHWRIGHT_EVENTS_URL: \"${FETCHWRIGHT_EVENTS_URL}\" is not an http:// or https:// URL with a path")
endif()

# The key that signs every event (the mac); the maker's event service reads the same key from
# its --key-file. The default is the demo key: a release sets its own secret.
set(FETCHWRIGHT_EVENTS_KEY "Pq7wLm2XvB9hTz4NcR8yKd" CACHE STRING
    "Shared key of the events' mac (16 to 128 characters: letters, digits and . _ ~ + / = - : @)")
if(NOT FETCHWRIGHT_EVENTS_KEY MATCHES "^[A-Za-z0-9._~+/=:@-]+$")
  message(FATAL_ERROR "FETCHWRIGHT_EVENTS_KEY may hold only letters, digits and . _ ~ + / = - : @")
endif()
string(LENGTH "${FETCHWRIGHT_EVENTS_KEY}" fetchwright_events_key_length)
if(fetchwright_events_key_length LESS 16 OR fetchwright_events_key_length GREATER 128)
  message(FATAL_ERROR "FETCHWRIGHT_EVENTS_KEY must be 16 to 128 characters long")
endif()
