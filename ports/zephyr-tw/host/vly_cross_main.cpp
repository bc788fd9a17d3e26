// vly-cross: compiles a Python source file on the host into a .vly file
// with the firmware's own lexer, parser and compiler.
//
//   vly-cross SRC.py [-o OUT.vly]
//   vly-cross --disasm SRC.py        prints the bytecode instead
//
// Without -o the output is SRC with its .py extension replaced by .vly.
// Exit status 0 on success, 1 on a compile error (printed like a
// traceback), 2 on a usage or file error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

constexpr size_t HEAP_SIZE = 4 * 1024 * 1024;
constexpr size_t PYSTACK_SIZE = 64 * 1024;
alignas(16) unsigned char heap[HEAP_SIZE];
alignas(16) unsigned char pystack[PYSTACK_SIZE];

void print_stderr(void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }

struct job_t {
    const char *src_name;
    char *text;
    size_t len;
    bool disasm;
    vstr_t out;
};

// Not inlined: its locals (the compiled module) must lie below the stack
// top recorded in main, where the collector scans for roots.
VL_NOINLINE void compile_job(void *p) {
    job_t *job = static_cast<job_t *>(p);
    qstr name = qstr_from_str(job->src_name);
    vl_lexer_t *lex = vl_lexer_new_from_str_len(name, job->text, job->len, 0);
    vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    vl_compiled_module_t cm;
    cm.context = m_new<vl_module_context_t>(1);
    cm.rc = vl_compile_to_raw_code(tree.root, VL_PARSE_FILE_INPUT, name, false, cm.context);
    vl_parse_tree_clear(&tree);
    if (job->disasm) {
        vl_print_t print{nullptr, [](void *, const char *s, size_t n) { fwrite(s, 1, n, stdout); }};
        vl_bytecode_print_all(&print, cm.rc, &cm.context->constants);
        return;
    }
    // the image is built in this frame, which the collector scans (the job
    // lies in main, above the recorded stack top); nothing allocates after
    // the copy
    vstr_t out;
    vstr_init(&out, 256);
    vl_raw_code_save(&cm, &out);
    job->out = out;
}

// Returns a malloc'd buffer the caller frees, or null when opening or allocating fails. The text
// is not null-terminated, so its length travels in len.
char *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    size_t cap = 4096, n = 0;
    char *buf = static_cast<char *>(malloc(cap));
    size_t got;
    while (buf != nullptr && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        // Growing as soon as the buffer is full keeps cap - n above zero, so fread is never asked
        // for 0 bytes, which would look like the end. A 5000-byte file reads 4096, doubles cap to
        // 8192, then reads 904.
        if (n == cap) {
            cap *= 2;
            char *nb = static_cast<char *>(realloc(buf, cap));
            // A failed realloc leaves the old block allocated, so it is freed here; the null buf
            // then ends the loop and is returned.
            if (nb == nullptr) {
                free(buf);
                buf = nullptr;
            }
            buf = nb;
        }
    }
    fclose(f);
    *len = n;
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    const char *src = nullptr, *out_path = nullptr;
    bool disasm = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--disasm") == 0) {
            disasm = true;
        } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (argv[i][0] == '-' || src != nullptr) {
            src = nullptr;
            break;
        } else {
            src = argv[i];
        }
    }
    if (src == nullptr) {
        fprintf(stderr, "usage: vly-cross SRC.py [-o OUT.vly] | vly-cross --disasm SRC.py\n");
        return 2;
    }
    char default_out[4096];
    if (out_path == nullptr) {
        size_t n = strlen(src);
        if (n >= 3 && strcmp(src + n - 3, ".py") == 0) {
            n -= 3;
        }
        if (n + 5 > sizeof(default_out)) {
            fprintf(stderr, "vly-cross: path too long\n");
            return 2;
        }
        memcpy(default_out, src, n);
        memcpy(default_out + n, ".vly", 5);
        out_path = default_out;
    }

    job_t job{};
    job.src_name = src;
    job.disasm = disasm;
    job.text = read_file(src, &job.len);
    if (job.text == nullptr) {
        fprintf(stderr, "vly-cross: can't read %s\n", src);
        return 2;
    }

    int stack_marker;
    vl_stack_ctrl_init();
    vl_stack_set_top(&stack_marker);
    vl_stack_set_limit(512 * 1024);
    gc_init(heap, heap + HEAP_SIZE);
    vl_pystack_init(pystack, pystack + PYSTACK_SIZE);
    vl_init();

    nlr_buf_t nlr;
    int status = 0;
    if (nlr_push(&nlr) == 0) {
        compile_job(&job);
        nlr_pop();
        if (!disasm) {
            FILE *f = fopen(out_path, "wb");
            if (f == nullptr || fwrite(job.out.buf, 1, job.out.len, f) != job.out.len || fclose(f) != 0) {
                fprintf(stderr, "vly-cross: can't write %s\n", out_path);
                status = 2;
            }
        }
    } else {
        vl_print_t print{nullptr, print_stderr};
        vl_obj_print_exception(&print, VL_OBJ_FROM_PTR(nlr.ret_val));
        status = 1;
    }
    vl_deinit();
    gc_deinit();
    free(job.text);
    return status;
}
