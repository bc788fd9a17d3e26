// The lexer. Tokens are produced one at a time from a three-character
// window over the reader; indentation is tracked on a small stack of column
// counts, and f-strings are rewritten into "text".format(args) by replaying
// their argument text through the same window.
//
// Problems in the source become token kinds (INVALID, DEDENT_MISMATCH,
// LONELY_STRING_OPEN, MALFORMED_FSTRING) that the parser reports; the lexer
// itself raises only for memory, unsupported escapes and reader errors.
#include "py/lexer.h"

#include "py/runtime.h"
#include "py/unichar.h"
#include "py/vlstate.h"

constexpr int CHR_EOF = VL_READER_EOF;

// ---------------------------------------------------------------------------
// Character classes (ASCII only; bytes >= 128 belong to no class)

enum : uint8_t {
    CC_PRINT = 0x01,
    CC_SPACE = 0x02,
    CC_DIGIT = 0x04,
    CC_ALPHA = 0x08,
    CC_UPPER = 0x10,
    CC_LOWER = 0x20,
    CC_XDIGIT = 0x40,
};

struct char_class_table_t {
    uint8_t c[128];
};

constexpr char_class_table_t make_char_classes() {
    char_class_table_t t{};
    for (int i = 0; i < 128; i++) {
        uint8_t v = 0;
        if (i >= 0x20 && i < 0x7F) {
            v |= CC_PRINT;
        }
        if (i == ' ' || (i >= '\t' && i <= '\r')) {
            v |= CC_SPACE;
        }
        if (i >= '0' && i <= '9') {
            v |= CC_DIGIT | CC_XDIGIT;
        }
        if (i >= 'A' && i <= 'Z') {
            v |= CC_ALPHA | CC_UPPER;
        }
        if (i >= 'a' && i <= 'z') {
            v |= CC_ALPHA | CC_LOWER;
        }
        if ((i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F')) {
            v |= CC_XDIGIT;
        }
        t.c[i] = v;
    }
    return t;
}

static constexpr char_class_table_t char_classes = make_char_classes();

static inline bool char_is(int c, uint8_t cls) {
    return c >= 0 && c < 128 && (char_classes.c[c] & cls) != 0;
}
static inline bool is_space_chr(int c) { return char_is(c, CC_SPACE); }
static inline bool is_digit_chr(int c) { return char_is(c, CC_DIGIT); }
static inline bool is_alpha_chr(int c) { return char_is(c, CC_ALPHA); }
static inline bool is_xdigit_chr(int c) { return char_is(c, CC_XDIGIT); }
static inline bool is_head_of_name(int c) { return is_alpha_chr(c) || c == '_' || c >= 0x80; }
static inline bool is_tail_of_name(int c) { return is_head_of_name(c) || is_digit_chr(c); }

static inline int hex_value(int c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// ---------------------------------------------------------------------------
// Tables

// Sorted: the lookup stops once the entry is greater than the name.
static constexpr const char *keyword_table[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
    "while", "with", "yield",
};
static_assert(VL_ARRAY_SIZE(keyword_table) == VL_TOKEN_KW_YIELD - VL_TOKEN_KW_FALSE + 1);

constexpr bool keywords_sorted() {
    for (size_t i = 1; i < VL_ARRAY_SIZE(keyword_table); i++) {
        const char *a = keyword_table[i - 1];
        const char *b = keyword_table[i];
        while (*a != 0 && *a == *b) {
            a++;
            b++;
        }
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) {
            return false;
        }
    }
    return true;
}
static_assert(keywords_sorted(), "keyword lookup relies on the order");

// Operators: each entry is a first character followed by pairs. "eX": if
// the next character is X take it and stop; "cX": if it is X take it and go
// on with the following pairs. '!' and '.' are handled before the table.
static constexpr char op_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=";

// The kind of each first character and of each pair, in text order.
static constexpr uint8_t op_kinds[] = {
    VL_TOKEN_DEL_PAREN_OPEN, VL_TOKEN_DEL_PAREN_CLOSE, VL_TOKEN_DEL_BRACKET_OPEN,
    VL_TOKEN_DEL_BRACKET_CLOSE, VL_TOKEN_DEL_BRACE_OPEN, VL_TOKEN_DEL_BRACE_CLOSE, VL_TOKEN_DEL_COMMA,
    VL_TOKEN_DEL_SEMICOLON, VL_TOKEN_OP_TILDE, VL_TOKEN_DEL_COLON, VL_TOKEN_OP_ASSIGN,
    VL_TOKEN_OP_LESS, VL_TOKEN_OP_LESS_EQUAL, VL_TOKEN_OP_DBL_LESS, VL_TOKEN_DEL_DBL_LESS_EQUAL,
    VL_TOKEN_OP_MORE, VL_TOKEN_OP_MORE_EQUAL, VL_TOKEN_OP_DBL_MORE, VL_TOKEN_DEL_DBL_MORE_EQUAL,
    VL_TOKEN_OP_STAR, VL_TOKEN_DEL_STAR_EQUAL, VL_TOKEN_OP_DBL_STAR, VL_TOKEN_DEL_DBL_STAR_EQUAL,
    VL_TOKEN_OP_PLUS, VL_TOKEN_DEL_PLUS_EQUAL,
    VL_TOKEN_OP_MINUS, VL_TOKEN_DEL_MINUS_EQUAL, VL_TOKEN_DEL_MINUS_MORE,
    VL_TOKEN_OP_AMPERSAND, VL_TOKEN_DEL_AMPERSAND_EQUAL,
    VL_TOKEN_OP_PIPE, VL_TOKEN_DEL_PIPE_EQUAL,
    VL_TOKEN_OP_SLASH, VL_TOKEN_DEL_SLASH_EQUAL, VL_TOKEN_OP_DBL_SLASH, VL_TOKEN_DEL_DBL_SLASH_EQUAL,
    VL_TOKEN_OP_PERCENT, VL_TOKEN_DEL_PERCENT_EQUAL,
    VL_TOKEN_OP_CARET, VL_TOKEN_DEL_CARET_EQUAL,
    VL_TOKEN_OP_AT, VL_TOKEN_DEL_AT_EQUAL,
    VL_TOKEN_DEL_EQUAL, VL_TOKEN_OP_DBL_EQUAL,
};

constexpr size_t op_enc_entries() {
    size_t n = 0;
    for (size_t i = 0; op_enc[i] != 0;) {
        n++;
        i += (op_enc[i] == 'e' || op_enc[i] == 'c') ? 2 : 1;
    }
    return n;
}
static_assert(op_enc_entries() == VL_ARRAY_SIZE(op_kinds), "one kind per operator entry");

// ---------------------------------------------------------------------------
// The window

static inline bool is_end(vl_lexer_t *lex) { return lex->chr0 == CHR_EOF; }
static inline bool is_physical_newline(vl_lexer_t *lex) { return lex->chr0 == '\n'; }
static inline bool is_char(vl_lexer_t *lex, int c) { return lex->chr0 == c; }
static inline bool is_char_or(vl_lexer_t *lex, int a, int b) { return lex->chr0 == a || lex->chr0 == b; }
static inline bool is_char_following(vl_lexer_t *lex, int c) { return lex->chr1 == c; }

static int fetch_byte(vl_lexer_t *lex) {
    if (lex->fstring_args_idx > 0) {
        // replaying f-string arguments: 0 marks their end
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return static_cast<byte>(lex->fstring_args.buf[lex->fstring_args_idx++]);
        }
        return 0;
    }
    return lex->reader.readbyte(lex->reader.data);
}

