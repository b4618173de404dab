#pragma once

// The short, content-free name of a failure that usage events and activity summaries carry:
// "http_<status>" (with "/<code>" for the three upload problem codes), "decoding_failed",
// "invalid_url" or "invalid_response" for API client errors, and otherwise a fixed name for the
// error's type ("URLError", "CancellationError", ...; "Error" for a type not listed). The error's
// message is never used: it may hold what the user wrote or said.
//
// One table for every flow: a new error type that reaches a usage event gets its line here.

#include <exception>
#include <string>

namespace murla {

std::string usageErrorClass(const std::exception& error);
std::string usageErrorClass(const std::exception_ptr& error);

} // namespace murla
