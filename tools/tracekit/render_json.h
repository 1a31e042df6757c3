// The JSON pieces the session and diff renderers share.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tracekit.h"

namespace tracekit::detail {

// One request with its decoded operation; `with_kind` adds "kind": "request" first.
nlohmann::ordered_json request_json(source_kind source, const request& r, bool with_kind);

// Text of a JSON value, ending in a line break; bytes that are not UTF-8 are replaced rather than
// thrown on.
std::string dump(const nlohmann::ordered_json& j, bool pretty);
// The same on one line, without the line break.
std::string compact(const nlohmann::ordered_json& j);

}  // namespace tracekit::detail
