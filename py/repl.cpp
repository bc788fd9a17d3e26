// Continuation and completion for the interactive prompt.
#include "py/repl.h"

#include <cstring>

#include "py/modwarnings.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unichar.h"
#include "py/vlprint.h"
#include "py/vlstate.h"

namespace {

// Judges whether the text typed so far still needs more lines, and completes the dotted word
// before the cursor. Completion resolves the part before the last dot by attribute lookups
// starting at the main module, then scans the pool of interned strings for names that fit. One
// filter serves both the scan and the printed list, so the two agree on what counts as a match.
// Lookups run with exceptions caught and warnings silenced, since they only probe.
bool is_ident_char(char c) {
    return unichar_isalpha(byte(c)) || unichar_isdigit(byte(c)) || c == '_' || (byte(c) >= 0x80);
}

// The keyword must open the text and end at a non-identifier character: "if(" counts, "iffy"
// doesn't. input[n] is read only after n characters matched, so it is at worst the terminator.
bool starts_compound(const char *input) {
    if (input[0] == '@') {
        return true;
    }
    static constexpr const char *words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    for (const char *w : words) {
        size_t n = strlen(w);
        if (strncmp(input, w, n) == 0 && !is_ident_char(input[n])) {
            return true;
        }
    }
    return false;
}

// The attribute attr of obj, or OBJ_NULL_HANDLE; never raises.
vl_obj_t attr_or_null(vl_obj_t obj, qstr attr) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    // Saved before nlr_push and restored after both branches, so a raising lookup can't leave
    // warnings switched off.
    uint8_t saved_action = VL_STATE_VM(warnings_action);
    VL_STATE_VM(warnings_action) = WARNINGS_IGNORE;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        // The lookup may have filled dest before it raised.
        dest[0] = OBJ_NULL_HANDLE;
    }
    VL_STATE_VM(warnings_action) = saved_action;
    return dest[0];
}

bool is_module_name(qstr q) {
    for (size_t i = 0; i < vl_builtin_module_table_len; i++) {
        if (vl_builtin_module_table[i].name == q) {
            return true;
        }
    }
    for (size_t i = 0; i < vl_builtin_extensible_module_table_len; i++) {
        if (vl_builtin_extensible_module_table[i].name == q) {
            return true;
        }
    }
    return false;
}

// Qstr numbers run on from pool to pool, so the newest pool's end is one past the highest number
// in use.
size_t qstr_total() {
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// Cheap text tests come before the lookup. With an empty prefix, names starting with an underscore
// are hidden; typing "_" brings them back. The text outputs are set only on true.
bool candidate(vl_obj_t obj, bool modules, qstr q, const char *prefix, size_t prefix_len, const char **text,
               size_t *text_len) {
    size_t len;
    const char *s = reinterpret_cast<const char *>(qstr_data(q, &len));
    if (len < prefix_len || strncmp(s, prefix, prefix_len) != 0) {
        return false;
    }
    if (prefix_len == 0 && s[0] == '_') {
        return false;
    }
    if (modules ? !is_module_name(q) : attr_or_null(obj, q) == OBJ_NULL_HANDLE) {
        return false;
    }
    *text = s;
    *text_len = len;
    return true;
}

void print_columns(vl_obj_t obj, bool modules, const char *prefix, size_t prefix_len, qstr first, qstr last,
                   const vl_print_t *print) {
    constexpr size_t WIDTH = 64;
    constexpr size_t COLUMN = 16;
    // Starting with a full line makes the first name break onto a new one, away from the typed
    // input.
    size_t line_len = WIDTH;
    for (qstr q = first; q <= last; q++) {
        const char *s;
        size_t len;
        if (!candidate(obj, modules, q, prefix, prefix_len, &s, &len)) {
            continue;
        }
        // Pads to the next multiple of 16: after 5 characters the gap is 11. After 15 it would be
        // 1, too tight to separate names, so it becomes 17 and the next name starts at 32.
        size_t gap = (line_len + COLUMN - 1) / COLUMN * COLUMN - line_len;
        if (gap <= 1) {
            gap += COLUMN;
        }
        if (line_len + gap + len > WIDTH) {
            vl_print_str(print, "\n");
            line_len = len;
        } else {
            for (size_t i = 0; i < gap; i++) {
                vl_print_str(print, " ");
            }
            line_len += gap + len;
        }
        print->print_strn(print->data, s, len);
    }
    vl_print_str(print, "\n");
}

}  // namespace

