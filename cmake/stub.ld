/* Section layout of the stub.  The raw data of every section is padded to
   the 512-byte file alignment, so the stub has as few sections as its
   contents allow:
     .text   code and read-only data;
     .idata  the import tables (the import address table stays writable,
             as every loader expects) followed by the initialised data;
     .bss    zero-initialised data, which takes no room in the file;
     .reloc  the base relocations.
   The linker fills in the import directory from the section named .idata,
   whose start must be the import descriptors.  Otherwise as the linker's
   own script for i386 PE. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    /* The decoder's main loop first, so that it starts a page: under
       qemu's x86 emulation jumps within a page are linked directly, and
       jumps across a page boundary are looked up each time. */
    *(.text$_ZL17DecodeFastSection*)
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .idata BLOCK(__section_alignment__) :
  {
    /* Descriptors with their terminating zeroes, lookup tables, address
       table, names: in the order of the linker's own script. */
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    *(.data)
    *(.data2)
    *(SORT(.data$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
