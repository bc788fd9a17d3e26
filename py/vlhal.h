// What the core needs from the port: console output and a clock. The port
// layer implements these over the operating-system services.
#pragma once

#include <cstddef>
#include <cstdint>

// Raw console output, bytes as given.
void vl_hal_stdout_tx_strn(const char *str, size_t len);
// Console output with "\n" sent as "\r\n".
void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len);
uint64_t vl_hal_ticks_ms();
