// Test entry: records the native stack top for the collector's root scan.
#include <gtest/gtest.h>

#include "py/stackctrl.h"
#include "supervisor/port_heap.h"

int main(int argc, char **argv) {
    volatile int top;
    vl_stack_set_top(const_cast<int *>(&top));
    vl_stack_set_limit(1024 * 1024);
    port_heap_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
