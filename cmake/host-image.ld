/* Host link of a program that carries the image: the image libraries' code, read-only data,
   data and bss go into one segment at the image's board address (virtual 0x80001000, the
   first page of DRAM after the boot-arguments page), between two symbols the simulator uses
   to keep a pristine copy and to reload it at every cold boot. The rest of the program (the
   simulator, the stand-ins, the tests) stays where the default script puts it.
   The anchor keeps the brk heap, which Linux starts after the highest segment, out of the
   board's window 0x80000000-0xBFFFFFFF. */
SECTIONS
{
  .kimage 0x80001000 :
  {
    __kimage_start = .;
    *libimage_*.a:*(.text .text.*)
    *libimage_*.a:*(.rodata .rodata.*)
    *libimage_*.a:*(.data .data.* .data.rel.ro .data.rel.ro.*)
    *libimage_*.a:*(.bss .bss.* COMMON)
    . = ALIGN(4096);
    __kimage_end = .;
  }
  .kimage_anchor 0xE0000000 :
  {
    BYTE(0)
  }
}
INSERT AFTER .bss;
