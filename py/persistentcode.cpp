// The .vly loader and writer. The loader trusts nothing it reads: every
// number is range-checked, every string and code block is read through a
// growing buffer (so a huge length in a short file ends at the end of the
// input, not in a huge allocation), and every function's bytecode is walked
// once to check opcodes, operands and jump targets before it can run.
#include "py/persistentcode.h"

#include "py/nlr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/bcverify.h"
#include "py/stackctrl.h"
#include "py/unichar.h"

namespace {

// Most qstr or constant entries, children of one function: the compiler's
// own limits are lower.
constexpr size_t LOAD_MAX_ENTRIES = 0xFFFF;

// Never returns, so the checks in the loader can call it and carry on below as if the value were
// in range.
VL_NORETURN void incompatible() { vl_raise_ValueError(VL_ERROR_TEXT("incompatible .vly file")); }

// consts stays null until load_all has allocated the tables. load_raw_code passes it to the
// verifier, so no function may be loaded before that.
struct loader_t {
    vl_reader_t *reader;
    vl_module_constants_t *consts;
};

// The reader reports a byte as an int, so a result outside 0 to 255 is not data and ends the load.
// Every read in the loader comes through here, which is why a truncated input cannot go unnoticed.
byte read_byte(loader_t *ld) {
    int c = ld->reader->readbyte(ld->reader->data);
    if (c < 0 || c > 255) {
        incompatible();
    }
    return byte(c);
}

// Seven bits per byte, highest group first, with the top bit set on all but the last byte: 0x81
// 0x00 gives (1 << 7) | 0 = 128. At the fifth byte val holds up to 28 bits, and the top three must
// be zero for the result to fit 32 bits.
size_t read_uint(loader_t *ld) {
    size_t val = 0;
    for (unsigned n = 0;; n++) {
        byte b = read_byte(ld);
        // Five groups hold 35 bits: more than a size; stop before it wraps.
        if (n == 4 && (val >> 25) != 0) {
            incompatible();
        }
        if (n > 4) {
            incompatible();
        }
        val = (val << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return val;
        }
    }
}

// Reads len bytes into a fresh vstr (grown as bytes arrive).
void read_bytes(loader_t *ld, vstr_t *vstr, size_t len) {
    vstr_init(vstr, vl_min<size_t>(len, 64) + 1);
    for (size_t i = 0; i < len; i++) {
        vstr_add_byte(vstr, read_byte(ld));
    }
}

// Bit 0 tells the two forms apart: 7 means static qstr number 3, while 6 means that three bytes of
// text and a terminator follow. Number 0 is refused as a static qstr.
qstr load_qstr(loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        size_t q = v >> 1;
        if (q == 0 || q >= VL_QSTR_STATIC_POOL_LEN) {
            incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    // Keeps the text within buf, which is filled before the string is interned.
    if (len > 255) {
        incompatible();
    }
    char buf[256];
    for (size_t i = 0; i < len; i++) {
        buf[i] = char(read_byte(ld));
    }
    // Not part of len, but it has to be consumed or the next item would be read one byte too
    // early.
    read_byte(ld);   // terminator
    qstr q = qstr_from_strn(buf, len);
    // load_all stores the number in a uint16_t table, so a larger one would be cut down to some
    // other string's number.
    if (q > 0xFFFF) {
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("qstr number too large for module table"));
    }
    return q;
}

vl_obj_t load_obj(loader_t *ld) {
    // Nesting (tuples in tuples, functions in functions) is bounded by the
    // native stack, as in the compiler that wrote the file: a fixed depth
    // would refuse files the compiler makes.
    vl_cstack_check();
    byte type = read_byte(ld);
    // These four carry no payload, so they return before a length is read; reading one would eat
    // into the next item.
    switch (type) {
        case VL_VLY_OBJ_NONE: return vl_const_none;
        case VL_VLY_OBJ_FALSE: return vl_const_false;
        case VL_VLY_OBJ_TRUE: return vl_const_true;
        case VL_VLY_OBJ_ELLIPSIS: return vl_const_ellipsis();
        default: break;
    }
    // The check relies on the payload types being numbered without gaps from STR to TUPLE. The
    // chain further down takes whatever is not str, bytes or int for a float or complex, so no
    // other type may get past this line.
    if (type < VL_VLY_OBJ_STR || type > VL_VLY_OBJ_TUPLE) {
        incompatible();
    }
    // Counts items for a tuple and bytes of text or data for the other types.
    size_t len = read_uint(ld);
    if (type == VL_VLY_OBJ_TUPLE) {
        if (len > LOAD_MAX_ENTRIES) {
            incompatible();
        }
        // Items are loaded one by one into a list, so a bogus length ends
        // at the end of the input rather than in a huge allocation.
        vl_obj_t list = vl_obj_new_list(0, nullptr);
        for (size_t i = 0; i < len; i++) {
            vl_obj_list_append(list, load_obj(ld));
        }
        // items points into the list's own storage, so it is fetched only after the last append,
        // which could still move it.
        size_t n;
        vl_obj_t *items;
        vl_obj_list_get(list, &n, &items);
        return vl_obj_new_tuple(n, items);
    }
    vstr_t vstr;
    read_bytes(ld, &vstr, len);
    vl_obj_t o;
    if (type == VL_VLY_OBJ_STR || type == VL_VLY_OBJ_BYTES) {
        read_byte(ld);   // terminator
        if (type == VL_VLY_OBJ_STR) {
            // A str constant that is not UTF-8 is damage, not a text error.
            if (!utf8_check(reinterpret_cast<const byte *>(vstr.buf), vstr.len)) {
                incompatible();
            }
            o = vl_obj_new_str(vstr.buf, vstr.len);
        } else {
            o = vl_obj_new_bytes(reinterpret_cast<const byte *>(vstr.buf), vstr.len);
        }
    } else if (type == VL_VLY_OBJ_INT) {
        // With no lexer, malformed number text raises ValueError, the same exception type that
        // incompatible() uses.
        o = vl_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
    } else {
        // Only a complex constant may carry a j, so "2j" gives 0+2j here and is refused in a float
        // constant. force_complex stays false, or every float would come back as a complex.
        o = vl_parse_num_decimal(vstr.buf, vstr.len, type == VL_VLY_OBJ_COMPLEX, false, nullptr);
    }
    vstr_clear(&vstr);
    return o;
}

// Loads one function and, depth first, the functions nested in it. Each child has been verified by
// the time its parent is, and the verifier needs only the number of children to check the parent's
// references to them.
vl_raw_code_t *load_raw_code(loader_t *ld) {
    vl_cstack_check();
    // Packs three things: bits 0 and 1 are the kind, which must be 0, bit 2 says that children
    // follow, and the rest is the length. For example 84 has kind 0 and children, and 84 >> 3 = 10
    // bytes of function data.
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        incompatible();
    }
    bool has_children = (kind_len & 4) != 0;
    size_t fun_data_len = kind_len >> 3;
    vstr_t vstr;
    read_bytes(ld, &vstr, fun_data_len);
    // The function data is not scanned by the collector; copy it into a
    // block of its own exact size.
    byte *fun_data = static_cast<byte *>(m_malloc_without_collect(vl_max<size_t>(1, fun_data_len)));
    memcpy(fun_data, vstr.buf, fun_data_len);
    vstr_clear(&vstr);

