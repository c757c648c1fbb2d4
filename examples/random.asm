; random.asm - asks the host for six random bytes and prints them in hex.
;
;   tabasm -o random.hex random.asm && tabrun -h random.hex
;
; Host service 7 answers one random byte. A service command goes out one byte
; at a time with OUTB, which sends port B (internal RAM $5d): the service code,
; then the count of argument bytes that follow, here 0. The OUTB of the count
; runs the command, and INB then reads the answer into A. The generator starts
; from the same seed in every run, so every run prints the same bytes:
;
;   random: 05 04 17 F0 5C AD

port_a  = $5c
port_b  = $5d
port_c  = $5f

; Sends `value` through port B.
.macro send value
        LIA value
        EXAM
        OUTB
.endm

; Writes the character `ch` to the console.
.macro put ch
        LIP port_a
        LIA ch
        EXAM
        OUTA
.endm

        .org $2000
        .exec start

start:  LP 4                    ; X = label
        LIA <label
        EXAM
        INCP
        LIA >label
        EXAM
        CALL print              ; "random:"
        LIA 5
        PUSH                    ; loop counter: LOOP runs the body 5 + 1 times
.again: LIP port_b
        send 7                  ; service code 7
        send 0                  ; count 0: the command runs now
        INB                     ; A = the random byte
        PUSH                    ; keep it while the blank goes out
        put ' '
        POP                     ; A = the random byte
        CALL hexbyte
        LOOP .again
        put '\n'
        LIP port_c
        LIA $08
        EXAM
        OUTC                    ; power off

hexbyte:                        ; prints A as two hex digits, high digit first
        PUSH                    ; keep the byte
        SWP                     ; the high four bits down
        CALL digit
        POP                     ; the byte again; the low digit follows
digit:                          ; prints the low four bits of A as a hex digit
        ANIA $0f
        CPIA 10                 ; C = 1 for 0 to 9
        JRCP .decimal
        ADIA 'A' - '9' - 1      ; a to f: skip from '9' + 1 to 'A'
.decimal:
        ADIA '0'
        LIP port_a
        EXAM
        OUTA
        RET

print:                          ; prints the text at X, up to its NUL
        DX                      ; IXL steps X before it reads
        LIP port_a
.next:  IXL                     ; X = X + 1, A = the byte at X
        CPIA 0
        JRZP .done
        EXAM
        OUTA
        JRM .next
.done:  RET

label:  .db "random:", 0
