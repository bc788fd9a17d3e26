// The file runner and the two prompt loops: the friendly one for people at
// a terminal and the raw one, with its flow-controlled paste upload, for
// host tools.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/vlhal.h"
#include "py/vlprint.h"
#include "py/vlstate.h"
#include "py/vm.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/cycle.h"

#ifndef TALLOW_VERSION_TEXT
// Must be a string literal, because the banner joins it to its neighbours at compile time.
#define TALLOW_VERSION_TEXT "1.0.0"
#endif

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

// ---------------------------------------------------------------------------
// The banner: maker, product, version, build date (from the compiler's
// "Mmm dd yyyy"), board and chip.

struct date_text_t {
    // Ten characters of yyyy-mm-dd and the terminating zero.
    char s[11];
};

constexpr date_text_t make_build_date() {
    date_text_t d{};
    const char *date = __DATE__;
    const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 1;
    for (int m = 0; m < 12; m++) {
        // All three letters must match, since some months share two, such as Mar and May or Jun
        // and Jul.
        if (months[3 * m] == date[0] && months[3 * m + 1] == date[1] && months[3 * m + 2] == date[2]) {
            month = m + 1;
        }
    }
    d.s[0] = date[7];
    d.s[1] = date[8];
    d.s[2] = date[9];
    d.s[3] = date[10];
    d.s[4] = '-';
    d.s[5] = char('0' + month / 10);
    d.s[6] = char('0' + month % 10);
    d.s[7] = '-';
    // __DATE__ pads a one-digit day with a space, so " 5" becomes "05".
    d.s[8] = date[4] == ' ' ? '0' : date[4];
    d.s[9] = date[5];
    d.s[10] = 0;
    return d;
}

// constinit has the compiler work the text out, so no startup code is needed for it.
constinit const date_text_t build_date = make_build_date();

// ---------------------------------------------------------------------------
// Running a unit.

struct unit_t {
    // What it points to depends on the source flag: a vstr_t, a vl_reader_t, a path string or,
    // with none of these flags, a ready lexer.
    const void *source;
    vl_parse_input_kind_t input_kind;
    unsigned exec_flags;
    vl_reader_t *reader;  // the reader source, once its lexer exists
};

// Catches nothing itself: an exception from reading, parsing, compiling or running goes to the
// handler in execute, which cleans up.
void run_unit(unit_t *u) {
    vl_lexer_t *lex;
    if (u->exec_flags & EXEC_SOURCE_STRING) {
        const vstr_t *v = static_cast<const vstr_t *>(u->source);
        lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, v->buf, v->len, 0);
    } else if (u->exec_flags & EXEC_SOURCE_READER) {
        // Recorded before the lexer is created, so that execute can close the reader even when
        // creating the lexer raises.
        u->reader = static_cast<vl_reader_t *>(const_cast<void *>(u->source));
        lex = vl_lexer_new(VL_QSTR__lt_stdin_gt_, *u->reader);
    } else if (u->exec_flags & EXEC_SOURCE_PATH) {
        lex = vl_lexer_new_from_file(qstr_from_str(static_cast<const char *>(u->source)));
    } else {
        lex = static_cast<vl_lexer_t *>(const_cast<void *>(u->source));
    }
    qstr source_name = lex->source_name;
    if (u->input_kind == VL_PARSE_FILE_INPUT) {
        vl_obj_dict_t *globals = vl_globals_get();
        vl_map_lookup(&globals->map, VL_OBJ_NEW_QSTR(VL_QSTR___file__), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            VL_OBJ_NEW_QSTR(source_name);
    }
    vl_parse_tree_t tree = vl_parse(lex, u->input_kind);
    vl_obj_t fun = vl_compile(&tree, source_name, (u->exec_flags & EXEC_COMPILE_REPL) != 0);
    if (u->input_kind == VL_PARSE_FILE_INPUT) {
        // Collects what parsing and compiling left behind before the unit starts to use the heap;
        // single statements skip this.
        gc_collect();
    }
    // Set only now, after parsing: during a raw paste Ctrl-C must still arrive as a byte, because
    // stdin_readbyte looks for it in the stream.
    vl_hal_set_interrupt_char(CHAR_CTRL_C);
    vl_call_function_0(fun);
    vl_hal_set_interrupt_char(-1);
    // An interrupt that came just as the unit ended is raised here, still under the handler in
    // execute, and not later at the prompt.
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

}  // namespace

