/* The boot ROM enters a RAM image at its lowest address, in Thumb state;
 * the same entry serves the emulator. Zeroes .bss, takes the stack at the
 * top of SCRATCH_Y and runs main. */
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .section .entry, "ax"
    .global _entry
    .type _entry, %function
    .thumb_func
_entry:
    ldr r0, =__stack_top
    mov sp, r0
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    movs r2, #0
1:  cmp r0, r1
    bhs 2f
    str r2, [r0]
    adds r0, r0, #4
    b 1b
2:  bl main
3:  b 3b
    .pool
