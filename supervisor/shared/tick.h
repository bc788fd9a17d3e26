// Supervisor time: raw ticks of 1/1024 s from start-up, millisecond clocks,
// the counted 1 ms tick callback, and the delay that keeps background work
// running while it waits.
#pragma once

#include <cstdint>

// Raw ticks (1/1024 s) since start-up; *subticks (1/32768 s within the
// tick, 0..31) when not null.
uint64_t port_get_raw_ticks(uint8_t *subticks);
uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();

// Counted requests for the 1 ms tick callback.
void supervisor_enable_tick();
void supervisor_disable_tick();
// Called every 1 ms (interrupt level) while at least one user needs ticks.
void supervisor_tick();

// Waits ms milliseconds, running background callbacks, and returns early
// when a keyboard interrupt is pending. 0 returns at once.
void vl_hal_delay_ms(uint32_t ms);
