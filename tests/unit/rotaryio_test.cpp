// The quadrature decoder against sequences of pin states, and the encoder
// object on the simulated board's pin interrupts: a simulated encoder
// turned through the board's commands, pins on one port and on two, the
// position and divisor rules, deinit, and ports that cannot interrupt.
#include <cstring>
#include <string>
#include <vector>

#include "common-hal/rotaryio/IncrementalEncoder.h"
#include "host/board_sim.h"
#include "py/execsource.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Tests the quadrature decoder in two layers. The table cases feed pin states straight into the
// decoder and compare the final position, with no board involved. The fixture cases run Python
// source in the VM, turn a simulated encoder by board commands, and read the position back through
// Python globals, so the change must travel through the pin interrupts. The last case calls the
// constructor directly with stub ports, to reach its error paths.
struct sequence_t {
    const char *what;
    uint8_t start;
    int8_t divisor;
    std::vector<uint8_t> states;
    int32_t position;
};

// Forward runs 0, 2, 3, 1, 0 and backward 0, 1, 3, 2, 0. Each valid step is one count, and the
// position moves once per divisor counts: five forward steps with divisor 2 give 2, with one left
// over. A step that changes both bits counts nothing, so 2, 1, 0 from 0 has only two valid steps
// and stays short of divisor 4.
const sequence_t SEQUENCES[] = {
    {"one detent forward", 0, 4, {2, 3, 1, 0}, 1},
    {"three quarter steps forward", 0, 4, {2, 3, 1}, 0},
    {"one detent backward", 0, 4, {1, 3, 2, 0}, -1},
    {"two detents backward from rest at 3", 3, 4, {2, 0, 1, 3, 2, 0, 1, 3}, -2},
    {"forward from rest at 3", 3, 4, {1, 0, 2, 3}, 1},
    {"forward then back over the detent", 0, 4, {2, 3, 1, 0, 1, 3, 2, 0}, 0},
    {"divisor 1: every transition counts", 0, 1, {2, 3, 1, 0, 1}, 3},
    {"divisor 2: half detents", 0, 2, {2, 3, 1, 0, 2}, 2},
    {"bounce between two states", 0, 4, {2, 0, 2, 0, 2, 0}, 0},
    {"bounce, then a whole detent", 0, 4, {2, 0, 2, 3, 2, 3, 1, 0}, 1},
    {"impossible jump 0 to 3 counts nothing", 0, 1, {3}, 0},
    {"impossible jumps both ways", 0, 1, {3, 0, 3, 0}, 0},
    {"a repeated state counts nothing", 0, 1, {0, 2, 2, 2}, 1},
    {"a missed state loses a quarter step", 0, 4, {2, 1, 0}, 0},
};

TEST(Quadrature, SequencesOfPinStates) {
    for (const sequence_t &s : SEQUENCES) {
        // A new object for each case, so leftover counts do not carry into the next sequence.
        rotaryio_incrementalencoder_obj_t e{};
        e.divisor = s.divisor;
        shared_module_softencoder_state_init(&e, s.start);
        for (uint8_t st : s.states) {
            shared_module_softencoder_state_update(&e, st);
        }
        EXPECT_EQ(e.position, s.position) << s.what;
    }
}

TEST(Quadrature, SettingThePositionKeepsTheQuarterSteps) {
    rotaryio_incrementalencoder_obj_t e{};
    e.divisor = 4;
    shared_module_softencoder_state_init(&e, 0);
    shared_module_softencoder_state_update(&e, 2);
    shared_module_softencoder_state_update(&e, 3);
    // Two counts are already stored here. The next two complete the detent and give 11; if the
    // store cleared them, the position would stay at 10.
    common_hal_rotaryio_incrementalencoder_set_position(&e, 10);
    shared_module_softencoder_state_update(&e, 1);
    shared_module_softencoder_state_update(&e, 0);
    EXPECT_EQ(e.position, 11);
}

