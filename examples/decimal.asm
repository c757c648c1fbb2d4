; decimal.asm - putdec, a routine that prints A in decimal, and a program that
; prints five numbers with it and switches the machine off.
;
;   tabasm -o decimal.hex decimal.asm && tabrun -h decimal.hex
;
; Output: 0 7 42 100 255

port_a  = $5c           ; OUTA writes this byte to the console
port_c  = $5f           ; OUTC switches off when bit $08 of it is set
stack   = $5b           ; the stack grows down from here

; Prints `value` with putdec, then a blank.
.macro number value
        LIA value
        CALL putdec
.endm

        .org $2000
        .exec start

start:  LIA stack
        STR                     ; R = stack
        number 0
        CALL blank
        number 7
        CALL blank
        number 42
        CALL blank
        number 100
        CALL blank
        number 255
        LIA '\n'                ; the end of the line
        CALL putc
        LIP port_c
        LIA $08
        EXAM
        OUTC                    ; power off

blank:  LIA ' '
        CALL putc
        RET

; putdec: prints A, 0 to 255, in decimal without leading zeros. Changes A, B,
; J, P and the flags.
putdec: LIB 0                   ; B: no digit printed yet
        LIJ 0                   ; J counts the hundreds
.hundreds:
        CPIA 100
        JRCP .tens_start        ; A < 100
        SBIA 100
        INCJ
        JRM .hundreds
.tens_start:
        CALL digit
        LIJ 0                   ; J counts the tens
.tens:  CPIA 10
        JRCP .ones              ; A < 10
        SBIA 10
        INCJ
        JRM .tens
.ones:  CALL digit
        LIB 1                   ; the last digit always prints
        LP 1
        EXAM                    ; J = the ones
        CALL digit
        RET

; digit: prints J as a digit unless it and every digit before it were 0
; (B is 0 until a digit is printed). Keeps A.
digit:  PUSH                    ; keep A
        LP 1
        LDM                     ; A = J
        LP 3
        ORMA                    ; B = B OR A; Z when both are 0
        JRZP .done
        ADIA '0'
        CALL putc
.done:  POP                     ; A back
        RET

; putc: writes A to the console and keeps A.
putc:   LIP port_a
        EXAM                    ; port A = A
        OUTA
        EXAM                    ; A back
        RET