bool pyexec_print_exception(const vl_print_t *print, vl_obj_t exc) {
    // Printing an exception can raise in its turn, so it gets its own handler; the caller then
    // sees false and the broken output ends with a newline.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_print_exception(print, exc);
        nlr_pop();
        return true;
    }
    vl_print_str(print, "\n");
    return false;
}

namespace {

// Runs one unit and turns its outcome into a return code. With EXEC_MARK_END two \x04 marks go out
// either way: one after the unit's output and one after the error text, which is empty on success.
int execute(unit_t *u, pyexec_result_t *result) {
    int ret = 0;
    vl_obj_t exc = OBJ_NULL_HANDLE;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run_unit(u);
        nlr_pop();
        if (u->exec_flags & EXEC_MARK_END) {
            vl_hal_stdout_tx_strn("\x04", 1);
        }
    } else {
        // The exception may have skipped the reset in run_unit, so it is repeated here. Pending
        // exceptions are then cleared so that they do not break into the reporting below.
        vl_hal_set_interrupt_char(-1);
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        // Closed before the mark goes out, so a cut-short upload is drained first. After a
        // complete one eof is already set and stdin_close does nothing.
        if (u->reader != nullptr) {
            u->reader->close(u->reader->data);
        }
        if (u->exec_flags & EXEC_MARK_END) {
            vl_hal_stdout_tx_strn("\x04", 1);
        }
        exc = VL_OBJ_FROM_PTR(nlr.ret_val);
        if (vl_obj_exception_match(exc, &vl_type_SystemExit)) {
            vl_obj_t value = vl_obj_exception_get_value(exc);
            int status;
            vl_int_t code;
            // SystemExit with None means status 0, an integer is the status itself, and any other
            // value is printed and gives 1.
            if (value == vl_const_none) {
                status = 0;
            } else if (vl_obj_get_int_maybe(value, &code)) {
                status = int(code);
            } else {
                nlr_buf_t print_nlr;
                // Printing the value may raise too; the exit goes ahead with status 1 all the
                // same.
                if (nlr_push(&print_nlr) == 0) {
                    vl_obj_print_helper(&vl_plat_print, value, PRINT_STR);
                    nlr_pop();
                }
                vl_print_str(&vl_plat_print, "\n");
                status = 1;
            }
            ret = status | PYEXEC_FORCED_EXIT;
        } else if (exc == VL_STATE_VM(vl_reload_exception)) {
            // Recognised by identity with the one reload exception object, and reported through
            // the code alone, with no traceback.
            ret = PYEXEC_RELOAD;
        } else {
            pyexec_print_exception(&vl_plat_print, exc);
            ret = PYEXEC_EXCEPTION;
        }
    }
    if (result != nullptr) {
        result->return_code = ret;
        // On success only return_code is written, so the other fields mean nothing then.
        if (ret != 0) {
            result->exception = exc;
            result->exception_line = -1;
            result->exception_filename[0] = 0;
            if (vl_obj_is_exception_instance(exc)) {
                size_t n;
                size_t *values;
                vl_obj_exception_get_traceback(exc, &n, &values);
                // Entries take three values each, starting with file name and line; the first
                // entry is used. Without one, the line stays -1 and the name empty.
                if (n >= 3) {
                    size_t len;
                    const byte *name = qstr_data(qstr(values[0]), &len);
                    // A longer name is cut to 32 bytes, which puts the terminating zero at index
                    // 32 at most.
                    if (len > 32) {
                        len = 32;
                    }
                    memcpy(result->exception_filename, name, len);
                    result->exception_filename[len] = 0;
                    result->exception_line = int32_t(values[1]);
                }
            }
        }
    }
    if (u->exec_flags & EXEC_MARK_END) {
        vl_hal_stdout_tx_strn("\x04", 1);
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Raw paste: a reader over the console that grants the host windows of
// window_max bytes.

struct vl_reader_stdin_t {
    // Once set, stdin_readbyte reads nothing more and stdin_close has nothing to drain.
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

int stdin_readbyte(void *data) {
    vl_reader_stdin_t *r = static_cast<vl_reader_stdin_t *>(data);
    if (r->eof) {
        return VL_READER_EOF;
    }
    int c = vl_hal_stdin_rx_chr();
    if (c < 0) {
        port_serial_input_ended();
    }
    if (c == CHAR_CTRL_C || c < 0) {
        // Set before raising, because execute will call stdin_close for this exception, and that
        // would otherwise wait for an end the host has already sent.
        r->eof = true;
        vl_hal_stdout_tx_strn("\x04", 1);
        vl_obj_t kbd = VL_STATE_VM(vl_kbd_exception);
        // The same exception object serves each interrupt, so the traceback of an earlier one must
        // be removed.
        vl_obj_exception_clear_traceback(kbd);
        vl_raise(kbd);
    }
    if (c == CHAR_CTRL_D) {
        r->eof = true;
        vl_hal_stdout_tx_strn("\x04", 1);
        return VL_READER_EOF;
    }
    // Each full window used up grants the next. After 300 bytes, grants went out at the 128th and
    // the 256th, and 84 bytes remain. Ctrl-C and Ctrl-D return earlier and are not counted.
    if (--r->window_remain == 0) {
        vl_hal_stdout_tx_strn("\x01", 1);
        r->window_remain = r->window_max;
    }
    return c;
}

void stdin_close(void *data) {
    vl_reader_stdin_t *r = static_cast<vl_reader_stdin_t *>(data);
    if (!r->eof) {
        // the upload was cut short (the compile failed): drain it up to the
        // host's end so that its stream stays in step
        r->eof = true;
        vl_hal_stdout_tx_strn("\x04", 1);
        for (;;) {
            int c = vl_hal_stdin_rx_chr();
            // A negative value must stop the loop as well, or an ended input would keep it running
            // forever.
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D || c < 0) {
                break;
            }
        }
    }
}

int raw_paste() {
    constexpr uint16_t WINDOW = 128;
    // The window size goes out low byte first: 128 is sent as 0x80, 0x00. The last 0x01 is the
    // same byte that stdin_readbyte sends to grant a further window.
    static constexpr char reply[] = {'R', 0x01, char(WINDOW & 0xFF), char(WINDOW >> 8), 0x01};
    vl_hal_stdout_tx_strn(reply, sizeof(reply));
    vl_reader_stdin_t state = {false, WINDOW, WINDOW};
    vl_reader_t reader = {&state, stdin_readbyte, stdin_close};
    unit_t u = {&reader, VL_PARSE_FILE_INPUT, EXEC_SOURCE_READER | EXEC_MARK_END, nullptr};
    return execute(&u, nullptr);
}

// Appends a byte to the raw prompt's buffer; false when the heap has no
// room for it.
bool raw_add_byte(vstr_t *line, byte c) {
    if (line->len < line->alloc) {
        line->buf[line->len++] = char(c);
        return true;
    }
    // Doubling keeps reallocations few; if that much is refused, 16 more bytes are tried. From 32
    // that means 64, then 48. buf and alloc change only after success, so on failure the caller
    // can still free the line.
    size_t new_alloc = line->alloc * 2;
    char *p = static_cast<char *>(m_realloc_maybe(line->buf, new_alloc, true));
    if (p == nullptr) {
        new_alloc = line->alloc + 16;
        p = static_cast<char *>(m_realloc_maybe(line->buf, new_alloc, true));
        if (p == nullptr) {
            return false;
        }
    }
    line->buf = p;
    line->alloc = new_alloc;
    line->buf[line->len++] = char(c);
    return true;
}

// A unit that did not fit into the heap: reported like a unit that raised
// MemoryError, through the end marks.
void raw_report_overflow() {
    // execute does not run for a dropped unit, so both of its marks are sent from here, around the
    // error text.
    vl_hal_stdout_tx_strn("\x04", 1);
    vl_obj_t exc = vl_obj_new_exception(&vl_type_MemoryError);
    vl_obj_print_exception(&vl_plat_print, exc);
    vl_hal_stdout_tx_strn("\x04", 1);
}

}  // namespace

// ---------------------------------------------------------------------------

int parse_compile_execute(const void *source, vl_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result) {
    unit_t u = {source, input_kind, exec_flags, nullptr};
    return execute(&u, result);
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, VL_PARSE_FILE_INPUT, EXEC_SOURCE_PATH, result);
}

