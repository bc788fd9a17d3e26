// Streams: the generic methods over a scripted fixture stream (partial
// reads, would-block, errors), io.StringIO and io.BytesIO with borrowing and
// copy-on-write, seeking rules, closing, and the standard streams.
#include <string>
#include <vector>

#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objstringio.h"
#include "py/stream.h"
#include "py/sysstdio.h"
#include "seq_test_util.h"

using namespace seqtest;

// Exercises the generic stream methods twice over: first through a fixture whose reads and writes
// follow a script, then through the real StringIO, BytesIO and standard stream objects. A test
// fills a script_t, wraps it with fixture() and calls methods by name; the generic code then
// reaches fixture_read and fixture_write through the protocol struct, and both work on that same
// script. Results are mostly compared as repr text, with raised exceptions turned into text as
// well, so values and errors fit in one table. Calls within a test build on each other, because
// the stream position and the unread script carry over from one expectation to the next.
class StreamTest : public VmTest {};


// ---------------------------------------------------------------------------
// A scripted stream: each read hands out the next step, at most the size
// asked for. A step "!" is would-block, "#" an I/O error (5); when the steps
// run out the stream has ended. Writes are collected.
struct script_t {
    // Consumed in order through the step index and never modified, so one step can serve several
    // reads.
    std::vector<std::string> steps;
    size_t step = 0;
    // The part of the current step not yet handed out. The next step is loaded only once this is
    // empty, so a single read never joins two steps.
    std::string pending;
    std::string written;
    // The most bytes one write call accepts. Lowering it forces short writes; the default is
    // larger than any payload the tests send to a fixture.
    size_t write_chunk = 1000;
};

// The object header comes first so that a handle to this struct works as an ordinary VM object.
// The script is a plain pointer to a local of the test, so it must outlive every call on the
// fixture.
struct fixture_obj_t {
    vl_obj_base_t base;
    script_t *script;
};

static vl_uint_t fixture_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    script_t *s = VL_OBJ_TO_PTR<fixture_obj_t>(self_in)->script;
    if (s->pending.empty()) {
        // Running out of steps returns 0, which callers take as end of stream, and it keeps
        // returning 0 on later reads.
        if (s->step == s->steps.size()) {
            return 0;
        }
        s->pending = s->steps[s->step++];
        // The markers count only when they are the whole step. Clearing pending uses the marker
        // up, so the error is reported once and the next read moves on to the following step.
        if (s->pending == "!" || s->pending == "#") {
            *errcode = s->pending == "!" ? VL_STREAM_EAGAIN : 5;
            s->pending.clear();
            return VL_STREAM_ERROR;
        }
    }
    // With "abc" pending and a size of 2, this hands out "ab" and keeps "c" for the next call.
    size_t n = std::min<size_t>(size, s->pending.size());
    memcpy(buf, s->pending.data(), n);
    s->pending.erase(0, n);
    return vl_uint_t(n);
}

static vl_uint_t fixture_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    script_t *s = VL_OBJ_TO_PTR<fixture_obj_t>(self_in)->script;
    // Accepts at most write_chunk bytes and reports that count, leaving the caller to offer the
    // rest again.
    size_t n = std::min<size_t>(size, s->write_chunk);
    s->written.append(static_cast<const char *>(buf), n);
    return vl_uint_t(n);
}

// The two protocols share their callbacks and differ only in the last flag, which selects text or
// bytes results. The null entry is the ioctl slot, which is what makes flush fail on a fixture.
static constinit const vl_stream_p_t text_fixture_p = {VL_STREAM_PROTOCOL, fixture_read, fixture_write, nullptr, true};
static constinit const vl_stream_p_t binary_fixture_p = {VL_STREAM_PROTOCOL, fixture_read, fixture_write, nullptr,
                                                         false};
static constinit const vl_rom_map_elem_t fixture_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
};
static VL_DEFINE_CONST_DICT(fixture_locals_dict, fixture_locals_table);
// The iternext slot lets vl_iternext walk the fixture line by line without an iterator object in
// between.
static VL_DEFINE_CONST_OBJ_TYPE(text_fixture_type, VL_QSTR_StringIO, TYPE_ITER_STREAM, iternext,
                                vl_stream_unbuffered_iter, protocol, &text_fixture_p, locals_dict,
                                &fixture_locals_dict);
