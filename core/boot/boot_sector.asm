; The boot sector of a new VQ2 volume: its header, the boot code that loads
; and starts the volume's startup file, the code's variables and messages,
; and the 55 AA signature. Assembled with `nasm -f bin`, it gives the 512
; bytes of kBootSectorTemplate (core/src/templates.cpp) byte for byte; a test
; holds the two together, and the C++ table stays what volumes are written
; from.
;
; The BIOS loads the sector to 0000:7C00 and jumps to it in 16-bit real mode,
; with the boot drive's number in DL. The code then:
;   1. takes its own segment for data and stack, and notes the boot drive;
;   2. reads the startup file's FDT address from the header (0 or 65536 and
;      more: no startup file);
;   3. reads that FDT to 0000:7E00 and checks its signature and sector size;
;   4. loads the FDT's data sectors, from the sector behind the FDT, to
;      1010:0000 on, so that the program's first byte lands at 1000:0100;
;   5. follows the FDT's next-FDT address and repeats 3 and 4 until it is 0;
;   6. gives the program segment 1000h for DS, ES and SS, puts 713 in AX and
;      jumps to 1000:0100.
; A missing or too large startup file ends with the remove-disk message, a
; read or check that fails with the read-error message; both wait for a key
; and restart the machine through the BIOS.

        bits    16
        org     0x7C00

; --- Register-to-register forms ---------------------------------------------
; The table encodes every register-to-register MOV, ADD, AND and XOR with the
; ModRM reg field naming the destination (opcodes 8A/8B, 02/03, 22/23,
; 32/33). NASM picks the form with the source there (88/89, 00/01, 20/21,
; 30/31), which does the same, so these macros write the table's bytes:
; mov_r bx, bp is mov bx, bp as 8B DD.

%define REG_al 0
%define REG_cl 1
%define REG_dl 2
%define REG_bl 3
%define REG_ah 4
%define REG_ch 5
%define REG_dh 6
%define REG_bh 7
%define REG_ax 0
%define REG_cx 1
%define REG_dx 2
%define REG_bx 3
%define REG_sp 4
%define REG_bp 5
%define REG_si 6
%define REG_di 7
; Bit 0 of the opcode: 0 for byte registers, 1 for word registers.
%define WIDE_al 0
%define WIDE_cl 0
%define WIDE_dl 0
%define WIDE_bl 0
%define WIDE_ah 0
%define WIDE_ch 0
%define WIDE_dh 0
%define WIDE_bh 0
%define WIDE_ax 1
%define WIDE_cx 1
%define WIDE_dx 1
%define WIDE_bx 1
%define WIDE_sp 1
%define WIDE_bp 1
%define WIDE_si 1
%define WIDE_di 1

; to_register opcode, destination, source: the byte-register opcode given,
; widened for word registers, and a register-direct ModRM byte.
%macro to_register 3
        db      (%1) | WIDE_%2, 0xC0 | (REG_%2 << 3) | REG_%3
%endmacro
%macro mov_r 2
        to_register 0x8A, %1, %2
%endmacro
%macro add_r 2
        to_register 0x02, %1, %2
%endmacro
%macro and_r 2
        to_register 0x22, %1, %2
%endmacro
%macro xor_r 2
        to_register 0x32, %1, %2
%endmacro

; --- Where things are loaded ------------------------------------------------

FDT_BUFFER      equ     0x7E00  ; each FDT of the chain is read here
PROGRAM_SEGMENT equ     0x1000  ; the startup program runs in this segment
PROGRAM_ENTRY   equ     0x0100  ; at this offset, where its first byte lies
; The data of sector k of the program goes to segment
; LOAD_SEGMENT + k * PARAGRAPHS_PER_SECTOR, offset 0: sector 0 at 1010:0000,
; which is 1000:0100.
LOAD_SEGMENT    equ     PROGRAM_SEGMENT + PROGRAM_ENTRY / 16
PARAGRAPHS_PER_SECTOR equ 512 / 16
VIDEO_SEGMENT   equ     0xA000  ; loading may not reach the video memory
MAX_SECTORS     equ     1151    ; most data sectors loaded in all
STARTUP_MAGIC   equ     713     ; handed to the program in AX
READ_ATTEMPTS   equ     4       ; BIOS reads tried for each sector
SECTORS_PER_TRACK equ   18      ; 1.44 MB geometry
HEADS           equ     2
CR              equ     13
LF              equ     10