class Encoder : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        sim_board_reset();
    }
    // Drops the encoder objects while the VM still runs, before the board is reset. The tests must
    // therefore give them global names that start with e. The loop goes over a list copy because
    // deleting from a dict while iterating over it is an error.
    void TearDown() override {
        python("import gc\nfor k in list(globals()):\n    if k.startswith('e'):\n        del globals()[k]\ngc.collect()\n");
        sim_board_reset();
        vmtest::VmTest::TearDown();
    }
    // A failed ASSERT leaves only this helper; the calling test carries on.
    void attach(const char *line) {
        char err[200];
        ASSERT_EQ(sim_board_attach(line, err, sizeof(err)), 0) << err;
    }
    std::string command(const char *line) {
        char reply[200];
        sim_board_command(line, reply, sizeof(reply));
        return reply;
    }
    // The exception Python raised, or null.
    vl_obj_t python(const char *src) {
        // Compiling happens inside the protected call too, so syntax errors are caught as well.
        // The main dict serves as both globals and locals, so names set by one call are visible to
        // the next.
        return vmtest::catch_raise(
            [](void *p) {
                const char *s = static_cast<const char *>(p);
                vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), s, strlen(s), 0);
                vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, VL_STATE_VM(dict_main), VL_STATE_VM(dict_main));
            },
            const_cast<char *>(src));
    }
    vl_int_t global_int(const char *name) {
        vl_map_elem_t *elem = vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str(name)),
                                            VL_MAP_LOOKUP);
        // A missing name gives -9999, which no test expects as a position, so the comparison fails
        // instead of crashing on null.
        return elem ? vl_obj_get_int(elem->value) : -9999;
    }
};

TEST_F(Encoder, TurnsOfTheSimulatedEncoderArriveThroughInterrupts) {
    // D5 and D4 share a port (both lines change at once in a jump); D2 and
    // D4 are on different ports.
    for (const char *pins : {"D5 D4", "D2 D4"}) {
        std::string line = std::string("encoder knob ") + pins;
        attach(line.c_str());
        // Cuts the pin names by position, so each must have exactly two characters: "D5 D4" gives
        // D5 and D4.
        std::string src = std::string("import board, rotaryio\ne = rotaryio.IncrementalEncoder(board.") +
                          std::string(pins).substr(0, 2) + ", board." + std::string(pins).substr(3) + ")\n";
        ASSERT_EQ(python(src.c_str()), OBJ_NULL_HANDLE) << pins;
        EXPECT_EQ(command("encoder knob turn +3"), "ok");
        ASSERT_EQ(python("p = e.position\n"), OBJ_NULL_HANDLE);
        EXPECT_EQ(global_int("p"), 3) << pins;
        EXPECT_EQ(command("encoder knob turn -5"), "ok");
        python("p = e.position\n");
        EXPECT_EQ(global_int("p"), -2) << pins;
        // a bounce, then half a detent
        EXPECT_EQ(command("encoder knob states 2 0 2 0 2 3"), "ok");
        python("p = e.position\n");
        EXPECT_EQ(global_int("p"), -2) << pins;
        // These two counts complete the detent begun by the previous command, so the position goes
        // from -2 to -1.
        EXPECT_EQ(command("encoder knob states 1 0"), "ok");
        python("p = e.position\n");
        EXPECT_EQ(global_int("p"), -1) << pins;
        if (strcmp(pins, "D5 D4") == 0) {
            // both lines of one port change at the same instant: a jump
            // across both bits, and back, counts nothing
            EXPECT_EQ(command("encoder knob states 3 0 3 0"), "ok");
            python("p = e.position\n");
            EXPECT_EQ(global_int("p"), -1);
        }
        // the divisor and position are plain stores
        python("e.divisor = 1\ne.position = 100\n");
        EXPECT_EQ(command("encoder knob turn +1"), "ok");
        python("p = e.position\nd = e.divisor\n");
        // One simulated turn is a whole detent of four transitions, and with divisor 1 each
        // counts: 100 + 4.
        EXPECT_EQ(global_int("p"), 104) << pins;
        EXPECT_EQ(global_int("d"), 1);
        vl_map_elem_t *elem = vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str("e")),
                                            VL_MAP_LOOKUP);
        ASSERT_NE(elem, nullptr);
        // Fetched before deinit, because Python refuses to read the position afterwards. The
        // global e keeps the object alive while the pointer is in use.
        auto *enc = VL_OBJ_TO_PTR<rotaryio_incrementalencoder_obj_t>(elem->value);
        python("e.deinit()\n");
        EXPECT_EQ(command("encoder knob turn +2"), "ok");
        EXPECT_EQ(enc->position, 104) << "after deinit no interrupt reaches the object";
        // Clears the board so that the next round can attach knob again on other pins.
        sim_board_reset();
    }
}

