// Build configuration of the interpreter core. Every tunable of the core is
// a VELLUM_ constant here; the port may override any of them with -D.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void *) == 4, "the board and its simulator use 32-bit pointers");
static_assert(sizeof(size_t) == 4, "size_t is 32 bits on the board");

// Heap block size in bytes; the allocation tables are laid out for 16.
#ifndef VELLUM_BYTES_PER_GC_BLOCK
#define VELLUM_BYTES_PER_GC_BLOCK (16)
#endif
static_assert(VELLUM_BYTES_PER_GC_BLOCK == 16, "the heap's table layout assumes 16-byte blocks");

// Size classes of the collector's run search: each size from 2 to 8
// blocks, then 16, 32 and 64 blocks and more.
#ifndef VELLUM_GC_RUN_CLASSES
#define VELLUM_GC_RUN_CLASSES (10)
#endif

// Entries of the collector's explicit mark stack; deeper structures are
// finished by rescanning the heap.
#ifndef VELLUM_GC_STACK_SIZE
#define VELLUM_GC_STACK_SIZE (64)
#endif

// Collect at every allocation (the collector-stress build).
#ifndef VELLUM_GC_STRESS
#define VELLUM_GC_STRESS (0)
#endif

// Bytes kept free at the end of the native stack for the code that runs
// after the recursion check fails (printing the error, unwinding).
#ifndef VELLUM_STACK_CHECK_MARGIN
#if defined(TALLOW_SANITIZE)
#define VELLUM_STACK_CHECK_MARGIN (16384)
#else
#define VELLUM_STACK_CHECK_MARGIN (1024)
#endif
#endif

// Default sizes at interpreter start when the settings file gives none.
#ifndef VELLUM_DEFAULT_HEAP_SIZE
#define VELLUM_DEFAULT_HEAP_SIZE (8192)
#endif
#ifndef VELLUM_DEFAULT_PYSTACK_SIZE
#define VELLUM_DEFAULT_PYSTACK_SIZE (2048)
#endif

// Interned-string chunks are at least this many bytes.
#ifndef VELLUM_ALLOC_QSTR_CHUNK_INIT
#define VELLUM_ALLOC_QSTR_CHUNK_INIT (128)
#endif

// Capacity of the constant pool record, the base from which run-time
// pools double.
#ifndef VELLUM_ALLOC_QSTR_POOL_BASE
#define VELLUM_ALLOC_QSTR_POOL_BASE (10)
#endif

#if defined(__GNUC__)
#define VL_NOINLINE __attribute__((noinline))
#define VL_ALWAYSINLINE inline __attribute__((always_inline))
#define VL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VL_NORETURN [[noreturn]]
#else
#define VL_NOINLINE
#define VL_ALWAYSINLINE inline
#define VL_LIKELY(x) (x)
#define VL_UNLIKELY(x) (x)
#define VL_NORETURN [[noreturn]]
#endif

#if defined(TALLOW_SANITIZE)
#define VL_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define VL_NO_SANITIZE_ADDRESS
#endif

// The basic types and helpers every file of the core uses.
typedef unsigned char byte;
typedef unsigned int uint;

template <typename T> constexpr T vl_min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T vl_max(T a, T b) { return a > b ? a : b; }
template <typename T, size_t N> constexpr size_t VL_ARRAY_SIZE(const T (&)[N]) { return N; }
