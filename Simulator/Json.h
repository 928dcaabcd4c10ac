// The JSON the control commands print (`list`, `show`), made with
// nlohmann-json; keys keep the order they are written in.
#pragma once

#include "KernelWire.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orletsim {

// Strings and numbers map to themselves, data to {"data": "<hex>"}, a real
// that is not finite to null.
nlohmann::ordered_json JsonOfValue(const kernelwire::Value& v);

// Text of j on one line. Strings that are not valid UTF-8 (a client's
// property names and values are bytes) get U+FFFD for each stray byte, so
// the output is always valid JSON.
std::string JsonText(const nlohmann::ordered_json& j);

}  // namespace orletsim