    size_t n_children = 0;
    vl_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = read_uint(ld);
        if (n_children > LOAD_MAX_ENTRIES) {
            incompatible();
        }
        // An element count of at least one avoids a zero-size request when the file sets the child
        // bit but gives a count of 0.
        children = m_new<vl_raw_code_t *>(vl_max<size_t>(1, n_children));
        for (size_t i = 0; i < n_children; i++) {
            children[i] = load_raw_code(ld);
        }
    }
    // Has to come before the decoding below, because vl_bc_decode_signature gets no end pointer
    // and would run past the block on damaged data.
    if (!vl_bc_verify_fun_data(fun_data, fun_data_len, n_children, ld->consts)) {
        incompatible();
    }
    const byte *ip = fun_data;
    vl_bc_signature_t sig;
    vl_bc_decode_signature(&ip, &sig);
    vl_raw_code_t *rc = vl_emit_glue_new_raw_code();
    // fun_data and children are handed to the raw code here and must not be freed by this
    // function.
    vl_emit_glue_assign_bytecode(rc, fun_data, fun_data_len, children, n_children, unsigned(sig.scope_flags));
    return rc;
}

void check_header(loader_t *ld) {
    byte header[4];
    for (byte &b : header) {
        b = read_byte(ld);
    }
    // Tested ahead of the general check so that this kind of file gets its own message.
    if (header[0] == 'M') {
        vl_raise_ValueError(VL_ERROR_TEXT("Vellum .vly file; use Tallow vly-cross"));
    }
    // After the shift, the mask 0x2F leaves out bit 4, which is 0x40 in the header byte. That bit
    // is not part of arch: 0x40 alone gives (0x40 >> 2) & 0x2F = 0 and is refused by the separate
    // test at the end.
    unsigned arch = (header[2] >> 2) & 0x2F;
    // The native-code message below is given only when all other fields hold, so a damaged header
    // is reported as incompatible even if its arch bits are set.
    if (header[0] != VL_VLY_MAGIC || header[1] != VL_VLY_VERSION || (arch != 0 && (header[2] & 3) != 3) ||
        header[3] > 31) {
        incompatible();
    }
    if (arch != 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("native code in .vly unsupported"));
    }
    if (header[2] & 0x40) {
        incompatible();
    }
}

