#include "platform/WaitableWord.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
long futex (std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* timeout) noexcept
{
    // std::atomic<uint32_t> is a plain 32-bit word on Linux: the kernel may look at it.
    return ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), operation, value, timeout, nullptr, 0);
}
}

std::uint32_t WaitableWord::advance() noexcept
{
    const auto next = word.fetch_add (1, std::memory_order_seq_cst) + 1;
    if (sleeping.load (std::memory_order_seq_cst) > 0)
        wakeAll();
    return next;
}

void WaitableWord::waitWhileEqual (std::uint32_t expected, int timeoutMs) noexcept
{
    sleeping.fetch_add (1, std::memory_order_seq_cst);
    if (word.load (std::memory_order_seq_cst) == expected)
    {
        const timespec timeout { timeoutMs / 1000, (long) (timeoutMs % 1000) * 1000000L };
        // The kernel compares the word with expected again before sleeping, so an
        // advance between the load above and this call is not missed.
        futex (word, FUTEX_WAIT_PRIVATE, expected, timeoutMs >= 0 ? &timeout : nullptr);
    }
    sleeping.fetch_sub (1, std::memory_order_seq_cst);
}

void WaitableWord::wakeAll() noexcept
{
    futex (word, FUTEX_WAKE_PRIVATE, (std::uint32_t) INT_MAX, nullptr);
}
