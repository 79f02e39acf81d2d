// Fault injection: the kinds of call that BOARDSIM_FAIL can make fail, the
// count of each kind's calls, and the error numbers by the names that the
// setting takes and the trace writes.
#include <cerrno>

#include "board.h"
#include "text.h"

namespace boardsim {
namespace {

constexpr std::string_view fault_kinds[] = {
    "spi-open",     "spi-speed", "spi-mode", "spi-bits", "spi-transfer", "gpio-open",
    "gpio-request", "gpio-set",  "gpio-get", "mem-open", "mem-mmap",     "alloc",
};

constexpr struct {
    int error;
    const char* name;
} error_names[] = {
    {EPERM, "EPERM"},           {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},           {EIO, "EIO"},
    {ENXIO, "ENXIO"},           {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"},         {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},         {EFAULT, "EFAULT"},
    {EBUSY, "EBUSY"},           {ENODEV, "ENODEV"},
    {EINVAL, "EINVAL"},         {ENOSPC, "ENOSPC"},
    {ENOTTY, "ENOTTY"},         {EROFS, "EROFS"},
    {EMSGSIZE, "EMSGSIZE"},     {ETIMEDOUT, "ETIMEDOUT"},
    {EOPNOTSUPP, "EOPNOTSUPP"}, {EPROTO, "EPROTO"},
    {ESHUTDOWN, "ESHUTDOWN"},   {EOVERFLOW, "EOVERFLOW"},
};

}  // namespace

bool is_fault_kind(std::string_view kind)
{
    for (std::string_view known : fault_kinds)
        if (known == kind)
            return true;
    return false;
}

std::string errno_name(int error)
{
    for (const auto& e : error_names)
        if (e.error == error)
            return e.name;
    return std::to_string(error);
}

int parse_errno(std::string_view text)
{
    for (const auto& e : error_names)
        if (text == e.name)
            return e.error;
    unsigned long long n = 0;
    if (parse_number(text, n) && n > 0 && n < 4096)
        return static_cast<int>(n);
    return -1;
}

int injected_fault(const char* kind)
{
    Board& b = board();
    unsigned n = ++b.calls[kind];
    for (const FaultRule& rule : b.faults) {
        if (rule.kind != kind)
            continue;
        if (n == rule.from || (rule.onwards && n > rule.from)) {
            note("fault %s #%u %s", kind, n, errno_name(rule.error).c_str());
            return rule.error;
        }
    }
    return 0;
}

}  // namespace boardsim
