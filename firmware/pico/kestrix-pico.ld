/* A RAM image: the boot ROM loads it from the UF2 to 0x20000000 and enters
 * it there. The ring takes the striped SRAM above the image; SCRATCH_X
 * keeps the status words, SCRATCH_Y the stack. */
MEMORY
{
    IMAGE(rwx) : ORIGIN = 0x20000000, LENGTH = 0x8000
    RING(rw) : ORIGIN = 0x20008000, LENGTH = 0x38000
    SCRATCH_X(rw) : ORIGIN = 0x20040000, LENGTH = 4k
    SCRATCH_Y(rw) : ORIGIN = 0x20041000, LENGTH = 4k
}
ENTRY(_entry)
SECTIONS
{
    .text : {
        KEEP(*(.entry))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > IMAGE
    .data : { *(.data*) . = ALIGN(4); } > IMAGE
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > IMAGE
    .ring (NOLOAD) : { __kx_ring = .; . += 0x38000; } > RING
    .kx_status (NOLOAD) : { *(.kx_status) } > SCRATCH_X
    __stack_top = ORIGIN(SCRATCH_Y) + LENGTH(SCRATCH_Y);
    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
