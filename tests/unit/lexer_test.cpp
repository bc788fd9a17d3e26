// Token streams of source snippets: indentation, line joining, every string
// form, f-string rewriting, numbers and operators, plus the readers.
#include "vm_fixture.h"

#include <cstdio>
#include <string>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "token_names.h"

namespace {

// Bytes outside printable ASCII come out as \xNN, so é (UTF-8 c3 a9) prints as \xc3\xa9 and the
// expected strings can stay plain ASCII. The loop goes by length, so an embedded zero byte is
// shown and does not end the text. A backslash is printable and is not doubled, which means a
// token holding the four characters \x41 looks like an escaped byte.
std::string token_text(const vl_lexer_t *lex) {
    std::string s;
    for (size_t i = 0; i < lex->vstr.len; i++) {
        // Without the unsigned cast, a byte such as 0xC3 could be negative where char is signed
        // and would print as ffffffc3.
        unsigned char c = static_cast<unsigned char>(lex->vstr.buf[i]);
        if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s;
}

// The whole stream as "KIND:text KIND ..." (text for names, numbers and
// strings), stopping after END or after 5000 tokens.
std::string describe_stream(vl_lexer_t *lex) {
    std::string out;
    // The cap turns a lexer that never reaches END into a failed comparison instead of a hang.
    for (int n = 0; n < 5000; n++) {
        if (!out.empty()) {
            out += ' ';
        }
        // A new lexer already holds its first token, so each token is read before the lexer steps
        // on.
        vl_token_kind_t k = lex->tok_kind;
        // The name table is indexed directly by kind, so its order must follow the token enum.
        out += vmtest::token_names[k];
        // This relies on the literal kinds lying together in the enum, from INTEGER to BYTES. A
        // kind added between them would also get its text printed.
        if (k == VL_TOKEN_NAME || (k >= VL_TOKEN_INTEGER && k <= VL_TOKEN_BYTES)) {
            out += ':' + token_text(lex);
        }
        if (k == VL_TOKEN_END) {
            break;
        }
        vl_lexer_to_next(lex);
    }
    return out;
}

// Carries the source in and the token text out through the single void pointer that catch_raise
// passes on. The source is borrowed and must outlive the run.
struct lex_run_t {
    const char *src;
    size_t len;
    std::string out;
};

// If lexing raises, the assignment to out is never reached, so tokens produced before the
// exception are not reported.
void lex_all(void *ctx) {
    lex_run_t *r = static_cast<lex_run_t *>(ctx);
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("t.py"), r->src, r->len, 0);
    r->out = describe_stream(lex);
    vl_lexer_free(lex);
}

struct lex_case_t {
    const char *src;
    const char *tokens;
};

class LexerTest : public vmtest::VmTest {
protected:
    // Taking the array by reference lets N be deduced from the table. EXPECT is used so that one
    // bad row does not hide the rows after it.
    template <size_t N> void check_cases(const lex_case_t (&cases)[N]) {
        for (const lex_case_t &c : cases) {
            EXPECT_EQ(lex(c.src), c.tokens) << "source: " << c.src;
        }
    }
    // An exception is returned as ordinary text starting with "raised ", so a test can compare
    // either outcome with one string.
    std::string lex(const std::string &src) {
        lex_run_t r{src.data(), src.size(), {}};
        vl_obj_t exc = vmtest::catch_raise(lex_all, &r);
        if (exc != OBJ_NULL_HANDLE) {
            return "raised " + vmtest::exc_text(exc);
        }
        return r.out;
    }
};

}  // namespace

// A missing final newline still yields NL, and a run of blank or comment lines folds into one.
// Open brackets suppress both NL and indentation tokens, while a stray closing bracket does not.
// In the mismatch row, b sits at indent 4 and c at 2, which matches neither 4 nor 0, so
// DEDENT_MISMATCH appears where NL would have been, followed by the DEDENT.
TEST_F(LexerTest, LinesIndentationAndJoining) {
    static const lex_case_t cases[] = {
        {"", "END"},
        {"x = 1", "NAME:x = INT:1 NL END"},
        {"x = 1\n", "NAME:x = INT:1 NL END"},
        {"a\r\nb\r\n", "NAME:a NL NAME:b NL END"},
        {"a\rb\r", "NAME:a NL NAME:b NL END"},
        {"\n\n# only a comment\n\nx  # trailing\n", "NL NAME:x NL END"},
        {"if x:\n  y\nz\n", "if NAME:x : NL INDENT NAME:y NL DEDENT NAME:z NL END"},
        {"if a:\n if b:\n  c\nd", "if NAME:a : NL INDENT if NAME:b : NL INDENT NAME:c NL DEDENT DEDENT NAME:d NL END"},
        {"if a:\n    b\n  c\n", "if NAME:a : NL INDENT NAME:b DEDENT_MISMATCH DEDENT NAME:c NL END"},
        // a tab reaches column 9, the same as eight spaces
        {"if a:\n\tb\n        c\n", "if NAME:a : NL INDENT NAME:b NL NAME:c NL DEDENT END"},
        {"if a:\n  \tb\n", "if NAME:a : NL INDENT NAME:b NL DEDENT END"},
        {"f(1,\n  2\n)\n", "NAME:f ( INT:1 , INT:2 ) NL END"},
        {"x = [\n\n  1]\ny", "NAME:x = [ INT:1 ] NL NAME:y NL END"},
        {"x = 1 + \\\n    2\n", "NAME:x = INT:1 + INT:2 NL END"},
        {"  x\n", "INDENT NL END"},
        {"\n  x\n", "NL INDENT NAME:x NL DEDENT END"},
        {"a)\nb", "NAME:a ) NL NAME:b NL END"},
        {"if x:\n  y", "if NAME:x : NL INDENT NAME:y NL DEDENT END"},
    };
    check_cases(cases);
}

