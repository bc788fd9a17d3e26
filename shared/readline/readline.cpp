// The console line editor. Output goes straight to the console; the editor
// keeps the terminal's cursor in step with cursor_pos, counting characters
// (bytes that are not UTF-8 continuation bytes) for every movement.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/repl.h"
#include "py/runtime.h"
#include "py/unichar.h"
#include "py/vlhal.h"
#include "py/vlprint.h"
#include "py/vlstate.h"

namespace {

// Shared by the functions below and prepared by readline_init for each line. They keep
// orig_line_len <= cursor_pos <= line->len, so an edit stays out of the statement's earlier lines.
readline_t rl;

// Opens a gap of n bytes at pos.
void ins_blank_bytes(vstr_t *v, size_t pos, size_t n) {
    // The old length is taken first because vstr_add_len raises v->len, and only the old tail may
    // move. With length 5, pos 2 and n 4, bytes 2 to 4 land at 6 to 8.
    size_t old_len = v->len;
    vstr_add_len(v, n);
    memmove(v->buf + pos + n, v->buf + pos, old_len - pos);
}

inline bool is_cont_byte(byte b) { return (b & 0xC0) == 0x80; }

// Skips continuation bytes, so the two bytes C3 A9 count as 1.
size_t char_count(const char *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        n += !is_cont_byte(byte(s[i]));
    }
    return n;
}

// Continuation bytes a lead byte asks for.
unsigned cont_bytes_needed(byte lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    // Also the answer for ASCII and for the 0 that insert_key passes with a stray continuation
    // byte: such a byte is complete on its own.
    return 0;
}

const char **hist() { return VL_STATE_VM(readline_hist); }

// Sends the buffer from the cursor to its end and puts the terminal cursor
// back where the cursor will be after moving forward by step_forward bytes.
// erase: the line got shorter, so the old tail must be cleared first.
void redraw_from_cursor(bool erase, size_t step_forward) {
    vstr_t *line = rl.line;
    if (erase) {
        vl_hal_erase_line_from_cursor();
    }
    vl_hal_stdout_tx_strn(line->buf + rl.cursor_pos, line->len - rl.cursor_pos);
    // Sending the tail left the terminal cursor at the line's end. With "abcd", cursor_pos 1 and
    // step_forward 1, "bcd" goes out and the cursor returns 2 characters, to the "c". new_pos must
    // not pass line->len, or the unsigned subtraction wraps.
    size_t new_pos = rl.cursor_pos + step_forward;
    vl_hal_move_cursor_back(unsigned(char_count(line->buf + new_pos, line->len - new_pos)));
    rl.cursor_pos = new_pos;
}

void home() {
    vl_hal_move_cursor_back(
        unsigned(char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len)));
    rl.cursor_pos = rl.orig_line_len;
}

