/*
 * Dumps without indentation, hence one line, replacing invalid UTF-8 instead of throwing.
 */
#include "files/json_line.h"

std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
