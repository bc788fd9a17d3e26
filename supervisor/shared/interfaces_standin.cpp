// Stand-ins for supervisor services whose real implementations live in
// their own files; each is weak, so the real one replaces it when linked.
#include "os/kernel.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"

__attribute__((weak)) uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t t = os_uptime_ticks();  // stand-in until the real one is linked
    uint64_t sub = uint64_t(t) * 32768 / OS_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = uint8_t(sub % 32);
    }
    return sub / 32;
}
__attribute__((weak)) uint64_t supervisor_ticks_ms64() {
    return uint64_t(os_uptime_ms());  // stand-in until the real one is linked
}
__attribute__((weak)) uint32_t supervisor_ticks_ms32() {
    return uint32_t(supervisor_ticks_ms64());  // stand-in until the real one is linked
}
__attribute__((weak)) void supervisor_enable_tick() {}   // stand-in until the real one is linked
__attribute__((weak)) void supervisor_disable_tick() {}  // stand-in until the real one is linked
__attribute__((weak)) void vl_hal_delay_ms(uint32_t ms) {
    // stand-in until the real one is linked
    uint64_t end = supervisor_ticks_ms64() + ms;
    while (supervisor_ticks_ms64() < end) {
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        os_sleep(os_msec(1));
    }
}
__attribute__((weak)) safe_mode_t get_safe_mode() {
    return SAFE_MODE_NONE;  // stand-in until the real one is linked
}
__attribute__((weak)) void safe_mode_on_next_reset(safe_mode_t) {}  // stand-in until the real one is linked
__attribute__((weak)) settings_err_t settings_get_raw_vstr(const char *, vstr_t *) {
    return SETTINGS_ERR_OPEN;  // stand-in until the real one is linked
}
__attribute__((weak)) settings_err_t settings_get_obj(const char *, vl_obj_t *) {
    return SETTINGS_ERR_OPEN;  // stand-in until the real one is linked
}
__attribute__((weak)) settings_err_t settings_get_int(const char *, int32_t *) {
    return SETTINGS_ERR_OPEN;  // stand-in until the real one is linked
}
