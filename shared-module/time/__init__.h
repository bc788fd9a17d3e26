// Time from the supervisor tick counter and calendar conversion of seconds
// since 1970-01-01 (every fourth year a leap year, exact from 1970 to 2099).
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year;   // e.g. 2000
    uint8_t tm_mon;     // 1..12
    uint8_t tm_mday;    // 1..31
    uint8_t tm_hour;    // 0..23
    uint8_t tm_min;     // 0..59
    uint8_t tm_sec;     // 0..59
    uint8_t tm_wday;    // 0..6, 0 = Monday
    uint16_t tm_yday;   // 1..366
};

// Milliseconds and nanoseconds since start-up.
uint64_t common_hal_time_monotonic_ms();
uint64_t common_hal_time_monotonic_ns();
// Waits, running background work; a pending exception (Ctrl-C) ends the
// wait by being raised.
void common_hal_time_delay_ms(uint32_t ms);

void timeutils_seconds_to_struct_time(uint64_t seconds, timeutils_struct_time_t *tm);
// Seconds since 1970 of a date; months outside 1..12 carry into the year and
// the other fields may be out of range in either direction. *year_out gets
// the year after the carry.
int64_t timeutils_seconds_since_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                                     int64_t second, int64_t *year_out);
