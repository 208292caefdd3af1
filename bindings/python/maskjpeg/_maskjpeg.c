/* The maskjpeg package's calls in C: the common case of each call, from
 * the caller's arguments to the result, without ctypes.
 *
 * Built on CPython's limited API (abi3) from 3.11 on, the first with the
 * buffer protocol in it, so one build serves every later CPython. It links
 * neither libpython nor the library: the package loads the library itself
 * (the same search, MASKJPEG_LIBRARY first) and hands core() its four
 * functions, each in a capsule named for it, with the ctypes calls to fall
 * back on. Core itself cannot be made from Python: an address reaches it
 * only through a capsule, which Python code alone cannot make.
 *
 * The module is initialised in phases (PEP 489) and keeps its types in its
 * own state, not in C globals: each interpreter that imports it has its
 * own, and nothing of one outlives it in another.
 *
 * Core does the common case: a bytes object or a C-contiguous buffer,
 * plain int width and height in range, a payload within the limits, a
 * result. Anything else goes to the fallback's method of the same name,
 * before the library is called, so every error and its message is the
 * fallback's own. A refusal by the library is explained by the fallback's
 * explain_mask_refusal / explain_jpeg_refusal, from what Core saw of the payload (the
 * out-of-memory probe lives there), after the caller's buffer is let go.
 */
#include <Python.h>
#include <stdint.h>
#include <string.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#define MEND_FRESH_PAGES 1
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 /* Linux 5.14 and later; older kernels refuse it, harmlessly */
#endif
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define LIBRARY_CALL __stdcall
#else
#define LIBRARY_CALL
#endif

typedef uint8_t *(LIBRARY_CALL *decode_fn)(const uint8_t *, int32_t, int32_t, int32_t, int32_t *);
typedef uint8_t *(LIBRARY_CALL *repair_fn)(const uint8_t *, int32_t, int32_t *);
typedef void(LIBRARY_CALL *release_fn)(void *);

/* The library's limits (include/maskjpeg.h), as the package states them. */
#define MAX_MASK_PIXELS 536870911LL
#define MAX_MASK_INPUT 2147483647LL
#define MAX_JPEG_INPUT 1073741823LL
/* Work from which the library runs without the GIL: below it, releasing
 * and taking the GIL back costs a good part of the call. */
#define JPEG_NOGIL_INPUT (16 << 10)
#define MASK_NOGIL_PIXELS (1 << 14)
/* Results from this size on are copied into a bytes object made empty
 * first, whose fresh pages are faulted in at once, and the copy runs
 * without the GIL; from OWN_MAPPING_SIZE, where glibc maps a block by
 * itself, they are advised for huge pages first (as the ctypes path does). */
#define FRESH_PAGES_SIZE (128 << 10)
#define OWN_MAPPING_SIZE (32 << 20)

typedef struct {
  PyObject_HEAD
  decode_fn decode;
  repair_fn repair;
  release_fn free_mask;
  release_fn free_jpeg;
  PyObject *fallback;
  PyObject *result_type; /* the module's Result, which owns each result */
} Core;

/* A payload as the library reads it: bytes as themselves, any other
 * buffer held exported for the whole call. */
typedef struct {
  const uint8_t *data;
  Py_ssize_t length;
  Py_buffer view;
  int held;
} Input;

/* 1: the payload is in `in`; 0: not the common case (nothing raised);
 * -1: raised. Only "not a buffer" (TypeError), "no such buffer"
 * (BufferError) and a buffer that is not contiguous are the fallback's to
 * explain or to copy: anything else the object raised, KeyboardInterrupt
 * and MemoryError among them, is the caller's. The buffer is asked for
 * with its strides, so that an exporter that refuses a plain request for
 * a strided view (numpy raises ValueError) hands it over, to be copied. */
static int take_input(PyObject *object, long long limit, Input *in) {
  in->held = 0;
  if (PyBytes_CheckExact(object)) {
    char *data;
    if (PyBytes_AsStringAndSize(object, &data, &in->length) < 0) return -1;
    in->data = (const uint8_t *)data;
  } else {
    if (PyObject_GetBuffer(object, &in->view, PyBUF_STRIDES) != 0) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_BufferError))
        return -1;
      PyErr_Clear();
      return 0;
    }
    if (!PyBuffer_IsContiguous(&in->view, 'C')) {
      PyBuffer_Release(&in->view);
      return 0;
    }
    in->held = 1;
    in->data = (const uint8_t *)in->view.buf;
    in->length = in->view.len;
  }
  if (in->length == 0 || in->length > limit) {
    if (in->held) PyBuffer_Release(&in->view);
    in->held = 0;
    return 0;
  }
  return 1;
}