// Operators take the longest match, so a<<=b has one operator while a**-b has two. Keywords must
// match the whole word, which keeps Falsey and iff as names. A lone ! is invalid although != is
// accepted.
TEST_F(LexerTest, NamesKeywordsOperators) {
    static const lex_case_t cases[] = {
        {"False None True and as assert async await break class continue def del elif else except",
         "False None True and as assert async await break class continue def del elif else except NL END"},
        {"finally for from global if import in is lambda nonlocal not or pass raise return try while with yield",
         "finally for from global if import in is lambda nonlocal not or pass raise return try while with yield NL END"},
        {"_x x1 élan Falsey iff", "NAME:_x NAME:x1 NAME:\\xc3\\xa9lan NAME:Falsey NAME:iff NL END"},
        {"__debug__", "True NL END"},
        {"()[]{},;~:", "( ) [ ] { } , ; ~ : NL END"},
        {"a := b", "NAME:a := NAME:b NL END"},
        {"< <= << <<= > >= >> >>=", "< <= << <<= > >= >> >>= NL END"},
        {"* *= ** **= + += - -= ->", "* *= ** **= + += - -= -> NL END"},
        {"& &= | |= / /= // //= % %= ^ ^= @ @= = ==", "& &= | |= / /= // //= % %= ^ ^= @ @= = == NL END"},
        {"a != b", "NAME:a != NAME:b NL END"},
        {"! $ ?", "INVALID INVALID INVALID NL END"},
        {"x. ... .", "NAME:x . ... . NL END"},
        {"a<<=b", "NAME:a <<= NAME:b NL END"},
        {"a**-b", "NAME:a ** - NAME:b NL END"},
    };
    check_cases(cases);
}

TEST_F(LexerTest, DebugIsFalseWhenOptimising) {
    // __debug__ becomes True or False while lexing, so the level has to be set before lex() runs.
    VL_STATE_VM(vl_optimise_value) = 1;
    EXPECT_EQ(lex("__debug__"), "False NL END");
    // Puts the level back for later code. The check above is an EXPECT, so this line runs even
    // after a mismatch.
    VL_STATE_VM(vl_optimise_value) = 0;
}

// The lexer only sorts numbers into INT and FLOAT and does not validate them: 1.2.3 and 12abc each
// pass as one token. Underscores are dropped and an exponent E is lowered. In 0x1e3 the e is a hex
// digit, so the token stays INT, while an imaginary 5j counts as FLOAT.
TEST_F(LexerTest, Numbers) {
    static const lex_case_t cases[] = {
        {"0x1e3 1e3 1E+3 1e-3", "INT:0x1e3 FLOAT:1e3 FLOAT:1e+3 FLOAT:1e-3 NL END"},
        {"1_000 0b_1 5j 5J .5 1. 1.5j", "INT:1000 INT:0b1 FLOAT:5j FLOAT:5J FLOAT:.5 FLOAT:1. FLOAT:1.5j NL END"},
        {"1.2.3 0o17 0XFF 12abc", "FLOAT:1.2.3 INT:0o17 INT:0XFF INT:12abc NL END"},
        {"x.real 1 .real", "NAME:x . NAME:real INT:1 . NAME:real NL END"},
    };
    check_cases(cases);
}

