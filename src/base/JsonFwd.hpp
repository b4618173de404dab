#pragma once

// The names a header needs to declare a record's JSON coding without parsing nlohmann/json:
//     OrderedJson toJson(const Record&);
//     void fromJson(const JsonReader&, Record&);
// The .cpp file that defines them, and every caller that builds or reads a document, includes
// base/Json.hpp.

#include <nlohmann/json_fwd.hpp>

namespace murla {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class JsonReader;

} // namespace murla