static void next_char(vl_lexer_t *lex) {
    if (lex->chr0 == CHR_EOF) {
        return;
    }
    // Replayed text is not part of the source: it does not move the position.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = (((lex->column - 1) / 8) + 1) * 8 + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = fetch_byte(lex);

    if (lex->chr1 == '\r') {
        // CR LF and a lone CR both become LF
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = fetch_byte(lex);
        }
    }

    // every source ends with a newline
    if (lex->chr2 == CHR_EOF && lex->chr1 != CHR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }

    if (lex->fstring_args_idx > 0 && lex->chr0 == 0) {
        // the replay is over: back to the source
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
    }
}

static void indent_push(vl_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew<uint16_t>(lex->indent_level, lex->alloc_indent_level + 8);
        lex->alloc_indent_level += 8;
    }
    lex->indent_level[lex->num_indent_level++] = uint16_t(indent);
}

static inline size_t indent_top(vl_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

static inline void indent_pop(vl_lexer_t *lex) { lex->num_indent_level -= 1; }

// Returns true when it stopped at a newline (stop_at_newline set and no
// bracket open).
static bool skip_whitespace(vl_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space_chr(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// String and bytes literals

// Whether the window starts a literal; *is_bytes, *is_raw, *is_fstring and
// *prefix_len describe it.
static bool literal_start(vl_lexer_t *lex, bool *is_bytes, bool *is_raw, bool *is_fstring, int *prefix_len) {
    auto is_quote = [](int c) { return c == '\'' || c == '"'; };
    *is_bytes = false;
    *is_raw = false;
    *is_fstring = false;
    int c0 = lex->chr0;
    int c1 = lex->chr1;
    if (is_quote(c0)) {
        *prefix_len = 0;
        return true;
    }
    if (is_quote(c1) && (c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u')) {
        *prefix_len = 1;
        *is_bytes = c0 == 'b';
        *is_raw = c0 == 'r';
        *is_fstring = c0 == 'f';
        return true;
    }
    if (is_quote(lex->chr2)) {
        if ((c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b')) {
            *prefix_len = 2;
            *is_bytes = true;
            *is_raw = true;
            return true;
        }
        if ((c0 == 'f' && c1 == 'r') || (c0 == 'r' && c1 == 'f')) {
            *prefix_len = 2;
            *is_raw = true;
            *is_fstring = true;
            return true;
        }
    }
    return false;
}

// Reads n hex digits after the escape letter in chr0. False when one is
// missing (the character that is not a digit stays in the window).
static bool get_hex(vl_lexer_t *lex, size_t n, uint32_t *value) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_xdigit_chr(lex->chr1)) {
            return false;
        }
        next_char(lex);
        v = (v << 4) | uint32_t(hex_value(lex->chr0));
    }
    *value = v;
    return true;
}

// Doubles every brace of text already in the token from byte `from` on, so
// that a plain literal joined to an f-string keeps its braces literal.
static void escape_braces_from(vstr_t *vstr, size_t from) {
    for (size_t i = from; i < vstr->len; i++) {
        if (vstr->buf[i] == '{' || vstr->buf[i] == '}') {
            vstr_ins_byte(vstr, i, byte(vstr->buf[i]));
            i++;
        }
    }
}

// A replacement field of an f-string; chr0 is its '{'. The expression goes
// into the argument text, everything from the conversion on stays in the
// format string. Returns false when the literal ends inside the field.
static bool fstring_field(vl_lexer_t *lex, size_t num_quotes) {
    vstr_add_byte(&lex->fstring_args, '(');
    size_t expr_start = lex->fstring_args.len;
    next_char(lex);
    int depth = 0;
    for (;;) {
        int c = lex->chr0;
        if (c == CHR_EOF || (num_quotes == 1 && c == '\n')) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth++;
        } else if (c == ']' || c == '}') {
            depth--;
        } else if (c == 0) {
            // A 0 byte would end the replay of the arguments early, and the
            // source after the literal would be read as the rest of them.
            lex->tok_kind = VL_TOKEN_MALFORMED_FSTRING;
        }
        vstr_add_byte(&lex->fstring_args, byte(c));
        next_char(lex);
    }

    size_t expr_len = lex->fstring_args.len - expr_start;
    const char *expr = lex->fstring_args.buf + expr_start;
    bool empty = true;
    for (size_t i = 0; i < expr_len; i++) {
        if (!is_space_chr(static_cast<byte>(expr[i]))) {
            empty = false;
        }
    }
    if (empty) {
        // "{}" would otherwise format the empty tuple
        lex->tok_kind = VL_TOKEN_MALFORMED_FSTRING;
    }
    if (expr_len > 0 && expr[expr_len - 1] == '=') {
        // self-documenting field: the text "expr=" goes into the string
        vstr_add_strn(&lex->vstr, expr, expr_len);
        lex->fstring_args.len -= 1;
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

// One literal (prefix already consumed) appended to the token text.
static void parse_string_literal(vl_lexer_t *lex, bool is_bytes, bool is_raw, bool is_fstring) {
    int quote_char = lex->chr0;
    size_t num_quotes = 1;
    if (lex->chr1 == quote_char && lex->chr2 == quote_char) {
        num_quotes = 3;
        next_char(lex);
        next_char(lex);
    }
    next_char(lex);

    size_t text_start = lex->vstr.len;
    bool escape_braces = false;
    if (is_fstring) {
        if (lex->fstring_args_idx > 0) {
            // an f-string inside a replacement field of another one
            lex->tok_kind = VL_TOKEN_MALFORMED_FSTRING;
            is_fstring = false;
        } else if (lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
            // plain literals before this one become part of a format string
            escape_braces_from(&lex->vstr, 0);
            text_start = lex->vstr.len;
        }
    } else if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        escape_braces = true;
    }

    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
        if (lex->chr0 == quote_char) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, byte(lex->chr0));
        } else {
            n_closing = 0;
            if (is_fstring && lex->chr0 == '{') {
                if (lex->chr1 == '{') {
                    vstr_add_strn(&lex->vstr, "{{", 2);
                    next_char(lex);
                } else {
                    if (!fstring_field(lex, num_quotes)) {
                        break;
                    }
                    // the ':', '!' or '}' that ended the field is copied next
                    continue;
                }
            } else if (lex->chr0 == '\\') {
                next_char(lex);
                int c = lex->chr0;
                if (is_raw) {
                    vstr_add_byte(&lex->vstr, '\\');
                    if (c != CHR_EOF) {
                        vstr_add_byte(&lex->vstr, byte(c));
                    } else {
                        break;
                    }
                } else {
                    uint32_t value = 0;
                    bool has_value = true;
                    switch (c) {
                        case CHR_EOF:
                            has_value = false;
                            break;
                        case '\n':
                            // a backslash joins the next line
                            has_value = false;
                            break;
                        case '\\':
                        case '\'':
                        case '"':
                            value = uint32_t(c);
                            break;
                        case 'a': value = 0x07; break;
                        case 'b': value = 0x08; break;
                        case 'f': value = 0x0C; break;
                        case 'n': value = 0x0A; break;
                        case 'r': value = 0x0D; break;
                        case 't': value = 0x09; break;
                        case 'v': value = 0x0B; break;
                        case 'x':
                            if (!get_hex(lex, 2, &value)) {
                                lex->tok_kind = VL_TOKEN_INVALID;
                                has_value = false;
                            }
                            break;
                        case 'u':
                        case 'U':
                            if (is_bytes) {
                                // not escapes in bytes: both characters stay
                                vstr_add_byte(&lex->vstr, '\\');
                                vstr_add_byte(&lex->vstr, byte(c));
                                has_value = false;
                            } else if (!get_hex(lex, c == 'u' ? 4 : 8, &value)) {
                                lex->tok_kind = VL_TOKEN_INVALID;
                                has_value = false;
                            }
                            break;
                        case 'N':
                            vl_raise_NotImplementedError(VL_ERROR_TEXT("unicode name escapes"));
                        default:
                            if (c >= '0' && c <= '7') {
                                value = uint32_t(c - '0');
                                for (int i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                                    next_char(lex);
                                    value = (value << 3) | uint32_t(lex->chr0 - '0');
                                }
                            } else {
                                // unknown escape: both bytes kept as written
                                vstr_add_byte(&lex->vstr, '\\');
                                vstr_add_byte(&lex->vstr, byte(c));
                                has_value = false;
                            }
                            break;
                    }
                    if (c == CHR_EOF) {
                        break;
                    }
                    if (has_value) {
                        if (value >= 0x110000 || (is_bytes && value > 0xFF)) {
                            lex->tok_kind = VL_TOKEN_INVALID;
                        } else if (is_bytes || value < 0x80) {
                            vstr_add_byte(&lex->vstr, byte(value));
                        } else {
                            vstr_add_char(&lex->vstr, value);
                        }
                    }
                }
            } else {
                vstr_add_byte(&lex->vstr, byte(lex->chr0));
            }
        }
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        lex->tok_kind = VL_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
    if (escape_braces) {
        escape_braces_from(&lex->vstr, text_start);
    }
}