// Neighbouring literals of the same kind join into one token, but str and bytes do not join, and a
// newline separates them unless a bracket is open. Raw literals keep the backslash of an escaped
// quote, which still does not end the string. Uppercase B and U are not prefixes, so they lex as
// names.
TEST_F(LexerTest, StringsAndBytes) {
    static const lex_case_t cases[] = {
        {"'ab' \"cd\"", "STR:abcd NL END"},
        {"'ab' b'cd'", "STR:ab BYTES:cd NL END"},
        {"b'a' b\"b\" 'c'", "BYTES:ab STR:c NL END"},
        {"('a'\n 'b')", "( STR:ab ) NL END"},
        {"'a'\n'b'", "STR:a NL STR:b NL END"},
        {"'''a\n'b''' \"\"\"x\"y\"\"\"", "STR:a\\x0a'bx\"y NL END"},
        {"'it''s'", "STR:its NL END"},
        {"'\\'\"' \"\\\"\"", "STR:'\"\" NL END"},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\'", "STR:\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b\\ NL END"},
        {"'\\101\\0\\1234' '\\x41\\u0041\\U00000041'", "STR:A\\x00S4AAA NL END"},
        {"'\\xe9' '\\u20ac'", "STR:\\xc3\\xa9\\xe2\\x82\\xac NL END"},
        {"b'\\u0041' b'\\xe9\\377'", "BYTES:\\u0041\\xe9\\xff NL END"},
        {"'\\q\\8' b'\\q'", "STR:\\q\\8 BYTES:\\q NL END"},
        {"'a\\\nb'", "STR:ab NL END"},
        {"r'\\n\\'' rb'\\x' br'\\\\'", "STR:\\n\\' BYTES:\\x\\\\ NL END"},
        {"u'x' rf'{a}\\n'", "STR:x{}\\n . NAME:format ( ( NAME:a ) , ) NL END"},
        {"B'x' U'y'", "NAME:B STR:x NAME:U STR:y NL END"},
        // escapes that cannot be represented make the token invalid, and
        // lexing carries on after the literal
        {"'\\x4' 1", "INVALID INT:1 NL END"},
        {"'\\u12' '\\U00110000' b'\\777' 2", "INVALID INVALID INT:2 NL END"},
        {"'abc", "LONELY_STRING_OPEN NL END"},
        {"'abc\nx'", "LONELY_STRING_OPEN NL NAME:x LONELY_STRING_OPEN NL END"},
        {"'''abc\n", "LONELY_STRING_OPEN END"},
    };
    check_cases(cases);
}

TEST_F(LexerTest, UnicodeNameEscapeIsNotSupported) {
    EXPECT_EQ(lex("x = '\\N{DASH}'"), "raised NotImplementedError: unicode name escapes");
}

// An f-string becomes its template, then .format( with each expression in parentheses and a comma
// after it. Arguments are positional, so a nested width adds its own {} and follows its value:
// {x!r:>{w}} gives {!r:>{}} with x, then w. {a=} also writes a= into the template. Doubled braces
// stay doubled because format() will reduce them later.
TEST_F(LexerTest, FStringsBecomeFormatCalls) {
    static const lex_case_t cases[] = {
        {"f'{x!r:>{w}}'", "STR:{!r:>{}} . NAME:format ( ( NAME:x ) , ( NAME:w ) , ) NL END"},
        {"f'{a=}'", "STR:a={} . NAME:format ( ( NAME:a ) , ) NL END"},
        {"f'a{{b}}c'", "STR:a{{b}}c . NAME:format ( ) NL END"},
        {"f'{d[\"k\"]:x} {s!s}'", "STR:{:x} {!s} . NAME:format ( ( NAME:d [ STR:k ] ) , ( NAME:s ) , ) NL END"},
        {"f'{ {1: 2}[1] }'", "STR:{} . NAME:format ( ( { INT:1 : INT:2 } [ INT:1 ] ) , ) NL END"},
        {"f'{a!=b}'", "STR:{} . NAME:format ( ( NAME:a != NAME:b ) , ) NL END"},
        {"f'{x}' + y", "STR:{} . NAME:format ( ( NAME:x ) , ) + NAME:y NL END"},
        {"f'''{\nx}'''", "STR:{} . NAME:format ( ( NAME:x ) , ) NL END"},
        // braces of plain literals joined to an f-string stay literal
        {"'{a}' f'{b}' '}'", "STR:{{a}}{}}} . NAME:format ( ( NAME:b ) , ) NL END"},
        {"f'{}'", "MALFORMED_FSTRING . NAME:format ( ( ) , ) NL END"},
        {"f'{f\"{x}\"}'", "STR:{} . NAME:format ( ( MALFORMED_FSTRING ) , ) NL END"},
    };
    check_cases(cases);
}