bool vl_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    bool compound = starts_compound(input);

    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE } in_quote = Q_NONE;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    const char *i = input;
    for (; *i != '\0'; i++) {
        char c = *i;
        if (c == '\'') {
            // Tested before the single quote, or three quotes would read as an empty string plus
            // an opening quote.
            if (in_quote == Q_NONE && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_3_SINGLE;
            } else if (in_quote == Q_NONE) {
                in_quote = Q_1_SINGLE;
            } else if (in_quote == Q_1_SINGLE) {
                in_quote = Q_NONE;
            } else if (in_quote == Q_3_SINGLE && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_NONE;
            }
        } else if (c == '"') {
            if (in_quote == Q_NONE && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_3_DOUBLE;
            } else if (in_quote == Q_NONE) {
                in_quote = Q_1_DOUBLE;
            } else if (in_quote == Q_1_DOUBLE) {
                in_quote = Q_NONE;
            } else if (in_quote == Q_3_DOUBLE && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_NONE;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            // Skipping the escaped character keeps \' from closing the string, and keeps the
            // second backslash of a pair from escaping what follows.
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            switch (c) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    // Counts are compared with > 0, so a surplus closing bracket doesn't ask for more input.
    if (in_quote == Q_NONE && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    size_t len = size_t(i - input);
    if (input[len - 1] == '\\') {
        return true;
    }
    // An empty last line ends a compound statement; open brackets and triple quotes were handled
    // above and go on regardless.
    if (input[len - 1] == '\n') {
        return false;
    }
    return compound;
}

int vl_repl_autocomplete(const char *str, size_t len, const vl_print_t *print, const char **compl_str) {
    // the dotted word that ends at the cursor
    const char *org_str = str;
    const char *top = str + len;
    for (const char *s = top; s > str; s--) {
        char c = s[-1];
        if (!(unichar_isalpha(byte(c)) || unichar_isdigit(byte(c)) || c == '_' || c == '.')) {
            str = s;
            break;
        }
    }

    vl_obj_t obj = VL_OBJ_FROM_PTR(&vl_module___main__);
    for (;;) {
        const char *dot = static_cast<const char *>(memchr(str, '.', size_t(top - str)));
        if (dot == nullptr) {
            break;
        }
        // Only finds existing strings: a word that was never interned ends completion here without
        // growing the pool.
        qstr q = qstr_find_strn(str, size_t(dot - str));
        if (q == VL_QSTR_NULL) {
            return 0;
        }
        obj = attr_or_null(obj, q);
        if (obj == OBJ_NULL_HANDLE) {
            return 0;
        }
        str = dot + 1;
    }
    const char *prefix = str;
    size_t prefix_len = size_t(top - str);

    bool modules = len >= 7 && strncmp(org_str, "import ", 7) == 0;

    size_t n_total = qstr_total();
    qstr first = 0, last = 0;
    const char *match = nullptr;
    size_t match_len = 0;
    for (qstr q = 2; q < n_total; q++) {
        const char *s;
        size_t l;
        if (!candidate(obj, modules, q, prefix, prefix_len, &s, &l)) {
            continue;
        }
        if (match == nullptr) {
            first = q;
            match = s;
            match_len = l;
        } else {
            // Shrinks match to what all candidates so far share: "reset" then "reserve" leaves 4
            // characters, "rese".
            size_t common = prefix_len;
            while (common < match_len && common < l && match[common] == s[common]) {
                common++;
            }
            match_len = common;
        }
        last = q;
    }

    if (match == nullptr) {
        // the word "import" itself, typed at the start of the line
        static constexpr char import_str[] = "import ";
        if (str == org_str && prefix_len >= 1 && prefix_len <= 6 && strncmp(str, import_str, prefix_len) == 0) {
            *compl_str = import_str + prefix_len;
            // For "im" this inserts the 5 characters "port ", trailing space included.
            return int(7 - prefix_len);
        }
        return 0;
    }
    // A lone match already typed in full returns 0 instead of printing a list. The inserted text
    // may stop inside match, so the caller must go by the returned length, not a terminator.
    if (first == last || match_len > prefix_len) {
        *compl_str = match + prefix_len;
        return int(match_len - prefix_len);
    }
    print_columns(obj, modules, prefix, prefix_len, first, last, print);
    return -1;
}