// Reads in the order vl_raw_code_save writes: header, both counts, qstrs, objects, code. The code
// has to come last, because its operands are checked against the finished tables.
void load_all(loader_t *ld, vl_compiled_module_t *cm) {
    check_header(ld);
    size_t n_qstr = read_uint(ld);
    size_t n_obj = read_uint(ld);
    // Entry 0 of the qstr table is the source file name, always present.
    if (n_qstr == 0 || n_qstr > LOAD_MAX_ENTRIES || n_obj > LOAD_MAX_ENTRIES) {
        incompatible();
    }
    // Rounded up to a multiple of four so that the object table behind the 16-bit entries is
    // aligned: three qstrs take 6 bytes, and (6 + 3) & ~3 = 8. Both counts are at most 0xFFFF
    // here, which keeps the sum small.
    size_t qbytes = (n_qstr * sizeof(uint16_t) + 3) & ~size_t(3);
    byte *block = static_cast<byte *>(m_malloc(qbytes + n_obj * sizeof(vl_obj_t)));
    vl_module_constants_t *consts = &cm->context->constants;
    consts->qstr_table = reinterpret_cast<uint16_t *>(block);
    consts->obj_table = reinterpret_cast<vl_obj_t *>(block + qbytes);
    // Each count stays 0 until its table is full, so if a read raises half-way, no count covers
    // entries that were not written.
    consts->n_qstr = 0;
    consts->n_obj = 0;
    ld->consts = consts;
    for (size_t i = 0; i < n_qstr; i++) {
        consts->qstr_table[i] = uint16_t(load_qstr(ld));
    }
    // Must be set before load_raw_code, since the verifier refuses any qstr index not below this
    // count, including the function's own name.
    consts->n_qstr = n_qstr;
    for (size_t i = 0; i < n_obj; i++) {
        consts->obj_table[i] = load_obj(ld);
    }
    consts->n_obj = n_obj;
    cm->rc = load_raw_code(ld);
}

// node must stay the first member: the callback list is given the address of node, and
// close_reader casts the pointer it receives back to the whole struct.
struct close_ctx_t {
    nlr_jump_callback_node_t node;
    vl_reader_t *reader;
};

void close_reader(void *p) {
    vl_reader_t *r = reinterpret_cast<close_ctx_t *>(p)->reader;
    r->close(r->data);
}

}  // namespace

// ---------------------------------------------------------------------------

void vl_raw_code_load(vl_reader_t *reader, vl_compiled_module_t *cm) {
    // ctx lives on this stack frame and is linked into the callback list, so it must be popped
    // before the function returns.
    close_ctx_t ctx;
    ctx.reader = reader;
    nlr_push_jump_callback(&ctx.node, close_reader);
    loader_t ld = {reader, nullptr};
    load_all(&ld, cm);
    // The true argument has close_reader run on the normal way out too. The reader therefore
    // belongs to this function once it is passed in, and callers must not close it again.
    nlr_pop_jump_callback(true);
}

void vl_raw_code_load_mem(const byte *buf, size_t len, vl_compiled_module_t *cm) {
    vl_reader_t reader;
    vl_reader_new_mem(&reader, buf, len, 0);
    vl_raw_code_load(&reader, cm);
}

