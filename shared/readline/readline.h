// The console line editor: one line with cursor movement, deletion, a
// history of earlier lines, automatic indentation of continuation lines and
// completion of names. The editor is not re-entrant: one static state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

constexpr int READLINE_HIST_SIZE = 8;

enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

struct readline_t {
    vstr_t *line;            // may already hold earlier lines of the statement
    size_t orig_line_len;    // start of the editable part
    int escape_seq;
    int hist_cur;            // history entry shown, -1 for none
    size_t cursor_pos;       // byte index into line
    uint8_t utf8_cont_chars; // continuation bytes received for the character being typed
    bool utf8_lead_pending;  // a lead byte waits (unechoed) at the cursor for its continuation bytes
    char escape_seq_buf[1];
    uint8_t auto_indent_state;  // bit 0: enabled; bit 1: spaces were just inserted
    const char *prompt;
};

// Empties the history (its copies lived in the previous run's heap).
void readline_init0();
// Stores a copy of line as the newest history entry (see readline.cpp).
void readline_push_history(const char *line);
// Starts editing: prints the prompt and applies the automatic indentation.
void readline_init(vstr_t *line, const char *prompt);
// Feeds one byte: -1 to keep reading, 0 for Enter, or a control code 1..5.
int readline_process_char(int c);
// readline_init, then bytes from the console until the line is done.
int readline(vstr_t *line, const char *prompt);

// Moves the terminal cursor n characters to the left.
void vl_hal_move_cursor_back(unsigned n);
// Erases from the terminal cursor to the end of the line.
void vl_hal_erase_line_from_cursor();
