#pragma once
// What every probe does last: writes its report, one JSON value, to the file its test named.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace qep::testing {

// Text the page gave that is not UTF-8 is written as U+FFFD rather than lose the whole report.
// A report that cannot be written is said on stderr; the test then finds none.
inline void write_report(const std::string& file, const nlohmann::json& report) {
  std::ofstream out(file);
  out << report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  if (!out.flush()) std::cerr << "could not write the report to " << file << '\n';
}

}  // namespace qep::testing