TEST_F(LexerTest, FStringKeepsLineNumbers) {
    struct run_t {
        // Lines count from 1, so 0 means y was never seen.
        size_t line_of_y;
    } r{0};
    // The lambda captures nothing, so it can be passed as a plain function pointer, and results
    // travel through ctx.
    auto fn = [](void *ctx) {
        const char src[] = "f'{x}'\ny\n";
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("t.py"), src, sizeof(src) - 1, 0);
        while (lex->tok_kind != VL_TOKEN_END) {
            // The x inside the f-string is also delivered as a NAME, so the text has to be checked
            // too.
            if (lex->tok_kind == VL_TOKEN_NAME && lex->vstr.len == 1 && lex->vstr.buf[0] == 'y') {
                static_cast<run_t *>(ctx)->line_of_y = lex->tok_line;
            }
            vl_lexer_to_next(lex);
        }
        vl_lexer_free(lex);
    };
    ASSERT_EQ(vmtest::catch_raise(fn, &r), OBJ_NULL_HANDLE);
    EXPECT_EQ(r.line_of_y, 2u);
}

TEST_F(LexerTest, TokenPositions) {
    struct run_t {
        std::string out;
    } r;
    auto fn = [](void *ctx) {
        const char src[] = "a = (1,\n\tb)\n";
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("t.py"), src, sizeof(src) - 1, 0);
        std::string &out = static_cast<run_t *>(ctx)->out;
        for (;;) {
            // Recorded before the END test so that END's own position is included.
            out += std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column) + " ";
            if (lex->tok_kind == VL_TOKEN_END) {
                break;
            }
            vl_lexer_to_next(lex);
        }
        vl_lexer_free(lex);
    };
    ASSERT_EQ(vmtest::catch_raise(fn, &r), OBJ_NULL_HANDLE);
    EXPECT_EQ(r.out, "1:1 1:3 1:5 1:6 1:7 2:9 2:10 2:11 3:1 ");
}

// ---------------------------------------------------------------------------
// Readers

namespace {

struct file_run_t {
    const char *path;
    std::string out;
};

// Opening the file happens inside the protected call, so a missing file comes back to the test as
// an exception with out still empty.
void lex_file(void *ctx) {
    file_run_t *r = static_cast<file_run_t *>(ctx);
    vl_lexer_t *lex = vl_lexer_new_from_file(qstr_from_str(r->path));
    r->out = describe_stream(lex);
    vl_lexer_free(lex);
}

}  // namespace

TEST_F(LexerTest, FileReaderGivesTheSameTokensAsMemory) {
    // longer than any read buffer, so the reader refills several times
    std::string src;
    // Each round adds 24 or 25 bytes, 1490 in total, and ten tokens, so the 601 tokens stay well
    // below the cap in describe_stream. The \r\n pairs must still count as one line end when a
    // refill falls between them.
    for (int i = 0; i < 60; i++) {
        src += "if x" + std::to_string(i) + ":\r\n    y = 'text'\r\n";
    }
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char path[] = "/tmp/lexer_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "wb");
    fwrite(src.data(), 1, src.size(), f);
    // Flushes the data before the lexer opens the path, and also closes fd, which fdopen took
    // over.
    fclose(f);

    file_run_t r{path, {}};
    ASSERT_EQ(vmtest::catch_raise(lex_file, &r), OBJ_NULL_HANDLE);
    remove(path);
    EXPECT_EQ(r.out, lex(src));
    // Equal streams could both have stopped early. Finding the last name shows that the whole
    // source was read.
    EXPECT_NE(r.out.find("NAME:x59 :"), std::string::npos);
}

TEST_F(LexerTest, MissingFileRaisesOSError) {
    file_run_t r{"/nonexistent/dir/code.py", {}};
    vl_obj_t exc = vmtest::catch_raise(lex_file, &r);
    // An ASSERT, because the value below is only worth reading from an OSError.
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError));
    // 2 is ENOENT, the error number for a path that does not exist.
    EXPECT_EQ(vl_obj_exception_get_value(exc), VL_OBJ_NEW_SMALL_INT(2));
}

TEST_F(LexerTest, MemoryReaderFreesAnOwnedBuffer) {
    auto fn = [](void *) {
        // Allocated inside the protected call because the VM allocator can raise when memory runs
        // out.
        char *buf = static_cast<char *>(m_malloc(16));
        memcpy(buf, "pass\n", 5);
        vl_reader_t reader;
        // The reader gets two sizes: 5 bytes to read and the 16 allocated. The second hands over
        // ownership, so close() releases the block.
        vl_reader_new_mem(&reader, reinterpret_cast<const byte *>(buf), 5, 16);
        EXPECT_EQ(reader.readbyte(reader.data), 'p');
        // After this, buf serves only as an address to look up in the heap and must not be read
        // through.
        reader.close(reader.data);
        // the block was returned to the heap
        EXPECT_EQ(gc_nbytes(buf), 0u);
    };
    EXPECT_EQ(vmtest::catch_raise(fn, nullptr), OBJ_NULL_HANDLE);
}