void pyexec_print_banner() {
    vl_hal_stdout_tx_str("Mossgate Tallow " TALLOW_VERSION_TEXT " on ");
    vl_hal_stdout_tx_str(build_date.s);
    vl_hal_stdout_tx_str("; MIMXRT1170-EVK with mimxrt1176");
}

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);

banner:
    vl_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");

    for (;;) {
        vstr_reset(&line);
        vl_hal_stdout_tx_str(">");
        bool overflow = false;
        for (;;) {
            int c = vl_hal_stdin_rx_chr();
            if (c < 0) {
                port_serial_input_ended();
                // An ended input acts like Ctrl-D: text already gathered is run, and the next
                // round, with an empty buffer, leaves the prompt.
                c = CHAR_CTRL_D;
            }
            if (c == CHAR_CTRL_A) {
                // Ctrl-E is stored like ordinary text here, so the request Ctrl-E, A, Ctrl-A shows
                // up as two buffered bytes followed by Ctrl-A. Without that pair, Ctrl-A just
                // starts over with the banner.
                if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                    if (line.buf[1] == 'A') {
                        int ret = raw_paste();
                        if (ret & PYEXEC_FORCED_EXIT) {
                            vstr_clear(&line);
                            return ret;
                        }
                    } else {
                        // Answers a request with any other letter. The length is given because a
                        // string call would stop at the zero byte.
                        vl_hal_stdout_tx_strn("R\x00", 2);
                    }
                    break;  // a new prompt
                }
                goto banner;
            } else if (c == CHAR_CTRL_B) {
                vl_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            } else if (c == CHAR_CTRL_C) {
                vstr_reset(&line);
                overflow = false;
            } else if (c == CHAR_CTRL_D) {
                // Sent before the unit runs, so the host can tell the acceptance from the unit's
                // own output.
                vl_hal_stdout_tx_str("OK");
                // Tested before the length: an overflow leaves the buffer empty, which would
                // otherwise be taken as the request to leave.
                if (overflow) {
                    raw_report_overflow();
                    break;
                }
                if (line.len == 0) {
                    vl_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_FORCED_EXIT;
                }
                int ret = parse_compile_execute(&line, VL_PARSE_FILE_INPUT, EXEC_SOURCE_STRING | EXEC_MARK_END,
                                                nullptr);
                // An ordinary exception has already been printed and the prompt goes on; only an
                // exit or a reload leaves the loop.
                if (ret & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
                    vstr_clear(&line);
                    return ret;
                }
                break;
            } else if (!overflow && !raw_add_byte(&line, byte(c))) {
                // the heap is full: drop the unit and everything up to its end
                overflow = true;
                // Giving back the grown buffer makes room for the MemoryError. While overflow is
                // set no byte is stored, so the new buffer stays empty.
                vstr_clear(&line);
                vstr_init(&line, 32);
            }
        }
    }
}

