#include "repair_tool/source/units/run_texts.h"

namespace quan {

std::string FillText(std::string pattern, std::initializer_list<std::string> values) {
  size_t at = 0;
  for (const std::string& v : values) {
    at = pattern.find("%s", at);
    pattern.replace(at, 2, v);
    at += v.size();
  }
  return pattern;
}

std::string LogDateTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  // The locale's short date and its time with seconds.
  std::strftime(text, sizeof text, "%x %X", &local);
  return text;
}

}  // namespace quan