; FDT fields the boot code reads.
FDT_SIGNATURE   equ     0       ; "FDT"
FDT_SECTOR_SIZE equ     4       ; 16-bit, must be 512
FDT_NEXT        equ     12      ; 32-bit, next FDT of the chain, 0 = last
FDT_DATA_COUNT  equ     16      ; 32-bit, data sectors behind the FDT

; --- Header (offsets 0 to 64) -----------------------------------------------

        jmp     short boot              ; 0: EB 3F, then a no-op
        nop
        db      'FS'                    ; 3: file-system mark
        db      0                       ; 5
sector_size:
        dw      512                     ; 6: sector size
        db      3                       ; 8
        dw      STARTUP_MAGIC           ; 9
        times   5 db 0                  ; 11
volume_size:
        dd      2880                    ; 16: sectors in the volume
startup_fdt:
        dd      0                       ; 20: startup file's FDT, 0 = none
mat_address:
        dd      1                       ; 24: MAT address
rdt_address:
        dd      8                       ; 28: RDT address
        times   12 db 0                 ; 32
boot_drive:
        db      0                       ; 44: the BIOS boot drive, noted here
        db      0                       ; 45
geometry:
        dw      STARTUP_MAGIC           ; 46: set to 18 and 12 at boot
operating_system_name:
        db      'QM-CORVANE v1.0b'      ; 48: 16 bytes, no terminator
        db      0                       ; 64

; --- Boot code (offset 65) --------------------------------------------------

; Data and stack in the segment the BIOS loaded the sector to; interrupts
; are off while SS:SP is changed, so no interrupt uses half of it.
boot:
        push    cs
        pop     ds
        cli
        push    ds
        pop     ss
        mov     sp, 0xFFFE
        sti
        mov     [boot_drive], dl
        mov     byte [geometry], SECTORS_PER_TRACK
        mov     byte [geometry + 1], 12

; A startup FDT address of 0, or of 65536 and more, names no startup file.
        mov     ax, [startup_fdt]
        mov     dx, [startup_fdt + 2]
        cmp     dx, 0
        ja      no_startup_file
        cmp     ax, 0
        ja      load_startup_file

no_startup_file:
        mov     si, message_remove_disk
show_and_restart:
        call    print
        xor_r   ah, ah                  ; wait for a key
        int     0x16
        int     0x19                    ; and start the machine again

read_error:
        mov     si, message_read_error
        jmp     short show_and_restart

; Each FDT of the chain: AX holds its sector address (1 to 65535).
load_startup_file:
        mov     bp, FDT_BUFFER
load_fdt:
        mov     [fdt_address], ax
        push    ds
        pop     es
        mov_r   bx, bp
        mov     cx, 1
        call    read_sectors
        jc      read_error
        cmp     word [bp + FDT_SIGNATURE], 'FD'
        jne     read_error
        cmp     byte [bp + FDT_SIGNATURE + 2], 'T'
        jne     read_error
        cmp     word [bp + FDT_SECTOR_SIZE], 512
        jne     read_error

; The data sector count must be 1 to 65535, and with the sectors loaded so
; far at most MAX_SECTORS; otherwise the file cannot be started.
        mov     ax, [sectors_loaded]
        mov     cx, [bp + FDT_DATA_COUNT]
        mov     dx, [bp + FDT_DATA_COUNT + 2]
        mov_r   bx, ax
        cmp     dx, 0
        ja      no_startup_file
        cmp     cx, 1
        jb      no_startup_file
        add_r   bx, cx
        jc      no_startup_file
        cmp     bx, MAX_SECTORS
        ja      no_startup_file

