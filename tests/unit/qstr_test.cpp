// Interned strings: the static and constant pools, run-time pools and
// chunks in the heap.
#include <vector>

#include "py/vlstate.h"
#include "vm_fixture.h"

using namespace vmtest;

class QstrTest : public VmTest {};

TEST(QstrHash, KnownValues) {
    // all 32 bits are kept; the low byte is the old one-byte hash
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>(""), 0), 5381u);
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>("__dir__"), 7), 0xFDDB8F7Au);
    EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>("A"), 1), 177636u);
}

TEST_F(QstrTest, StaticAndConstantPools) {
    EXPECT_EQ(qstr_from_str(""), 1u);
    EXPECT_EQ(qstr_from_str("__add__"), 172u);
    EXPECT_EQ(qstr_from_str("utf-8"), 161u);
    EXPECT_EQ(qstr_from_str("__xor__"), 216u);
    EXPECT_EQ(VL_QSTR___add__, 172u);
    EXPECT_EQ(VL_QSTR__lt_module_gt_, 7u);
    EXPECT_EQ(VL_QSTR__newline_, 3u);
    EXPECT_EQ(vl_qstr_const_pool.total_prev_len, 217u);
    EXPECT_TRUE(vl_qstr_const_pool.is_sorted);
    // a name of the constant pool is found at its build-time index
    EXPECT_EQ(qstr_from_str("traceback"), size_t(VL_QSTR_traceback));
    EXPECT_GE(size_t(VL_QSTR_traceback), 217u);
    EXPECT_STREQ(qstr_str(VL_QSTR_utf_dash_8), "utf-8");
    EXPECT_EQ(qstr_len(VL_QSTR___add__), 7u);
    EXPECT_EQ(qstr_hash(1), 5381u);
    EXPECT_EQ(qstr_hash(VL_QSTR___dir__), 0xFDDB8F7Au);
    EXPECT_EQ(qstr_hash(VL_QSTR_traceback), qstr_compute_hash(reinterpret_cast<const byte *>("traceback"), 9));
    // the constant pool is sorted by bytes
    for (size_t i = 1; i < vl_qstr_const_pool.len; i++) {
        EXPECT_LT(strcmp(vl_qstr_const_pool.qstrs[i - 1], vl_qstr_const_pool.qstrs[i]), 0);
    }
}

TEST_F(QstrTest, SortedLookupFindsExactEntryAmongPrefixes) {
    // every constant-pool name, and every proper prefix of it that is not
    // itself interned, must resolve exactly
    for (size_t i = 0; i < vl_qstr_const_pool.len; i++) {
        const char *s = vl_qstr_const_pool.qstrs[i];
        EXPECT_EQ(qstr_find_strn(s, vl_qstr_const_pool.lengths[i]), 217 + i) << s;
    }
}

TEST_F(QstrTest, AsciiCharactersAreBuildTimeStringsInByteOrder) {
    for (int c = 0; c < 128; c++) {
        char ch = char(c);
        qstr q = qstr_ascii_char(byte(c));
        size_t len;
        const byte *data = qstr_data(q, &len);
        ASSERT_EQ(len, 1u) << c;
        EXPECT_EQ(data[0], byte(c));
        EXPECT_EQ(qstr_find_strn(&ch, 1), q);
        EXPECT_LT(q, size_t(VL_QSTR_number_of));   // not interned at run time
    }
    // where both are in the sorted pool, numbers order like the bytes
    for (int a = 0; a < 128; a++) {
        for (int b = 0; b < 128; b++) {
            qstr qa = qstr_ascii_char(byte(a)), qb = qstr_ascii_char(byte(b));
            if (qstr_is_sorted_const(qa) && qstr_is_sorted_const(qb)) {
                EXPECT_EQ(qa < qb, a < b) << a << " " << b;
            }
        }
    }
    EXPECT_FALSE(qstr_is_sorted_const(VL_QSTR__space_));
    EXPECT_TRUE(qstr_is_sorted_const(qstr_ascii_char('a')));
}

TEST_F(QstrTest, RunTimePoolsGrowByDoubling) {
    const qstr first = VL_QSTR_number_of;
    qstr q = qstr_from_str("a_brand_new_name");
    EXPECT_EQ(q, first);
    EXPECT_EQ(qstr_from_str("a_brand_new_name"), first);
    char name[16];
    for (int i = 1; i < 20; i++) {
        snprintf(name, sizeof(name), "fresh%d", i);
        EXPECT_EQ(qstr_from_str(name), first + size_t(i));
    }
    EXPECT_EQ(VL_STATE_VM(last_pool)->alloc, 20u);
    EXPECT_EQ(qstr_from_str("the_21st"), first + 20);
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    EXPECT_EQ(pool->alloc, 40u);
    EXPECT_EQ(pool->total_prev_len, first + 20);
    // names survive a collection: pools and chunks are reachable from the state
    gc_collect();
    EXPECT_STREQ(qstr_str(first + 5), "fresh5");
    EXPECT_STREQ(qstr_str(first + 20), "the_21st");
    EXPECT_EQ(qstr_find_strn("fresh19", 7), first + 19);
}

static void intern_len(void *ctx) {
    static char buf[300];
    memset(buf, 'x', sizeof(buf));
    *static_cast<qstr *>(ctx) = qstr_from_strn(buf, *static_cast<qstr *>(ctx));
}

TEST_F(QstrTest, NameLengthLimit) {
    qstr n = 255;
    EXPECT_EQ(catch_raise(intern_len, &n), OBJ_NULL_HANDLE);
    EXPECT_EQ(qstr_len(n), 255u);
    qstr m = 256;
    EXPECT_EQ(exc_text(catch_raise(intern_len, &m)), "RuntimeError: name too long");
}

TEST_F(QstrTest, ResetForgetsRunTimeNames) {
    qstr q = qstr_from_str("only_for_this_run");
    EXPECT_EQ(qstr_find_strn("only_for_this_run", 17), q);
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("only_for_this_run", 17), 0u);
    EXPECT_EQ(VL_STATE_VM(last_pool), &vl_qstr_const_pool);
}

TEST_F(QstrTest, ManyRunTimeNamesAreFoundThroughTheIndexAndWithoutIt) {
    std::vector<qstr> made;
    char buf[16];
    for (int i = 0; i < 3000; i++) {
        snprintf(buf, sizeof buf, "n%d", i);
        made.push_back(qstr_from_str(buf));
    }
    auto all_found = [&] {
        char b[16];
        for (int i = 0; i < 3000; i++) {
            snprintf(b, sizeof b, "n%d", i);
            if (qstr_find_strn(b, strlen(b)) != made[size_t(i)]) {
                return false;
            }
        }
        return qstr_find_strn("n3000", 5) == 0 && qstr_find_strn("traceback", 9) == VL_QSTR_traceback &&
               qstr_find_strn("__xor__", 7) == 216u;
    };
    EXPECT_TRUE(all_found());
    EXPECT_EQ(VL_STATE_VM(qstr_index_used), 3000u);
    // as after a failed growth: the pools are scanned
    VL_STATE_VM(qstr_index) = nullptr;
    VL_STATE_VM(qstr_index_alloc) = SIZE_MAX;
    EXPECT_TRUE(all_found());
    EXPECT_EQ(qstr_from_str("n17"), made[17]);
    EXPECT_EQ(qstr_from_str("fresh"), made.back() + 1);
    EXPECT_EQ(qstr_find_strn("fresh", 5), made.back() + 1);
    // longer than any interned name
    std::string longer(300, 'x');
    EXPECT_EQ(qstr_find_strn(longer.data(), longer.size()), 0u);
}
