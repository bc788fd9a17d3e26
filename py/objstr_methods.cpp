// The text methods shared by str, bytes and bytearray, and the one method
// table whose windows are the attribute dictionaries of array, bytearray,
// bytes and str.
//
// Every method reads its receiver through vl_obj_str_get_data_no_check, so
// a byte array (same len and data fields) is handled like bytes. Results
// have the receiver's type; all checks happen before a result is made.
// Receivers and arguments that are instances of classes derived from these
// types are read through their native part, and a result that is the
// receiver unchanged is that native value, as for the built-in type.
#include "py/format.h"
#include "py/map.h"
#include "py/nativepart.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/objtype_user.h"
#include "py/runtime.h"

namespace {

// A receiver or argument resolved once, then worked on as plain bytes. The methods below turn
// their operands into this view, search or cut through data and len, and build the result from
// type. The bytes are borrowed from obj and not copied, so a view of a byte array holds only as
// long as that array is not resized or changed. For str, len counts bytes, not characters.
struct text_t {
    vl_obj_t obj;   // the str, bytes or byte array value itself
    const vl_obj_type_t *type;
    const byte *data;
    size_t len;
    // a str with characters beyond ASCII, whose positions need a walk:
    // asked only by the methods that turn byte positions into indices
    mutable signed char walk_state;   // -1 not yet known
    // The ASCII test runs on the first call and its answer is kept, which is why walk_state is
    // mutable. Methods that never need character positions thus never pay for a scan of the text.
    bool walk() const {
        if (walk_state < 0) {
            walk_state = !vl_obj_str_is_ascii(obj);
        }
        return walk_state != 0;
    }
};

bool is_text_type(const vl_obj_type_t *type) {
    return type == &vl_type_str || type == &vl_type_bytes || type == &vl_type_bytearray;
}

// The value behind a receiver: the receiver itself, or the native part of
// an instance of a class derived from str, bytes or bytearray (raising
// while that part is not yet made).
vl_obj_t text_value(vl_obj_t o) {
    if (VL_LIKELY(vl_obj_is_qstr(o) || is_text_type(vl_obj_get_type(o)))) {
        return o;
    }
    const vl_obj_type_t *const bases[] = {&vl_type_str, &vl_type_bytes, &vl_type_bytearray};
    for (const vl_obj_type_t *base : bases) {
        // OBJ_NULL_HANDLE means that o does not derive from this base, so the next one is tried.
        // An object that derives from none of the three falls out of the loop to the TypeError.
        vl_obj_t native = vl_obj_cast_to_native_base(o, base);
        if (native != OBJ_NULL_HANDLE) {
            return native;
        }
    }
    vl_raise_type(&vl_type_TypeError);
}

// Resolves o first, so that type, data and len describe the native value and not the instance
// wrapped around it. Bytes and byte arrays start with walk_state 0, because there a byte position
// already is the index. Only str starts at -1, to be settled by the first walk().
text_t get_text(vl_obj_t o) {
    text_t t;
    t.obj = text_value(o);
    t.type = vl_obj_get_type(t.obj);
    t.data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(t.obj, &t.len));
    t.walk_state = t.type == &vl_type_str ? -1 : 0;
    return t;
}

// An argument that must have the receiver's kind.
text_t get_arg(const vl_obj_type_t *self_type, vl_obj_t arg) {
    // The native part has to be taken before the check: the check then sees a built-in type, and
    // an argument of a derived class is judged by the value it holds.
    arg = vl_obj_native_part(arg);
    vl_str_check_arg_type(self_type, arg);
    return get_text(arg);
}

bool is_bytearray(const vl_obj_type_t *type) {
    return type == &vl_type_bytearray;
}

// Byte arrays count as bytes when kinds are compared.
const vl_obj_type_t *kind_of(const vl_obj_type_t *type) {
    return is_bytearray(type) ? &vl_type_bytes : type;
}

// The empty result of the methods: the empty interned string for str, the
// shared empty bytes object for bytes and byte arrays alike.
vl_obj_t empty_result(const vl_obj_type_t *type) {
    return type == &vl_type_str ? VL_OBJ_EMPTY_STR : vl_const_empty_bytes();
}

// The contents are taken as given, so for str the caller must cut between characters. Callers do
// this by cutting at the ends of a whole separator, at whitespace bytes, or after stepping over
// complete characters.
vl_obj_t new_of_type(const vl_obj_type_t *type, const byte *data, size_t len) {
    return vl_obj_new_str_of_type_no_check(type, data, len);
}

// start and end arguments (None or absent: the two ends) as a byte range.
void get_range(const text_t &t, size_t n_args, const vl_obj_t *args, size_t first, const byte **start,
               const byte **end) {
    *start = t.data;
    *end = t.data + t.len;
    // An explicit None has the same effect as a missing argument, so with (sub, None, 2) the start
    // stays at the first byte and only the end is moved. The two bounds are worked out
    // independently and end may come out before start; callers must test for that before
    // subtracting them.
    if (n_args > first && args[first] != vl_const_none) {
        *start = vl_str_index_to_ptr(t.type, t.data, t.len, args[first], true, !t.walk());
    }
    if (n_args > first + 1 && args[first + 1] != vl_const_none) {
        *end = vl_str_index_to_ptr(t.type, t.data, t.len, args[first + 1], true, !t.walk());
    }
}

