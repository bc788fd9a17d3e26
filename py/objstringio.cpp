// io.StringIO and io.BytesIO: the stream operations over a vstr_t, and
// their constructors.
//
// A buffer made from a str or bytes object borrows that object's bytes (a
// fixed buffer that is never written); the first write copies them into a
// heap buffer of the same capacity. Closing frees the buffer; every later
// operation raises ValueError.
#include "py/objstringio.h"

#include "py/map.h"
#include "py/objstr.h"
#include "py/objtype_user.h"
#include "py/runtime.h"
#include "py/stream.h"

// The in-memory file behind a receiver: itself, or the native part of an
// instance of a class derived from StringIO or BytesIO. Such an instance
// shares the protocol record of its base, so the stream operations reach
// these functions with the instance.
static vl_obj_t file_value(vl_obj_t self_in) {
    if (VL_LIKELY(vl_obj_is_type(self_in, &vl_type_stringio) || vl_obj_is_type(self_in, &vl_type_bytesio))) {
        return self_in;
    }
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_stringio);
    if (native == OBJ_NULL_HANDLE) {
        native = vl_obj_cast_to_native_base(self_in, &vl_type_bytesio);
    }
    if (native == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_TypeError);
    }
    return native;
}

static vl_obj_stringio_t *open_self(vl_obj_t self_in) {
    vl_obj_stringio_t *self = VL_OBJ_TO_PTR<vl_obj_stringio_t>(file_value(self_in));
    if (self->vstr == nullptr) {
        vl_raise_ValueError(VL_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

static vl_uint_t stringio_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    vl_obj_stringio_t *self = open_self(self_in);
    vstr_t *v = self->vstr;
    if (self->pos >= v->len) {
        return 0;
    }
    vl_uint_t n = vl_min(size, vl_uint_t(v->len - self->pos));
    memcpy(buf, v->buf + self->pos, n);
    self->pos += n;
    return n;
}

// Gives the object a heap buffer of its own, of the borrowed capacity.
static void stringio_copy_on_write(vl_obj_stringio_t *self) {
    vstr_t *v = self->vstr;
    char *copy = m_new_without_collect<char>(v->alloc > 0 ? v->alloc : 1);
    memcpy(copy, v->buf, v->len);
    v->buf = copy;
    v->fixed_buf = false;
    if (v->alloc == 0) {
        v->alloc = 1;
    }
    self->ref_obj = OBJ_NULL_HANDLE;
}

static vl_uint_t stringio_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    vl_obj_stringio_t *self = open_self(self_in);
    vstr_t *v = self->vstr;
    if (v->fixed_buf) {
        stringio_copy_on_write(self);
    }
    vl_uint_t end;
    if (__builtin_add_overflow(self->pos, size, &end) || end == VL_STREAM_ERROR) {
        *errcode = VL_STREAM_EFBIG;
        return VL_STREAM_ERROR;
    }
    if (end > v->alloc) {
        // double while small writes come in, so appending stays linear
        size_t new_alloc = v->alloc <= SIZE_MAX / 2 ? vl_max(size_t(end), v->alloc * 2) : size_t(end);
        v->buf = m_renew(v->buf, new_alloc);
        v->alloc = new_alloc;
    }
    if (self->pos > v->len) {
        memset(v->buf + v->len, 0, self->pos - v->len);
    }
    // buf may lie inside v->buf (writing a view of the file's own bytes)
    memmove(v->buf + self->pos, buf, size);
    self->pos = end;
    if (end > v->len) {
        v->len = end;
    }
    return size;
}

static vl_uint_t stringio_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    vl_obj_stringio_t *self = VL_OBJ_TO_PTR<vl_obj_stringio_t>(file_value(self_in));
    if (request == VL_STREAM_CLOSE) {
        // closing twice is harmless
        if (self->vstr != nullptr) {
            if (!self->vstr->fixed_buf) {
                m_free(self->vstr->buf);
            }
            m_free(self->vstr);
            self->vstr = nullptr;
            self->ref_obj = OBJ_NULL_HANDLE;
        }
        return 0;
    }
    open_self(self_in);
    switch (request) {
        case VL_STREAM_SEEK: {
            vl_stream_seek_t *s = reinterpret_cast<vl_stream_seek_t *>(arg);
            int64_t ref;
            switch (s->whence) {
                case 0:
                    ref = 0;
                    break;
                case 1:
                    ref = self->pos;
                    break;
                case 2:
                    ref = int64_t(self->vstr->len);
                    break;
                default:
                    *errcode = VL_STREAM_EINVAL;
                    return VL_STREAM_ERROR;
            }
            int64_t new_pos = ref + s->offset;
            if (new_pos < 0 || new_pos >= int64_t(VL_STREAM_ERROR)) {
                if (s->whence != 0 && s->offset < 0) {
                    new_pos = 0;   // seeking back from here or the end stops at the start
                } else {
                    *errcode = VL_STREAM_EINVAL;
                    return VL_STREAM_ERROR;
                }
            }
            self->pos = vl_uint_t(new_pos);
            s->offset = vl_int_t(self->pos);
            return 0;
        }
        case VL_STREAM_FLUSH:
            return 0;
        default:
            *errcode = VL_STREAM_EINVAL;
            return VL_STREAM_ERROR;
    }
}

