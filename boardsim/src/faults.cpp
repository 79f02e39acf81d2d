// Fault injection: the kinds of call that BOARDSIM_FAIL can make fail (and
// BOARDSIM_SIGNAL can send a signal at), the count of each kind's calls,
// and the error numbers and signals by the names that the settings take and
// the trace writes.
#include <cerrno>
#include <csignal>

#include "board.h"
#include "text.h"

namespace boardsim {
namespace {

// These must match the strings passed to injected_fault letter for letter, such as "spi-transfer"
// in write_device.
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

constexpr struct {
    int signal;
    const char* name;
} signal_names[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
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
    // The decimal fallback can be read back by parse_errno for numbers from 1 to 4095.
    return std::to_string(error);
}

int parse_errno(std::string_view text)
{
    for (const auto& e : error_names)
        if (text == e.name)
            return e.error;
    unsigned long long n = 0;
    // Zero is refused because injected_fault returns 0 for "no fault". "EIO" and "5" both give 5,
    // while "4096" gives -1.
    if (parse_number(text, n) && n > 0 && n < 4096)
        return static_cast<int>(n);
    return -1;
}

int parse_signal(std::string_view text)
{
    // Skipping three characters drops "SIG", so "TERM" matches too; every name in the table must
    // therefore begin with it.
    for (const auto& s : signal_names)
        if (text == s.name || text == s.name + 3)
            return s.signal;
    unsigned long long n = 0;
    if (parse_number(text, n) && n > 0 && n <= 64)
        return static_cast<int>(n);
    return -1;
}

std::string signal_name(int signal)
{
    for (const auto& s : signal_names)
        if (s.signal == signal)
            return s.name;
    return std::to_string(signal);
}

int injected_fault(const char* kind)
{
    Board& b = board();
    // A kind not seen before starts at 0, so its first call is number 1. Calls count even when no
    // rule names them, and both sorts of rule use the same number.
    unsigned n = ++b.calls[kind];
    for (const SignalRule& rule : b.signals) {
        if (rule.kind == kind && (n == rule.from || (rule.onwards && n > rule.from))) {
            note("signal %s #%u %s", kind, n, signal_name(rule.signal).c_str());
            // Every matching signal rule fires, ahead of any fault. A handler runs before raise
            // returns; without one, a signal such as SIGTERM ends the process here.
            std::raise(rule.signal);
        }
    }
    for (const FaultRule& rule : b.faults) {
        if (rule.kind != kind)
            continue;
        // The first matching rule decides the error, so the order of the rules counts. From 3,
        // calls 1 and 2 pass and call 3 fails; with onwards set, call 4 and later ones fail too.
        if (n == rule.from || (rule.onwards && n > rule.from)) {
            note("fault %s #%u %s", kind, n, errno_name(rule.error).c_str());
            return rule.error;
        }
    }
    return 0;
}

}  // namespace boardsim
