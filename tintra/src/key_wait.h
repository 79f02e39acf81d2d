// Key-wait mode: register stores through /dev/mem, then a wait on a GPIO
// input line until the key pulls it low (or, active-high, drives it high).
#pragma once

#include <cstddef>
#include <cstdint>

#include "key_wait_args.h"

namespace tintra {

// Bytes to map for a 4-byte store at in-page offset `offset`: one 4096-byte
// page, or two when the store crosses into the next page.
std::size_t poke_map_length(std::uint32_t offset);

// Stores `value` at physical `address` through /dev/mem, which it opens and
// closes again. Returns 0, or -1 after reporting the failure.
int poke_register(std::uint32_t address, std::uint32_t value);

// The whole key-wait mode for checked arguments and options: the stores in
// order, then the wait on the request's line. Returns the exit status:
// exit_ok when the key is pressed, exit_key_timeout when the options' time
// ran out first, exit_device_failure after reporting a device failure.
int run_key_wait(const KeyWaitRequest& request, const KeyLineOptions& options);

}  // namespace tintra