static VL_DEFINE_CONST_OBJ_TYPE(binary_fixture_type, VL_QSTR_BytesIO, TYPE_ITER_STREAM, iternext,
                                vl_stream_unbuffered_iter, protocol, &binary_fixture_p, locals_dict,
                                &fixture_locals_dict);

static vl_obj_t fixture(script_t *s, bool text) {
    fixture_obj_t *o = vl_obj_malloc<fixture_obj_t>(text ? &text_fixture_type : &binary_fixture_type);
    o->script = s;
    return VL_OBJ_FROM_PTR(o);
}

// repr of what stream.method(args) returns, or "Type: message".
template <typename F> static std::string outcome(F f) {
    std::string result;
    // The result is assigned inside the guarded call, so it stays empty if f raises; the error
    // text is then returned instead.
    std::string err = raised_text([&] { result = repr(f()); });
    return err.empty() ? result : err;
}

TEST_F(StreamTest, ReadsOverPartialDelivery) {
    // Each row starts from a fresh script, so rows are independent. For the row "C3", "A9", "a",
    // "bc" with n = 3, the first two single-byte steps form one character, "a" is the second and
    // "b" the third, while "c" stays unread.
    struct {
        std::vector<std::string> steps;
        bool text;
        vl_obj_t n;   // argument of read, null for none
        const char *want;
    } cases[] = {
        // whole-stream reads gather every piece
        {{"ab", "c", "de"}, false, OBJ_NULL_HANDLE, "b'abcde'"},
        {{"ab", "!", "cd"}, false, OBJ_NULL_HANDLE, "b'ab'"},
        {{"!"}, false, OBJ_NULL_HANDLE, "None"},
        {{"ab", "#"}, false, OBJ_NULL_HANDLE, "OSError: [Errno 5] Input/output error"},
        {{}, true, I(-1), "''"},
        // a sized binary read is one read
        {{"ab", "cd"}, false, I(3), "b'ab'"},
        {{"!"}, false, I(3), "None"},
        {{"#"}, false, I(3), "OSError: [Errno 5] Input/output error"},
        {{"ab"}, false, I(0), "b''"},
        // a text read counts characters, completing the last one
        {{"\xC3", "\xA9", "a", "bc"}, true, I(3), "'\xC3\xA9" "ab'"},
        {{"\xE2\x82\xAC\xC3\xA9xyz"}, true, I(2), "'\xE2\x82\xAC\xC3\xA9'"},
        {{"a", "!"}, true, I(3), "'a'"},
        {{"!"}, true, I(3), "None"},
        {{"ab"}, true, I(5), "'ab'"},
        {{"\xC3"}, true, I(1), "UnicodeError: "},
    };
    for (auto &c : cases) {
        // Declared before the fixture and kept for the whole iteration, since the fixture holds
        // only its address.
        script_t s{c.steps};
        vl_obj_t f = fixture(&s, c.text);
        std::string got = outcome([&] {
            return c.n == OBJ_NULL_HANDLE ? call(f, VL_QSTR_read) : call(f, VL_QSTR_read, {c.n});
        });
        EXPECT_EQ(got, c.want) << c.steps.size() << " steps, text " << c.text;
    }
}

