// Event data may hold paths inside a user's profile, whose folder is named after the user:
// that name is personal data the report does not need.
#pragma once

#include <string>

// text with the user-name part of every "<drive>:\Users\<name>" and
// "<drive>:\Documents and Settings\<name>" (any case, also "DOCUME~1" and forward slashes)
// replaced with "<user>".
std::string ScrubProfilePaths(const std::string& text);