// Sends the tail again: the same characters land on themselves and carry the terminal cursor
// along.
void end() {
    vl_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

// Replaces the editable part with text and redraws it whole.
void show_history_entry(const char *text, size_t chars_before) {
    // home comes first: it needs the old cursor_pos to know how far to go back, and leaves it
    // where the new text will start.
    home();
    rl.line->len = rl.orig_line_len;
    // A null text, passed when Down leaves the newest entry, gives an empty editable part.
    size_t n = text == nullptr ? 0 : strlen(text);
    vstr_add_strn(rl.line, text == nullptr ? "" : text, n);
    size_t chars_now = char_count(rl.line->buf, rl.line->len);
    redraw_from_cursor(chars_now < chars_before, n);
}

// chars_before is the count from before the edit. Inserted text normally makes the line longer and
// overwrites the old tail, so no erase is needed.
void insert_bytes(const char *text, size_t n, size_t chars_before) {
    ins_blank_bytes(rl.line, rl.cursor_pos, n);
    memcpy(rl.line->buf + rl.cursor_pos, text, n);
    redraw_from_cursor(char_count(rl.line->buf, rl.line->len) < chars_before, n);
}

void tab_key(size_t chars_before) {
    vstr_t *line = rl.line;
    if (rl.auto_indent_state & 2) {
        // a tab right after the automatic indent turns it off for this statement
        rl.auto_indent_state = 0;
        return;
    }
    // At the start of a continuation line the byte before the cursor is the newline, which is
    // whitespace, so Tab indents there. With an empty buffer it goes on to completion instead.
    if (line->len > 0 && (rl.cursor_pos == 0 || unichar_isspace(byte(line->buf[rl.cursor_pos - 1])))) {
        insert_bytes("    ", 4, chars_before);
        return;
    }
    const char *compl_str = nullptr;
    // Only the editable text up to the cursor is offered. A positive result is the number of bytes
    // of compl_str to insert; 0 leaves the line alone.
    int n = vl_repl_autocomplete(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &vl_plat_print,
                                 &compl_str);
    if (n == -1) {
        // a list of candidates was printed: show the line again below it
        vl_hal_stdout_tx_str(rl.prompt);
        vl_hal_stdout_tx_strn(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(false, 0);
    } else if (n > 0) {
        insert_bytes(compl_str, size_t(n), chars_before);
    }
}

void backspace_key(size_t chars_before) {
    vstr_t *line = rl.line;
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t before = rl.cursor_pos - rl.orig_line_len;
    bool all_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
        if (line->buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    // Within leading spaces one press takes a whole level: of 6 spaces 4 go and 2 stay, of 3 only
    // one goes.
    size_t n = (all_spaces && before >= 4) ? 4 : 1;
    size_t start = rl.cursor_pos - n;
    // Goes back to the lead byte, so that a multi-byte character is removed whole and no stray
    // continuation bytes stay behind.
    while (start > rl.orig_line_len && is_cont_byte(byte(line->buf[start]))) {
        start--;
    }
    // Counted before the cut, while the bytes are still there. The terminal cursor must then move
    // back before redraw_from_cursor, which draws from wherever it stands.
    size_t removed_chars = char_count(line->buf + start, rl.cursor_pos - start);
    vstr_cut_out_bytes(line, start, rl.cursor_pos - start);
    vl_hal_move_cursor_back(unsigned(removed_chars));
    rl.cursor_pos = start;
    redraw_from_cursor(char_count(line->buf, line->len) < chars_before, 0);
}

void delete_key(size_t chars_before) {
    vstr_t *line = rl.line;
    if (rl.cursor_pos >= line->len) {
        return;
    }
    // Takes the continuation bytes after the cursor along with the first byte. cursor_pos stays,
    // as the text after it moves down.
    size_t n = 1;
    while (rl.cursor_pos + n < line->len && is_cont_byte(byte(line->buf[rl.cursor_pos + n]))) {
        n++;
    }
    vstr_cut_out_bytes(line, rl.cursor_pos, n);
    redraw_from_cursor(char_count(line->buf, line->len) < chars_before, 0);
}

void insert_key(int c, size_t chars_before) {
    vstr_t *line = rl.line;
    byte b = byte(c);
    byte lead;
    // A multi-byte character arrives over several calls. Its bytes go into the line at once, but
    // cursor_pos stays on the lead byte and nothing is sent until the last one. For C3 A9, the
    // first call sets utf8_lead_pending; the second stores at cursor_pos + 1, finds the 1
    // continuation byte it needs and draws 2 bytes.
    if (is_cont_byte(b) && rl.utf8_lead_pending) {
        rl.utf8_cont_chars += 1;
        lead = byte(line->buf[rl.cursor_pos]);
    } else {
        // a lead byte, or a stray continuation byte, which stands alone
        rl.utf8_cont_chars = 0;
        lead = is_cont_byte(b) ? 0 : b;
    }
    ins_blank_bytes(line, rl.cursor_pos + rl.utf8_cont_chars, 1);
    line->buf[rl.cursor_pos + rl.utf8_cont_chars] = char(b);
    if (rl.utf8_cont_chars == cont_bytes_needed(lead)) {
        size_t n = rl.utf8_cont_chars + 1u;
        rl.utf8_cont_chars = 0;
        rl.utf8_lead_pending = false;
        redraw_from_cursor(char_count(line->buf, line->len) < chars_before, n);
    } else {
        rl.utf8_lead_pending = true;
    }
}

// Appends the automatic indentation for the line about to be typed.
void auto_indent() {
    vstr_t *line = rl.line;
    size_t len = line->len;
    // Two bytes are the minimum because the byte before the newline, len - 2, is read below.
    if (len < 2 || line->buf[len - 1] != '\n') {
        return;
    }
    // the line just ended is [i, len - 1)
    size_t i = len - 1;
    while (i > 0 && line->buf[i - 1] != '\n') {
        i--;
    }
    size_t spaces = 0;
    while (i + spaces < len - 1 && line->buf[i + spaces] == ' ') {
        spaces++;
    }
    bool blank = i + spaces == len - 1;
    if (blank && i > 0) {
        // the line before it is [j, i - 1)
        size_t j = i - 1;
        while (j > 0 && line->buf[j - 1] != '\n') {
            j--;
        }
        bool prev_blank = true;
        for (size_t k = j; k < i - 1; k++) {
            if (line->buf[k] != ' ') {
                prev_blank = false;
                break;
            }
        }
        // Two blank lines in a row stop the indentation; a single one keeps the level of its own
        // spaces.
        if (prev_blank) {
            return;
        }
    }
    // A level is four spaces and a remainder is dropped, so 6 spaces count as 1. After "    if x:"
    // it is 4 / 4 + 1 = 2 levels, or 8 spaces.
    size_t levels = spaces / 4 + (line->buf[len - 2] == ':' ? 1 : 0);
    for (size_t k = 0; k < levels; k++) {
        vstr_add_strn(line, "    ", 4);
        vl_hal_stdout_tx_strn("    ", 4);
        rl.cursor_pos += 4;
        // Lets the very next key tell these spaces from typed ones; Tab and space both test this
        // bit.
        rl.auto_indent_state |= 2;
    }
}

}  // namespace

void vl_hal_move_cursor_back(unsigned n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        // Up to four backspaces are no longer than the shortest escape sequence, which takes four
        // bytes.
        vl_hal_stdout_tx_strn("\b\b\b\b", n);
        return;
    }
    char buf[16];
    // Filled from the right because the digits come out lowest first: 12 gives ESC [ 1 2 D. Ten
    // digits and the three other bytes fit into 16.
    char *p = buf + sizeof(buf);
    *--p = 'D';
    do {
        *--p = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    *--p = '[';
    *--p = '\x1b';
    vl_hal_stdout_tx_strn(p, size_t(buf + sizeof(buf) - p));
}

void vl_hal_erase_line_from_cursor() { vl_hal_stdout_tx_strn("\x1b[K", 3); }

void readline_init0() {
    for (int i = 0; i < READLINE_HIST_SIZE; i++) {
        hist()[i] = nullptr;
    }
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char **h = hist();
    // Only the newest entry is compared, so an older equal line may be stored again.
    if (h[0] != nullptr && strcmp(h[0], line) == 0) {
        return;
    }
    size_t len = strlen(line);
    char *copy = static_cast<char *>(m_malloc_maybe_without_collect(len + 1));
    // History is optional: without memory the entries stay as they were and the caller's line is
    // unaffected.
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, line, len + 1);
    // Runs from the oldest slot down, so each entry is copied before it is overwritten; the one in
    // the last slot drops out.
    for (int i = READLINE_HIST_SIZE - 1; i > 0; i--) {
        h[i] = h[i - 1];
    }
    h[0] = copy;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    // Taken before auto_indent runs, so the inserted spaces belong to the editable part and
    // backspace can remove them.
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_lead_pending = false;
    rl.prompt = prompt;
    vl_hal_stdout_tx_str(prompt);
    // Only a fresh statement enables indentation. Once a key has turned it off, it stays off for
    // the continuation lines, which start with a non-empty buffer.
    if (line->len == 0) {
        rl.auto_indent_state = 1;
    }
    // spaces inserted for an earlier line are not this line's: Enter ends a
    // line without clearing the mark, and a space typed now must not take
    // back bytes of the line before
    rl.auto_indent_state &= uint8_t(~2u);
    if (rl.auto_indent_state & 1) {
        auto_indent();
    }
}

int readline_process_char(int c) {
    vstr_t *line = rl.line;
    // Counted before the key changes anything; the edit functions compare with it to see whether
    // the line got shorter.
    size_t chars_before = char_count(line->buf, line->len);

    if (rl.escape_seq == ESEQ_NONE) {
        bool editable_empty = line->len == rl.orig_line_len;
        // These codes reach the caller only from an empty editable part. Automatic spaces count as
        // text, so Ctrl-D after them is ignored.
        if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && editable_empty) {
            return c;
        }
        if (c == CHAR_CTRL_A) {
            home();
        } else if (c == CHAR_CTRL_C) {
            return c;
        } else if (c == CHAR_CTRL_E) {
            end();
        } else if (c == CHAR_CTRL_B || c == CHAR_CTRL_D) {
            // ignored inside a line
        } else if (c == '\r') {
            vl_hal_stdout_tx_str("\r\n");
            // Only the editable part is stored, so each line of a statement becomes an entry of
            // its own.
            readline_push_history(vstr_null_terminated_str(line) + rl.orig_line_len);
            return 0;
        } else if (c == 0x1B) {
            rl.escape_seq = ESEQ_ESC;
        } else if (c == 0x08 || c == 0x7F) {
            backspace_key(chars_before);
        } else if (c == 0x09) {
            tab_key(chars_before);
        } else if (c == 0x0C) {
            vl_hal_stdout_tx_str("\x1b[;H\x1b[2J");
            vl_hal_stdout_tx_str(rl.prompt);
            vl_hal_stdout_tx_strn(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(false, 0);
        } else if (c == ' ' && (rl.auto_indent_state & 2)) {
            // text that brings its own indentation cancels one automatic level
            rl.auto_indent_state = 0;
            // One of the four spaces stays and stands for the one typed, so nothing is echoed: 8
            // automatic spaces become 5.
            vstr_cut_tail_bytes(line, 3);
            vl_hal_move_cursor_back(3);
            rl.cursor_pos -= 3;
        } else if (c >= 0x20) {
            // Bytes from 0x80 up come here too, which is how UTF-8 input gets in.
            insert_key(c, chars_before);
        }
    } else if (rl.escape_seq == ESEQ_ESC) {
        if (c == '[') {
            rl.escape_seq = ESEQ_ESC_BRACKET;
        } else if (c == 'O') {
            rl.escape_seq = ESEQ_ESC_O;
        } else {
            rl.escape_seq = ESEQ_NONE;
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            rl.escape_seq_buf[0] = char(c);
        } else {
            rl.escape_seq = ESEQ_NONE;
            if (c == 'A') {
                const char **h = hist();
                // A null slot marks the end of the stored entries, so Up stops at the oldest one.
                if (rl.hist_cur < READLINE_HIST_SIZE - 1 && h[rl.hist_cur + 1] != nullptr) {
                    rl.hist_cur += 1;
                    show_history_entry(h[rl.hist_cur], chars_before);
                }
            } else if (c == 'B') {
                if (rl.hist_cur >= 0) {
                    // From entry 0 this gives -1, which shows an empty line.
                    rl.hist_cur -= 1;
                    show_history_entry(rl.hist_cur >= 0 ? hist()[rl.hist_cur] : nullptr, chars_before);
                }
            } else if (c == 'C') {
                if (rl.cursor_pos < line->len) {
                    vl_hal_stdout_tx_strn(line->buf + rl.cursor_pos, 1);
                    rl.cursor_pos += 1;
                }
            } else if (c == 'D') {
                if (rl.cursor_pos > rl.orig_line_len) {
                    vl_hal_move_cursor_back(1);
                    rl.cursor_pos -= 1;
                }
            } else if (c == 'F') {
                end();
            } else if (c == 'H') {
                home();
            }
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        rl.escape_seq = ESEQ_NONE;
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                home();
            } else if (d == '3') {
                delete_key(chars_before);
            } else if (d == '4' || d == '8') {
                end();
            }
        }
    } else {
        // ESC O
        rl.escape_seq = ESEQ_NONE;
        if (c == 'F') {
            end();
        } else if (c == 'H') {
            home();
        }
    }
    // The mark lasts for one key: whatever it was, later spaces and tabs are ordinary input.
    rl.auto_indent_state &= uint8_t(~2u);
    return -1;
}

