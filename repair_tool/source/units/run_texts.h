// The texts of the run's log lines: patterns with "%s" places and the date and
// time its titles show.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>

namespace quan {

// `pattern` with each "%s" replaced by the next of `values`, in order.
std::string FillText(std::string pattern, std::initializer_list<std::string> values);

// The current local date and time as the log's titles show it.
std::string LogDateTime(std::time_t when = std::time(nullptr));

}  // namespace quan
