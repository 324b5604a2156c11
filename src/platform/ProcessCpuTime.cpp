/*
 * Reads the process-wide CPU clock and joins seconds and nanoseconds into one double.
 */
#include "platform/ProcessCpuTime.h"

#include <time.h>

double processCpuSeconds() noexcept
{
    timespec t {};
    if (::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
