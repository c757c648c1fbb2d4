// Small programs for the tests, as hex sources.
#pragma once

namespace tabdbg_test {

// start calls outer, which calls inner twice (CALL, then CAL, which
// reaches only below 2000); inner adds one to A. Then
// the program writes A as a character and powers off.
inline constexpr const char* calls_hex = R"(.addr:2000
.exec:2000
:start
  02 30          ; LIA '0'
  78 *outer      ; CALL outer
:after
  12 5C DB 5D    ; LIP 5c, EXAM, OUTA
  12 5F 02 08 DB DF
:outer
  78 *inner      ; CALL inner
  F0 00          ; CAL inner
  37
.addr:1000
:inner
  42             ; INCA
  37
)";

// Counts the byte at 3000 up from 0 to 3 in a loop, then powers off.
inline constexpr const char* counter_hex = R"(.addr:2000
.exec:2000
:start
  10 30 00       ; LIDP 3000
:loop
  57             ; LDD        A = memory[3000]
  42             ; INCA
  52             ; STD        memory[3000] = A
  67 03          ; CPIA 03
  29 @loop       ; JRNZM loop
  12 5F 02 08 DB DF
)";

// Prints "go" and a newline, then loops for ever.
inline constexpr const char* endless_hex = R"(.addr:2000
.exec:2000
  12 5C
  02 67 DB 5D DB ; LIA 'g', EXAM, OUTA
  02 6F DB 5D DB ; LIA 'o'
  02 0A DB 5D DB ; LIA 0a
:spin
  4D             ; NOP
  2D @spin       ; JRM spin
)";

}  // namespace tabdbg_test

namespace tabdbg_test {

// outer calls drop, which drops its own return address with two POPs and
// returns into outer's caller.
inline constexpr const char* drop_hex = R"(.addr:2000
.exec:2000
:start
  78 *outer      ; CALL outer
:after
  12 5F 02 08 DB DF
:outer
  78 *drop       ; CALL drop
  37             ; RET, never reached
:drop
  5B 5B          ; POP, POP
  37             ; RET into outer's caller
)";

}  // namespace tabdbg_test
