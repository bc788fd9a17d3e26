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

// Subticks (1/32768 s) since start-up: raw ticks * 32 + subticks.
uint64_t supervisor_get_raw_subticks();

// Whether a keyboard interrupt is pending for the interpreter.
bool vl_hal_is_interrupted();

// The port's pieces of supervisor time.
// Starts the 1 ms periodic timer that calls supervisor_tick / stops it.
void port_enable_tick();
void port_disable_tick();
// Asks for a wake-up `ticks` raw ticks from now (an earlier request stays).
void port_interrupt_after_ticks(uint32_t ticks);
// Idles the main thread until the requested wake-up time or until
// port_wake_main_task; the wake-up time is then forgotten.
void port_idle_until_interrupt();
// Ends an idle of the main thread at once (or the next one, when none is
// in progress). Safe from interrupts.
void port_wake_main_task();
