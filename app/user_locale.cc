#include "app/user_locale.h"

#include <clocale>

namespace quan {

void UseUserLocale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace quan
