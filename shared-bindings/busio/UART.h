// busio.UART.
#pragma once

#include "common-hal/busio/UART.h"
#include "py/stream.h"

extern const vl_obj_type_t busio_uart_type;
// The stream operations of a UART record, for every type built on it.
extern const vl_stream_p_t busio_uart_stream_p;
