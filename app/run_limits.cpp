#include "app/run_limits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qvr {
namespace {

constexpr long long LongestLimitMs = 3600000;

std::chrono::milliseconds LimitFromEnvironment(const char* variable, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  const char* end = text + std::strlen(text);
  long long value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  // Any text that is not wholly a number from 1 to LongestLimitMs falls back. For example, "250"
  // gives 250 ms, while "250ms", "0" and "7200000" each keep the default.
  if (error != std::errc{} || stop != end || value < 1 || value > LongestLimitMs) return fallback;
  return std::chrono::milliseconds(value);
}

}  // namespace

RunLimits RunLimitsFromEnvironment() {
  return {.answer = LimitFromEnvironment(AnswerLimitVariable, DefaultAnswerLimit),
          .restart = LimitFromEnvironment(RestartLimitVariable, DefaultRestartLimit)};
}

}  // namespace qvr
