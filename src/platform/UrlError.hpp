#pragma once

// A failure of the network transport itself: no connection, name lookup, TLS, time-out,
// cancellation, a dropped connection. The numeric codes are the ones the desktop's URL loading
// has always used, so diagnostics and the callers' classifications (retry or not, restart a
// download or not) read the same everywhere.
//
// Cancellation is its own code, distinct from a time-out: a transfer stopped because its task was
// cancelled ends with `cancelled`; one that ran out of time (idle time-out or a caller's deadline)
// ends with `timedOut`.

#include "base/Enum.hpp"

#include <array>
#include <exception>
#include <string>

namespace murla {

class UrlError : public std::exception {
public:
    enum class Case : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        cannotDecodeRawData = -1015,
        cannotDecodeContentData = -1016,
        cannotParseResponse = -1017,
        fileDoesNotExist = -1100,
        noPermissionsToReadFile = -1102,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        cannotWriteToFile = -3003,
    };

    // The domain that log lines and diagnostics name for these errors.
    static constexpr const char* kDomain = "URLError";

    explicit UrlError(Case errorCase);

    Case errorCase() const { return case_; }
    int code() const { return static_cast<int>(case_); }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const UrlError& other) const { return case_ == other.case_; }

private:
    Case case_;
    std::string message_;
};

template <> struct EnumTable<UrlError::Case> {
    using C = UrlError::Case;
    static constexpr std::array entries{
        EnumEntry{C::unknown, "unknown"},
        EnumEntry{C::cancelled, "cancelled"},
        EnumEntry{C::badURL, "bad URL"},
        EnumEntry{C::timedOut, "timed out"},
        EnumEntry{C::unsupportedURL, "unsupported URL"},
        EnumEntry{C::cannotFindHost, "cannot find host"},
        EnumEntry{C::cannotConnectToHost, "cannot connect to host"},
        EnumEntry{C::networkConnectionLost, "network connection lost"},
        EnumEntry{C::dnsLookupFailed, "DNS lookup failed"},
        EnumEntry{C::httpTooManyRedirects, "too many redirects"},
        EnumEntry{C::resourceUnavailable, "resource unavailable"},
        EnumEntry{C::notConnectedToInternet, "not connected to the internet"},
        EnumEntry{C::badServerResponse, "bad server response"},
        EnumEntry{C::userAuthenticationRequired, "user authentication required"},
        EnumEntry{C::cannotDecodeRawData, "cannot decode raw data"},
        EnumEntry{C::cannotDecodeContentData, "cannot decode content data"},
        EnumEntry{C::cannotParseResponse, "cannot parse response"},
        EnumEntry{C::fileDoesNotExist, "file does not exist"},
        EnumEntry{C::noPermissionsToReadFile, "no permission to read the file"},
        EnumEntry{C::dataLengthExceedsMaximum, "data length exceeds maximum"},
        EnumEntry{C::secureConnectionFailed, "secure connection failed"},
        EnumEntry{C::serverCertificateUntrusted, "server certificate untrusted"},
        EnumEntry{C::cannotWriteToFile, "cannot write to file"},
    };
};

// What a person reads: a sentence as the desktop's own network errors put it, never the code
// (the code goes to the "network" log line of the transfer).
inline const char* urlErrorDescription(UrlError::Case errorCase) {
    using C = UrlError::Case;
    switch (errorCase) {
    case C::cancelled:
        return "The network request was cancelled.";
    case C::badURL:
    case C::unsupportedURL:
        return "The server address is not valid.";
    case C::timedOut:
        return "The server did not answer in time. Check your connection and try again.";
    case C::cannotFindHost:
    case C::dnsLookupFailed:
        return "The server could not be found. Check your connection and try again.";
    case C::cannotConnectToHost:
        return "Could not connect to the server. Check your connection and try again.";
    case C::networkConnectionLost:
        return "The network connection was lost. Check your connection and try again.";
    case C::notConnectedToInternet:
        return "No network connection. Check your connection and try again.";
    case C::httpTooManyRedirects:
        return "The server redirected the request too many times.";
    case C::resourceUnavailable:
        return "The requested resource is not available.";
    case C::badServerResponse:
    case C::cannotDecodeRawData:
    case C::cannotDecodeContentData:
    case C::cannotParseResponse:
        return "The server's answer could not be read.";
    case C::userAuthenticationRequired:
        return "The server asked for authentication.";
    case C::fileDoesNotExist:
        return "The file does not exist.";
    case C::noPermissionsToReadFile:
        return "The file could not be read: permission denied.";
    case C::dataLengthExceedsMaximum:
        return "The server sent more data than expected.";
    case C::secureConnectionFailed:
        return "A secure connection to the server could not be made.";
    case C::serverCertificateUntrusted:
        return "The server's certificate is not trusted.";
    case C::cannotWriteToFile:
        return "The file could not be written.";
    case C::unknown:
        break;
    }
    return "The network request failed. Check your connection and try again.";
}

inline UrlError::UrlError(Case errorCase)
    : case_(errorCase), message_(urlErrorDescription(errorCase)) {}

} // namespace murla