namespace {

// What the friendly prompt does after reading a unit.
constexpr int UNIT_RUN = 0;
// The unit is dropped and the prompt shown again.
constexpr int UNIT_RESTART = -1;

// Filled in by gather_rest for pyexec_friendly_repl, which runs the text in line only when result
// is UNIT_RUN.
struct gather_t {
    vstr_t *line;
    int first;                   // what the first line ended with: Enter or Ctrl-E
    vl_parse_input_kind_t kind;
    int result;                  // UNIT_RUN or UNIT_RESTART
};

// Paste mode: raw bytes up to Ctrl-D, echoed. Text beyond what the heap can
// hold is read and dropped up to the end, then reported as a MemoryError.
void gather_paste(gather_t *g) {
    vl_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(g->line);
    bool overflow = false;
    for (;;) {
        int c = vl_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            vl_hal_stdout_tx_str("\r\n");
            g->result = UNIT_RESTART;
            return;
        }
        if (c < 0) {
            port_serial_input_ended();
        }
        // The end of input finishes the paste as Ctrl-D does, so the text so far is still run.
        if (c == CHAR_CTRL_D || c < 0) {
            vl_hal_stdout_tx_str("\r\n");
            break;
        }
        if (!overflow && !raw_add_byte(g->line, byte(c))) {
            overflow = true;
            vstr_clear(g->line);
            vstr_init(g->line, 32);
        }
        // The terminal needs a line feed and a new margin after a carriage return; the buffer gets
        // only the byte received.
        if (c == '\r') {
            vl_hal_stdout_tx_str("\r\n=== ");
        } else {
            char ch = char(c);
            vl_hal_stdout_tx_strn(&ch, 1);
        }
    }
    if (overflow) {
        pyexec_print_exception(&vl_plat_print, vl_obj_new_exception(&vl_type_MemoryError));
        g->result = UNIT_RESTART;
        return;
    }
    g->kind = VL_PARSE_FILE_INPUT;
    g->result = UNIT_RUN;
}

