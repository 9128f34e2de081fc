// How long programming runs wait for the card, as the environment of either
// program (qvrload, qvr-card) asks: the defaults, or whole milliseconds from
// 1 to 3,600,000 in QVR_ANSWER_LIMIT_MS (each answer of the card) and
// QVR_RESTART_LIMIT_MS (the card's restart). Anything else there is ignored.
// Read once where a program starts, and handed to its runs.
#pragma once

#include "programming/run_engine.h"

namespace qvr {

inline constexpr const char* AnswerLimitVariable = "QVR_ANSWER_LIMIT_MS";
inline constexpr const char* RestartLimitVariable = "QVR_RESTART_LIMIT_MS";

RunLimits RunLimitsFromEnvironment();

}  // namespace qvr