// ---------------------------------------------------------------------------
// Tokens

static void lex_name(vl_lexer_t *lex) {
    lex->tok_kind = VL_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, byte(lex->chr0));
        next_char(lex);
    } while (is_tail_of_name(lex->chr0));

    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < VL_ARRAY_SIZE(keyword_table); i++) {
        int cmp = strcmp(s, keyword_table[i]);
        if (cmp == 0) {
            lex->tok_kind = vl_token_kind_t(VL_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == VL_TOKEN_KW___DEBUG__) {
                lex->tok_kind = VL_STATE_VM(vl_optimise_value) == 0 ? VL_TOKEN_KW_TRUE : VL_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            break;  // the table is sorted: no later entry can match
        }
    }
}

static void lex_number(vl_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = VL_TOKEN_INTEGER;
        if (is_char(lex, '0')) {
            int c = lex->chr1 | 0x20;
            forced_integer = c == 'b' || c == 'o' || c == 'x';
        }
    }
    vstr_add_byte(&lex->vstr, byte(lex->chr0));
    next_char(lex);
    if (forced_integer) {
        vstr_add_byte(&lex->vstr, byte(lex->chr0));
        next_char(lex);
    }

    for (;;) {
        int c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, byte(lex->chr0));
                next_char(lex);
            }
        } else if (is_alpha_chr(c) || is_digit_chr(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = VL_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, byte(c));
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

static void lex_operator(vl_lexer_t *lex) {
    if (is_char(lex, '!')) {
        next_char(lex);
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = VL_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = VL_TOKEN_INVALID;
        }
        return;
    }
    if (is_char(lex, '.')) {
        if (lex->chr1 == '.' && lex->chr2 == '.') {
            next_char(lex);
            next_char(lex);
            next_char(lex);
            lex->tok_kind = VL_TOKEN_ELLIPSIS;
        } else {
            next_char(lex);
            lex->tok_kind = VL_TOKEN_DEL_PERIOD;
        }
        return;
    }

    const char *t = op_enc;
    size_t idx = 0;
    while (*t != 0 && *t != lex->chr0) {
        t += (*t == 'e' || *t == 'c') ? 2 : 1;
        idx++;
    }
    next_char(lex);
    if (*t == 0) {
        // not an operator character ('$', '?', a stray control byte...)
        lex->tok_kind = VL_TOKEN_INVALID;
        return;
    }
    lex->tok_kind = vl_token_kind_t(op_kinds[idx]);
    for (t += 1; *t == 'e' || *t == 'c'; t += 2) {
        idx++;
        if (lex->chr0 == t[1]) {
            next_char(lex);
            lex->tok_kind = vl_token_kind_t(op_kinds[idx]);
            if (*t == 'e') {
                break;
            }
        } else if (*t == 'c') {
            break;
        }
    }

    switch (lex->tok_kind) {
        case VL_TOKEN_DEL_PAREN_OPEN:
        case VL_TOKEN_DEL_BRACKET_OPEN:
        case VL_TOKEN_DEL_BRACE_OPEN:
            lex->nested_bracket_level += 1;
            break;
        case VL_TOKEN_DEL_PAREN_CLOSE:
        case VL_TOKEN_DEL_BRACKET_CLOSE:
        case VL_TOKEN_DEL_BRACE_CLOSE:
            // a stray closer must not make later newlines look bracketed
            if (lex->nested_bracket_level > 0) {
                lex->nested_bracket_level -= 1;
            }
            break;
        default:
            break;
    }
}

