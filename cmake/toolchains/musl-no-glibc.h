/* Included before everything when C++ is compiled against musl
   (x86_64-linux-musl.cmake): libstdc++'s headers ask __GLIBC_PREREQ about
   the glibc they expect, which musl does not define. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
