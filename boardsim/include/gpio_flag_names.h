// The names of the GPIO line flags of the version 2 character device
// interface, as the simulated board's trace and the emulated board's line
// reports write them.
#pragma once

#include <linux/gpio.h>

#include <cstdint>
#include <string>

namespace boardsim {

// The names of the flags set in `flags`, in the order of their bits, joined by
// `separator`; "none" when no flag is set.
inline std::string gpio_flag_names(std::uint64_t flags, char separator)
{
    static constexpr struct {
        std::uint64_t flag;
        const char* name;
    } names[] = {
        {GPIO_V2_LINE_FLAG_USED, "used"},
        {GPIO_V2_LINE_FLAG_ACTIVE_LOW, "active-low"},
        {GPIO_V2_LINE_FLAG_INPUT, "input"},
        {GPIO_V2_LINE_FLAG_OUTPUT, "output"},
        {GPIO_V2_LINE_FLAG_EDGE_RISING, "edge-rising"},
        {GPIO_V2_LINE_FLAG_EDGE_FALLING, "edge-falling"},
        {GPIO_V2_LINE_FLAG_OPEN_DRAIN, "open-drain"},
        {GPIO_V2_LINE_FLAG_OPEN_SOURCE, "open-source"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "pull-up"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, "pull-down"},
        {GPIO_V2_LINE_FLAG_BIAS_DISABLED, "bias-disabled"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME, "clock-realtime"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE, "clock-hte"},
    };
    std::string text;
    for (const auto& n : names) {
        if ((flags & n.flag) == 0)
            continue;
        if (!text.empty())
            text += separator;
        text += n.name;
    }
    return text.empty() ? "none" : text;
}

}  // namespace boardsim
