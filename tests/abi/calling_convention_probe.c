/* The DLL's calling convention, measured: each export is called through a
 * pointer by a few lines of assembly that push its arguments themselves
 * and read the stack pointer just before and just after the call. On
 * 32-bit x86 a stdcall function pops its own arguments, so the stack moves
 * by their bytes: 20 for decode_mask, 12 for repair_jpeg and 4 for each
 * release function; a cdecl one pops nothing. On x64 there is one
 * convention, arguments in RCX, RDX, R8, R9 then the stack above 32 bytes
 * of shadow space, and the callee leaves the stack where it was. The
 * results are checked too, so arguments read from the wrong place fail.
 * usage: calling_convention_probe PATH_TO_DLL */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "winapi_samples.h"

#if defined(__i386__)
typedef uint32_t Word;
/* Word probe_call(void *fn, const Word *args, Word count, int32_t *moved):
 * cdecl itself. Aligns the stack so that it is 16-byte aligned at the
 * call once the arguments are pushed (last first), calls, and stores in
 * *moved how far the callee moved the stack pointer (what it popped). */
__asm__(
    ".text\n"
    ".globl _probe_call\n"
    "_probe_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"
    "  movl 16(%ebp), %ecx\n"
    "  leal (,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  addl %eax, %esp\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#define POPPED(bytes) (bytes)
#elif defined(__x86_64__)
typedef uint64_t Word;
/* The same in the x64 convention (RCX fn, RDX args, R8 count, R9 moved):
 * up to four arguments in registers, the rest on the stack above the
 * shadow space, RSP 16-byte aligned at the call. */
__asm__(
    ".text\n"
    ".globl probe_call\n"
    "probe_call:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rbx\n"
    "  pushq %rsi\n"
    "  pushq %rdi\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  subq $72, %rsp\n"
    "  movq %rcx, %r12\n"
    "  movq %rdx, %rsi\n"
    "  movq %r8, %rdi\n"
    "  movq %r9, %rbx\n"
    "  movq $4, %rcx\n"
    "1:\n"
    "  cmpq %rdi, %rcx\n"
    "  jae 2f\n"
    "  movq (%rsi,%rcx,8), %rax\n"
    "  movq %rax, (%rsp,%rcx,8)\n"
    "  incq %rcx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movq (%rsi), %rcx\n"
    "  movq 8(%rsi), %rdx\n"
    "  movq 16(%rsi), %r8\n"
    "  movq 24(%rsi), %r9\n"
    "  movq %rsp, %r13\n"
    "  call *%r12\n"
    "  movq %rsp, %rcx\n"
    "  subq %r13, %rcx\n"
    "  movl %ecx, (%rbx)\n"
    "  leaq -40(%rbp), %rsp\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n");
#define POPPED(bytes) 0
#else
#error "the probe knows 32-bit x86 and x64 only"
#endif

Word probe_call(void *fn, const Word *args, Word count, int32_t *moved);

static int failures = 0;

/* Calls `name` with `count` arguments (at most 8: the x64 stub's room) and
 * checks how far the stack moved. */
static Word call(HMODULE dll, const char *name, const Word *args, Word count, int32_t expected) {
  void *fn = (void *)(uintptr_t)GetProcAddress(dll, name);
  if (fn == NULL) {
    printf("%s: not exported\n", name);
    ++failures;
    return 0;
  }
  int32_t moved = -1;
  const Word result = probe_call(fn, args, count, &moved);
  if (moved != expected) {
    printf("%s: the callee moved the stack by %d bytes, expected %d\n", name, (int)moved,
           (int)expected);
    ++failures;
  } else {
    printf("%s: the callee moved the stack by %d bytes, as expected\n", name, (int)moved);
  }
  return result;
}

int main(int argc, char **argv) {
  HMODULE dll = LoadLibraryA(argc > 1 ? argv[1] : "maskjpeg.dll");
  if (dll == NULL) {
    printf("cannot load %s\n", argc > 1 ? argv[1] : "maskjpeg.dll");
    return 1;
  }

  int32_t size = -1;
  const Word decode_args[5] = {(Word)(uintptr_t)kMask5x3, sizeof kMask5x3, 5, 3,
                               (Word)(uintptr_t)&size};
  uint8_t *rgba = (uint8_t *)(uintptr_t)call(dll, "decode_mask", decode_args, 5, POPPED(20));
  int good = rgba != NULL && size == 60;
  for (int i = 0; good && i < 15; ++i)
    good = rgba[4 * i] == 0xFF && rgba[4 * i + 3] == kMask5x3Alphas[i];
  if (!good) {
    printf("decode_mask: wrong result\n");
    ++failures;
  }
  const Word free_mask_args[1] = {(Word)(uintptr_t)rgba};
  call(dll, "free_mask_buffer", free_mask_args, 1, POPPED(4));

  size = -1;
  const Word repair_args[3] = {(Word)(uintptr_t)kStoredJpeg, sizeof kStoredJpeg,
                               (Word)(uintptr_t)&size};
  uint8_t *jpeg = (uint8_t *)(uintptr_t)call(dll, "repair_jpeg", repair_args, 3, POPPED(12));
  if (jpeg == NULL || size != (int32_t)sizeof kRepairedJpeg ||
      memcmp(jpeg, kRepairedJpeg, sizeof kRepairedJpeg)) {
    printf("repair_jpeg: wrong result\n");
    ++failures;
  }
  const Word free_jpeg_args[1] = {(Word)(uintptr_t)jpeg};
  call(dll, "free_jpeg_buffer", free_jpeg_args, 1, POPPED(4));

  FreeLibrary(dll);
  printf("%s\n", failures ? "calling convention: FAILED"
                          : (sizeof(Word) == 4 ? "calling convention: stdcall, as declared"
                                               : "calling convention: the x64 one"));
  return failures ? 1 : 0;
}
