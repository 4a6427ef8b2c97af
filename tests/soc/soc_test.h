// Helpers of the SoC library tests: a booted board (the MMU view the libraries run in), the
// models by type, and the library error lines.
#pragma once
#include <string>

#include "common/image_test.h"

namespace soctest {

using qtest::model;

// "ERROR: <source> line <n>: <message>" as one log line.
inline std::string errorLine(const char16_t* source, int line, const std::string& message) {
    return "ERROR: " + kern::utf8(source) + " line " + std::to_string(line) + ": " + message;
}

// The log line that ends with `tail`, or "" when none does.
inline std::string lineEndingWith(const std::string& tail) {
    for (auto& l : kern::logLines())
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return l;
    return "";
}

using Booted = qtest::Booted;

}  // namespace soctest