; The segment the data goes to: LOAD_SEGMENT plus 32 paragraphs for each
; sector loaded so far, starting below the video memory.
        mov     bx, PARAGRAPHS_PER_SECTOR
        mul     bx
        cmp     dx, 0
        ja      read_error
        add     ax, LOAD_SEGMENT
        jc      read_error
        cmp     ax, VIDEO_SEGMENT
        jae     read_error
        mov     es, ax
        xor_r   bx, bx

; The data sectors follow the FDT directly.
        mov     ax, [fdt_address]
        add     ax, 1
        call    read_sectors
        jc      read_error
        ; read_sectors hands CX back as 0, so the count does not grow and
        ; each FDT of a chain loads its data to LOAD_SEGMENT again.
        add     [sectors_loaded], cx

; The next FDT: 0 ends the chain, 65536 and more is an error.
        mov     ax, [bp + FDT_NEXT]
        mov     dx, [bp + FDT_NEXT + 2]
        cmp     dx, 0
        ja      read_error
        cmp     ax, 0
        ja      load_fdt

; Start the program: its segment for data, extra and stack, the magic
; number in AX.
        mov     si, message_line_break
        call    print
        mov     ax, PROGRAM_SEGMENT
        push    ax
        pop     ds
        push    ax
        pop     es
        cli
        push    ax
        pop     ss
        mov     sp, 0xFFFE
        sti
        mov     ax, STARTUP_MAGIC
        jmp     PROGRAM_SEGMENT:PROGRAM_ENTRY
halt:
        jmp     short halt

; print: writes the zero-ended text at DS:SI through the BIOS teletype
; service, page 0, attribute 7.
print:
        mov     bx, 0x0007
.next:
        lodsb
        and_r   al, al
        jz      .done
        mov     ah, 0x0E
        int     0x10
        jmp     short .next
.done:
        ret

; read_sectors: reads CX sectors, one BIOS call each, from sector AX on
; into ES:BX and on. Sector n lies on cylinder n / 36, head (n / 18) mod 2,
; sector n mod 18 + 1 of drive 0 (the noted boot drive is loaded into DL and
; then replaced by 0); n must be below 4608, so that n / 18 fits AL, as
; every sector of a 2880-sector disk is. Each sector is tried READ_ATTEMPTS
; times. Returns with the carry flag set when a sector could not be read,
; else clear, with CX at 0.
; BX runs on within one segment: from 1010:0000 the 128th sector, at
; 1010:FE00, crosses the 64 KiB DMA boundary at 2000:0000, and a 129th would
; wrap BX to 0.
read_sectors:
        mov     byte [attempts_left], READ_ATTEMPTS
.read:
        push    cx
        push    ax
        mov     cl, SECTORS_PER_TRACK
        div     cl                      ; AL = track, AH = sector in track
        mov_r   cl, ah
        inc     cl                      ; BIOS sectors count from 1
        xor_r   ah, ah
        mov     dl, HEADS
        div     dl                      ; AL = cylinder, AH = head
        mov_r   dh, ah
        mov     dl, [boot_drive]
        mov     dl, 0
        mov_r   ch, al
        mov     ax, 0x0201              ; read one sector
        int     0x13
        pop     ax
        pop     cx
        jc      .failed
        inc     ax
        dec     cx
        jz      .done
        add     bx, 512
        mov     byte [attempts_left], READ_ATTEMPTS
        jmp     short .read
.failed:
        dec     byte [attempts_left]
        jnz     .read
        stc
.done:
        ret

; --- Variables (offset 354) -------------------------------------------------

fdt_address:
        dw      0                       ; 354: the FDT being loaded
sectors_loaded:
        dw      0                       ; 356: data sectors loaded so far
attempts_left:
        db      READ_ATTEMPTS           ; 358: for the sector being read
        db      0x01, 0x07              ; 359: not used by the code

; --- Messages (offset 361) --------------------------------------------------

message_line_break:
        db      CR, LF, 0
message_read_error:
        db      CR, LF, 'Drive not ready or read error !', CR, LF, 0
message_remove_disk:
        db      CR, LF, 'Remove the disk and press any key to reboot...'
        db      CR, LF, CR, LF, 0

        times   510 - ($ - $$) db 0
boot_signature:
        dw      0xAA55                  ; 510
