#pragma once

// Processor time this process has used so far, all its threads together, in seconds
// (CLOCK_PROCESS_CPUTIME_ID); 0 when the clock cannot be read.
double processCpuSeconds() noexcept;
