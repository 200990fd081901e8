// How a packaging job reports: its log lines and progress values, in the
// order they happen.
#pragma once

#include "jobprogress.h"
#include "resedit.h"

#include <functional>

namespace quillon {

struct JobReport
{
    LogLine log;                             // one log line
    std::function<void(int value)> progress; // a new progress value, 0 to 100
};

} // namespace quillon
