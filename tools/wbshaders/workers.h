// How many worker threads the batch commands start.
#pragma once

namespace wbshaders {

// The count used when no --jobs option is given; always at least 1. WBSHADERS_JOBS may name a
// positive count or "all" (every logical processor); otherwise the processors this process may
// run on, capped at the hardware concurrency.
unsigned defaultWorkerCount();

}  // namespace wbshaders
