; hello.asm - prints "Hello, world!" and a newline, then switches the machine off.
;
;   tabasm -o hello.hex hello.asm && tabrun -h hello.hex
;
; The text is written one character at a time with OUTA, which sends port A
; (internal RAM $5c) to the console. X walks the text: IXL steps X first and
; then reads the byte X points at, so X starts one byte before the text.

port_a  = $5c                   ; OUTA writes this byte to the console
port_c  = $5f                   ; OUTC switches off when bit $08 of it is set

        .org $2000
        .exec start             ; run from here once loaded

start:  LP 4                    ; P = 4, the low byte of X
        LIA <before             ; A = low byte of the byte before the text
        EXAM                    ; X low = A
        INCP                    ; P = 5, the high byte of X
        LIA >before             ; A = its high byte
        EXAM                    ; X high = A
        LIP port_a
.next:  IXL                     ; X = X + 1, A = the byte at X
        CPIA 0                  ; a NUL ends the text
        JRZP .done
        EXAM                    ; port A = the character
        OUTA                    ; write it
        JRM .next
.done:  LIP port_c
        LIA $08                 ; bit $08 of port C switches the machine off
        EXAM                    ; port C = $08
        OUTC                    ; PowerOff..exit, status 0

before: .db 0                   ; X starts here
        .db "Hello, world!\n", 0 ; the text, a newline and the NUL that ends it
