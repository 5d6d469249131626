#pragma once
// orvel-cli's results with --json: one object a line on standard output.
#include <string>

#include "files/json_line.h"

// One JSON object, built field by field, keys in the order they are added.
class Json {
 public:
  // A text, a whole number, a bool, or a JSON value (a list of objects).
  template <typename T>
  Json& Add(const std::string& key, const T& value) {
    object_[key] = value;
    return *this;
  }
  // value rounded to as many decimals as its text shows (seconds to 1).
  Json& Add(const std::string& key, double value, int decimals);
  Json& AddNull(const std::string& key) { return Add(key, nullptr); }
  // value, or null when it is empty (a cause or an error there is none of).
  Json& AddOrNull(const std::string& key, const std::string& value) {
    return value.empty() ? AddNull(key) : Add(key, value);
  }
  const nlohmann::ordered_json& Value() const { return object_; }
  // Prints it on standard output, on one line.
  void Print() const;

 private:
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};