// Length of a part of t in the units the language level counts: characters for str beyond ASCII,
// bytes otherwise. The part must begin on a character boundary.
size_t char_count(const text_t &t, const byte *data, size_t len) {
    return t.walk() ? utf8_charlen(data, len) : len;
}

// Total of two lengths, refusing a size the address range cannot hold.
size_t add_len(size_t a, size_t b) {
    size_t r;
    // SIZE_MAX itself is refused as well as a true overflow, so a length returned from here can
    // still have one added to it without wrapping to zero.
    if (__builtin_add_overflow(a, b, &r) || r == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Searching

static vl_obj_t str_finder(size_t n_args, const vl_obj_t *args, int direction, bool is_index) {
    // Common body of find, rfind, index and rindex. direction is 1 for the first match and -1 for
    // the last; is_index chooses between raising and returning -1 when nothing is found. The
    // search works on bytes, and only a successful result is turned into an index.
    text_t self = get_text(args[0]);
    text_t sub = get_arg(self.type, args[1]);
    const byte *start, *end;
    get_range(self, n_args, args, 2, &start, &end);
    const byte *p = nullptr;
    // With start beyond end the unsigned length would wrap to a huge value, so the search is
    // skipped and the case is treated as not found.
    if (end >= start) {
        p = find_subbytes(start, size_t(end - start), sub.data, sub.len, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            vl_raise_ValueError(VL_ERROR_TEXT("substring not found"));
        }
        return VL_OBJ_NEW_SMALL_INT(-1);
    }
    // The index is counted from the start of the whole text, not from the start argument. In "aéb"
    // the letter b lies at byte 3, since é takes two bytes, and the walk turns that into index 2.
    // For ASCII text and bytes the pointer difference is already the answer.
    if (self.walk()) {
        return vl_obj_new_int(vl_int_t(utf8_ptr_to_index(self.data, p)));
    }
    return vl_obj_new_int(vl_int_t(p - self.data));
}

static vl_obj_t str_find(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);

static vl_obj_t str_rfind(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);

static vl_obj_t str_index(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);

static vl_obj_t str_rindex(size_t n_args, const vl_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

static vl_obj_t str_count(size_t n_args, const vl_obj_t *args) {
    text_t self = get_text(args[0]);
    text_t sub = get_arg(self.type, args[1]);
    const byte *start, *end;
    get_range(self, n_args, args, 2, &start, &end);
    if (end < start) {
        return VL_OBJ_NEW_SMALL_INT(0);
    }
    // An empty needle matches before the first character of the range and after every one, which
    // gives one more than the number of characters: "aéb" has four bytes but three characters, so
    // the count is 4. Returning here also keeps the loop below from running forever, as it
    // advances by sub.len.
    if (sub.len == 0) {
        return vl_obj_new_int(vl_int_t(char_count(self, start, size_t(end - start)) + 1));
    }
    // A valid needle starts on a character boundary, so searching from each
    // match end is the same as stepping over characters one by one.
    size_t n = 0;
    // Matches do not overlap: for "aa" in "aaaa" the search hits at 0, resumes at 2, hits again,
    // resumes at 4 with nothing left, and the count is 2.
    for (const byte *p = start;;) {
        p = find_subbytes(p, size_t(end - p), sub.data, sub.len, 1);
        if (p == nullptr) {
            break;
        }
        n++;
        p += sub.len;
    }
    return vl_obj_new_int(vl_int_t(n));
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// Tests one prefix or suffix, or a tuple of them, against the selected range and answers True at
// the first that fits; an empty tuple gives False. Bytes are compared directly and no position is
// handed back, so the character walk is not asked for.
static vl_obj_t str_startendswith(size_t n_args, const vl_obj_t *args, bool at_end) {
    text_t self = get_text(args[0]);
    const byte *end = self.data + self.len;
    const byte *start = self.data;
    if (n_args > 3 && args[3] != vl_const_none) {
        end = vl_str_index_to_ptr(self.type, self.data, self.len, args[3], true);
    }
    if (n_args > 2 && args[2] != vl_const_none) {
        start = vl_str_index_to_ptr(self.type, self.data, self.len, args[2], true);
    }
    // A range whose end lies before its start is taken as zero bytes long, which keeps the
    // unsigned difference from wrapping. No affix with a length above zero can then match.
    size_t examined = end > start ? size_t(end - start) : 0;
    size_t n_prefix = 1;
    const vl_obj_t *prefixes = &args[1];
    if (vl_obj_is_type(args[1], &vl_type_tuple)) {
        vl_obj_t *items;
        vl_obj_tuple_get(args[1], &n_prefix, &items);
        prefixes = items;
    }
    for (size_t i = 0; i < n_prefix; i++) {
        size_t plen;
        const char *p = vl_obj_str_get_data(vl_obj_native_part(prefixes[i]), &plen);
        // The length test must come before the pointer is formed: it keeps both the address and
        // the memcmp inside the range. For the suffix "lo" of "hello", examined is 5 and plen is
        // 2, so the comparison starts at byte 3.
        if (plen <= examined) {
            const byte *at = at_end ? start + examined - plen : start;
            if (memcmp(at, p, plen) == 0) {
                return vl_const_true;
            }
        }
    }
    return vl_const_false;
}

static vl_obj_t str_startswith(size_t n_args, const vl_obj_t *args) {
    return str_startendswith(n_args, args, false);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);

static vl_obj_t str_endswith(size_t n_args, const vl_obj_t *args) {
    return str_startendswith(n_args, args, true);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---------------------------------------------------------------------------
// Joining and splitting

static vl_obj_t str_join(vl_obj_t self_in, vl_obj_t arg) {
    // Works in two passes over the items: the first checks their types and adds up the exact size,
    // the second copies into a buffer of that size. A wrong item therefore raises before the
    // buffer is allocated.
    text_t self = get_text(self_in);
    // Other iterables are first drained into a list, because the items are visited twice and a
    // generator could be run through only once.
    if (!vl_obj_is_type(arg, &vl_type_list) && !vl_obj_is_type(arg, &vl_type_tuple)) {
        arg = vl_obj_list_make_new(&vl_type_list, 1, 0, &arg);
    }
    size_t n;
    vl_obj_t *items;
    vl_obj_get_array(arg, &n, &items);
    const vl_obj_type_t *kind = kind_of(self.type);
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        // exact str and bytes items (the common case) are read in place
        vl_obj_t item = items[i];
        // kind is str or bytes, never bytearray, so byte array items take the slower branch, where
        // kind_of counts them as bytes. An interned string is tested by its handle and fits only a
        // str receiver.
        if (!(vl_obj_is_qstr(item) ? kind == &vl_type_str : vl_obj_is_type(item, kind))) {
            item = vl_obj_native_part(item);
            if (kind_of(vl_obj_get_type(item)) != kind) {
                vl_raise_TypeError(
                    VL_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
            }
        }
        size_t len;
        vl_obj_str_get_data_no_check(item, &len);
        // The separator is counted before every item but the first, just as the copying loop
        // writes it. Joining "ab" and "c" with "," gives 2, then 1 + 1 more, 4 bytes in all. No
        // items at all leave the total at 0.
        total = add_len(total, i > 0 ? add_len(len, self.len) : len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *out = reinterpret_cast<byte *>(vstr.buf);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            // Shortcut for the common one-byte separator, which avoids a memcpy call per item. An
            // empty separator takes the other branch and copies nothing.
            if (self.len == 1) {
                *out++ = self.data[0];
            } else {
                memcpy(out, self.data, self.len);
                out += self.len;
            }
        }
        vl_obj_t item = items[i];
        // The first pass has already accepted every item, so here the native part is only fetched
        // again and not rechecked.
        if (!vl_obj_is_qstr(item) && !vl_obj_is_type(item, kind)) {
            item = vl_obj_native_part(item);
        }
        size_t len;
        const byte *d;
        // An interned string carries its value in the handle and has no object fields to read, so
        // it must be told apart before the handle is used as a pointer. For the other items, byte
        // arrays included, the len and data fields lie in the same place.
        if (vl_obj_is_qstr(item)) {
            d = qstr_data(VL_OBJ_QSTR_VALUE(item), &len);
        } else {
            const vl_obj_str_t *o = VL_OBJ_TO_PTR<const vl_obj_str_t>(item);
            d = o->data;
            len = o->len;
        }
        memcpy(out, d, len);
        out += len;
    }
    return vl_obj_new_str_type_from_vstr(self.type, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// Splits from the left and also serves str_rsplit when that has no limit to apply. A missing or
// None separator means runs of whitespace, otherwise the exact separator text is used. A negative
// maxsplit means no limit: it is never counted down and so never reaches 0.
vl_obj_t vl_obj_str_split(size_t n_args, const vl_obj_t *args) {
    text_t self = get_text(args[0]);
    vl_obj_t sep = n_args > 1 ? args[1] : vl_const_none;
    vl_int_t maxsplit = n_args > 2 ? vl_obj_get_int(args[2]) : -1;
    vl_obj_t res = vl_obj_new_list(0, nullptr);
    const byte *s = self.data;
    const byte *top = self.data + self.len;
    if (sep == vl_const_none) {
        // Leading whitespace is dropped before the first piece, and each run after a piece is
        // skipped whole, so this mode never yields empty pieces. Text that is empty or all
        // whitespace gives an empty list.
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        while (s < top) {
            // Once the limit is used up the rest goes in as one piece, trailing whitespace
            // included: "a b  c " with a limit of 1 gives "a" and "b  c ".
            if (maxsplit == 0) {
                vl_obj_list_append(res, new_of_type(self.type, s, size_t(top - s)));
                break;
            }
            const byte *t = s;
            while (t < top && !unichar_isspace(*t)) {
                t++;
            }
            vl_obj_list_append(res, new_of_type(self.type, s, size_t(t - s)));
            s = t;
            while (s < top && unichar_isspace(*s)) {
                s++;
            }
            if (maxsplit > 0) {
                maxsplit--;
            }
        }
        return res;
    }
    text_t sep_text = get_arg(self.type, sep);
    // An empty separator has to be refused: s would not move past a match, and the loop below
    // would not end.
    if (sep_text.len == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
    }
    for (;;) {
        // t stays at top when the limit is reached or no separator is left, and that marks the
        // last piece. A match can never begin at top since the separator is not empty, so the test
        // against top below is unambiguous. A trailing separator still leads to one more round:
        // "a,b," gives "a", "b" and an empty piece.
        const byte *t = top;
        if (maxsplit != 0) {
            const byte *p = find_subbytes(s, size_t(top - s), sep_text.data, sep_text.len, 1);
            if (p != nullptr) {
                t = p;
            }
        }
        vl_obj_list_append(res, new_of_type(self.type, s, size_t(t - s)));
        if (t == top) {
            break;
        }
        s = t + sep_text.len;
        if (maxsplit > 0) {
            maxsplit--;
        }
    }
    return res;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, vl_obj_str_split);

// The pieces are collected from the end into a list that grows with the
// number actually found (a huge maxsplit must not reserve room up front)
// and are put in order at the end.
static vl_obj_t str_rsplit(size_t n_args, const vl_obj_t *args) {
    if (n_args < 3) {
        return vl_obj_str_split(n_args, args);
    }
    // Only a limit of zero or more needs the work from the right; a missing or negative one is
    // passed on to vl_obj_str_split with the arguments unchanged.
    vl_int_t maxsplit = vl_obj_get_int(args[2]);
    if (maxsplit < 0) {
        return vl_obj_str_split(n_args, args);
    }
    if (args[1] == vl_const_none) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("rsplit(None,n)"));
    }
    text_t self = get_text(args[0]);
    text_t sep = get_arg(self.type, args[1]);
    if (sep.len == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
    }
    vl_obj_t res = vl_obj_new_list(0, nullptr);
    const byte *last = self.data + self.len;   // end of the piece being cut
    while (maxsplit > 0) {
        // The search covers only the text before the piece last cut off. With "a,b,c" and a limit
        // of 1 the last comma is at 3, "c" is taken from 4 on, last moves to 3, and "a,b" is added
        // after the loop.
        const byte *p = find_subbytes(self.data, size_t(last - self.data), sep.data, sep.len, -1);
        if (p == nullptr) {
            break;
        }
        const byte *piece = p + sep.len;
        vl_obj_list_append(res, new_of_type(self.type, piece, size_t(last - piece)));
        last = p;
        maxsplit--;
    }
    vl_obj_list_append(res, new_of_type(self.type, self.data, size_t(last - self.data)));
    size_t n;
    vl_obj_t *items;
    vl_obj_list_get(res, &n, &items);
    // Swaps from both ends until the middle. The append after the loop guarantees at least one
    // piece, so n - 1 cannot wrap.
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
        vl_obj_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
    return res;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

static vl_obj_t str_splitlines(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_keepends, VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t vals[1];
    // The receiver is left out of the parsing, so keepends can be given by position or by name.
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    bool keepends = vals[0].u_bool;
    text_t self = get_text(args[0]);
    vl_obj_t res = vl_obj_new_list(0, nullptr);
    const byte *s = self.data;
    const byte *top = self.data + self.len;
    while (s < top) {
        const byte *e = s;
        while (e < top && *e != '\n' && *e != '\r') {
            e++;
        }
        size_t term = 0;
        if (e < top) {
            // A carriage return directly followed by a line feed is a single terminator of two
            // bytes; the bound on e + 1 is tested before that byte is read. "a\r\nb\n" gives "a"
            // and "b", and because the loop stops at top, a final terminator adds no empty line.
            term = *e == '\r' && e + 1 < top && e[1] == '\n' ? 2 : 1;
        }
        vl_obj_list_append(res, new_of_type(self.type, s, size_t(e - s) + (keepends ? term : 0)));
        // Moves past the terminator whether or not it was kept. Without one, on an unfinished last
        // line, term is 0 and s reaches top.
        s = e + term;
    }
    return res;
}
VL_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// Common body of partition (direction 1, first match) and rpartition (direction -1, last match).
// The result is a tuple of three: the text before the separator, the separator, and the text after
// it.
static vl_obj_t str_partitioner(vl_obj_t self_in, vl_obj_t sep_in, int direction) {
    text_t self = get_text(self_in);
    text_t sep = get_arg(self.type, sep_in);
    if (sep.len == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("empty separator"));
    }
    vl_obj_t empty = empty_result(self.type);
    vl_obj_t items[3];
    const byte *p = find_subbytes(self.data, self.len, sep.data, sep.len, direction);
    if (p == nullptr) {
        // Without a match the whole receiver goes to the side the search started from: first for
        // partition, last for rpartition. The other two entries are empty.
        items[0] = direction > 0 ? self.obj : empty;
        items[1] = empty;
        items[2] = direction > 0 ? empty : self.obj;
    } else {
        items[0] = new_of_type(self.type, self.data, size_t(p - self.data));
        // A separator of the other byte type, such as bytes given to a byte array, is rebuilt so
        // that this entry has the receiver's type.
        items[1] = sep.type == self.type ? sep.obj : new_of_type(self.type, sep.data, sep.len);
        const byte *after = p + sep.len;
        items[2] = new_of_type(self.type, after, size_t(self.data + self.len - after));
    }
    return vl_obj_new_tuple(3, items);
}

static vl_obj_t str_partition(vl_obj_t self_in, vl_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, 1);
}
VL_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);

static vl_obj_t str_rpartition(vl_obj_t self_in, vl_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, -1);
}
VL_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---------------------------------------------------------------------------
// Stripping, replacing, padding, case

enum strip_mode_t { LSTRIP = 0, RSTRIP = 1, STRIP = 2 };

// Whether the character at p (n bytes) is one of chars.
static bool strip_removable(const byte *chars, size_t n_chars, const byte *p, size_t n) {
    return find_subbytes(chars, n_chars, p, n, 1) != nullptr;
}

// Common body of strip, lstrip and rstrip. It moves first and last towards each other over
// removable characters, then builds a result from what lies between. Without an argument the six
// ASCII whitespace bytes are compared singly, which cannot damage str text, as every byte of a
// multi-byte UTF-8 character is 0x80 or above.
static vl_obj_t str_uni_strip(strip_mode_t mode, size_t n_args, const vl_obj_t *args) {
    static constexpr byte whitespace[] = {' ', '\t', '\n', '\r', '\v', '\f'};
    text_t self = get_text(args[0]);
    const byte *chars = whitespace;
    size_t n_chars = sizeof(whitespace);
    bool by_char = false;
    if (n_args > 1) {
        text_t c = get_arg(self.type, args[1]);
        chars = c.data;
        n_chars = c.len;
        // Characters of str text are matched whole, so that stripping with
        // non-ASCII characters never cuts a character apart.
        by_char = self.type == &vl_type_str;
    }
    const byte *first = self.data;
    const byte *last = self.data + self.len;   // exclusive
    if (mode != RSTRIP) {
        while (first < last) {
            size_t n = by_char ? size_t(utf8_next_char(first) - first) : 1;
            if (!strip_removable(chars, n_chars, first, n)) {
                break;
            }
            first += n;
        }
    }
    if (mode != LSTRIP) {
        while (last > first) {
            // Going backwards, the start of a character is found by stepping left over
            // continuation bytes. When é (two bytes) is stripped from "aé", p goes from byte 2 to
            // byte 1, both bytes are looked up together, and last becomes 1.
            const byte *p = last - 1;
            if (by_char) {
                while (p > first && utf8_is_cont(*p)) {
                    p--;
                }
            }
            if (!strip_removable(chars, n_chars, p, size_t(last - p))) {
                break;
            }
            last = p;
        }
    }
    // Nothing was removed, so no new object is needed. An empty receiver also leaves here and is
    // returned itself; the empty result below is for text that was stripped away entirely.
    if (first == self.data && last == self.data + self.len) {
        return self.obj;
    }
    if (first == last) {
        return empty_result(self.type);
    }
    return new_of_type(self.type, first, size_t(last - first));
}

static vl_obj_t str_strip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(STRIP, n_args, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);

static vl_obj_t str_lstrip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(LSTRIP, n_args, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);

static vl_obj_t str_rstrip(size_t n_args, const vl_obj_t *args) {
    return str_uni_strip(RSTRIP, n_args, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// An empty old string matches before the first character and after every
// one: characters for str (so no character is cut apart), bytes otherwise.
static vl_obj_t str_replace(size_t n_args, const vl_obj_t *args) {
    text_t self = get_text(args[0]);
    vl_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = vl_obj_get_int(args[3]);
        // A limit of zero returns before the old and new strings are looked at, so their types are
        // not checked in that case. A negative limit means no limit.
        if (max_rep == 0) {
            return self.obj;
        }
    }
    text_t old = get_arg(self.type, args[1]);
    text_t rep = get_arg(self.type, args[2]);
    if (self.len < old.len) {
        return self.obj;
    }
    const byte *top = self.data + self.len;
    bool is_str = self.type == &vl_type_str;

    // first pass: count the replacements
    size_t n = 0;
    // The empty match occurs once more than there are characters, and a positive limit cuts that
    // number down. "ab" has 3 such places, so replacing with "-" gives "-a-b-", and a limit of 2
    // gives "-a-b".
    if (old.len == 0) {
        n = char_count(self, self.data, self.len) + 1;
        if (max_rep > 0 && size_t(max_rep) < n) {
            n = size_t(max_rep);
        }
    } else {
        for (const byte *p = self.data; max_rep < 0 || n < size_t(max_rep);) {
            p = find_subbytes(p, size_t(top - p), old.data, old.len, 1);
            if (p == nullptr) {
                break;
            }
            n++;
            p += old.len;
        }
    }
    if (n == 0) {
        return self.obj;
    }
    // Counted matches do not overlap, so n * old.len is at most self.len and the subtraction
    // cannot go below zero. The 64-bit arithmetic keeps the products from wrapping where size_t
    // has 32 bits, so the test below sees the real size.
    uint64_t out_len = uint64_t(self.len) - uint64_t(n) * old.len + uint64_t(n) * rep.len;
    if (out_len >= SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }

    // second pass: fill a buffer of exactly that size
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(out_len));
    byte *out = reinterpret_cast<byte *>(vstr.buf);
    const byte *s = self.data;
    if (old.len == 0) {
        for (size_t done = 0;;) {
            // A replacement is written before each character and once more at the end, until n
            // have been placed. The end of the text is tested only after this step, so that the
            // last one can follow the final character.
            if (done < n) {
                memcpy(out, rep.data, rep.len);
                out += rep.len;
                done++;
            }
            if (s >= top) {
                break;
            }
            const byte *next = is_str ? utf8_next_char(s) : s + 1;
            memcpy(out, s, size_t(next - s));
            out += next - s;
            s = next;
        }
    } else {
        for (size_t done = 0; done < n; done++) {
            // Repeats the search of the first pass from the same positions, so for the n counted
            // matches p is never null. Both passes must step in the same way, or the buffer would
            // no longer have the right size.
            const byte *p = find_subbytes(s, size_t(top - s), old.data, old.len, 1);
            memcpy(out, s, size_t(p - s));
            out += p - s;
            memcpy(out, rep.data, rep.len);
            out += rep.len;
            s = p + old.len;
        }
        memcpy(out, s, size_t(top - s));
    }
    return vl_obj_new_str_type_from_vstr(self.type, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

static vl_obj_t str_center(vl_obj_t self_in, vl_obj_t width_in) {
    text_t self = get_text(self_in);
    vl_int_t width = vl_obj_get_int(width_in);
    // A width of zero or less is sorted out before the cast, which would turn a negative number
    // into a huge size.
    if (width <= 0 || self.len >= size_t(width)) {
        return self.obj;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(width));
    memset(vstr.buf, ' ', size_t(width));
    // The buffer is already full of spaces and the text is laid over it. Half the free room,
    // rounded down, goes to the left: "ab" in width 5 has 3 spare, so 1 space comes before it and
    // 2 after.
    memcpy(vstr.buf + (size_t(width) - self.len) / 2, self.data, self.len);
    return vl_obj_new_str_type_from_vstr(self.type, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// Maps the text one byte at a time through op, so the result has as many bytes as the receiver. A
// new value is built even when no byte changes.
static vl_obj_t str_caseconv(vl_obj_t self_in, unichar (*op)(unichar)) {
    text_t self = get_text(self_in);
    vstr_t vstr;
    vstr_init_len(&vstr, self.len);
    for (size_t i = 0; i < self.len; i++) {
        vstr.buf[i] = char(op(self.data[i]));
    }
    return vl_obj_new_str_type_from_vstr(self.type, &vstr);
}

static vl_obj_t str_lower(vl_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);

static vl_obj_t str_upper(vl_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// True only if every byte has the class given in bits. Empty text is ruled out first, since the
// loop alone would let it pass.
static vl_obj_t str_all_in_class(vl_obj_t self_in, uint8_t bits) {
    text_t self = get_text(self_in);
    if (self.len == 0) {
        return vl_const_false;
    }
    for (size_t i = 0; i < self.len; i++) {
        if (!unichar_has_class(self.data[i], bits)) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

static vl_obj_t str_isspace(vl_obj_t self_in) {
    return str_all_in_class(self_in, UNICHAR_SPACE);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);

static vl_obj_t str_isalpha(vl_obj_t self_in) {
    return str_all_in_class(self_in, UNICHAR_ALPHA);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);

static vl_obj_t str_isdigit(vl_obj_t self_in) {
    return str_all_in_class(self_in, UNICHAR_DIGIT);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);

// Only letters are looked at; at least one must be seen.
static vl_obj_t str_letters_all(vl_obj_t self_in, uint8_t case_bit) {
    text_t self = get_text(self_in);
    bool seen = false;
    for (size_t i = 0; i < self.len; i++) {
        byte c = self.data[i];
        // Digits, spaces and punctuation are skipped and neither help nor harm: "a1" counts as
        // lower case, while "123" never sets seen and gives False for both tests.
        if (unichar_isalpha(c)) {
            if (!unichar_has_class(c, case_bit)) {
                return vl_const_false;
            }
            seen = true;
        }
    }
    return vl_obj_new_bool(seen);
}

static vl_obj_t str_isupper(vl_obj_t self_in) {
    return str_letters_all(self_in, UNICHAR_UPPER);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);

static vl_obj_t str_islower(vl_obj_t self_in) {
    return str_letters_all(self_in, UNICHAR_LOWER);
}
VL_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---------------------------------------------------------------------------
// Hex text, encoding, formatting

static vl_obj_t bytes_hex(size_t n_args, const vl_obj_t *args) {
    vl_buffer_info_t bufinfo;
    // Reads through the buffer interface rather than get_text, so the data can be any object that
    // offers a readable buffer; others raise.
    vl_get_buffer(args[0], &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    char sep = 0;
    if (n_args > 1) {
        // Only the first byte of the separator is used, and a value of 0 stands for no separator.
        // It is read before the test for empty data, so an unsuitable separator object is noticed
        // even then.
        sep = vl_obj_str_get_str(args[1])[0];
    }
    // Leaving early here matters for the size below: with a separator, 3 * 0 - 1 would wrap
    // around.
    if (bufinfo.len == 0) {
        return VL_OBJ_EMPTY_STR;
    }
    if (bufinfo.len > SIZE_MAX / 3) {
        m_malloc_fail(SIZE_MAX);
    }
    // Two digits per byte, plus a separator between bytes but not after the last. The bytes 1f and
    // a0 with ":" need 3 * 2 - 1 = 5 characters, "1f:a0", and 4 without it. The limit of SIZE_MAX
    // / 3 above covers both products.
    size_t out_len = sep != 0 ? 3 * bufinfo.len - 1 : 2 * bufinfo.len;
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static constexpr char digits[] = "0123456789abcdef";
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    char *out = vstr.buf;
    for (size_t i = 0; i < bufinfo.len; i++) {
        if (i > 0 && sep != 0) {
            *out++ = sep;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0xF];
    }
    return vl_obj_new_str_type_from_vstr(&vl_type_str, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);

// A class method, so type_in is the class it was called on and decides the type of the result. The
// input is read as pairs of hex digits, and half its length is enough room because whitespace only
// makes the output shorter.
static vl_obj_t bytes_fromhex(vl_obj_t type_in, vl_obj_t data) {
    vl_buffer_info_t bufinfo;
    vl_get_buffer(data, &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    vstr_t vstr;
    vstr_init(&vstr, bufinfo.len / 2);
    const byte *in = static_cast<const byte *>(bufinfo.buf);
    const byte *end = in + bufinfo.len;
    while (in < end) {
        // Whitespace is skipped only between pairs. "1f a0" is accepted, but "1 f" raises, as the
        // second place of the pair holds a space. A single digit left at the end raises too.
        if (unichar_isspace(*in)) {
            in++;
            continue;
        }
        if (in + 1 >= end || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            // The buffer is released by hand first, because raising leaves this function without
            // coming back to free it.
            vstr_clear(&vstr);
            vl_raise_ValueError(VL_ERROR_TEXT("non-hex digit"));
        }
        // The first digit supplies the high four bits: "1f" becomes (1 << 4) | 15 = 31.
        vstr_add_byte(&vstr, byte((unichar_xdigit_value(in[0]) << 4) | unichar_xdigit_value(in[1])));
        in += 2;
    }
    const vl_obj_type_t *type = VL_OBJ_TO_PTR<const vl_obj_type_t>(type_in);
    if (vl_obj_is_instance_type(type)) {
        // a derived class is built from the bytes of its native base
        vl_obj_t value = vl_obj_new_str_type_from_vstr(
            vl_obj_is_subclass_fast(type, &vl_type_bytearray) ? &vl_type_bytearray : &vl_type_bytes, &vstr);
        // Calling the class lets its own construction run, with the decoded value as the one
        // argument. The native value has to be finished before that.
        return vl_call_function_1(type_in, value);
    }
    return vl_obj_new_str_type_from_vstr(is_bytearray(type) ? type : &vl_type_bytes, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);

// A classmethod record in read-only memory (its function as a constant
// handle, which the heap record cannot be initialised with).
struct rom_classmethod_t {
    vl_obj_base_t base;
    vl_rom_obj_t fun;
};
// The record is handed out as if it were the heap version, so both layouts must agree. This checks
// the size only; the order of the fields has to be kept in step by hand.
static_assert(sizeof(rom_classmethod_t) == sizeof(vl_obj_static_class_method_t));
static constinit const rom_classmethod_t bytes_fromhex_obj = {{&vl_type_classmethod},
                                                              VL_ROM_PTR(&bytes_fromhex_fun_obj)};

// Decoding is left to the str constructor. When only the receiver is given, a two-entry array is
// made so that the encoding can be added as utf-8; the caller's array has no place for it.
// Explicit encoding and error arguments are passed on as they are.
static vl_obj_t bytes_decode(size_t n_args, const vl_obj_t *args) {
    if (n_args == 1) {
        vl_obj_t a[2] = {args[0], VL_OBJ_NEW_QSTR(VL_QSTR_utf_dash_8)};
        return vl_obj_str_make_new(&vl_type_str, 2, 0, a);
    }
    return vl_obj_str_make_new(&vl_type_str, n_args, 0, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

// The mirror image of bytes_decode, going through the bytes constructor with the same utf-8
// default.
static vl_obj_t str_encode(size_t n_args, const vl_obj_t *args) {
    if (n_args == 1) {
        vl_obj_t a[2] = {args[0], VL_OBJ_NEW_QSTR(VL_QSTR_utf_dash_8)};
        return vl_obj_bytes_make_new(&vl_type_bytes, 2, 0, a);
    }
    return vl_obj_bytes_make_new(&vl_type_bytes, n_args, 0, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

// The formatter reads its receiver as text and takes the result's kind from
// it, so a derived receiver is replaced by its native part.
static vl_obj_t str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    vl_obj_t self = text_value(args[0]);
    // A receiver that is already native needs no copy of the arguments, so the usual call
    // allocates nothing here.
    if (VL_LIKELY(self == args[0])) {
        return vl_obj_str_format(n_args, args, kw_args);
    }
    // The argument array belongs to the caller and is const, so the receiver is replaced in a
    // copy. The remaining arguments keep their positions, and the copy is freed once the text has
    // been built.
    vl_obj_t *native_args = m_new<vl_obj_t>(n_args);
    memcpy(native_args, args, n_args * sizeof(vl_obj_t));
    native_args[0] = self;
    vl_obj_t res = vl_obj_str_format(n_args, native_args, kw_args);
    m_free(native_args);
    return res;
}
VL_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format);

// ---------------------------------------------------------------------------
// The shared table and its windows

static constinit const vl_rom_map_elem_t array_bytearray_str_bytes_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&array_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&array_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_hex), VL_ROM_PTR(&bytes_hex_obj)},
    {VL_ROM_QSTR(VL_QSTR_fromhex), VL_ROM_PTR(&bytes_fromhex_obj)},
    {VL_ROM_QSTR(VL_QSTR_decode), VL_ROM_PTR(&bytes_decode_obj)},
    {VL_ROM_QSTR(VL_QSTR_find), VL_ROM_PTR(&str_find_obj)},
    {VL_ROM_QSTR(VL_QSTR_rfind), VL_ROM_PTR(&str_rfind_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&str_index_obj)},
    {VL_ROM_QSTR(VL_QSTR_rindex), VL_ROM_PTR(&str_rindex_obj)},
    {VL_ROM_QSTR(VL_QSTR_join), VL_ROM_PTR(&str_join_obj)},
    {VL_ROM_QSTR(VL_QSTR_split), VL_ROM_PTR(&str_split_obj)},
    {VL_ROM_QSTR(VL_QSTR_splitlines), VL_ROM_PTR(&str_splitlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_rsplit), VL_ROM_PTR(&str_rsplit_obj)},
    {VL_ROM_QSTR(VL_QSTR_startswith), VL_ROM_PTR(&str_startswith_obj)},
    {VL_ROM_QSTR(VL_QSTR_endswith), VL_ROM_PTR(&str_endswith_obj)},
    {VL_ROM_QSTR(VL_QSTR_strip), VL_ROM_PTR(&str_strip_obj)},
    {VL_ROM_QSTR(VL_QSTR_lstrip), VL_ROM_PTR(&str_lstrip_obj)},
    {VL_ROM_QSTR(VL_QSTR_rstrip), VL_ROM_PTR(&str_rstrip_obj)},
    {VL_ROM_QSTR(VL_QSTR_format), VL_ROM_PTR(&str_format_obj)},
    {VL_ROM_QSTR(VL_QSTR_replace), VL_ROM_PTR(&str_replace_obj)},
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&str_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_partition), VL_ROM_PTR(&str_partition_obj)},
    {VL_ROM_QSTR(VL_QSTR_rpartition), VL_ROM_PTR(&str_rpartition_obj)},
    {VL_ROM_QSTR(VL_QSTR_center), VL_ROM_PTR(&str_center_obj)},
    {VL_ROM_QSTR(VL_QSTR_lower), VL_ROM_PTR(&str_lower_obj)},
    {VL_ROM_QSTR(VL_QSTR_upper), VL_ROM_PTR(&str_upper_obj)},
    {VL_ROM_QSTR(VL_QSTR_isspace), VL_ROM_PTR(&str_isspace_obj)},
    {VL_ROM_QSTR(VL_QSTR_isalpha), VL_ROM_PTR(&str_isalpha_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdigit), VL_ROM_PTR(&str_isdigit_obj)},
    {VL_ROM_QSTR(VL_QSTR_isupper), VL_ROM_PTR(&str_isupper_obj)},
    {VL_ROM_QSTR(VL_QSTR_islower), VL_ROM_PTR(&str_islower_obj)},
    {VL_ROM_QSTR(VL_QSTR_encode), VL_ROM_PTR(&str_encode_obj)},
};
// The windows below are given as a first entry and a number of entries, so they depend on the
// order of this table as well as its size. An entry added, removed or moved means that all four
// have to be worked out again.
static_assert(VL_ARRAY_SIZE(array_bytearray_str_bytes_locals_table) == 32);

// Arrays see just the first two entries, append and extend.
VL_DEFINE_CONST_DICT_WINDOW(vl_obj_array_locals_dict, array_bytearray_str_bytes_locals_table, 0, 2);
// Byte arrays take everything from the start up to islower. Only encode, the last entry, lies
// outside.
VL_DEFINE_CONST_DICT_WINDOW(vl_obj_bytearray_locals_dict, array_bytearray_str_bytes_locals_table, 0, 31);
// Bytes skip the two methods that change the receiver and begin at hex; 2 + 29 = 31 again stops
// before encode.
VL_DEFINE_CONST_DICT_WINDOW(vl_obj_bytes_locals_dict, array_bytearray_str_bytes_locals_table, 2, 29);
// Str begins at find, past hex, fromhex and decode, and runs to the end of the table: 5 + 27 = 32.
// This is why encode has to stay last, where the str window alone reaches it.
VL_DEFINE_CONST_DICT_WINDOW(vl_obj_str_locals_dict, array_bytearray_str_bytes_locals_table, 5, 27);
