// USB device composition and start-up.
#include "ports/zephyr-tw/supervisor/usb.h"

#include "os/sys.h"
#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"
#include "ports/zephyr-tw/supervisor/port_heap.h"

// Composes the USB device from up to two serial interfaces and a mass-storage disk, then starts
// it. usb_init drives the sequence: string descriptors, serial objects, disk and LUN, one
// configuration per speed, message callback, stack initialisation. The device is then enabled
// either directly or by usbd_msg_cb when VBUS appears. The two enable flags are read when the
// objects are built and again when the classes are registered, so they must be settled before
// usb_init and stay unchanged while it runs.
bool usb_cdc_console_is_enabled = true;
bool usb_cdc_data_is_enabled = false;

namespace {

constexpr char CONSOLE_DEVICE[] = "Tallow Console";
constexpr char DATA_DEVICE[] = "Tallow Data";

os_usbd_t main_usbd;
// Static storage starts zeroed, so a null base.type marks an object that build_one has not yet
// constructed.
usb_cdc_serial_obj_t usb_cdc_console_obj;
usb_cdc_serial_obj_t usb_cdc_data_obj;
// These follow the latest usb_build_cdc_objects call, not the objects themselves: an interface
// built earlier but disabled since reads as absent through its getter.
bool console_built;
bool data_built;
bool usb_started;

os_disk_info_t tallow_disk;
// The initialisers are positional, so their order must match the member order of
// os_disk_operations_t.
constexpr os_disk_operations_t tallow_disk_ops = {
    _zephyr_disk_init, _zephyr_disk_status, _zephyr_disk_read, _zephyr_disk_write, _zephyr_disk_ioctl,
};

// Safe to repeat: a constructed object keeps its receive buffer and no second one is allocated.
// The buffer comes from port_malloc, outside the collected heap, and is freed here only when
// construction fails.
bool build_one(usb_cdc_serial_obj_t *obj, const char *name) {
    if (obj->base.type != nullptr) {
        return true;   // built earlier in this power-up
    }
    uint8_t *buffer = static_cast<uint8_t *>(port_malloc(USB_CDC_RX_BUFFER_SIZE, true));
    if (buffer == nullptr) {
        return false;
    }
    if (!common_hal_usb_cdc_serial_construct(obj, os_device_get_binding(name), buffer)) {
        port_free(buffer);
        // A type left set would make the next call report success for an object whose buffer has
        // just been freed; clearing it lets that call try again.
        obj->base.type = nullptr;
        return false;
    }
    return true;
}

// Follows the cable on controllers that can detect VBUS; other message types are ignored. A
// failure is only logged, as the callback has no caller to report it to.
void usbd_msg_cb(os_usbd_t *ctx, const os_usbd_msg_t *msg) {
    if (msg->type == OS_USBD_MSG_VBUS_READY) {
        if (os_usbd_enable(ctx) != 0) {
            os_printk("Failed to enable device support\n");
        }
    } else if (msg->type == OS_USBD_MSG_VBUS_REMOVED) {
        if (os_usbd_disable(ctx) != 0) {
            os_printk("Failed to disable device support\n");
        }
    }
}

// Step 4 and 5 of the start: one configuration with its classes.
bool add_speed(os_usbd_speed_t speed) {
    bool hs = speed == OS_USBD_SPEED_HS;
    int err;
    if (hs) {
        os_printk("Adding High-Speed configuration\n");
    } else {
        os_printk("Adding Full-Speed configuration\n");
    }
    err = os_usbd_add_configuration(&main_usbd, speed, false, false, 125);
    if (err != 0) {
        os_printk(hs ? "Failed to add High-Speed configuration\n" : "Failed to add Full-Speed configuration\n");
        return false;
    }
    if (hs) {
        os_printk("Registering High-Speed cdc_acm class\n");
    }
    // A disabled interface leaves a null slot, which the loop skips. The class names stay fixed,
    // so data alone is still cdc_acm_1.
    const char *cdc[2] = {usb_cdc_console_is_enabled ? "cdc_acm_0" : nullptr,
                          usb_cdc_data_is_enabled ? "cdc_acm_1" : nullptr};
    for (const char *name : cdc) {
        if (name == nullptr) {
            continue;
        }
        if (!hs) {
            os_printk("Registering Full-Speed cdc_acm class\n");
        }
        err = os_usbd_register_class(&main_usbd, name, speed, 1);
        if (err != 0) {
            if (hs) {
                os_printk("Failed to add register classes %d\n", err);
            } else {
                os_printk("Failed to add register classes\n");
            }
            return false;
        }
    }
    // The disk does not depend on the enable flags, so the device has a function to offer even
    // with both serial interfaces off.
    err = os_usbd_register_class(&main_usbd, "msc_0", speed, 1);
    if (err != 0) {
        os_printk("Failed to add register MSC class %d\n", err);
        return false;
    }
    if (hs) {
        os_printk("Registered MSC class for high speed\n");
    }
    // In the USB standard this triple announces interface association descriptors, which tie
    // together the several interfaces of one function, as CDC-ACM needs.
    os_usbd_device_set_code_triple(&main_usbd, speed, 0xEF, 0x02, 0x01);
    return true;
}

}  // namespace