void vl_raw_code_load_file(qstr filename, vl_compiled_module_t *cm) {
    vl_reader_t reader;
    vl_reader_new_file(&reader, filename);
    vl_raw_code_load(&reader, cm);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Allocation callback for vl_encode_uint: env is the output vstr, and the encoder writes its n
// bytes straight into the space added at the end.
byte *vstr_alloc(void *env, size_t n) { return reinterpret_cast<byte *>(vstr_add_len(static_cast<vstr_t *>(env), n)); }

void save_uint(vstr_t *out, size_t v) { vl_encode_uint(out, vstr_alloc, v); }

// The mirror of load_obj: whatever is written here has to be read there in the same order. The
// four singletons are compared by identity first, so True and False never reach the number branch.
void save_obj(vstr_t *out, vl_obj_t o) {
    vl_cstack_check();
    if (o == vl_const_none) {
        vstr_add_byte(out, VL_VLY_OBJ_NONE);
    } else if (o == vl_const_false) {
        vstr_add_byte(out, VL_VLY_OBJ_FALSE);
    } else if (o == vl_const_true) {
        vstr_add_byte(out, VL_VLY_OBJ_TRUE);
    } else if (o == vl_const_ellipsis()) {
        vstr_add_byte(out, VL_VLY_OBJ_ELLIPSIS);
    } else if (vl_obj_is_type(o, &vl_type_tuple)) {
        size_t n;
        vl_obj_t *items;
        vl_obj_tuple_get(o, &n, &items);
        vstr_add_byte(out, VL_VLY_OBJ_TUPLE);
        // The item count precedes the items, and each item carries its own type byte, so nested
        // tuples need no end marker.
        save_uint(out, n);
        for (size_t i = 0; i < n; i++) {
            save_obj(out, items[i]);
        }
    } else if (vl_obj_is_str_or_bytes(o)) {
        size_t len;
        const char *d = vl_obj_str_get_data(o, &len);
        vstr_add_byte(out, vl_obj_is_str(o) ? VL_VLY_OBJ_STR : VL_VLY_OBJ_BYTES);
        save_uint(out, len);
        vstr_add_strn(out, d, len);
        // The terminator is not counted in len; load_obj reads it separately for str and bytes,
        // while number text has none.
        vstr_add_byte(out, 0);
    } else {
        // Numbers travel as their text.
        byte kind = vl_obj_get_type(o) == &vl_type_int ? VL_VLY_OBJ_INT
                    : vl_obj_get_type(o) == &vl_type_float ? VL_VLY_OBJ_FLOAT
                                                           : VL_VLY_OBJ_COMPLEX;
        // The text goes into a buffer of its own because its length has to be written before it.
        // The repr form is what the number parsers read back on loading. A constant that is
        // neither int nor float is written as complex, so the table must hold no other types.
        vstr_t text;
        vl_print_t print;
        vstr_init_print(&text, 16, &print);
        vl_obj_print_helper(&print, o, PRINT_REPR);
        vstr_add_byte(out, kind);
        save_uint(out, text.len);
        vstr_add_strn(out, text.buf, text.len);
        vstr_clear(&text);
    }
}

void save_raw_code(vstr_t *out, const vl_raw_code_t *rc) {
    vl_cstack_check();
    bool has_children = rc->n_children > 0;
    // Ten bytes of function data give 10 << 3 = 80 without children and 84 with them. The child
    // count is written only in the second case, since load_raw_code reads one only if bit 2 is
    // set.
    save_uint(out, (rc->fun_data_len << 3) | (has_children ? 4 : 0));
    vstr_add_strn(out, reinterpret_cast<const char *>(rc->fun_data), rc->fun_data_len);
    if (has_children) {
        save_uint(out, rc->n_children);
        for (size_t i = 0; i < rc->n_children; i++) {
            save_raw_code(out, rc->children[i]);
        }
    }
}

}  // namespace

// Appends to out without clearing it, so the header comes first in the result only if out was
// empty.
void vl_raw_code_save(const vl_compiled_module_t *cm, vstr_t *out) {
    const vl_module_constants_t *c = &cm->context->constants;
    vstr_add_byte(out, VL_VLY_MAGIC);
    vstr_add_byte(out, VL_VLY_VERSION);
    vstr_add_byte(out, VL_VLY_FEATURES);
    vstr_add_byte(out, VL_VLY_SMALL_INT_BITS);
    save_uint(out, c->n_qstr);
    save_uint(out, c->n_obj);
    for (size_t i = 0; i < c->n_qstr; i++) {
        qstr q = c->qstr_table[i];
        // Static qstrs travel as bare numbers, which the loader looks up in its own static pool,
        // so writer and reader must agree on that pool. Any other qstr has a number that holds
        // only in this process and is written as text.
        if (q < VL_QSTR_STATIC_POOL_LEN) {
            save_uint(out, (q << 1) | 1);
        } else {
            size_t len;
            const byte *d = qstr_data(q, &len);
            // The shift leaves bit 0 clear, which marks the text form: length 3 is written as 6,
            // whereas static number 3 is written as 7.
            save_uint(out, len << 1);
            vstr_add_strn(out, reinterpret_cast<const char *>(d), len);
            vstr_add_byte(out, 0);
        }
    }
    for (size_t i = 0; i < c->n_obj; i++) {
        save_obj(out, c->obj_table[i]);
    }
    save_raw_code(out, cm->rc);
}
