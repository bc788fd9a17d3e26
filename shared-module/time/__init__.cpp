/*
 * Reads the time from the tick counters and converts between seconds since 1970 and calendar
 * fields in whole-number arithmetic. Both conversions count days from 1968 in four-year cycles of
 * 1461 days and share one month table, so they have to change together. No state is kept here
 * between calls.
 */
#include "shared-module/time/__init__.h"

#include "py/vm.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint16_t days_before_month[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t DAYS_PER_CYCLE = 4 * 365 + 1;

// floor division for a positive divisor
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

uint64_t common_hal_time_monotonic_ms() {
    return supervisor_ticks_ms64();
}

uint64_t common_hal_time_monotonic_ns() {
    uint8_t subticks = 0;
    // A tick is 976562.5 ns, so half the tick count is added to make up the fraction: 1024 ticks
    // give 999999488 + 512 = 1000000000.
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // 1024 ticks per second, 32 sub-ticks per tick
    return ticks * 976562 + ticks / 2 + uint64_t(subticks) * 30518;
}

void common_hal_time_delay_ms(uint32_t ms) {
    vl_hal_delay_ms(ms);
    // a Ctrl-C that ended the wait is raised here, from the sleep itself
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

void timeutils_seconds_to_struct_time(uint64_t seconds, timeutils_struct_time_t *tm) {
    uint64_t days = seconds / SECONDS_PER_DAY;
    uint32_t rest = uint32_t(seconds % SECONDS_PER_DAY);
    tm->tm_hour = uint8_t(rest / 3600);
    tm->tm_min = uint8_t(rest / 60 % 60);
    tm->tm_sec = uint8_t(rest % 60);
    tm->tm_wday = uint8_t((days + 3) % 7);   // 1970-01-01 was a Thursday
    // counted from 1968, the leap year that starts the cycle holding 1970
    uint64_t d = days + 366 + 365;
    uint64_t year = 1968 + 4 * (d / DAYS_PER_CYCLE);
    uint32_t in_cycle = uint32_t(d % DAYS_PER_CYCLE);
    bool leap = in_cycle < 366;
    if (!leap) {
        in_cycle -= 366;
        // For 1970-01-01 d is 731: taking off 366 leaves 365, so the year is 1968 + 1 + 1 and the
        // day within it 0.
        year += 1 + in_cycle / 365;
        in_cycle %= 365;
    }
    tm->tm_year = uint16_t(year);
    tm->tm_yday = uint16_t(in_cycle + 1);
    uint8_t mon = 12;
    while (days_before_month[leap][mon] > in_cycle) {
        mon--;
    }
    tm->tm_mon = mon;
    tm->tm_mday = uint8_t(in_cycle - days_before_month[leap][mon] + 1);
}

int64_t timeutils_seconds_since_1970(int64_t year, int64_t month, int64_t mday, int64_t hour, int64_t minute,
                                     int64_t second, int64_t *year_out) {
    // Month 0 gives m0 = -1: floor division takes one year off and leaves 11, December, where
    // plain division would keep -1 and the old year.
    int64_t m0 = month - 1;
    year += floor_div(m0, 12);
    m0 -= floor_div(m0, 12) * 12;
    *year_out = year;
    int64_t y = year - 1968;
    int64_t days = floor_div(y, 4) * DAYS_PER_CYCLE;
    int64_t in_cycle = y - floor_div(y, 4) * 4;
    bool leap = in_cycle == 0;
    if (in_cycle > 0) {
        days += 366 + (in_cycle - 1) * 365;
    }
    // Days need no carry of their own: 32 January adds 31 days, the same as 1 February.
    days += days_before_month[leap][m0 + 1] + mday - 1;
    days -= 366 + 365;   // back to 1970
    return days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}