TEST_F(StreamTest, LinesAndReadinto) {
    script_t s{{"one\ntw", "o\n\nla", "st"}};
    vl_obj_t f = fixture(&s, true);
    EXPECT_EQ(repr(call(f, VL_QSTR_readline)), "'one\\n'");
    // The limit stops the line after "tw" although no newline was seen; the next readline picks up
    // at "o" from the second step.
    EXPECT_EQ(repr(call(f, VL_QSTR_readline, {I(2)})), "'tw'");
    EXPECT_EQ(repr(call(f, VL_QSTR_readline)), "'o\\n'");
    std::string rest;
    vl_obj_t line;
    // A null handle marks the end of iteration. The last line is joined from "la" and "st" and is
    // returned without a newline.
    while ((line = vl_iternext(f)) != OBJ_NULL_HANDLE) {
        rest += repr(line) + ";";
    }
    EXPECT_EQ(rest, "'\\n';'last';");

    script_t w{{"!"}};
    // Would-block before any data gives None, which keeps "nothing yet" distinct from the empty
    // result at the end.
    EXPECT_EQ(call(fixture(&w, false), VL_QSTR_readline), vl_const_none);

    script_t r{{"abc", "de", "!", "x"}};
    vl_obj_t g = fixture(&r, false);
    vl_obj_t buf = vl_obj_new_bytearray(4, nullptr);
    // Filling four bytes takes "abc" and then "d" from the second step, leaving "e" pending for
    // the next call.
    EXPECT_EQ(call(g, VL_QSTR_readinto, {buf}), I(4));
    EXPECT_EQ(repr(buf), "bytearray(b'abcd')");
    EXPECT_EQ(call(g, VL_QSTR_readinto, {buf, I(3)}), I(1));   // 'e', then would-block
    EXPECT_EQ(call(g, VL_QSTR_readinto, {buf}), I(1));        // 'x', then the end
    EXPECT_EQ(call(g, VL_QSTR_readinto, {buf}), I(0));
    // A bytes object is accepted by write but refused here, because readinto needs a buffer it can
    // modify.
    EXPECT_EQ(raised_text([&] { call(g, VL_QSTR_readinto, {B("xx")}); }),
              "TypeError: object with buffer protocol required");
}

TEST_F(StreamTest, WritesRepeatPartialWrites) {
    script_t s;
    s.write_chunk = 2;
    vl_obj_t f = fixture(&s, false);
    // With a chunk of 2 this takes three calls of 2, 2 and 1 bytes, yet the method reports the
    // full 5.
    EXPECT_EQ(call(f, VL_QSTR_write, {B("hello")}), I(5));
    EXPECT_EQ(call(f, VL_QSTR_write, {B("hello"), I(2)}), I(2));
    // Two extra arguments are offset and length. The length is cut to what remains, so offset 3 of
    // "hello" writes "lo"; an offset past the end writes nothing and returns 0.
    EXPECT_EQ(call(f, VL_QSTR_write, {B("hello"), I(3), I(10)}), I(2));
    EXPECT_EQ(call(f, VL_QSTR_write, {B("hello"), I(9), I(1)}), I(0));
    EXPECT_EQ(s.written, "hellohelo");
    vl_stream_write(f, "!!", 2);
    EXPECT_EQ(s.written, "hellohelo!!");
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_write, {I(1)}); }),
              "TypeError: object with buffer protocol required");
    // the fixture has no ioctl
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_flush); }), "OSError: stream operation not supported");
    // An object without any stream protocol gives the same message as a stream lacking the
    // operation.
    EXPECT_EQ(raised_text([&] { vl_get_stream_raise(I(1), VL_STREAM_OP_READ); }),
              "OSError: stream operation not supported");
}

TEST_F(StreamTest, StringIOBorrowsUntilTheFirstWrite) {
    vl_obj_t text = S("abc not interned");
    vl_obj_t f = construct(&vl_type_stringio, {text});
    vl_obj_stringio_t *o = VL_OBJ_TO_PTR<vl_obj_stringio_t>(f);
    // Equal addresses prove that construction shared the string's bytes instead of copying them.
    EXPECT_EQ(reinterpret_cast<const byte *>(o->vstr->buf), VL_OBJ_TO_PTR<vl_obj_str_t>(text)->data);
    EXPECT_EQ(repr(call(f, VL_QSTR_read, {I(2)})), "'ab'");
    // The write lands at position 2, after the two characters just read, and replaces "c". It must
    // first move to a private buffer, or the immutable source string would change too.
    EXPECT_EQ(call(f, VL_QSTR_write, {S("Z")}), I(1));
    EXPECT_NE(reinterpret_cast<const byte *>(o->vstr->buf), VL_OBJ_TO_PTR<vl_obj_str_t>(text)->data);
    EXPECT_EQ(repr(call(f, VL_QSTR_getvalue)), "'abZ not interned'");
    EXPECT_EQ(repr(text), "'abc not interned'");
    EXPECT_EQ(repr(call(f, VL_QSTR_read)), "' not interned'");
    // a text read counts characters
    vl_obj_t g = construct(&vl_type_stringio, {S("\xC3\xA9" "abc")});
    EXPECT_EQ(repr(call(g, VL_QSTR_read, {I(3)})), "'\xC3\xA9" "ab'");
    // Three characters were read, but the position counts bytes: two for the accented letter plus
    // one each for "a" and "b".
    EXPECT_EQ(call(g, VL_QSTR_tell), I(4));
}

