// The lexer: Python source, read a byte at a time, into tokens with their
// text and position. Only a three-character window of the source is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/qstr.h"
#include "py/reader.h"

// Token kinds. The numbers are shared with the grammar tables and the
// compiler (augmented-assignment and operator tokens map to binary
// operations by fixed offsets).
enum vl_token_kind_t : uint8_t {
    VL_TOKEN_END,                   // 0
    VL_TOKEN_INVALID,
    VL_TOKEN_DEDENT_MISMATCH,
    VL_TOKEN_LONELY_STRING_OPEN,
    VL_TOKEN_MALFORMED_FSTRING,
    VL_TOKEN_NEWLINE,               // 5
    VL_TOKEN_INDENT,
    VL_TOKEN_DEDENT,
    VL_TOKEN_NAME,
    VL_TOKEN_INTEGER,
    VL_TOKEN_FLOAT_OR_IMAG,         // 10
    VL_TOKEN_STRING,
    VL_TOKEN_BYTES,
    VL_TOKEN_ELLIPSIS,

    VL_TOKEN_KW_FALSE,              // 14
    VL_TOKEN_KW_NONE,
    VL_TOKEN_KW_TRUE,
    VL_TOKEN_KW___DEBUG__,
    VL_TOKEN_KW_AND,
    VL_TOKEN_KW_AS,
    VL_TOKEN_KW_ASSERT,             // 20
    VL_TOKEN_KW_ASYNC,
    VL_TOKEN_KW_AWAIT,
    VL_TOKEN_KW_BREAK,
    VL_TOKEN_KW_CLASS,
    VL_TOKEN_KW_CONTINUE,
    VL_TOKEN_KW_DEF,
    VL_TOKEN_KW_DEL,
    VL_TOKEN_KW_ELIF,
    VL_TOKEN_KW_ELSE,
    VL_TOKEN_KW_EXCEPT,             // 30
    VL_TOKEN_KW_FINALLY,
    VL_TOKEN_KW_FOR,
    VL_TOKEN_KW_FROM,
    VL_TOKEN_KW_GLOBAL,
    VL_TOKEN_KW_IF,
    VL_TOKEN_KW_IMPORT,
    VL_TOKEN_KW_IN,
    VL_TOKEN_KW_IS,
    VL_TOKEN_KW_LAMBDA,
    VL_TOKEN_KW_NONLOCAL,           // 40
    VL_TOKEN_KW_NOT,
    VL_TOKEN_KW_OR,
    VL_TOKEN_KW_PASS,
    VL_TOKEN_KW_RAISE,
    VL_TOKEN_KW_RETURN,
    VL_TOKEN_KW_TRY,
    VL_TOKEN_KW_WHILE,
    VL_TOKEN_KW_WITH,
    VL_TOKEN_KW_YIELD,

    VL_TOKEN_OP_ASSIGN,             // 50
    VL_TOKEN_OP_TILDE,

    // Order of these 6 matches the comparison binary operators.
    VL_TOKEN_OP_LESS,
    VL_TOKEN_OP_MORE,
    VL_TOKEN_OP_DBL_EQUAL,
    VL_TOKEN_OP_LESS_EQUAL,
    VL_TOKEN_OP_MORE_EQUAL,
    VL_TOKEN_OP_NOT_EQUAL,

    // Order of these 13 matches the binary operators OR ... POWER
    // (token kind - 36 is the operation).
    VL_TOKEN_OP_PIPE,
    VL_TOKEN_OP_CARET,
    VL_TOKEN_OP_AMPERSAND,          // 60
    VL_TOKEN_OP_DBL_LESS,
    VL_TOKEN_OP_DBL_MORE,
    VL_TOKEN_OP_PLUS,
    VL_TOKEN_OP_MINUS,
    VL_TOKEN_OP_STAR,
    VL_TOKEN_OP_AT,
    VL_TOKEN_OP_DBL_SLASH,
    VL_TOKEN_OP_SLASH,
    VL_TOKEN_OP_PERCENT,
    VL_TOKEN_OP_DBL_STAR,           // 70

    // Same order again, for the in-place operators (token kind - 62).
    VL_TOKEN_DEL_PIPE_EQUAL,
    VL_TOKEN_DEL_CARET_EQUAL,
    VL_TOKEN_DEL_AMPERSAND_EQUAL,
    VL_TOKEN_DEL_DBL_LESS_EQUAL,
    VL_TOKEN_DEL_DBL_MORE_EQUAL,
    VL_TOKEN_DEL_PLUS_EQUAL,
    VL_TOKEN_DEL_MINUS_EQUAL,
    VL_TOKEN_DEL_STAR_EQUAL,
    VL_TOKEN_DEL_AT_EQUAL,
    VL_TOKEN_DEL_DBL_SLASH_EQUAL,   // 80
    VL_TOKEN_DEL_SLASH_EQUAL,
    VL_TOKEN_DEL_PERCENT_EQUAL,
    VL_TOKEN_DEL_DBL_STAR_EQUAL,

    VL_TOKEN_DEL_PAREN_OPEN,        // 84
    VL_TOKEN_DEL_PAREN_CLOSE,
    VL_TOKEN_DEL_BRACKET_OPEN,
    VL_TOKEN_DEL_BRACKET_CLOSE,
    VL_TOKEN_DEL_BRACE_OPEN,
    VL_TOKEN_DEL_BRACE_CLOSE,
    VL_TOKEN_DEL_COMMA,             // 90
    VL_TOKEN_DEL_COLON,
    VL_TOKEN_DEL_PERIOD,
    VL_TOKEN_DEL_SEMICOLON,
    VL_TOKEN_DEL_EQUAL,
    VL_TOKEN_DEL_MINUS_MORE,

    VL_TOKEN_NUMBER_OF,             // 96
};
static_assert(VL_TOKEN_KW_YIELD == 49 && VL_TOKEN_OP_DBL_STAR == 70 && VL_TOKEN_DEL_DBL_STAR_EQUAL == 83);
static_assert(VL_TOKEN_DEL_MINUS_MORE == 95 && VL_TOKEN_NUMBER_OF == 96);

// Lexer state. The indentation stack holds the column count of every open
// block; entry 0 is always 0.
struct vl_lexer_t {
    qstr source_name;
    vl_reader_t reader;

    int chr0, chr1, chr2;                            // window: current and two ahead
    int chr0_saved, chr1_saved, chr2_saved;          // window held while f-string arguments replay

    size_t line;                                     // from 1
    size_t column;                                   // from 1

    int emit_dent;                                   // INDENT (> 0) or DEDENT (< 0) tokens still due
    int nested_bracket_level;                        // open ( [ {

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line;
    size_t tok_column;
    vl_token_kind_t tok_kind;
    vstr_t vstr;                                     // text of the current token

    vstr_t fstring_args;                             // ".format(" arguments still to replay
    size_t fstring_args_idx;                         // replay position; 0 when not replaying
};

// Takes ownership of the reader: it is closed by vl_lexer_free (or at once
// if the lexer cannot be created).
vl_lexer_t *vl_lexer_new(qstr src_name, vl_reader_t reader);
vl_lexer_t *vl_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
vl_lexer_t *vl_lexer_new_from_file(qstr filename);
void vl_lexer_free(vl_lexer_t *lex);
void vl_lexer_to_next(vl_lexer_t *lex);
