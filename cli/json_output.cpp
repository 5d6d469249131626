#include "cli/json_output.h"

#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"

Json& Json::Add(const std::string& key, double value, int decimals) {
  // Read back from its text, so that the line and the text output agree.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return Add(key, std::strtod(text, nullptr));
}

void Json::Print() const { OutputLine(JsonLine(object_)); }
