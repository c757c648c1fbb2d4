; countdown.asm - counts down from 5 to 1 on the console, prints "liftoff!"
; and switches the machine off.
;
;   tabasm -o countdown.hex countdown.asm && tabrun -h countdown.hex
;
; Output: 5 4 3 2 1 liftoff!

port_a  = $5c           ; OUTA writes this byte to the console
port_c  = $5f           ; OUTC switches off when bit $08 of it is set
stack   = $5b           ; the stack grows down from here
first   = '5'           ; the first digit

        .org $2000
        .exec start

start:  LIA stack
        STR                     ; R = stack
        LIA first               ; A = '5'
.next:  CALL putc               ; print the digit in A
        CPIA '1'                ; was it the last one?
        JRZP liftoff
        PUSH                    ; keep the digit
        LIA ' '
        CALL putc
        POP
        DECA                    ; the next digit
        JRM .next

liftoff:
        ; X = message - 1: IXL steps X first, then reads the byte at X.
        LIP 4
        LIA <message
        EXAM                    ; X low = low byte
        LIP 5
        LIA >message
        EXAM                    ; X high = high byte
        DX
.print: IXL                     ; A = the next character
        CPIA 0                  ; the end of the text?
        JRZP .off
        CALL putc
        JRM .print
.off:   LIP port_c
        LIA $08
        EXAM
        OUTC                    ; power off

; putc: writes A to the console and keeps A.
putc:   LIP port_a
        EXAM                    ; port A = A
        OUTA
        EXAM                    ; A back
        RET

message:
        .db " liftoff!\n", 0