usb_cdc_serial_obj_t *usb_console_object() { return console_built ? &usb_cdc_console_obj : nullptr; }
usb_cdc_serial_obj_t *usb_data_object() { return data_built ? &usb_cdc_data_obj : nullptr; }

void usb_set_defaults() {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
}

void usb_build_cdc_objects() {
    // The && keeps a disabled interface from allocating a buffer. A failed build just leaves its
    // flag false, so usb_init carries on without that object.
    console_built = usb_cdc_console_is_enabled && build_one(&usb_cdc_console_obj, CONSOLE_DEVICE);
    data_built = usb_cdc_data_is_enabled && build_one(&usb_cdc_data_obj, DATA_DEVICE);
}

void usb_init() {
    if (usb_started) {
        return;
    }
    // Set before any step can fail, so a start that returns early is not attempted again by a
    // later call.
    usb_started = true;
    int err;
    os_printk("Initializing USB\n");
    os_printk("Adding language descriptor\n");
    if ((err = os_usbd_add_string(&main_usbd, OS_USBD_STRING_LANG, 0x0409, nullptr)) != 0) {
        os_printk("Failed to initialize language descriptor (%d)\n", err);
        return;
    }
    if ((err = os_usbd_add_string(&main_usbd, OS_USBD_STRING_MANUFACTURER, 0, "NXP Semiconductors")) != 0) {
        os_printk("Failed to initialize manufacturer descriptor (%d)\n", err);
        return;
    }
    if ((err = os_usbd_add_string(&main_usbd, OS_USBD_STRING_PRODUCT, 0, "MIMXRT1170-EVK")) != 0) {
        os_printk("Failed to initialize product descriptor (%d)\n", err);
        return;
    }

    usb_build_cdc_objects();

    // The same name is passed to os_usbd_msc_define_lun below; the two strings must stay equal for
    // the LUN to find this disk.
    tallow_disk.name = "TALLOW";
    tallow_disk.ops = &tallow_disk_ops;
    if ((err = os_disk_access_register(&tallow_disk)) != 0) {
        os_printk("Failed to register disk access %d\n", err);
        return;
    }
    if ((err = os_usbd_msc_define_lun("TALLOW", "Zephyr", "FlashDisk", "0.00")) != 0) {
        os_printk("Failed to register disk access %d\n", err);
        return;
    }

    // High speed is composed only when the controller supports it, while full speed is always
    // added. A failure in either abandons the start before os_usbd_init.
    if (os_usbd_caps_speed(&main_usbd) == OS_USBD_SPEED_HS && !add_speed(OS_USBD_SPEED_HS)) {
        return;
    }
    if (!add_speed(OS_USBD_SPEED_FS)) {
        return;
    }

    os_printk("Setting self powered\n");
    os_usbd_config_self_powered(&main_usbd, OS_USBD_SPEED_FS, 1, false);
    if (os_usbd_caps_speed(&main_usbd) == OS_USBD_SPEED_HS) {
        os_usbd_config_self_powered(&main_usbd, OS_USBD_SPEED_HS, 1, false);
    }
    os_printk("Registering callback\n");
    // Registered before the stack is initialised, so the callback is in place by the time the VBUS
    // branch below relies on it.
    if (os_usbd_msg_register_cb(&main_usbd, usbd_msg_cb) != 0) {
        os_printk("Failed to register message callback\n");
        return;
    }
    os_printk("usbd_init\n");
    if (os_usbd_init(&main_usbd) != 0) {
        os_printk("Failed to initialize device support\n");
        return;
    }
    os_printk("USB initialized\n");
    if (os_usbd_can_detect_vbus(&main_usbd)) {
        return;   // the message callback enables the device when VBUS comes
    }
    // Without VBUS detection no message would trigger the enable, so it is done here at once.
    if (os_usbd_enable(&main_usbd) != 0) {
        os_printk("Failed to enable device support\n");
        return;
    }
    os_printk("usbd enabled\n");
}

void usb_setup_with_vm() {}

bool usb_connected() { return false; }

void usb_disconnect() {}