static void let_go(Input *in) {
  if (in->held) PyBuffer_Release(&in->view);
  in->held = 0;
}

/* A plain int in 1..2**31-1, or 0 (not the common case). */
static int32_t dimension(PyObject *object) {
  if (!PyLong_CheckExact(object)) return 0;
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return overflow || value < 1 || value > INT32_MAX ? 0 : (int32_t)value;
}

/* The fallback's method called with these arguments: n positional ones,
 * then those named by `names` (NULL: none). */
static PyObject *delegate_call(Core *self, const char *method, PyObject *const *args,
                               Py_ssize_t n, PyObject *names) {
  PyObject *tuple = PyTuple_New(n), *keywords = NULL, *bound = NULL, *result = NULL;
  if (tuple == NULL) return NULL;
  for (Py_ssize_t i = 0; i < n; i++) {
    Py_INCREF(args[i]);
    PyTuple_SetItem(tuple, i, args[i]);
  }
  Py_ssize_t named = names == NULL ? 0 : PyTuple_Size(names);
  if (named > 0) {
    keywords = PyDict_New();
    for (Py_ssize_t i = 0; keywords != NULL && i < named; i++)
      if (PyDict_SetItem(keywords, PyTuple_GetItem(names, i), args[n + i]) < 0)
        Py_CLEAR(keywords);
    if (keywords == NULL) goto done;
  }
  bound = PyObject_GetAttrString(self->fallback, method);
  if (bound != NULL) result = PyObject_Call(bound, tuple, keywords);
done:
  Py_XDECREF(bound);
  Py_XDECREF(keywords);
  Py_DECREF(tuple);
  return result;
}

static PyObject *delegate(Core *self, const char *method, PyObject *const *args, Py_ssize_t n) {
  return delegate_call(self, method, args, n, NULL);
}

/* Raises what the fallback's refusal method raises. */
static void refused(PyObject *explanation) {
  if (explanation != NULL) {
    Py_DECREF(explanation);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a refusal that raised nothing");
  }
}

/* 1: a result; 0: the call is the fallback's (nothing raised); -1: raised. */
static int run_decode(Core *self, PyObject *const *args, Py_ssize_t nargs, uint8_t **result,
                      int32_t *size, int32_t *width, int32_t *height) {
  if (nargs != 3) return 0;
  *width = dimension(args[1]);
  *height = dimension(args[2]);
  if (*width == 0 || *height == 0 || (long long)*width * *height > MAX_MASK_PIXELS) return 0;
  Input in;
  int taken = take_input(args[0], MAX_MASK_INPUT, &in);
  if (taken <= 0) return taken;
  *size = 0;
  if ((long long)*width * *height >= MASK_NOGIL_PIXELS) {
    Py_BEGIN_ALLOW_THREADS
    *result = self->decode(in.data, (int32_t)in.length, *width, *height, size);
    Py_END_ALLOW_THREADS
  } else {
    *result = self->decode(in.data, (int32_t)in.length, *width, *height, size);
  }
  let_go(&in);
  if (*result != NULL) return 1;
  refused(PyObject_CallMethod(self->fallback, "explain_mask_refusal", "iin", (int)*width,
                              (int)*height, in.length));
  return -1;
}

/* Whether data holds more than `beyond` FF bytes: counted eight at a time
 * (an FF byte is a zero byte of the complement, whose high bit the mask
 * below sets exactly), stopping at the first block that passes it. */
static int ff_bytes_exceed(const uint8_t *data, Py_ssize_t length, Py_ssize_t beyond) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL, ones = 0x0101010101010101ULL;
  Py_ssize_t count = 0, at = 0;
  while (at < length) {
    Py_ssize_t block_end = length - at > 4096 ? at + 4096 : length;
    for (; at + 8 <= block_end; at += 8) {
      uint64_t word;
      memcpy(&word, data + at, 8);
      uint64_t complement = ~word;
      uint64_t zero = ~(((complement & low7) + low7) | complement | low7);
      count += (Py_ssize_t)(((zero >> 7) * ones) >> 56);
    }
    for (; at < block_end; at++) count += data[at] == 0xFF;
    if (count > beyond) return 1;
  }
  return 0;
}