// The console is a plain text stream (the simulator's pipes): lines are
// read as they come, ended by CR or LF, without echo or editing.
bool port_console_converts_newlines();
// Only the simulator's console input can end.
bool port_serial_input_ended();

namespace {

int readline_text(vstr_t *line, const char *prompt) {
    vl_hal_stdout_tx_str(prompt);
    size_t start = line->len;
    for (;;) {
        int c = vl_hal_stdin_rx_chr();
        if (c < 0) {
            port_serial_input_ended();
            // Text before the end of input is still delivered as a line; only an end with nothing
            // typed becomes Ctrl-D.
            return line->len == start ? CHAR_CTRL_D : 0;
        }
        if (c == '\r' || c == '\n') {
            readline_push_history(vstr_null_terminated_str(line) + start);
            return 0;
        }
        if (c == CHAR_CTRL_C || (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && line->len == start)) {
            return c;
        }
        if ((c == 0x08 || c == 0x7F) && line->len > start) {
            line->len -= 1;
        } else if (c >= 0x20 || c == '\t') {
            vstr_add_byte(line, byte(c));
        }
    }
}

}  // namespace

// Blocks until a line is complete. The result is 0 for a line or a control code, and the text is
// appended to what line already held.
int readline(vstr_t *line, const char *prompt) {
    if (port_console_converts_newlines()) {
        return readline_text(line, prompt);
    }
    readline_init(line, prompt);
    for (;;) {
        int c = vl_hal_stdin_rx_chr();
        if (c < 0) {
            // the simulator's input has ended: the line as typed, or the end
            port_serial_input_ended();
            return line->len == rl.orig_line_len ? CHAR_CTRL_D : 0;
        }
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
