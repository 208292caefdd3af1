/* The maskjpeg package's calls in C: the common case of each call, from
 * the caller's arguments to the result, without ctypes.
 *
 * Built on CPython's limited API (abi3) from 3.11 on, the first with the
 * buffer protocol in it, so one build serves every later CPython. It links
 * neither libpython nor the library: the package loads the library itself
 * (the same search, MASKJPEG_LIBRARY first) and hands Core the addresses of
 * its four functions, with the ctypes calls to fall back on.
 *
 * Core does the common case: a bytes object or a C-contiguous buffer,
 * plain int width and height in range, a payload within the limits, a
 * result. Anything else goes to the fallback's method of the same name,
 * before the library is called, so every error and its message is the
 * fallback's own. A refusal by the library is explained by the fallback's
 * _mask_refused / _jpeg_refused, from what Core saw of the payload (the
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
} Core;

/* A payload as the library reads it: bytes as themselves, any other
 * buffer held exported for the whole call. */
typedef struct {
  const uint8_t *data;
  Py_ssize_t length;
  Py_buffer view;
  int held;
} Input;

#ifdef MEND_FRESH_PAGES
static uintptr_t page_size;
#endif

/* 1: the payload is in `in`; 0: not the common case (nothing raised). */
static int take_input(PyObject *object, long long limit, Input *in) {
  in->held = 0;
  if (PyBytes_CheckExact(object)) {
    char *data;
    if (PyBytes_AsStringAndSize(object, &data, &in->length) < 0) {
      PyErr_Clear();
      return 0;
    }
    in->data = (const uint8_t *)data;
  } else {
    if (PyObject_GetBuffer(object, &in->view, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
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
  if (!take_input(args[0], MAX_MASK_INPUT, &in)) return 0;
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
  refused(PyObject_CallMethod(self->fallback, "_mask_refused", "iin", (int)*width,
                                    (int)*height, in.length));
  return -1;
}

static Py_ssize_t count_ff(const uint8_t *data, Py_ssize_t length) {
  Py_ssize_t count = 0;
  for (const uint8_t *at = data; (at = memchr(at, 0xFF, (size_t)(data + length - at))) != NULL;
       at++)
    count++;
  return count;
}

static int run_repair(Core *self, PyObject *const *args, Py_ssize_t nargs, uint8_t **result,
                      int32_t *size) {
  if (nargs != 1) return 0;
  Input in;
  if (!take_input(args[0], MAX_JPEG_INPUT, &in)) return 0;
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
  Py_ssize_t n = in.length;
  int marker = n >= 2 && in.data[0] == 0xFF;
  Py_ssize_t first = count_ff(in.data, n) > n / 64 + 64 ? n + n / 64 + 69 : 0;
  let_go(&in);
  refused(PyObject_CallMethod(self->fallback, "_jpeg_refused", "nin", n, marker, first));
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

static PyObject *result_type;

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
static PyObject *owner_of(uint8_t *data, int32_t size, release_fn release) {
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

/* (Result, width, height) and (Result,): the fallback's _decode_owned and
 * _repair_owned give the same with an object numpy reads through the array
 * interface. */
static PyObject *core_decode_owned(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size, width, height;
  int done = run_decode(self, args, nargs, &result, &size, &width, &height);
  if (done == 0) return delegate(self, "_decode_owned", args, nargs);
  PyObject *owner = done < 0 ? NULL : owner_of(result, size, self->free_mask);
  return owner == NULL ? NULL : Py_BuildValue("(Nii)", owner, (int)width, (int)height);
}

static PyObject *core_repair_owned(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
  Core *self = (Core *)object;
  uint8_t *result;
  int32_t size;
  int done = run_repair(self, args, nargs, &result, &size);
  if (done == 0) return delegate(self, "_repair_owned", args, nargs);
  PyObject *owner = done < 0 ? NULL : owner_of(result, size, self->free_jpeg);
  return owner == NULL ? NULL : Py_BuildValue("(N)", owner);
}

static int function_at(PyObject *address, void **out) {
  *out = PyLong_AsVoidPtr(address);
  if (*out == NULL && !PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a null function");
  return *out != NULL;
}

static PyObject *core_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  PyObject *addresses[4], *fallback;
  void *functions[4];
  if (kwargs != NULL && PyDict_Size(kwargs) != 0) {
    PyErr_SetString(PyExc_TypeError, "Core takes positional arguments only");
    return NULL;
  }
  if (!PyArg_ParseTuple(args, "OOOOO:Core", &addresses[0], &addresses[1], &addresses[2],
                        &addresses[3], &fallback))
    return NULL;
  for (int i = 0; i < 4; i++)
    if (!function_at(addresses[i], &functions[i])) return NULL;
  allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
  Core *self = (Core *)alloc(type, 0);
  if (self == NULL) return NULL;
  /* Function pointers travel as integers: the conversion goes through
   * uintptr_t, as ISO C has no direct one from an object pointer. */
  self->decode = (decode_fn)(uintptr_t)functions[0];
  self->repair = (repair_fn)(uintptr_t)functions[1];
  self->free_mask = (release_fn)(uintptr_t)functions[2];
  self->free_jpeg = (release_fn)(uintptr_t)functions[3];
  Py_INCREF(fallback);
  self->fallback = fallback;
  return (PyObject *)self;
}

static void core_dealloc(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  Py_CLEAR(((Core *)object)->fallback);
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
    {"_decode_owned", (PyCFunction)(void (*)(void))core_decode_owned, METH_FASTCALL,
     "_decode_owned(data, width, height) -> (result, width, height)"},
    {"_repair_owned", (PyCFunction)(void (*)(void))core_repair_owned, METH_FASTCALL,
     "_repair_owned(data) -> (result,)"},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot core_slots[] = {
    {Py_tp_new, (void *)core_new},
    {Py_tp_dealloc, (void *)core_dealloc},
    {Py_tp_methods, core_methods},
    {Py_tp_doc, (void *)"Core(decode_mask, repair_jpeg, free_mask_buffer, free_jpeg_buffer, "
                        "fallback): the library's four functions, by address, called from C"},
    {0, NULL},
};

static PyType_Spec core_spec = {"maskjpeg._maskjpeg.Core", sizeof(Core), 0, Py_TPFLAGS_DEFAULT,
                                core_slots};

static PyType_Slot result_slots[] = {
    {Py_bf_getbuffer, (void *)result_getbuffer},
    {Py_tp_dealloc, (void *)result_dealloc},
    {Py_tp_doc, (void *)"One result of the library, released with the last view of it"},
    {0, NULL},
};

static PyType_Spec result_spec = {"maskjpeg._maskjpeg.Result", sizeof(Result), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  result_slots};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "maskjpeg._maskjpeg",
    "The package's calls in C, through the library's functions by address.", -1,
    NULL, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__maskjpeg(void) {
#ifdef MEND_FRESH_PAGES
  page_size = (uintptr_t)sysconf(_SC_PAGESIZE);
#endif
  PyObject *m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  PyObject *core = PyType_FromSpec(&core_spec);
  if (core == NULL || PyModule_AddObjectRef(m, "Core", core) < 0) {
    Py_XDECREF(core);
    Py_DECREF(m);
    return NULL;
  }
  Py_DECREF(core);
  /* Kept for the life of the process: results may outlive the module. */
  result_type = PyType_FromSpec(&result_spec);
  if (result_type == NULL || PyModule_AddObjectRef(m, "Result", result_type) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