static int run_repair(Core *self, PyObject *const *args, Py_ssize_t nargs, uint8_t **result,
                      int32_t *size) {
  if (nargs != 1) return 0;
  Input in;
  int taken = take_input(args[0], MAX_JPEG_INPUT, &in);
  if (taken <= 0) return taken;
  *size = 0;
  if (in.length >= JPEG_NOGIL_INPUT) {
    Py_BEGIN_ALLOW_THREADS
    *result = self->repair(in.data, (int32_t)in.length, size);
    Py_END_ALLOW_THREADS
  } else {
    *result = self->repair(in.data, (int32_t)in.length, size);
  }
  if (*result != NULL) {
    let_go(&in);
    return 1;
  }
  /* What the refusal's explanation needs of the payload, read while it
   * is still held: whether it starts as a JPEG does, and the size of the
   * first buffer when the scan has more FF bytes than it has room for. */
  Py_ssize_t n = in.length, first = 0;
  int marker = n >= 2 && in.data[0] == 0xFF, outgrown;
  if (n >= JPEG_NOGIL_INPUT) {
    Py_BEGIN_ALLOW_THREADS
    outgrown = ff_bytes_exceed(in.data, n, n / 64 + 64);
    Py_END_ALLOW_THREADS
  } else {
    outgrown = ff_bytes_exceed(in.data, n, n / 64 + 64);
  }
  if (outgrown) first = n + n / 64 + 69;
  let_go(&in);
  refused(PyObject_CallMethod(self->fallback, "explain_jpeg_refusal", "nin", n, marker, first));
  return -1;
}

/* A new bytes object holding the result, which is released. */
static PyObject *to_bytes(uint8_t *result, int32_t size, release_fn release) {
  PyObject *bytes;
  if (size < FRESH_PAGES_SIZE) {
    bytes = PyBytes_FromStringAndSize((const char *)result, size);
    release(result);
    return bytes;
  }
  bytes = PyBytes_FromStringAndSize(NULL, size);
  if (bytes == NULL) {
    release(result);
    return NULL;
  }
  char *data = PyBytes_AsString(bytes);
  Py_BEGIN_ALLOW_THREADS
#ifdef MEND_FRESH_PAGES
  /* Only whole pages inside the object's own bytes. A block from warm heap
   * (its last page resident) is left alone: faulting in pages that are
   * there costs about what it saves. Hints only: failure is ignored. */
  uintptr_t page_size = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t start = ((uintptr_t)data + page_size - 1) / page_size * page_size;
  uintptr_t end = ((uintptr_t)data + (uintptr_t)size) / page_size * page_size;
  if (end > start) {
    unsigned char resident = 0;
    if (size >= OWN_MAPPING_SIZE) {
      madvise((void *)start, end - start, MADV_HUGEPAGE);
      madvise((void *)start, end - start, MADV_POPULATE_WRITE);
    } else if (mincore((void *)(end - page_size), page_size, &resident) != 0 || !(resident & 1)) {
      madvise((void *)start, end - start, MADV_POPULATE_WRITE);
    }
  }
#endif
  memcpy(data, result, (size_t)size);
  release(result);
  Py_END_ALLOW_THREADS
  return bytes;
}

/* decode_mask and repair_jpeg take their arguments by name too, as the
 * fallback's do: a call with any named goes to the fallback. */
static PyObject *core_decode_mask(PyObject *object, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *names) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size, width, height;
  int named = names != NULL && PyTuple_Size(names) > 0;
  int done = named ? 0 : run_decode(self, args, nargs, &result, &size, &width, &height);
  if (done == 0) return delegate_call(self, "decode_mask", args, nargs, names);
  return done < 0 ? NULL : to_bytes(result, size, self->free_mask);
}

static PyObject *core_repair_jpeg(PyObject *object, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *names) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size;
  int named = names != NULL && PyTuple_Size(names) > 0;
  int done = named ? 0 : run_repair(self, args, nargs, &result, &size);
  if (done == 0) return delegate_call(self, "repair_jpeg", args, nargs, names);
  return done < 0 ? NULL : to_bytes(result, size, self->free_jpeg);
}

/* One result of the library, lent through the buffer protocol (writable,
 * one dimension of bytes) to whatever views it, such as a numpy array, and
 * released through the library when the last of them lets go. */
typedef struct {
  PyObject_HEAD
  uint8_t *data;
  Py_ssize_t size;
  release_fn release;
} Result;

static int result_getbuffer(PyObject *object, Py_buffer *view, int flags) {
  Result *self = (Result *)object;
  return PyBuffer_FillInfo(view, object, self->data, self->size, 0, flags);
}

static void result_dealloc(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  Result *self = (Result *)object;
  self->release(self->data);
  freefunc release = (freefunc)PyType_GetSlot(type, Py_tp_free);
  release(object);
  Py_DECREF(type);
}

