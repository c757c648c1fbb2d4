; echo.asm - copies standard input to standard output until the input ends,
; then switches the machine off.
;
;   tabasm -o echo.hex echo.asm && printf 'one\ntwo\n' | tabrun -h echo.hex
;
; INA reads one byte of standard input into A, waiting for it; at the end of
; the input it gives $ff. So a byte $ff in the input also ends the copy.

        .org $2000
        .exec start

start:  LIP $5c                 ; P = port A, for the whole loop
.next:  INA                     ; A = the next input byte, $ff at the end
        CPIA $ff
        JRZP .done              ; the input has ended
        EXAM                    ; port A = the byte
        OUTA                    ; write it at once
        JRM .next
.done:  LIP $5f                 ; port C
        LIA $08
        EXAM
        OUTC                    ; power off