TEST_F(StreamTest, BytesIOWritesGrowAndZeroFill) {
    vl_obj_t f = construct(&vl_type_bytesio);
    // Seeking past the end changes only the position; the later write fills the gap of five bytes
    // with zeros.
    EXPECT_EQ(call(f, VL_QSTR_seek, {I(5)}), I(5));
    EXPECT_EQ(call(f, VL_QSTR_write, {B("x")}), I(1));
    EXPECT_EQ(repr(call(f, VL_QSTR_getvalue)), "b'\\x00\\x00\\x00\\x00\\x00x'");
    // many small writes
    for (int i = 0; i < 100; i++) {
        call(f, VL_QSTR_write, {B("0123456789")});
    }
    // Six bytes from the first write plus 100 times 10. Seeking 4 back from the end therefore
    // gives 1002.
    EXPECT_EQ(vl_obj_len(call(f, VL_QSTR_getvalue)), I(1006));
    EXPECT_EQ(call(f, VL_QSTR_seek, {I(-4), I(2)}), I(1002));
    EXPECT_EQ(repr(call(f, VL_QSTR_read)), "b'6789'");
    EXPECT_EQ(repr(call(f, VL_QSTR_read)), "b''");

    // An integer argument reserves capacity only, so the value stays empty.
    vl_obj_t cap = construct(&vl_type_bytesio, {I(100)});
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_stringio_t>(cap)->vstr->alloc, 100u);
    EXPECT_EQ(repr(call(cap, VL_QSTR_getvalue)), "b''");
    vl_obj_t copy = construct(&vl_type_bytesio, {vl_obj_new_bytearray(2, "hi")});
    EXPECT_EQ(repr(call(copy, VL_QSTR_read)), "b'hi'");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_bytesio, {vl_const_none}); }),
              "TypeError: object with buffer protocol required");
}

TEST_F(StreamTest, SeekRules) {
    vl_obj_t f = construct(&vl_type_bytesio, {B("abcdef")});
    struct {
        vl_int_t offset, whence;
        const char *want;
    } cases[] = {
        {3, 0, "3"},  {-10, 1, "0"}, {2, 1, "2"},     {-1, 2, "5"}, {-100, 2, "0"}, {10, 0, "10"},
        {-1, 0, "OSError: [Errno 22] Invalid argument"},        {0, 3, "OSError: [Errno 22] Invalid argument"},
    };
    // The rows share one stream, so their order matters: the relative seek by 2 gives 2 only
    // because the row before it was clamped to 0. Negative results clamp for whence 1 and 2, but a
    // negative absolute offset is an error.
    for (auto &c : cases) {
        EXPECT_EQ(outcome([&] { return call(f, VL_QSTR_seek, {I(c.offset), I(c.whence)}); }), c.want)
            << c.offset << "," << c.whence;
    }
    EXPECT_EQ(outcome([&] { return call(f, VL_QSTR_seek, {I(-1)}); }), "OSError: [Errno 22] Invalid argument");
    // positions run up to the last value below the error marker
    call(f, VL_QSTR_seek, {I(VL_SMALL_INT_MAX)});
    for (int i = 0; i < 3; i++) {
        call(f, VL_QSTR_seek, {I(VL_SMALL_INT_MAX), I(1)});
    }
    // One absolute and three relative seeks of 1073741823 add up to 4294967292. One more such step
    // would not fit in 32 bits and is refused rather than wrapped.
    EXPECT_EQ(repr(call(f, VL_QSTR_tell)), "4294967292");
    EXPECT_EQ(outcome([&] { return call(f, VL_QSTR_seek, {I(VL_SMALL_INT_MAX), I(1)}); }),
              "OSError: [Errno 22] Invalid argument");
    // a write whose end passes the address range is refused
    EXPECT_EQ(outcome([&] { return call(f, VL_QSTR_write, {B("xyz")}); }), "OSError: 27");
}

