// Shared between the simulator's board files (gpio_sim, i2c_sim, spi_sim,
// uart_sim, board_sim, control_sim); not for the firmware or tests.
#pragma once

#include <cstddef>
#include <cstdint>

// A level change on a line, told to the bus models that watch pins (chip
// selects). Called without any pin lock held.
void sim_spi_pin_changed(unsigned port, unsigned line, int level);

// (time, level) steps driving an input from outside; times in ms from
// `start_ms`. With period_ms > 0 the steps repeat.
struct sim_pin_step_t {
    uint32_t at_ms;
    int8_t level;   // 0, 1 or -1 (float)
};
void sim_pin_set_steps(unsigned port, unsigned line, const sim_pin_step_t *steps, size_t n, uint32_t period_ms);
void sim_pin_reset_all();
// Drives the masked lines of one port from outside at the same instant
// (levels bit n for line n); their interrupts come after all have changed.
void sim_pin_drive_port(unsigned port, uint32_t mask, uint32_t levels);

// Bus models: each parses its own devices-file lines ("i2c ...", "spi ...",
// "uart ...") and control commands; 0 or -1 with a message.
int sim_i2c_attach(char **words, int n, char *err, size_t err_size);
int sim_i2c_detach(char **words, int n, char *err, size_t err_size);
int sim_i2c_command(char **words, int n, char *reply, size_t reply_size);
void sim_i2c_reset();
int sim_spi_attach(char **words, int n, char *err, size_t err_size);
int sim_spi_detach(char **words, int n, char *err, size_t err_size);
int sim_spi_command(char **words, int n, char *reply, size_t reply_size);
void sim_spi_reset();
int sim_uart_attach(char **words, int n, char *err, size_t err_size);
int sim_uart_detach(char **words, int n, char *err, size_t err_size);
int sim_uart_command(char **words, int n, char *reply, size_t reply_size);
void sim_uart_reset();
// Rotary encoders ("encoder ..."), the SPI bus routing ("spibus ...") and
// SD cards ("sdcard ..."), each in a file of its own.
int sim_encoder_attach(char **words, int n, char *err, size_t err_size);
int sim_encoder_detach(char **words, int n, char *err, size_t err_size);
int sim_encoder_command(char **words, int n, char *reply, size_t reply_size);
void sim_encoder_reset();
int sim_spibus_attach(char **words, int n, char *err, size_t err_size);
void sim_spibus_reset();
int sim_sdcard_attach(char **words, int n, char *err, size_t err_size);
int sim_sdcard_detach(char **words, int n, char *err, size_t err_size);
int sim_sdcard_command(char **words, int n, char *reply, size_t reply_size);
void sim_sdcard_reset();

// Targets of the SPI controller that answer in code (an SD card): while
// the chip-select line is low, every byte on the bus is passed to
// exchange, which returns the byte shifted out at the same time (so it
// cannot depend on the byte it is given). select is told every change of
// the line. Both run on the controller's thread under its lock.
struct sim_spi_model_t {
    unsigned cs_port, cs_line;
    void *ctx;
    uint8_t (*exchange)(void *ctx, uint8_t mosi);
    void (*select)(void *ctx, bool selected);
    bool selected;   // kept by the controller
};
// 0, or -1 when the controller has no room left.
int sim_spi_model_add(sim_spi_model_t *model);
void sim_spi_model_remove(sim_spi_model_t *model);

// Number parsing shared by the models: decimal or 0x hex; false when the
// whole word is not a number.
bool sim_parse_long(const char *word, long *out);
// Hex bytes ("0a1b2c" or "0a:1b:2c"); the count, or -1.
int sim_parse_hex(const char *text, uint8_t *out, size_t max);
// "12 34 56" for a trace line (at most `size` bytes of text, "..." when cut).
void sim_format_hex(const uint8_t *data, size_t len, char *out, size_t size);
// Formats into err (or a reply).
int sim_fail(char *err, size_t err_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
