// One packaging job, from its request to the finished output: the front
// ends (the window's Worker, quillon-cli, the tests) call this alike.
#pragma once

#include "jobreport.h"
#include "jobrequest.h"

namespace quillon {

// Runs the whole job on the calling thread, reporting through `report`. True
// when the output was written; every failure has logged its line first.
bool runPackagingJob(const JobRequest &request, const JobReport &report);

} // namespace quillon
