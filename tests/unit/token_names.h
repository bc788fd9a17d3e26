// Short spellings of the token kinds, shared by the lexer and parser tests.
#pragma once

#include "py/lexer.h"

namespace vmtest {

// Short spellings of the token kinds for the expected streams.
inline const char *const token_names[VL_TOKEN_NUMBER_OF] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NL", "INDENT", "DEDENT",
    "NAME", "INT", "FLOAT", "STR", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
    "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%",
    "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};

}  // namespace vmtest