void vl_lexer_to_next(vl_lexer_t *lex) {
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // replay the arguments of the f-string just read
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = static_cast<byte>(lex->fstring_args.buf[0]);
        lex->chr1 = static_cast<byte>(lex->fstring_args.buf[1]);
        lex->chr2 = static_cast<byte>(lex->fstring_args.buf[2]);
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);

    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = VL_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = VL_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        skip_whitespace(lex, false);
        lex->tok_kind = VL_TOKEN_NEWLINE;
        size_t num_spaces = lex->column - 1;
        if (num_spaces > 0xFFFF) {
            // The indentation stack holds 16-bit columns: a deeper line would
            // be recorded at a wrong column and silently change the blocks.
            lex->tok_kind = VL_TOKEN_INVALID;
            lex->tok_line = lex->line;
        } else if (num_spaces == indent_top(lex)) {
        } else if (num_spaces > indent_top(lex)) {
            indent_push(lex, num_spaces);
            lex->emit_dent += 1;
        } else {
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                // reported at the line whose indentation is wrong
                lex->tok_kind = VL_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = VL_TOKEN_END;
    } else {
        bool is_bytes, is_raw, is_fstring;
        int prefix_len;
        if (literal_start(lex, &is_bytes, &is_raw, &is_fstring, &prefix_len)) {
            // Adjacent literals of the same kind form one token.
            lex->tok_kind = is_bytes ? VL_TOKEN_BYTES : VL_TOKEN_STRING;
            bool token_is_bytes = is_bytes;
            do {
                for (int i = 0; i < prefix_len; i++) {
                    next_char(lex);
                }
                parse_string_literal(lex, is_bytes, is_raw, is_fstring);
                if (lex->tok_kind == VL_TOKEN_LONELY_STRING_OPEN) {
                    break;
                }
                skip_whitespace(lex, true);
            } while (literal_start(lex, &is_bytes, &is_raw, &is_fstring, &prefix_len) && is_bytes == token_is_bytes);
            // Text is UTF-8: source bytes that are not (a stray byte from
            // another encoding) make the literal invalid, whatever its length.
            if (lex->tok_kind == VL_TOKEN_STRING &&
                !utf8_check(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len)) {
                lex->tok_kind = VL_TOKEN_INVALID;
            }
        } else if (is_head_of_name(lex->chr0)) {
            lex_name(lex);
        } else if (is_digit_chr(lex->chr0) || (is_char(lex, '.') && is_digit_chr(lex->chr1))) {
            lex_number(lex);
        } else {
            lex_operator(lex);
        }
    }
}