TEST_F(StreamTest, ClosedFilesRefuseEverything) {
    vl_obj_t f = construct(&vl_type_stringio, {S("abc")});
    call(f, VL_QSTR_close);
    const char *closed = "ValueError: I/O operation on closed file";
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_getvalue); }), closed);
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_read); }), closed);
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_write, {S("x")}); }), closed);
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_tell); }), closed);
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_flush); }), closed);
    // Closing twice is allowed; the empty text means nothing was raised.
    EXPECT_EQ(raised_text([&] { call(f, VL_QSTR_close); }), "");
    // __exit__ closes
    vl_obj_t g = construct(&vl_type_bytesio);
    EXPECT_EQ(call(g, VL_QSTR___enter__), g);
    call(g, VL_QSTR___exit__, {N, N, N});
    EXPECT_EQ(raised_text([&] { call(g, VL_QSTR_read); }), closed);
}

TEST_F(StreamTest, StringIOLines) {
    vl_obj_t f = construct(&vl_type_stringio, {S("a\nb\n\nc")});
    EXPECT_EQ(repr(call(f, VL_QSTR_readlines)), "['a\\n', 'b\\n', '\\n', 'c']");
    // readlines left the position at the end, so iteration needs a rewind to see the first line
    // again.
    call(f, VL_QSTR_seek, {I(0)});
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(f, &buf);
    // The stream is its own iterator, so iterating and reading share one position.
    EXPECT_EQ(it, f);
    EXPECT_EQ(repr(vl_iternext(it)), "'a\\n'");
}

TEST_F(StreamTest, StandardStreams) {
    vl_obj_t in = VL_OBJ_FROM_PTR(&vl_sys_stdin_obj);
    vl_obj_t out = VL_OBJ_FROM_PTR(&vl_sys_stdout_obj);
    EXPECT_EQ(repr(in), "<io.TextIOWrapper 0>");
    EXPECT_EQ(repr(VL_OBJ_FROM_PTR(&vl_sys_stderr_obj)), "<io.TextIOWrapper 2>");
    EXPECT_EQ(raised_text([&] { call(in, VL_QSTR_write, {S("x")}); }), "OSError: [Errno 1] Operation not permitted");
    EXPECT_EQ(raised_text([&] { call(out, VL_QSTR_read, {I(1)}); }), "OSError: [Errno 1] Operation not permitted");
    // An empty write checks the path through stdout without adding to the test's own output.
    EXPECT_EQ(call(out, VL_QSTR_write, {S("")}), I(0));
    EXPECT_EQ(call(out, VL_QSTR_close), vl_const_none);
    // Runs after close on purpose: closing a standard stream leaves it usable, unlike the
    // in-memory streams.
    EXPECT_EQ(call(out, VL_QSTR_flush), vl_const_none);
    EXPECT_EQ(call(out, VL_QSTR___enter__), out);
}

TEST_F(StreamTest, IoModule) {
    vl_obj_t io = vl_module_get_builtin(VL_QSTR_io, true);
    ASSERT_NE(io, OBJ_NULL_HANDLE);
    EXPECT_EQ(vl_load_attr(io, VL_QSTR_StringIO), VL_OBJ_FROM_PTR(&vl_type_stringio));
    EXPECT_EQ(vl_load_attr(io, VL_QSTR_BytesIO), VL_OBJ_FROM_PTR(&vl_type_bytesio));
    vl_obj_t f = construct(&vl_type_bytesio);
    std::string r = repr(f);
    char want[40];
    // The repr contains the object's handle in hex, so the expected text has to be built at run
    // time.
    snprintf(want, sizeof(want), "<io.BytesIO 0x%x>", unsigned(f));
    EXPECT_EQ(r, want);
}