static vl_obj_t stringio_getvalue(vl_obj_t self_in) {
    vl_obj_stringio_t *self = open_self(self_in);
    const vstr_t *v = self->vstr;
    if (self->base.type == &vl_type_stringio) {
        return vl_obj_new_str(v->buf, v->len);
    }
    return vl_obj_new_bytes(reinterpret_cast<const byte *>(v->buf), v->len);
}
static VL_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static void stringio_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_printf(print, "<io.%q 0x%x>", qstr(vl_obj_get_type(self_in)->name), unsigned(self_in));
}

static vl_obj_t stringio_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    vl_obj_stringio_t *o = vl_obj_malloc<vl_obj_stringio_t>(type);
    o->pos = 0;
    o->ref_obj = OBJ_NULL_HANDLE;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return VL_OBJ_FROM_PTR(o);
    }
    vl_obj_t arg = args[0];
    vl_int_t capacity;
    if (vl_obj_is_small_int(arg) || vl_obj_is_type(arg, &vl_type_int)) {
        capacity = vl_obj_get_int(arg);
        if (capacity < 0) {
            vl_raise_type(&vl_type_ValueError);
        }
        o->vstr = vstr_new(size_t(capacity));
        return VL_OBJ_FROM_PTR(o);
    }
    if (vl_obj_is_str_or_bytes(arg)) {
        // borrow: the initial bytes are shared until the first write
        size_t len;
        const char *data = vl_obj_str_get_data(arg, &len);
        o->vstr = m_new<vstr_t>(1);
        vstr_init_fixed_buf(o->vstr, len, const_cast<char *>(data));
        o->vstr->len = len;
        o->ref_obj = arg;
        return VL_OBJ_FROM_PTR(o);
    }
    vl_buffer_info_t bufinfo;
    vl_get_buffer(arg, &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    o->vstr = vstr_new(bufinfo.len);
    vstr_add_strn(o->vstr, static_cast<const char *>(bufinfo.buf), bufinfo.len);
    return VL_OBJ_FROM_PTR(o);
}

static constinit const vl_rom_map_elem_t stringio_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_seek), VL_ROM_PTR(&vl_stream_seek_obj)},
    {VL_ROM_QSTR(VL_QSTR_tell), VL_ROM_PTR(&vl_stream_tell_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&vl_stream_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_getvalue), VL_ROM_PTR(&stringio_getvalue_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&vl_stream___exit___obj)},
};
static VL_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

static constinit const vl_stream_p_t stringio_stream_p = {
    VL_STREAM_PROTOCOL, stringio_read, stringio_write, stringio_ioctl, true,
};
static constinit const vl_stream_p_t bytesio_stream_p = {
    VL_STREAM_PROTOCOL, stringio_read, stringio_write, stringio_ioctl, false,
};

VL_DEFINE_CONST_OBJ_TYPE(vl_type_stringio, VL_QSTR_StringIO, TYPE_ITER_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iternext, vl_stream_unbuffered_iter,
    protocol, &stringio_stream_p,
    locals_dict, &stringio_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytesio, VL_QSTR_BytesIO, TYPE_ITER_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iternext, vl_stream_unbuffered_iter,
    protocol, &bytesio_stream_p,
    locals_dict, &stringio_locals_dict);
