// USB device services of the operating system: the device stack (string
// descriptors, configurations, class instances by name, the message
// callback), the CDC-ACM serial devices the stack offers as UART-like
// devices, and the disk-access layer that the mass-storage class serves.
//
// The device record and the disk record belong to the caller (normally
// static); their contents are the kernel's apart from the fields marked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/os_errno.h"

// ---------------------------------------------------------------------------
// CDC-ACM serial devices ("Tallow Console", "Tallow Data"). Receive is
// interrupt driven: the callback runs in interrupt context when bytes have
// arrived (and again after os_cdc_irq_rx_enable while bytes are waiting);
// it must read them with os_cdc_fifo_read. Bytes the callback leaves in the
// device stay there (the host is held off) until the next callback.

typedef void (*os_cdc_irq_callback_t)(const os_device_t *dev, void *user_data);

void os_cdc_irq_callback_set(const os_device_t *dev, os_cdc_irq_callback_t cb, void *user_data);
// Enabling also calls the callback again when bytes are waiting.
void os_cdc_irq_rx_enable(const os_device_t *dev);
void os_cdc_irq_rx_disable(const os_device_t *dev);
// Latches the interrupt state; 1 when it may be examined.
int os_cdc_irq_update(const os_device_t *dev);
// 1 when at least one received byte can be read.
int os_cdc_irq_rx_ready(const os_device_t *dev);
// Moves up to size waiting bytes into buf; the number moved.
int os_cdc_fifo_read(const os_device_t *dev, uint8_t *buf, int size);
// When byte c is among the waiting bytes, drops every waiting byte up to and
// including the first c and answers true; otherwise changes nothing.
bool os_cdc_rx_discard_through(const os_device_t *dev, uint8_t c);
// Sends one byte, waiting until the device accepts it. While the interface
// is not connected to a host the byte is dropped.
void os_cdc_poll_out(const os_device_t *dev, uint8_t c);
// True once the host side of the interface has closed for good and every
// byte it sent has been handed to the receive callback, so no further byte
// can arrive. A real USB host never does this; the simulator's piped input
// does at its end.
bool os_cdc_rx_ended(const os_device_t *dev);

// ---------------------------------------------------------------------------
// Disk access: a named disk whose operations the mass-storage class calls
// from the USB stack's thread.

enum : int {
    OS_DISK_STATUS_OK = 0x00,
    OS_DISK_STATUS_UNINIT = 0x01,
    OS_DISK_STATUS_NOMEDIA = 0x02,
    OS_DISK_STATUS_WR_PROTECT = 0x04,
};

enum : uint8_t {
    OS_DISK_IOCTL_GET_SECTOR_COUNT = 1,  // buf: uint32_t out
    OS_DISK_IOCTL_GET_SECTOR_SIZE = 2,   // buf: uint32_t out
    OS_DISK_IOCTL_GET_ERASE_BLOCK_SZ = 4,
    OS_DISK_IOCTL_CTRL_SYNC = 5,
    OS_DISK_IOCTL_CTRL_INIT = 6,
    OS_DISK_IOCTL_CTRL_DEINIT = 7,
};

struct os_disk_info_t;

struct os_disk_operations_t {
    int (*init)(os_disk_info_t *disk);
    // OS_DISK_STATUS_* bits.
    int (*status)(os_disk_info_t *disk);
    // 0 or a negative error.
    int (*read)(os_disk_info_t *disk, uint8_t *buf, uint32_t sector, uint32_t count);
    int (*write)(os_disk_info_t *disk, const uint8_t *buf, uint32_t sector, uint32_t count);
    int (*ioctl)(os_disk_info_t *disk, uint8_t cmd, void *buf);
};

struct os_disk_info_t {
    const char *name;                   // caller's
    const os_disk_operations_t *ops;    // caller's
    os_disk_info_t *next;               // the kernel's
};

// 0, -OS_EINVAL for a record without name or operations, -OS_EALREADY for
// a name that is registered.
int os_disk_access_register(os_disk_info_t *disk);
os_disk_info_t *os_disk_access_find(const char *name);

// ---------------------------------------------------------------------------
// USB device stack.

enum os_usbd_speed_t : uint8_t { OS_USBD_SPEED_FS = 1, OS_USBD_SPEED_HS = 2 };

enum os_usbd_string_t : uint8_t {
    OS_USBD_STRING_LANG,           // text unused, langid given
    OS_USBD_STRING_MANUFACTURER,
    OS_USBD_STRING_PRODUCT,
    OS_USBD_STRING_SERIAL,
};

enum os_usbd_msg_type_t : uint8_t {
    OS_USBD_MSG_VBUS_READY,
    OS_USBD_MSG_VBUS_REMOVED,
    OS_USBD_MSG_CONFIGURATION,     // the host chose a configuration
    OS_USBD_MSG_RESET,
    OS_USBD_MSG_SUSPEND,
    OS_USBD_MSG_RESUME,
};

struct os_usbd_t;

struct os_usbd_msg_t {
    os_usbd_msg_type_t type;
    int status;
};

// Runs on the USB stack's thread.
typedef void (*os_usbd_msg_cb_t)(os_usbd_t *ctx, const os_usbd_msg_t *msg);

struct os_usbd_t {
    alignas(8) unsigned char opaque[512];
};

// Every operation below answers 0 or a negative error.
int os_usbd_add_string(os_usbd_t *ctx, os_usbd_string_t kind, uint16_t langid, const char *text);
int os_usbd_add_configuration(os_usbd_t *ctx, os_usbd_speed_t speed, bool self_powered, bool remote_wakeup,
    uint16_t max_power_ma);
// Adds the class instance called `name` ("cdc_acm_0", "cdc_acm_1", "msc_0")
// to configuration `config` (1) of that speed.
int os_usbd_register_class(os_usbd_t *ctx, const char *name, os_usbd_speed_t speed, uint8_t config);
void os_usbd_device_set_code_triple(os_usbd_t *ctx, os_usbd_speed_t speed, uint8_t cls, uint8_t subclass,
    uint8_t protocol);
int os_usbd_config_self_powered(os_usbd_t *ctx, os_usbd_speed_t speed, uint8_t config, bool self_powered);
int os_usbd_msg_register_cb(os_usbd_t *ctx, os_usbd_msg_cb_t cb);
int os_usbd_init(os_usbd_t *ctx);
int os_usbd_enable(os_usbd_t *ctx);
int os_usbd_disable(os_usbd_t *ctx);
bool os_usbd_can_detect_vbus(os_usbd_t *ctx);
os_usbd_speed_t os_usbd_caps_speed(os_usbd_t *ctx);

// The mass-storage class's logical unit: a registered disk and its SCSI
// identity. Call before os_usbd_init.
int os_usbd_msc_define_lun(const char *disk_name, const char *vendor, const char *product, const char *revision);
