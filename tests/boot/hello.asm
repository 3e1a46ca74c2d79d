; HELLO.COM: the program the boot test records as a volume's startup file.
;
; The boot code loads it to 1000:0100 and jumps there with DS = ES = SS =
; 1000h and AX = 713. The program reports on COM1 what it found and ends the
; emulator through QEMU's isa-debug-exit device at port 0F4h, which exits with
; (value << 1) | 1:
;
;   "VQ2 startup program: AX=713, all N sectors loaded"  exit 33 (value 10h)
;   "VQ2 startup program: AX=xxxx, expected 713"         exit 35 (value 11h)
;   "VQ2 startup program: DS/ES/SS are not 1000h"        exit 37 (value 12h)
;   "VQ2 startup program: sector k was not loaded"       exit 39 (value 13h)
;
; Assemble with -DSECTORS=n to pad the program to n sectors of 512 bytes;
; every sector after the first starts with a word naming it, which the
; program checks, so a test can tell that the boot code loaded all of it to
; the right place.

        bits    16
        cpu     8086
        org     0x100

%ifndef SECTORS
%define SECTORS 1
%endif

COM1            equ     0x3F8
DEBUG_EXIT      equ     0xF4
SECTOR_MARK     equ     0x5A00          ; + sector number, in each pad sector

start:
        mov     bp, ax                  ; AX as the boot code handed it
        call    serial_init

        cmp     bp, 713
        jne     wrong_ax

        mov     ax, ds                  ; all three segments must be 1000h
        cmp     ax, 0x1000
        jne     wrong_segments
        mov     ax, es
        cmp     ax, 0x1000
        jne     wrong_segments
        mov     ax, ss
        cmp     ax, 0x1000
        jne     wrong_segments

        mov     cx, 1                   ; sector index in the file
        mov     bx, 0x100 + 512         ; where sector 1 lands
check_sector:
        cmp     cx, SECTORS
        jae     all_loaded
        mov     ax, cx
        add     ax, SECTOR_MARK
        cmp     [bx], ax
        jne     missing_sector
        inc     cx
        add     bx, 512
        jmp     check_sector

all_loaded:
        mov     si, text_ok
        call    serial_print
        mov     ax, SECTORS
        call    serial_decimal
        mov     si, text_ok_end
        call    serial_print
        mov     al, 0x10
        jmp     finish

wrong_ax:
        mov     si, text_ax
        call    serial_print
        mov     ax, bp
        call    serial_hex
        mov     si, text_ax_end
        call    serial_print
        mov     al, 0x11
        jmp     finish

wrong_segments:
        mov     si, text_segments
        call    serial_print
        mov     al, 0x12
        jmp     finish

missing_sector:
        mov     si, text_sector
        call    serial_print
        mov     ax, cx
        call    serial_decimal
        mov     si, text_sector_end
        call    serial_print
        mov     al, 0x13

finish:
        out     DEBUG_EXIT, al
        cli                             ; without the exit device: stop here
.halt:  hlt
        jmp     .halt

; 115200 baud, 8 data bits, no parity, one stop bit, no interrupts.
serial_init:
        mov     dx, COM1 + 1
        mov     al, 0x00                ; no interrupts
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 0x80                ; divisor latch on
        out     dx, al
        mov     dx, COM1
        mov     al, 0x01                ; divisor 1
        out     dx, al
        mov     dx, COM1 + 1
        mov     al, 0x00
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 0x03                ; 8N1, divisor latch off
        out     dx, al
        mov     dx, COM1 + 2
        mov     al, 0xC7                ; FIFOs on and cleared
        out     dx, al
        mov     dx, COM1 + 4
        mov     al, 0x03                ; DTR and RTS
        out     dx, al
        ret

; Sends AL once the transmitter holding register is empty.
serial_put:
        push    dx
        push    ax
        mov     dx, COM1 + 5
.wait:  in      al, dx
        test    al, 0x20
        jz      .wait
        pop     ax
        mov     dx, COM1
        out     dx, al
        pop     dx
        ret

; Sends the zero-terminated text at DS:SI.
serial_print:
        lodsb
        test    al, al
        jz      .done
        call    serial_put
        jmp     serial_print
.done:  ret

; Sends AX as four upper-case hexadecimal digits.
serial_hex:
        mov     cx, 4
.digit: push    cx
        mov     cl, 4
        rol     ax, cl
        pop     cx
        push    ax
        and     al, 0x0F
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   call    serial_put
        pop     ax
        loop    .digit
        ret

; Sends AX in decimal.
serial_decimal:
        xor     cx, cx
        mov     bx, 10
.split: xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .split
.emit:  pop     ax
        add     al, '0'
        call    serial_put
        loop    .emit
        ret

text_ok:         db "VQ2 startup program: AX=713, all ", 0
text_ok_end:     db " sectors loaded", 13, 10, 0
text_ax:         db "VQ2 startup program: AX=", 0
text_ax_end:     db ", expected 713", 13, 10, 0
text_segments:   db "VQ2 startup program: DS/ES/SS are not 1000h", 13, 10, 0
text_sector:     db "VQ2 startup program: sector ", 0
text_sector_end: db " was not loaded", 13, 10, 0

%if SECTORS > 1
        times 512 - ($ - $$) db 0
%assign sector 1
%rep SECTORS - 1
        dw      SECTOR_MARK + sector
        times   510 db sector & 0xFF
%assign sector sector + 1
%endrep
%endif