/* A Result owning `data`; released at once if none can be made. */
static PyObject *owner_of(PyObject *result_type, uint8_t *data, int32_t size, release_fn release) {
  PyTypeObject *type = (PyTypeObject *)result_type;
  allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
  Result *self = (Result *)alloc(type, 0);
  if (self == NULL) {
    release(data);
    return NULL;
  }
  self->data = data;
  self->size = size;
  self->release = release;
  return (PyObject *)self;
}

/* (Result, width, height) and (Result,): the fallback's decode_mask_owned
 * and repair_jpeg_owned give the same with an object numpy reads through the array
 * interface. */
static PyObject *core_decode_owned(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size, width, height;
  int done = run_decode(self, args, nargs, &result, &size, &width, &height);
  if (done == 0) return delegate(self, "decode_mask_owned", args, nargs);
  PyObject *owner = done < 0 ? NULL : owner_of(self->result_type, result, size, self->free_mask);
  return owner == NULL ? NULL : Py_BuildValue("(Nii)", owner, (int)width, (int)height);
}

static PyObject *core_repair_owned(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size;
  int done = run_repair(self, args, nargs, &result, &size);
  if (done == 0) return delegate(self, "repair_jpeg_owned", args, nargs);
  PyObject *owner = done < 0 ? NULL : owner_of(self->result_type, result, size, self->free_jpeg);
  return owner == NULL ? NULL : Py_BuildValue("(N)", owner);
}

/* The module's state: its two types, one set per module object, so per
 * interpreter. */
typedef struct {
  PyObject *core_type;
  PyObject *result_type;
} State;

static const char *const capsule_names[4] = {"maskjpeg.decode_mask", "maskjpeg.repair_jpeg",
                                             "maskjpeg.free_mask_buffer",
                                             "maskjpeg.free_jpeg_buffer"};

/* core(decode_mask, repair_jpeg, free_mask_buffer, free_jpeg_buffer,
 * fallback): a Core calling the functions the four capsules hold. */
static PyObject *module_core(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  if (nargs != 5) {
    PyErr_Format(PyExc_TypeError, "core() takes 5 arguments (%zd given)", nargs);
    return NULL;
  }
  void *functions[4];
  for (int i = 0; i < 4; i++) {
    if (!PyCapsule_IsValid(args[i], capsule_names[i])) {
      PyErr_Format(PyExc_TypeError, "core() argument %d must be a capsule named %s", i + 1,
                   capsule_names[i]);
      return NULL;
    }
    functions[i] = PyCapsule_GetPointer(args[i], capsule_names[i]);
    if (functions[i] == NULL) return NULL;
  }
  State *state = (State *)PyModule_GetState(module);
  PyTypeObject *type = (PyTypeObject *)state->core_type;
  allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
  Core *self = (Core *)alloc(type, 0);
  if (self == NULL) return NULL;
  /* Function pointers travel as object pointers: the conversion goes
   * through uintptr_t, as ISO C has no direct one. */
  self->decode = (decode_fn)(uintptr_t)functions[0];
  self->repair = (repair_fn)(uintptr_t)functions[1];
  self->free_mask = (release_fn)(uintptr_t)functions[2];
  self->free_jpeg = (release_fn)(uintptr_t)functions[3];
  Py_INCREF(args[4]);
  self->fallback = args[4];
  Py_INCREF(state->result_type);
  self->result_type = state->result_type;
  return (PyObject *)self;
}

/* Core holds its fallback, which may hold it back (through a Library, a
 * bound method, a user's attribute): the collector sees both references. */
static int core_traverse(PyObject *object, visitproc visit, void *arg) {
  Core *self = (Core *)object;
  Py_VISIT(Py_TYPE(object));
  Py_VISIT(self->fallback);
  Py_VISIT(self->result_type);
  return 0;
}

static int core_clear(PyObject *object) {
  Core *self = (Core *)object;
  Py_CLEAR(self->fallback);
  Py_CLEAR(self->result_type);
  return 0;
}

static void core_dealloc(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  core_clear(object);
  freefunc release = (freefunc)PyType_GetSlot(type, Py_tp_free);
  release(object);
  Py_DECREF(type);
}