// ---------------------------------------------------------------------------
// Creation

struct lexer_new_cleanup_t {
    nlr_jump_callback_node_t node;
    vl_reader_t reader;
};

static void lexer_new_cleanup(void *ctx) {
    lexer_new_cleanup_t *c = static_cast<lexer_new_cleanup_t *>(ctx);
    c->reader.close(c->reader.data);
}

vl_lexer_t *vl_lexer_new(qstr src_name, vl_reader_t reader) {
    // The reader is closed if anything below raises.
    lexer_new_cleanup_t cleanup;
    cleanup.reader = reader;
    nlr_push_jump_callback(&cleanup.node, lexer_new_cleanup);

    vl_lexer_t *lex = m_new<vl_lexer_t>(1);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = 1;
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level = m_new_without_collect<uint16_t>(lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 16);
    lex->fstring_args_idx = 0;

    lex->chr0 = reader.readbyte(reader.data);
    lex->chr1 = reader.readbyte(reader.data);
    lex->chr2 = reader.readbyte(reader.data);
    if (lex->chr0 == 0xEF && lex->chr1 == 0xBB && lex->chr2 == 0xBF) {
        // a UTF-8 byte-order mark, as some editors write, is not source text
        lex->chr0 = reader.readbyte(reader.data);
        lex->chr1 = reader.readbyte(reader.data);
        lex->chr2 = reader.readbyte(reader.data);
    }
    if (lex->chr0 == '\r') {
        lex->chr0 = '\n';
        if (lex->chr1 == '\n') {
            lex->chr1 = lex->chr2;
            lex->chr2 = reader.readbyte(reader.data);
        }
    }
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = reader.readbyte(reader.data);
        }
    }
    if (lex->chr1 == CHR_EOF) {
        if (lex->chr0 != CHR_EOF && lex->chr0 != '\n') {
            lex->chr1 = '\n';
        }
    } else if (lex->chr2 == CHR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }

    vl_lexer_to_next(lex);
    // An indented first line is reported by the parser as unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != VL_TOKEN_NEWLINE) {
        lex->tok_kind = VL_TOKEN_INDENT;
    }

    nlr_pop_jump_callback(false);
    return lex;
}

vl_lexer_t *vl_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    vl_reader_t reader;
    vl_reader_new_mem(&reader, reinterpret_cast<const byte *>(str), len, free_len);
    return vl_lexer_new(src_name, reader);
}

vl_lexer_t *vl_lexer_new_from_file(qstr filename) {
    vl_reader_t reader;
    vl_reader_new_file(&reader, filename);
    return vl_lexer_new(filename, reader);
}

void vl_lexer_free(vl_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_free(lex->indent_level);
    m_free(lex);
}
