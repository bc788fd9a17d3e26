// What the core needs from the port: console output and a clock. The port
// layer implements these over the operating-system services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Raw console output, bytes as given.
void vl_hal_stdout_tx_strn(const char *str, size_t len);
inline void vl_hal_stdout_tx_str(const char *str) { vl_hal_stdout_tx_strn(str, strlen(str)); }
// Console output with "\n" sent as "\r\n".
void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len);
uint64_t vl_hal_ticks_ms();
// Console input: waits for the next received byte and returns it (0..255),
// or -1 when the input has ended (only the simulator's input can end).
int vl_hal_stdin_rx_chr();
// Whether a received byte is waiting.
bool vl_hal_stdin_rx_any();
