#pragma once

// The Linux clipboard offers its formats as MIME types and X selection targets ("text/html",
// "UTF8_STRING", "image/png"), while the flavour inventory classifies the type identifiers of
// the capture vocabulary ("public.html", "public.utf8-plain-text", "public.png"). This table is
// the one place where the first become the second, so the platform reader stays free of policy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The type identifier a clipboard target stands for:
// - well-known formats map to their identifier (every plain-text target to one identifier, so
//   that the copies of one text count as one flavour);
// - vendor formats ("application/x-…", "application/vnd.…", "x-special/…", targets outside the
//   standard MIME top-level types, bare atoms) are private to the application that offered them
//   and become "dyn." identifiers, which classify as private;
// - other standard MIME types pass through lower-cased, without parameters;
// - the selection protocol's own targets ("TARGETS", "TIMESTAMP", "MULTIPLE", …) and blank
//   names are no format at all: nothing.
std::optional<std::string> typeIdentifierForMimeType(std::string_view mimeType);

// The identifiers of a list of targets, in order, without the targets that are no format.
std::vector<std::string> typeIdentifiersForMimeTypes(const std::vector<std::string>& mimeTypes);

} // namespace murla
