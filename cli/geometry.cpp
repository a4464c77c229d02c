#include "cli/geometry.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velkor::cli {

namespace {

// A decimal number: digits, one point, an exponent; no sign, no
// hexadecimal, no "inf" or "nan" (which strtod would take).
bool decimal(const std::string& text, double* value) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  if (text[0] == '+' || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

// A side of --size: up to 12 decimal digits, not 0.
bool side(const std::string& text, double* value) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<double>(std::stoll(text));
  return *value > 0;
}

}  // namespace

bool parseScale(const std::string& text, double* scale, std::string* why) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  // A percentage is read as its own decimal text with the point moved two
  // places (150% is read as 150e-2), so that 150% and 1.5 are the same
  // double. A number that carries an exponent already is not a percentage.
  bool ok = decimal(number, scale);
  if (ok && percent) ok = number.find_first_of("eE") == std::string::npos && decimal(number + "e-2", scale);
  if (!ok || !(*scale > 0)) {
    *why = "--scale must be a positive number such as 1.5 or a percentage such as 150% (it is \"" + text + "\").";
    return false;
  }
  return true;
}

bool parseSize(const std::string& text, pipeline::UpscaleRequest* request, std::string* why) {
  const bool forced = !text.empty() && text.back() == '!';
  const std::string box = forced ? text.substr(0, text.size() - 1) : text;
  const std::size_t x = box.find_first_of("xX");
  if (x == std::string::npos || box.find_first_of("xX", x + 1) != std::string::npos || box.size() == 1) {
    *why = "--size must be WIDTHxHEIGHT (fit within), WIDTHxHEIGHT! (exactly), WIDTHx or xHEIGHT (it is \"" + text +
           "\").";
    return false;
  }
  const std::string width = box.substr(0, x), height = box.substr(x + 1);
  if (forced && (width.empty() || height.empty())) {
    *why = "--size \"" + text + "\": the ! that forces both sides needs a width and a height.";
    return false;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double cols = nan, rows = nan;
  if (!width.empty() && !side(width, &cols)) {
    *why = "--size \"" + text + "\": the width must be a positive whole number of pixels (it is \"" + width + "\").";
    return false;
  }
  if (!height.empty() && !side(height, &rows)) {
    *why = "--size \"" + text + "\": the height must be a positive whole number of pixels (it is \"" + height + "\").";
    return false;
  }
  request->bySize = true;
  request->rows = rows;
  request->cols = cols;
  request->fit = !forced && !width.empty() && !height.empty();
  return true;
}

}  // namespace velkor::cli