static PyMethodDef core_methods[] = {
    {"decode_mask", (PyCFunction)(void (*)(void))core_decode_mask, METH_FASTCALL | METH_KEYWORDS,
     "decode_mask($self, data, width, height)\n--\n\n"
     "RGBA pixels (width * height * 4 bytes) of an LZO1X 2-bit mask."},
    {"repair_jpeg", (PyCFunction)(void (*)(void))core_repair_jpeg, METH_FASTCALL | METH_KEYWORDS,
     "repair_jpeg($self, data)\n--\n\n"
     "A standard JPEG stream from a stored-variant one (standard ones pass)."},
    {"decode_mask_owned", (PyCFunction)(void (*)(void))core_decode_owned, METH_FASTCALL,
     "decode_mask_owned(data, width, height) -> (result, width, height)"},
    {"repair_jpeg_owned", (PyCFunction)(void (*)(void))core_repair_owned, METH_FASTCALL,
     "repair_jpeg_owned(data) -> (result,)"},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot core_slots[] = {
    {Py_tp_traverse, (void *)core_traverse},
    {Py_tp_clear, (void *)core_clear},
    {Py_tp_dealloc, (void *)core_dealloc},
    {Py_tp_methods, core_methods},
    {Py_tp_doc, (void *)"The library's four functions, called from C; made by core() alone"},
    {0, NULL},
};

static PyType_Spec core_spec = {"maskjpeg._maskjpeg.Core", sizeof(Core), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                    Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                                core_slots};

static PyType_Slot result_slots[] = {
    {Py_bf_getbuffer, (void *)result_getbuffer},
    {Py_tp_dealloc, (void *)result_dealloc},
    {Py_tp_doc, (void *)"One result of the library, released with the last view of it"},
    {0, NULL},
};

static PyType_Spec result_spec = {"maskjpeg._maskjpeg.Result", sizeof(Result), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                      Py_TPFLAGS_IMMUTABLETYPE,
                                  result_slots};

static int module_exec(PyObject *module) {
  State *state = (State *)PyModule_GetState(module);
  state->core_type = PyType_FromModuleAndSpec(module, &core_spec, NULL);
  if (state->core_type == NULL || PyModule_AddObjectRef(module, "Core", state->core_type) < 0)
    return -1;
  /* Each Result holds its type, so results outlive the module safely. */
  state->result_type = PyType_FromModuleAndSpec(module, &result_spec, NULL);
  if (state->result_type == NULL ||
      PyModule_AddObjectRef(module, "Result", state->result_type) < 0)
    return -1;
  return 0;
}

static int module_traverse(PyObject *module, visitproc visit, void *arg) {
  State *state = (State *)PyModule_GetState(module);
  Py_VISIT(state->core_type);
  Py_VISIT(state->result_type);
  return 0;
}

static int module_clear(PyObject *module) {
  State *state = (State *)PyModule_GetState(module);
  Py_CLEAR(state->core_type);
  Py_CLEAR(state->result_type);
  return 0;
}

static void module_free(void *module) { module_clear((PyObject *)module); }

static PyMethodDef module_methods[] = {
    {"core", (PyCFunction)(void (*)(void))module_core, METH_FASTCALL,
     "core(decode_mask, repair_jpeg, free_mask_buffer, free_jpeg_buffer, fallback)\n--\n\n"
     "A Core calling the library functions the four capsules hold, each named\n"
     "maskjpeg.FUNCTION; anything but the common case goes to fallback."},
    {NULL, NULL, 0, NULL},
};

/* What the module supports. It keeps nothing in C globals and the library
 * has no state, so it serves subinterpreters, each with its own GIL too.
 * Interpreters from 3.12 on are told so by a slot that 3.11, the limited
 * API this is built on, neither names nor accepts (it refuses a slot it
 * does not know): its number and value, fixed in the stable ABI from 3.12,
 * are given here, and the definition that carries it is taken only where
 * the running interpreter is 3.12 or later. */
#define SLOT_MULTIPLE_INTERPRETERS 3
#define PER_INTERPRETER_GIL_SUPPORTED ((void *)2)

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, (void *)module_exec},
    {0, NULL},
};

static PyModuleDef_Slot module_slots_312[] = {
    {Py_mod_exec, (void *)module_exec},
    {SLOT_MULTIPLE_INTERPRETERS, PER_INTERPRETER_GIL_SUPPORTED},
    {0, NULL},
};

#define MODULE_DEF(slots)                                                                     \
  {                                                                                           \
    PyModuleDef_HEAD_INIT, "maskjpeg._maskjpeg",                                              \
        "The package's calls in C, through the library's functions by address.",              \
        sizeof(State), module_methods, slots, module_traverse, module_clear, module_free,     \
  }

static struct PyModuleDef module = MODULE_DEF(module_slots);
static struct PyModuleDef module_312 = MODULE_DEF(module_slots_312);

PyMODINIT_FUNC PyInit__maskjpeg(void) {
  return PyModuleDef_Init(Py_Version >= 0x030C0000 ? &module_312 : &module);
}