TEST_F(Encoder, StartsFromThePinsStateAndTakesTheDivisorArgument) {
    attach("encoder knob D5 D4 state=3");
    ASSERT_EQ(python("import board, rotaryio\n"
                     "e = rotaryio.IncrementalEncoder(board.D5, board.D4, divisor=2)\n"
                     "assert e.divisor == 2 and e.position == 0\n"),
              OBJ_NULL_HANDLE);
    // from rest at 3, forward is 3 -> 1: with a wrong start state the
    // first transition would count backward or nothing
    EXPECT_EQ(command("encoder knob states 1 0"), "ok");
    python("p = e.position\n");
    // Two forward counts with divisor 2 make one step.
    EXPECT_EQ(global_int("p"), 1);
}

TEST_F(Encoder, UseAfterDeinitAndBadPins) {
    attach("encoder knob D5 D4");
    // The name e outlives the with block, which has already released the object. The expected
    // error comes from the last line, so the extra deinit must pass quietly.
    vl_obj_t exc = python("import board, rotaryio\n"
                          "with rotaryio.IncrementalEncoder(board.D5, board.D4) as e:\n"
                          "    pass\n"
                          "e.deinit()\n"   // a second deinit does nothing
                          "e.position\n");
    EXPECT_EQ(vmtest::exc_text(exc),
              "ValueError: Object has been deinitialized and can no longer be used. Create a new object.");
    exc = python("e.divisor = 3\n");
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError));
    exc = python("rotaryio.IncrementalEncoder(board.D5, 4)\n");
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: pin_b must be of type Pin, not int");
    // Only pin_b is given, so the required first pin is missing.
    exc = python("rotaryio.IncrementalEncoder(pin_b=board.D5)\n");
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError));
}

// A GPIO port whose driver has no interrupts.
int plain_configure(const os_device_t *, uint8_t, os_gpio_flags_t) { return 0; }
int plain_get(const os_device_t *, os_gpio_port_value_t *v) {
    *v = 0;
    return 0;
}
int plain_set(const os_device_t *, os_gpio_port_value_t, os_gpio_port_value_t) { return 0; }
// The last two entries are null, so construction has to report an error instead of calling through
// them.
constexpr os_gpio_driver_api_t plain_api = {plain_configure, plain_get, plain_set, nullptr, nullptr};
os_gpio_port_data_t plain_data;
os_device_t plain_port = {"plain", &plain_api, &plain_data, true};
// Differs from plain_port only in the last field, which marks it as not ready.
os_device_t absent_port = {"absent", &plain_api, &plain_data, false};

TEST_F(Encoder, PortsWithoutInterruptsOrNotReadyRaiseTheirOSErrors) {
    // A port without interrupts must give error 88 and one that is not ready 19; the number is
    // looked for in the exception text.
    for (auto [port, err] : {std::pair{&plain_port, 88}, std::pair{&absent_port, 19}}) {
        mcu_pin_obj_t a = {{&mcu_pin_type}, port, 1};
        mcu_pin_obj_t b = {{&mcu_pin_type}, port, 2};
        rotaryio_incrementalencoder_obj_t e{};
        // A lambda passed as a plain function pointer cannot capture, so the three arguments
        // travel in one struct.
        struct args_t {
            rotaryio_incrementalencoder_obj_t *e;
            const mcu_pin_obj_t *a, *b;
        } args = {&e, &a, &b};
        vl_obj_t exc = vmtest::catch_raise(
            [](void *p) {
                args_t *x = static_cast<args_t *>(p);
                common_hal_rotaryio_incrementalencoder_construct(x->e, x->a, x->b);
            },
            &args);
        ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError)) << err;
        std::string text = vmtest::exc_text(exc);
        EXPECT_NE(text.find(std::to_string(err)), std::string::npos) << text;
        // A failed construction must leave the object in its deinitialized state, not half set up.
        EXPECT_TRUE(common_hal_rotaryio_incrementalencoder_deinited(&e));
    }
}

}  // namespace
