// The board's USB device: the console and data CDC-ACM interfaces and the
// mass-storage disk of the internal drive, composed once per power-up after
// the start-up script.
#pragma once

#include <cstdint>

#include "os/usb.h"

struct usb_cdc_serial_obj_t;

// Which CDC interfaces the next USB start builds (usb_cdc.enable/disable).
extern bool usb_cdc_console_is_enabled;
extern bool usb_cdc_data_is_enabled;

// The interfaces' objects once USB has started (null when not built).
usb_cdc_serial_obj_t *usb_console_object();
usb_cdc_serial_obj_t *usb_data_object();

// Console on, data off; before the start-up script runs.
void usb_set_defaults();
// Builds and starts the device; once.
void usb_init();
// Builds the CDC objects only (part of usb_init; also used by the
// simulator's direct-run commands, which run no start-up sequence).
void usb_build_cdc_objects();
void usb_setup_with_vm();
bool usb_connected();
void usb_disconnect();

// The mass-storage disk driver, called by the USB stack's thread.
int _zephyr_disk_init(os_disk_info_t *disk);
int _zephyr_disk_status(os_disk_info_t *disk);
int _zephyr_disk_read(os_disk_info_t *disk, uint8_t *buf, uint32_t sector, uint32_t count);
int _zephyr_disk_write(os_disk_info_t *disk, const uint8_t *buf, uint32_t sector, uint32_t count);
int _zephyr_disk_ioctl(os_disk_info_t *disk, uint8_t cmd, void *buf);

// The disk driver uses the main cycle's auto-reload hooks.
#include "supervisor/shared/reload.h"