// Continuation lines while the statement needs them.
void gather_continuation(gather_t *g) {
    g->result = UNIT_RUN;
    while (vl_repl_continue_with_input(vstr_null_terminated_str(g->line))) {
        // auto_indent looks for this newline. It also puts the earlier lines in front of
        // orig_line_len, so only the new line can be edited.
        vstr_add_byte(g->line, '\n');
        int ret = readline(g->line, "... ");
        if (ret == CHAR_CTRL_C) {
            vl_hal_stdout_tx_str("\r\n");
            g->result = UNIT_RESTART;
            return;
        }
        // result is still UNIT_RUN, so Ctrl-D on an empty line runs the statement as far as it was
        // typed.
        if (ret == CHAR_CTRL_D) {
            return;
        }
    }
}

// The rest of a unit after its first line, under a handler: an exception
// while reading (a full heap, a pending exception raised by background
// work) is printed and the unit is dropped.
void gather_rest(gather_t *g) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (g->first == CHAR_CTRL_E) {
            gather_paste(g);
        } else {
            gather_continuation(g);
        }
        nlr_pop();
    } else {
        // Cleared first, or an exception still pending could be raised again while this one is
        // printed.
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        vl_hal_stdout_tx_str("\r\n");
        pyexec_print_exception(&vl_plat_print, VL_OBJ_FROM_PTR(nlr.ret_val));
        g->result = UNIT_RESTART;
    }
}

}  // namespace

int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);

banner:
    vl_hal_stdout_tx_str("\r\n");
    pyexec_print_banner();
    vl_hal_stdout_tx_str("\r\n");

    for (;;) {
        // A unit can end with the heap still locked, and allocations at the prompt would then
        // fail.
        if (VL_STATE_THREAD(gc_lock_depth) != 0) {
            VL_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(&line);

        int ret;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ret = readline(&line, ">>> ");
            nlr_pop();
        } else {
            // a pending exception raised by background work during the wait:
            // printed, and the line taken as it stands
            vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            vl_hal_stdout_tx_str("\r\n");
            pyexec_print_exception(&vl_plat_print, VL_OBJ_FROM_PTR(nlr.ret_val));
            ret = 0;
        }

        if (ret == CHAR_CTRL_A) {
            vl_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        } else if (ret == CHAR_CTRL_B) {
            vl_hal_stdout_tx_str("\r\n");
            goto banner;
        } else if (ret == CHAR_CTRL_C) {
            vl_hal_stdout_tx_str("\r\n");
            continue;
        } else if (ret == CHAR_CTRL_D) {
            vl_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_FORCED_EXIT;
        } else if (ret != CHAR_CTRL_E && line.len == 0) {
            // An empty line is no unit. Ctrl-E gets past this test with an empty line because
            // paste mode supplies the text.
            continue;
        }

        // Starts as a single statement to be dropped; the gathering functions set UNIT_RUN once
        // there is something to run, and paste mode changes the kind to file input.
        gather_t g = {&line, ret, VL_PARSE_SINGLE_INPUT, UNIT_RESTART};
        gather_rest(&g);
        if (g.result == UNIT_RESTART) {
            continue;
        }

        // The text stays in line, which remains owned here and is emptied for the next unit at the
        // top of the loop.
        ret = parse_compile_execute(&line, g.kind, EXEC_SOURCE_STRING | EXEC_COMPILE_REPL, nullptr);
        if (ret & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}
