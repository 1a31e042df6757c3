// The JSON pieces the session and diff renderers share.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tracekit.h"

namespace tracekit::detail {

// One request with its decoded operation; `with_kind` adds "kind": "request" first.
nlohmann::ordered_json request_json(const session& s, const request& r, bool with_kind);

// Text of a JSON value; bytes that are not UTF-8 are replaced rather than thrown on.
std::string dump(const nlohmann::ordered_json& j, bool pretty);

}  // namespace tracekit::detail
