; save_load.asm - saves a line of memory as a hex dump file, wipes it, loads
; the file back and prints the line again.
;
;   tabasm -o save_load.hex save_load.asm && tabrun -h save_load.hex
;
; It writes save_load.dump in the current directory. Two host services do the
; work: service 4 saves a memory range as a hex dump, service 2 loads a hex
; source file, and a hex dump is one. Each command goes out with OUTB, one
; byte at a time from port B (internal RAM $5d): the service code, the count of
; argument bytes, the arguments. Addresses and lengths go high byte first; a
; file name goes as its characters and a NUL, counted in the count. When the
; last byte is out, the host runs the command, and INB reads its status byte
; into A: 1 done, 2 failed.

port_a  = $5c
port_b  = $5d
port_c  = $5f
done    = 1                     ; the status byte of a service that worked

; X = address - 1 ... X = address: print and sendcmd step X before each read.
.macro point_x address
        LP 4
        LIA <address
        EXAM
        INCP
        LIA >address
        EXAM
.endm

        .org $2000
        .exec start

start:  point_x text
        CALL print              ; the line as it is
        point_x savecmd
        CALL sendcmd            ; save the line as a hex dump
        INB                     ; A = the status byte
        CPIA done
        JPNZ failed
        LII text_end - text - 1 ; the length of the line, less one
        LIDP text
        CLRA
        FILD                    ; the line is now zero bytes
        point_x wiped
        CALL print
        point_x loadcmd
        CALL sendcmd            ; load the dump back
        INB
        CPIA done
        JPNZ failed
        point_x text
        CALL print              ; the line, back from the file
        JP off

failed: point_x failtext
        CALL print
off:    LIP port_c
        LIA $08
        EXAM
        OUTC                    ; power off

sendcmd:                        ; sends the command at X: code, count, arguments
        DX                      ; IXL steps X before it reads
        LIP port_b
        IXL                     ; the service code
        EXAM
        OUTB
        IXL                     ; the count
        EXAM
        OUTB
        LDM                     ; A = the count, still in port B
        CPIA 0
        JRZP .sent              ; no arguments: already done
        DECA
        PUSH                    ; LOOP runs the body count times
.argument:
        IXL                     ; the next argument byte
        EXAM
        OUTB
        LOOP .argument
.sent:  RET

print:                          ; prints the text at X, up to its NUL
        DX
        LIP port_a
.next:  IXL                     ; X = X + 1, A = the byte at X
        CPIA 0
        JRZP .done
        EXAM
        OUTA
        JRM .next
.done:  RET

; Service 4: start, length and the file name; the assembler counts the bytes.
savecmd:
        .db 4, .end - .args
.args:  .dw text, text_end - text
        .db "save_load.dump", 0
.end:
; Service 2: the file name alone.
loadcmd:
        .db 2, .end - .args
.args:  .db "save_load.dump", 0
.end:
wiped:  .db "saved to save_load.dump and wiped; loading it back\n", 0
failtext:
        .db "a service failed\n", 0

        .org $2200
text:   .db "A line kept in memory at 2200.\n", 0
text_end:
